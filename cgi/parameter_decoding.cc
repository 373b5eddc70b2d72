// Splitting of form-encoded input into entries, and the decoding of "%" escapes.
#include <cstring>

#include "cgi/cgi_request.h"

namespace {

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Expects a character that passed isHexDigit, as the last line takes whatever is left for "A" to
// "F".
int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

std::string decodeEntry(const std::string& entry) {
  std::string result;
  result.reserve(entry.size());
  std::size_t i = 0;
  // A "%" at the very end moves i one past the size, so the test must be "<" and not "!=".
  while (i < entry.size()) {
    if (entry[i] != '%') {
      result += entry[i++];
    } else if (i + 2 < entry.size() && isHexDigit(entry[i + 1]) &&
               isHexDigit(entry[i + 2])) {
      result += static_cast<char>(CgiRequest::hexPairValue(entry[i + 1], entry[i + 2]));
      i += 3;
    } else {
      // A malformed escape drops the "%" and the byte after it; the next byte is
      // examined afresh and may start an escape of its own.
      i += 2;
    }
  }
  return result;
}

}  // namespace

void CgiRequest::splitQueryString() { splitRawInput(); }

void CgiRequest::splitPostBody() { splitRawInput(); }

void CgiRequest::splitRawInput() {
  // Done before decoding, so that "%2B" still yields a real plus; splitting first likewise keeps a
  // "%26" inside its value.
  rawInput = replaceAll(rawInput, "+", " ");
  parameters.clear();
  std::string_view text(rawInput.data(), strnlen(rawInput.data(), rawInput.size()));
  std::size_t start = 0;
  // "a&&b" gives an empty entry in the middle, while a trailing "&" adds none.
  while (start < text.size()) {
    std::size_t amp = text.find('&', start);
    if (amp == std::string_view::npos) {
      parameters.emplace_back(text.substr(start));
      break;
    }
    parameters.emplace_back(text.substr(start, amp - start));
    start = amp + 1;
  }
  parameterCount = static_cast<std::int32_t>(parameters.size());
}

// Must run once per split: a second pass would turn "%2541", by then "%41", into "A".
void CgiRequest::decodeParameters() {
  for (std::string& entry : parameters) entry = decodeEntry(entry);
}

unsigned char CgiRequest::hexPairValue(char high, char low) {
  return static_cast<unsigned char>(hexDigitValue(high) * 16 + hexDigitValue(low));
}

std::string CgiRequest::replaceAll(std::string text, std::string pattern,
                                   std::string replacement) {
  // An empty pattern would otherwise compare as a zero byte, since pattern[0] is then the
  // terminator.
  if (pattern.empty()) return text;
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c == pattern[0]) {
      result += replacement;
    } else {
      result += c;
    }
  }
  return result;
}
