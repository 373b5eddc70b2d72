/*
 * Stateless tests on entry names and on a robots value; the latter is split into words in place,
 * without copying, and the first forbidding word ends the scan.
 */
#include "text/keep_out.h"

namespace {

bool isWordSeparator(char c) {
  return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Only `text` is lowered, so `lowerWord` must already be in lower case.
bool equalsIgnoringAsciiCase(std::string_view text, std::string_view lowerWord) {
  if (text.size() != lowerWord.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerWord[i]) return false;
  }
  return true;
}

}  // namespace

bool isHiddenName(std::string_view name) {
  return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

bool isNoSearchMarker(std::string_view name) { return name == kNoSearchMarker; }

bool robotsContentForbidsListing(std::string_view content) {
  std::size_t at = 0;
  while (at < content.size()) {
    while (at < content.size() && isWordSeparator(content[at])) ++at;
    // After trailing separators, as in "index, ", `at` is 7, the size: the word is empty, matches
    // neither keyword, and the loop ends.
    std::size_t end = at;
    while (end < content.size() && !isWordSeparator(content[end])) ++end;
    const std::string_view word = content.substr(at, end - at);
    if (equalsIgnoringAsciiCase(word, "noindex") || equalsIgnoringAsciiCase(word, "none")) {
      return true;
    }
    at = end;
  }
  return false;
}
