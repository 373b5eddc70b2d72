// Construction of the request: the method test and the reading of the raw input.
#include <cstdint>
#include <limits>

#include "cgi/cgi_request.h"

namespace {

// CONTENT_LENGTH read as the C library reads a 32-bit long: leading white space, one
// sign, then digits up to the first non-digit; no digits gives 0, and a value beyond
// the range saturates instead of wrapping.
std::int32_t parseContentLength(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) return static_cast<std::int32_t>(-value);
  return static_cast<std::int32_t>(std::min(value, kLimit - 1));
}

}  // namespace

CgiRequest::CgiRequest(platform::Output& out, platform::Input& in) : out_(out), in_(in) {
  readInput();
}

CgiRequest::~CgiRequest() { out_.flush(); }

std::int32_t CgiRequest::detectMethod() {
  invalidMethod = 0;
  method = platform::environmentVariable("REQUEST_METHOD").value_or("");
  if (method == "GET") return 1;
  if (method == "POST") return 0;
  method = "INVALID";
  invalidMethod = 1;
  return 2;
}

void CgiRequest::readInput() {
  if (detectMethod() == 0) {
    contentLength = 0;
    if (auto declared = platform::environmentVariable("CONTENT_LENGTH")) {
      contentLength = parseContentLength(*declared);
    }
    // Read in pieces, never past the declared length: bytes beyond it stay unread,
    // and a shorter body simply ends at the end of input.
    std::size_t wanted = contentLength > 0 ? static_cast<std::size_t>(contentLength) : 0;
    char piece[65536];
    while (rawInput.size() < wanted) {
      std::size_t got = in_.read(piece, std::min(sizeof piece, wanted - rawInput.size()));
      if (got == 0) break;
      rawInput.append(piece, got);
    }
    contentLength = static_cast<std::int32_t>(rawInput.size());
    splitPostBody();
    decodeParameters();
  }
  if (detectMethod() == 1) {
    rawInput = platform::environmentVariable("QUERY_STRING").value_or("");
    splitQueryString();
    decodeParameters();
  }
}
