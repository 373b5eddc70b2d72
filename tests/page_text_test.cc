// UTF-8 repair and the marked runs of an excerpt.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "page/page_text.h"

namespace {

// Checks repairUtf8 with a table and with random bytes, and checks excerptRuns against
// appliedHighlights. The repair tests compare whole strings, with kBad standing for each replaced
// part. The excerpt test turns the runs into bracketed text through joined(), then rebuilds the
// highlights from the marked runs and compares them with what appliedHighlights returns for the
// same input.
const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD

TEST(RepairUtf8, KeepsValidTextAndReplacesEachInvalidPart) {
  // A cut-off but possible beginning is replaced as a whole: E2 82 gives one mark. Where the
  // second byte cannot follow the first, as in E0 80 AF, each byte gets its own, so three.
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x94\x8D \xF4\x8F\xBF\xBF", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x94\x8D \xF4\x8F\xBF\xBF"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"caf\xE9", "caf" + kBad},                          // Latin-1 byte
      {"\x80\xBF", kBad + kBad},                          // stray continuation bytes
      {"\xC0\xAF", kBad + kBad},                          // overlong "/"
      {"\xE0\x80\xAF", kBad + kBad + kBad},               // overlong, three bytes
      {"\xED\xA0\x80", kBad + kBad + kBad},               // a surrogate
      {"\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},    // above U+10FFFF
      {"\xF5\x80", kBad + kBad},
      {"\xE2\x82", kBad},                                 // truncated at the end
      {"\xE2\x82x", kBad + "x"},                          // truncated before ASCII
      {"\xF0\x9F\x94", kBad},
      {"\xE2\x82\xE2\x82\xAC", kBad + "\xE2\x82\xAC"},    // truncated before a valid one
  };
  for (const auto& c : cases) EXPECT_EQ(repairUtf8(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(RepairUtf8, RandomBytesGiveValidTextThatRepairsToItself) {
  // A fixed seed makes a failure repeatable.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random() % 24, '\0');
    // About one byte in four is forced into 80 to BF, so that multi-byte sequences form more often
    // than by plain chance.
    for (char& c : bytes) c = static_cast<char>(random() % 4 == 0 ? 0x80 | random() % 64 : random());
    const std::string repaired = repairUtf8(bytes);
    ASSERT_EQ(repairUtf8(repaired), repaired) << testing::PrintToString(bytes);
  }
}

std::string joined(const std::vector<ExcerptRun>& runs) {
  std::string out;
  for (const ExcerptRun& r : runs) out += r.marked ? "[" + r.text + "]" : r.text;
  return out;
}

TEST(ExcerptRuns, MarksCodePointRanges) {
  // Sixteen code points in 21 bytes: "naïve" starts at 5, the magnifier is 11 and "end" starts at
  // 13. Counting bytes would shift every mark after the é.
  const std::string text = "caf\xC3\xA9 na\xC3\xAFve \xF0\x9F\x94\x8D end";  // café naïve 🔍 end
  const struct {
    std::vector<Highlight> highlights;
    std::string marked;
  } cases[] = {
      {{}, text},
      {{{0, 4}}, "[caf\xC3\xA9] na\xC3\xAFve \xF0\x9F\x94\x8D end"},
      {{{5, 5}, {11, 1}}, "caf\xC3\xA9 [na\xC3\xAFve] [\xF0\x9F\x94\x8D] end"},
      {{{11, 1}, {5, 5}}, "caf\xC3\xA9 [na\xC3\xAFve] [\xF0\x9F\x94\x8D] end"},  // any order
      {{{13, 100}}, "caf\xC3\xA9 na\xC3\xAFve \xF0\x9F\x94\x8D [end]"},  // clipped at the end
      {{{16, 2}, {40, 1}}, text},                                         // beyond the end
      {{{0, 0}}, text},                                                   // empty
      {{{0, 3}, {2, 3}}, "[caf][\xC3\xA9 ]na\xC3\xAFve \xF0\x9F\x94\x8D end"},  // overlap trimmed
      {{{0, 5}, {2, 2}}, "[caf\xC3\xA9 ]na\xC3\xAFve \xF0\x9F\x94\x8D end"},    // inside one
  };
  for (const auto& c : cases) {
    const std::vector<ExcerptRun> runs = excerptRuns(text, c.highlights);
    EXPECT_EQ(joined(runs), c.marked);
    std::string plain;
    for (const ExcerptRun& r : runs) {
      EXPECT_FALSE(r.text.empty());
      plain += r.text;
    }
    // The runs must add up to the whole text, marked or not.
    EXPECT_EQ(plain, text);
    std::size_t at = 0;  // the applied highlights are exactly the marked runs
    std::vector<Highlight> marked;
    for (const ExcerptRun& r : runs) {
      const std::size_t n = codePointCount(r.text);
      if (r.marked) marked.push_back({at, n});
      at += n;
    }
    const std::vector<Highlight> applied = appliedHighlights(text, c.highlights);
    // Stops here on a mismatch, since the loop indexes both lists. For {0, 3} and {2, 3} both hold
    // {0, 3} and {3, 2}.
    ASSERT_EQ(applied.size(), marked.size());
    for (std::size_t i = 0; i < applied.size(); ++i) {
      EXPECT_EQ(applied[i].start, marked[i].start);
      EXPECT_EQ(applied[i].length, marked[i].length);
    }
  }
}

}  // namespace
