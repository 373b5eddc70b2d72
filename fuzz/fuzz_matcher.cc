// Fuzz target: the document matcher. Input layout:
//   byte 0     search mode: 0 "or", 1 "and", anything else another mode ("xor")
//   byte 1     from 0xC0 up: filler of 60 KiB + (byte - 0xC0) KiB (60 to 123 KiB), so
//              the text crosses the first boundary of the matcher's 64 KiB read windows,
//              and with a longer document the second, at every offset the rest of the
//              input gives; below 0xC0 no filler (keeps most runs fast)
//   bytes 2-3  where the filler goes (big-endian offset into the document, capped)
//   byte 4     the filler byte
//   then       the search string up to the first zero byte, and the document bytes
// The document is written to a scratch file and examined through DocumentMatcher and
// matchDocument; the outcome is compared with a direct reading of the whole text. The
// same document on a UTF-8 site is compared with the keys of the whole text and words.
#include <algorithm>
#include <cstddef>
#include <cstdint>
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

std::string scratchFile() {
  static const std::string path = fuzz_support::makeScratchFolder("fuzz-matcher") + "/x.htm";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::string mode = data[0] == 0 ? "or" : data[0] == 1 ? "and" : "xor";
  const std::size_t fillerSize =
      data[1] >= 0xC0 ? (60 + std::size_t{data[1] - 0xC0u}) * 1024 : 0;
  const std::size_t fillerAt = (std::size_t{data[2]} << 8) | data[3];
  const char fillerByte = static_cast<char>(data[4]);
  const std::string rest(reinterpret_cast<const char*>(data) + 5, size - 5);
  const std::size_t split = rest.find('\0');
  const std::string searchString = rest.substr(0, split);
  std::string document = split == std::string::npos ? std::string() : rest.substr(split + 1);
  document.insert(std::min(fillerAt, document.size()), fillerSize, fillerByte);

  const std::string path = scratchFile();
  fuzz_support::writeFile(path, document);
  const WordList words = CgiRequest::splitWords(searchString, " ", 1);
  const Expected expected = expectedOutcome(document, words, mode, "x.htm");

  DocumentMatcher matcher(words, mode);
  struct LinkParts {
    bool matched = false, hasDescription = false;
    std::string title, description;
  } byBytes;
  for (int pass = 0; pass < 2; ++pass) {  // the second pass reuses the read buffer
    DocumentOutcome outcome = matcher.examine(path);
    byBytes = LinkParts{outcome.matched, outcome.hasDescription, outcome.title, outcome.description};
    check(outcome.opened, "document not opened");
    check(outcome.diagram == expected.diagram, "diagram marker misjudged");
    check(outcome.matched == expected.matched, "match misjudged", searchString);
    if (outcome.matched) {
      const std::string text = linkText(outcome.result());
      check(text == expected.linkText, "link text differs", text);
    }
  }

  {
    const bool ignoreAccents = (data[4] & 1) != 0;
    const WordList utf8Words = CgiRequest::splitWords(searchString, " ", 0);
    const std::string key = foldKey(fuzz_support::uptoZero(document), ignoreAccents);
    bool any = false, all = true, none = true;
    for (const std::string& word : utf8Words) {
      if (word.empty()) break;
      const std::string wordKey = foldKey(word, ignoreAccents);
      const bool found = key.find(wordKey) != std::string::npos;
      any = any || found;
      all = all && found;
      none = false;
    }
    const bool matches = mode == "and" ? all && !none : any;
    const bool diagram = key.find(foldKey(kMarker, ignoreAccents)) != std::string::npos;
    DocumentMatcher keyed(utf8Words, mode, SearchOptions::Charset::kUtf8, ignoreAccents);
    const DocumentOutcome outcome = keyed.examine(path);
    check(outcome.matched == matches, "UTF-8 match misjudged", searchString);
    check(outcome.diagram == diagram, "UTF-8 diagram marker misjudged");
    if (outcome.matched && byBytes.matched) {
      check(outcome.title == byBytes.title && outcome.description == byBytes.description &&
                outcome.hasDescription == byBytes.hasDescription,
            "UTF-8 title or description differs from the bytes");
    }
  }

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
