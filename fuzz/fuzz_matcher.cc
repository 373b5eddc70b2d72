// Fuzz target: the document matcher. Input layout:
//   byte 0     search mode: 0 "or", 1 "and", anything else another mode ("xor")
//   byte 1     from 0xC0 up: a filler that puts the boundary of the matcher's first
//              64 KiB read window (byte - 0xE0) * 64 bytes after the filler's end, from
//              2 KiB inside the filler to nearly 2 KiB into the document bytes after it;
//              below 0xC0 no filler (keeps most runs fast)
//   bytes 2-3  where the filler goes (big-endian offset into the document, capped)
//   byte 4     the filler byte; bit 0: accents ignored on the UTF-8 site
//   then       the search string up to the first zero byte, and the document bytes
// The document is written to a scratch file and examined through DocumentMatcher and
// matchDocument; the outcome is compared with a direct reading of the whole text. The
// same document on a UTF-8 site is compared with the keys of the whole text and words.
// The matchers of a search are kept for the inputs that follow with the same search.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cgi/cgi_request.h"
#include "page/result_list_page.h"
#include "fuzz/fuzz_support.h"
#include "text/case_folding.h"
#include "search/document_matcher.h"
#include "text/unicode_text.h"

using fuzz_support::check;

namespace {

const std::string kTitleOpen = "<TITLE>";
const std::string kTitleClose = "</TITLE>";
const std::string kDescriptionTag = "<META NAME=\"DESCRIPTION\" CONTENT=\"";
const std::string kMarker = "CONTENT_IS_A_VELMORAND_DIAGRAM";
// The matcher reads a document in windows of this many bytes.
constexpr std::size_t kWindowSize = 64 * 1024;
constexpr std::size_t kKeptMatchers = 16;

std::string folded(std::string text) {
  foldUpper(text.data(), text.size());
  return text;
}

// What examining `document` must give, read straight off the whole folded text.
struct Expected {
  bool diagram = false;
  bool matched = false;
  std::string linkText;
  bool hasDescription = false;
  std::string description;
};

Expected expectedOutcome(const std::string& document, const WordList& words,
                         const std::string& mode, const std::string& fileName) {
  const std::string original = fuzz_support::uptoZero(document);
  const std::string text = folded(original);
  Expected e;
  e.diagram = text.find(kMarker) != std::string::npos;
  std::size_t wordCount = 0, found = 0;
  for (const std::string& word : words) {
    if (word.empty()) break;
    ++wordCount;
    if (text.find(word) != std::string::npos) ++found;
  }
  e.matched = mode == "and" ? wordCount > 0 && found == wordCount : found > 0;

  std::size_t open = text.find(kTitleOpen), close = text.find(kTitleClose);
  if (open != std::string::npos && close != std::string::npos &&
      close > open + kTitleOpen.size() + 1) {
    e.linkText = original.substr(open + kTitleOpen.size(), close - open - kTitleOpen.size());
  } else {
    e.linkText = fileName;
  }
  e.linkText += "</A>";
  std::size_t tag = text.find(kDescriptionTag);
  if (tag != std::string::npos) {
    std::size_t start = tag + kDescriptionTag.size();
    std::size_t quote = text.find('"', start);
    if (quote != std::string::npos && quote != start) {
      e.hasDescription = true;
      e.description = text.substr(start, quote - start);
      e.linkText += "<BR>" + e.description;
    }
  }
  return e;
}

// What examining `document` on a UTF-8 site must give: the words and the marker looked
// for in the key of the whole text.
struct KeyedExpected {
  bool matched = false;
  bool diagram = false;
};

KeyedExpected keyedOutcome(const std::string& document, const WordList& words, const std::string& mode,
                           bool ignoreAccents) {
  const std::string key = foldKey(fuzz_support::uptoZero(document), ignoreAccents);
  bool any = false, all = true, none = true;
  for (const std::string& word : words) {
    if (word.empty()) break;
    const bool found = key.find(foldKey(word, ignoreAccents)) != std::string::npos;
    any = any || found;
    all = all && found;
    none = false;
  }
  return {mode == "and" ? all && !none : any, key.find(foldKey(kMarker, ignoreAccents)) != std::string::npos};
}

// The matchers of one search: by the bytes, and by the keys on a UTF-8 site.
struct Matchers {
  Matchers(const WordList& words, const WordList& utf8Words, const std::string& mode, bool ignoreAccents)
      : bytes(words, mode), keyed(utf8Words, mode, SearchOptions::Charset::kUtf8, ignoreAccents) {}
  DocumentMatcher bytes;
  DocumentMatcher keyed;
};

std::string scratchFile() {
  static const std::string path = fuzz_support::makeScratchFolder("fuzz-matcher") + "/x.htm";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::string mode = data[0] == 0 ? "or" : data[0] == 1 ? "and" : "xor";
  const std::size_t fillerAt = (std::size_t{data[2]} << 8) | data[3];
  const char fillerByte = static_cast<char>(data[4]);
  const bool ignoreAccents = (data[4] & 1) != 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 5, size - 5);
  const std::size_t split = rest.find('\0');
  const std::string searchString = rest.substr(0, split);
  std::string document = split == std::string::npos ? std::string() : rest.substr(split + 1);
  if (data[1] >= 0xC0) {
    const std::size_t at = std::min(fillerAt, document.size());
    const auto fillerSize = static_cast<std::ptrdiff_t>(kWindowSize - at) - (int{data[1]} - 0xE0) * 64;
    document.insert(at, static_cast<std::size_t>(std::max<std::ptrdiff_t>(fillerSize, 0)), fillerByte);
  }

