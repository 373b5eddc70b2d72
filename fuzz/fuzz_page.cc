// Fuzz target: the modern writers. The input is read by FuzzedDataProvider into a result
// view (query, totals, paging, results with arbitrary bytes in every text, highlights
// anywhere, request parameters, settings) and into relevance statistics. Properties:
// the paging slice is consistent; every JSON answer parses and holds each text as its
// UTF-8 repair; every modern page renders without error, reads as well-formed markup
// made only of the template's tags (so no "<" from the data), and shows each title
// escaped; relevance scores are finite and the order is a stable permutation.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "page/json_answer.h"
#include "page/modern_page.h"
#include "page/page_text.h"
#include "page/paging.h"
#include "page/relevance.h"
#include "tests/html_check.h"

using fuzz_support::check;

namespace {

// Up to 48 arbitrary bytes, zero bytes and broken UTF-8 included. A backslash followed by anything
// but a backslash ends the string early, and a used-up input gives an empty one.
std::string text(FuzzedDataProvider& in) { return in.ConsumeRandomLengthString(48); }

std::vector<std::string> texts(FuzzedDataProvider& in) {
  std::vector<std::string> list(in.ConsumeIntegralInRange<std::size_t>(0, 3));
  for (std::string& t : list) t = text(in);
  return list;
}

// How the template's double braces write a value.
std::string escaped(const std::string& value) {
  // Going byte by byte is enough for UTF-8 too: the bytes of a multi-byte character are all 0x80
  // or above, so none of them matches a case.
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Draws the view in a fixed order. Adding, removing or moving a draw changes what every saved
// input means. The paging properties are checked here as well, because the slice itself is not
// kept in the view.
ResultView makeView(FuzzedDataProvider& in) {
  ResultView view;
  view.total = in.ConsumeIntegralInRange<std::size_t>(0, 500);
  view.pageSize = in.ConsumeIntegralInRange<std::size_t>(0, 25);
  // The page number is parsed from arbitrary text, so the checks below must hold whatever was
  // asked for.
  const std::size_t requested = requestedPage(text(in));
  const PageSlice slice = slicePage(view.total, view.pageSize, requested);
  // This also demands at least one page when there are no results at all.
  check(slice.page >= 1 && slice.page <= slice.pages, "page outside 1..pages");
  check(slice.begin <= slice.end && slice.end <= view.total, "slice outside the results");
  // A page size of 0 sets no upper limit here, but the next check still wants a non-empty slice if
  // there are results.
  check(view.pageSize == 0 || slice.end - slice.begin <= view.pageSize, "page too long");
  check(view.total == 0 || slice.begin < slice.end, "empty page of a non-empty result");
  view.page = slice.page;
  view.pages = slice.pages;
  view.query.terms = texts(in);
  view.query.phrases = texts(in);
  view.query.excluded = texts(in);
  view.query.mode = in.ConsumeBool() ? "and" : text(in);
  view.query.searchString = text(in);
  view.incomplete = in.ConsumeBool();
  // At most 6 entries are built, even for a page of 25, and the loop stops once the input is used
  // up. So the view may hold fewer results than its slice covers.
  const std::size_t shown = std::min<std::size_t>(slice.end - slice.begin, 6);
  for (std::size_t i = 0; i < shown && in.remaining_bytes() > 0; ++i) {
    ResultEntry r{text(in), text(in), text(in), text(in), {}, text(in), 0};
    const std::size_t marks = in.ConsumeIntegralInRange<std::size_t>(0, 3);
    for (std::size_t m = 0; m < marks; ++m) {
      // Both numbers go up to 60 while a text has at most 48 bytes, so a highlight may start or
      // end beyond its excerpt. checkJson demands that none does in the answer.
      r.highlights.push_back({in.ConsumeIntegralInRange<std::size_t>(0, 60),
                              in.ConsumeIntegralInRange<std::size_t>(0, 60)});
    }
    // Drawn from the whole finite range of double, negative and huge values included.
    r.score = in.ConsumeFloatingPoint<double>();
    view.results.push_back(std::move(r));
  }
  const std::size_t kept = in.ConsumeIntegralInRange<std::size_t>(0, 3);
  for (std::size_t k = 0; k < kept; ++k) view.kept.push_back({text(in), text(in)});
  view.actionUrl = text(in);
  view.settings.lang = text(in);
  if (in.ConsumeBool()) view.settings.stylesheet = text(in);
  return view;
}

void checkJson(const ResultView& view) {
  const std::string answer = jsonAnswer(view);
  nlohmann::json parsed;
  try {
    // Later checks use the parsed value without a guard: fail() does not return, so they run only
    // after a successful parse.
    parsed = nlohmann::json::parse(answer);
  } catch (const std::exception& e) {
    fuzz_support::fail("JSON answer does not parse", answer);
  }
  check(parsed["total"] == view.total && parsed["pages"] == view.pages, "totals differ");
  // Compared with the repaired text, since JSON strings must be valid UTF-8 and the drawn bytes
  // need not be.
  check(parsed["query"]["mode"] == repairUtf8(view.query.mode), "mode differs");
  check(parsed["results"].size() == view.results.size(), "result count differs");
  for (std::size_t i = 0; i < view.results.size(); ++i) {
    const nlohmann::json& r = parsed["results"][i];
    const std::string excerpt = repairUtf8(view.results[i].excerpt);
    check(r["title"] == repairUtf8(view.results[i].title), "title differs");
    check(r["excerpt"] == excerpt, "excerpt differs");
    // JSON has no infinity or NaN, and the library writes them as null; testing for a number first
    // catches that before get() would throw.
    check(r["score"].is_number() && std::isfinite(r["score"].get<double>()), "score not finite");
    for (const nlohmann::json& h : r["highlights"]) {
      // Positions count code points, not bytes: in an excerpt of one two-byte character, start 0
      // with length 1 passes and length 2 fails.
      check(h[0].get<std::size_t>() + h[1].get<std::size_t>() <= codePointCount(excerpt),
            "highlight beyond the excerpt");
    }
  }
}

void checkPage(const ResultView& view) {
  // Collected once and kept for later inputs. The allowed names come from the template itself, so
  // a tag added there needs no change here.
  static const std::set<std::string> kTags = html_check::tagNames(builtInTemplate());
  const RenderedPage page = renderModernPage(view);
  check(page.error.empty(), "built-in template failed", page.error);
  const std::string problem = html_check::markupProblem(page.html, kTags);
  check(problem.empty(), problem.c_str(), page.html);
  for (const ResultEntry& r : view.results) {
    const std::string title = repairUtf8(r.title);
    // Empty titles are skipped, so what the page shows in their place is not tested.
    if (!title.empty()) {
      // The bracket before and the closing tag after tie the match to the end of a link's text;
      // the title inside an attribute does not count.
      check(page.html.find(">" + escaped(title) + "</a>") != std::string::npos,
            "title not shown escaped", page.html);
    }
  }
}

// Uses what makeView left of the input. Once that is used up, the integers come out as 0, which
// tests empty statistics.
void checkRelevance(FuzzedDataProvider& in) {
  const std::size_t terms = in.ConsumeIntegralInRange<std::size_t>(0, 3);
  std::vector<DocumentTerms> documents(in.ConsumeIntegralInRange<std::size_t>(0, 8));
  for (DocumentTerms& d : documents) {
    for (std::size_t t = 0; t < terms; ++t) {
      d.terms.push_back({in.ConsumeIntegral<std::uint32_t>(), in.ConsumeIntegral<std::uint32_t>(),
                         in.ConsumeIntegral<std::uint32_t>()});
    }
    d.bodyWords = in.ConsumeIntegral<std::uint64_t>();
  }
  CollectionStats collection;
  // The counts are drawn independently, so a term may be found in more documents than were
  // searched, 5 of 0 for example. Scores must stay finite even then.
  collection.documentsSearched = in.ConsumeIntegral<std::uint64_t>();
  for (std::size_t t = 0; t < terms; ++t) {
    collection.documentFrequency.push_back(in.ConsumeIntegral<std::uint64_t>());
  }
  const std::vector<double> scores = relevanceScores(documents, collection);
  check(scores.size() == documents.size(), "score count differs");
  for (double s : scores) check(std::isfinite(s) && s >= 0, "score not finite or negative");
  const std::vector<std::size_t> order = relevanceOrder(scores);
  // Written as i + 1 < size because size - 1 would wrap around for an empty order.
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    const double a = scores[order[i]], b = scores[order[i + 1]];
    // Equal scores keep their index order: scores 2, 5, 5 must give 1, 2, 0. Being strict, the
    // test also rules out an index that occurs twice.
    check(a > b || (a == b && order[i] < order[i + 1]), "order not descending and stable");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Must come before checkRelevance, which draws from the same provider; the two checks between
  // them only read the view.
  const ResultView view = makeView(in);
  checkJson(view);
  checkPage(view);
  checkRelevance(in);
  return 0;
}
