// The JSON answer: its schema, and valid JSON whatever bytes the documents hold.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <random>

#include "page/json_answer.h"
#include "page/page_text.h"
#include "tests/page_fixtures.h"

namespace {

using nlohmann::json;

TEST(JsonAnswer, HeaderAndSchema) {
  // The empty line at the end closes the CGI header block, so the JSON text can follow directly.
  EXPECT_EQ(kJsonHeader, "Content-type: application/json; charset=utf-8\n\n");
  ResultView view = page_fixtures::sampleView();
  // 45 hits at 20 to a page make 3 pages, so page 3 is the last.
  view.total = 45;
  view.page = 3;
  view.pages = 3;
  view.incomplete = true;
  const std::string text = jsonAnswer(view);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const json answer = json::parse(text);
  const json expected = json::parse(R"({
    "query": {"terms": ["Asyncio", "loop"], "phrases": ["event loop"],
              "excluded": ["threads"], "mode": "and"},
    "total": 45, "page": 3, "pageSize": 20, "pages": 3, "incomplete": true,
    "results": [
      {"url": "/library/asyncio.html", "title": "asyncio \u2014 Asynchronous I/O",
       "description": "Writing concurrent code", "excerpt": "\u2026 the event loop runs \u2026",
       "highlights": [[6, 10]], "target": "", "score": 7.25},
      {"url": "/trips%20abroad/caf%C3%A9.html", "title": "Caf\u00e9 stop", "description": "",
       "excerpt": "", "highlights": [], "target": "main", "score": 3.5},
      {"url": "/x.htm", "title": "", "description": "", "excerpt": "asyncio",
       "highlights": [[0, 7]], "target": "", "score": 1}
    ]})");
  // Comparing parsed values ignores spacing and key order, and takes 1 and 1.0 as equal; key order
  // therefore needs the text searches below.
  EXPECT_EQ(answer, expected) << text;
  // The keys come in the order of the schema, for whoever reads the raw answer.
  EXPECT_LT(text.find("\"query\""), text.find("\"total\""));
  EXPECT_LT(text.find("\"pages\""), text.find("\"results\""));
}

TEST(JsonAnswer, EmptyResultAndOddValues) {
  ResultView view;
  // The excerpt has 3 characters. {1, 50} is cut to the 2 left after position 1, and {9, 1},
  // starting past the end, is dropped. JSON has no spelling for NaN or infinity, so both scores
  // are expected as 0.
  view.results = {{"/a.htm", "t", "", "abc", {{1, 50}, {9, 1}}, "", NAN},
                  {"/b.htm", "t", "", "", {}, "", INFINITY}};
  const json answer = json::parse(jsonAnswer(view));
  EXPECT_EQ(answer["total"], 0);
  EXPECT_EQ(answer["page"], 1);
  EXPECT_EQ(answer["pages"], 1);
  // No terms must still give an empty array, not null or a missing key.
  EXPECT_EQ(answer["query"]["terms"], json::array());
  EXPECT_EQ(answer["results"][0]["highlights"], json::parse("[[1, 2]]"));  // clipped to the excerpt
  EXPECT_EQ(answer["results"][0]["score"], 0);
  EXPECT_EQ(answer["results"][1]["score"], 0);
}

// Titles, descriptions, excerpts, URLs and query words of random bytes, control
// characters and quotes included, always give JSON that parses, holding each text as
// its UTF-8 repair.
TEST(JsonAnswer, RandomBytesStillParse) {
  // The fixed seed makes each run produce the same inputs, so a failure can be reproduced.
  std::mt19937 random(2024);
  const auto bytes = [&] {
    std::string s(random() % 40, '\0');
    for (char& c : s) {
      // Quotes, backslashes and control characters get one sixth each, far more than uniform bytes
      // would give, because these need escaping in JSON. The other half are arbitrary bytes, often
      // invalid UTF-8.
      const unsigned pick = random() % 6;
      c = static_cast<char>(pick == 0 ? '"' : pick == 1 ? '\\' : pick == 2 ? random() % 32
                                                                           : random());
    }
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    ResultView view;
    view.query.terms = {bytes(), bytes()};
    view.query.excluded = {bytes()};
    view.query.mode = bytes();
    for (int i = 0; i < 3; ++i) {
      view.results.push_back({bytes(), bytes(), bytes(), bytes(),
                              {{random() % 50, random() % 50}}, bytes(), 1.0 / (i + 1)});
    }
    const std::string text = jsonAnswer(view);
    json answer;
    // An assertion, since the comparisons below mean nothing without a parsed answer.
    ASSERT_NO_THROW(answer = json::parse(text)) << text;
    EXPECT_EQ(answer["query"]["terms"][1], repairUtf8(view.query.terms[1]));
    EXPECT_EQ(answer["query"]["mode"], repairUtf8(view.query.mode));
    for (int i = 0; i < 3; ++i) {
      const ResultEntry& r = view.results[i];
      const json& got = answer["results"][i];
      EXPECT_EQ(got["title"], repairUtf8(r.title));
      EXPECT_EQ(got["description"], repairUtf8(r.description));
      EXPECT_EQ(got["excerpt"], repairUtf8(r.excerpt));
      EXPECT_EQ(got["url"], repairUtf8(r.url));
      EXPECT_EQ(got["target"], repairUtf8(r.target));
      for (const json& h : got["highlights"]) {
        // Measured on the repaired excerpt, the text a reader of the answer receives, and in code
        // points, the unit of the highlights.
        EXPECT_LE(h[0].get<std::size_t>() + h[1].get<std::size_t>(),
                  codePointCount(repairUtf8(r.excerpt)));
      }
    }
  }
}

}  // namespace