  const std::string path = scratchFile();
  fuzz_support::writeFile(path, document);
  const WordList words = CgiRequest::splitWords(searchString, " ", 1);
  const WordList utf8Words = CgiRequest::splitWords(searchString, " ", 0);
  const Expected expected = expectedOutcome(document, words, mode, "x.htm");
  const KeyedExpected keyedExpected = keyedOutcome(document, utf8Words, mode, ignoreAccents);

  auto make = [&] { return std::make_unique<Matchers>(words, utf8Words, mode, ignoreAccents); };
  auto judge = [&](Matchers& matchers) {
    fuzz_support::Checks checks;
    struct LinkParts {
      bool matched = false, hasDescription = false;
      std::string title, description;
    } byBytes;
    for (int pass = 0; pass < 2; ++pass) {  // the second pass reuses the read buffer
      DocumentOutcome outcome = matchers.bytes.examine(path);
      byBytes = LinkParts{outcome.matched, outcome.hasDescription, outcome.title, outcome.description};
      checks.check(outcome.opened, "document not opened");
      checks.check(outcome.diagram == expected.diagram, "diagram marker misjudged");
      checks.check(outcome.matched == expected.matched, "match misjudged", searchString);
      if (outcome.matched) {
        const std::string text = linkText(outcome.result());
        checks.check(text == expected.linkText, "link text differs", text);
      }
    }
    const DocumentOutcome outcome = matchers.keyed.examine(path);
    checks.check(outcome.matched == keyedExpected.matched, "UTF-8 match misjudged", searchString);
    checks.check(outcome.diagram == keyedExpected.diagram, "UTF-8 diagram marker misjudged");
    if (outcome.matched && byBytes.matched) {
      checks.check(outcome.title == byBytes.title && outcome.description == byBytes.description &&
                       outcome.hasDescription == byBytes.hasDescription,
                   "UTF-8 title or description differs from the bytes");
    }
    return checks;
  };
  // Making the matchers (the prefilters of the UTF-8 one) costs more than examining most
  // documents.
  static fuzz_support::RecentlyMade<Matchers> kept(kKeptMatchers);
  kept.check(searchString + '\0' + mode + (ignoreAccents ? 'i' : 'k'), make, judge);

  std::string currentTarget;
  std::optional<std::string> link = matchDocument(path, words, mode, currentTarget, "D", "N");
  check(link.has_value() == expected.matched, "matchDocument disagrees with the matcher");
  check(currentTarget == (expected.diagram ? "D" : "N"), "wrong link target");

  const std::string text = folded(fuzz_support::uptoZero(document));
  std::optional<std::string> description = extractDescription(text);
  check(description.has_value() == expected.hasDescription, "description presence differs");
  if (description) {
    check(*description == expected.description, "description differs", *description);
    check(folded(*description) == *description, "description not folded");
  }
  check(folded(text) == text, "folding twice differs from once");
  return 0;
}
