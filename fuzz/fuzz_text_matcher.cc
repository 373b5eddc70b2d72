// Fuzz target: the visible-text matcher's raw test. Input layout:
//   byte 0     bit 0: "and" (else "or"); bit 1: UTF-8 (else Latin-1); bit 2: accents ignored
//   byte 1     from 0xC0 up: 60 KiB + (byte - 0xC0) KiB of filler ("x ") in front of the
//              document, so that it crosses the 64 KiB read windows; below, none
//   then       the search string up to the first zero byte, and the document bytes
// Properties: the raw test never rules out a document that the reader, asked alone (with
// the marker wanted, the raw test is skipped), finds the query in, nor changes a match's
// title, description, excerpt and highlights; these are valid UTF-8, and the highlights
// lie inside the excerpt.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "search/query.h"
#include "search/text_matcher.h"
#include "text/utf8.h"

using fuzz_support::check;

namespace {

std::size_t codePoints(const std::string& utf8) {
  std::size_t count = 0;
  for (unsigned char c : utf8) count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const std::string folder = fuzz_support::makeScratchFolder("fuzz-text-matcher");
  const std::string path = folder + "/d.htm";
  const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t zero = input.find('\0');
  if (zero == std::string::npos) return 0;
  const std::string query = input.substr(0, zero);
  std::string document;
  if (data[1] >= 0xC0) {
    for (std::size_t n = (60 + (data[1] - 0xC0)) * 512; n > 0; --n) document += "x ";
  }
  document += input.substr(zero + 1);
  fuzz_support::writeFile(path, document);

  SearchOptions options;
  options.visibleText = true;
  options.terms = parseQuery(query);
  options.mode = (data[0] & 1) ? "and" : "or";
  options.charset = (data[0] & 2) ? SearchOptions::Charset::kUtf8 : SearchOptions::Charset::kLatin1;
  options.ignoreAccents = (data[0] & 4) != 0;
  options.excerptWords = 7;
  TextMatcher matcher(options);
  TextDecision decisions[2];
  for (bool wantMarker : {false, true}) {
    platform::InputFile file;
    if (file.open(path) != platform::OpenResult::kOpened) return 0;
    std::string first(64 * 1024, '\0');
    first.resize(file.read(first.data(), first.size()));
    decisions[wantMarker] = matcher.examine(file, first, "d.htm", wantMarker, std::nullopt);
  }
  check(decisions[0].matched == decisions[1].matched, "the raw test and the reader disagree", query);
  if (decisions[0].matched) {
    // What the raw test let the reading skip changes nothing that is shown.
    check(decisions[0].title == decisions[1].title && decisions[0].description == decisions[1].description &&
              decisions[0].findings.excerpt == decisions[1].findings.excerpt &&
              decisions[0].findings.highlights == decisions[1].findings.highlights,
          "the raw test changes what a match shows", query);
  }
  for (const TextDecision& d : decisions) {
    if (!d.matched) continue;
    check(isValidUtf8(d.title) && isValidUtf8(d.description) && isValidUtf8(d.findings.excerpt),
          "decoded text is not valid UTF-8");
    const std::size_t length = codePoints(d.findings.excerpt);
    for (const ExcerptHighlight& h : d.findings.highlights) {
      check(h.start + h.length <= length, "a highlight outside the excerpt");
    }
  }
  return 0;
}
