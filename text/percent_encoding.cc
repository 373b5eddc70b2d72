/*
 * Rewrites a path byte by byte, turning whatever may not stand bare in a link into three ASCII
 * characters.
 */
#include "text/percent_encoding.h"

#include <cstring>

namespace {

bool staysInPath(unsigned char byte) {
  if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
    return true;
  }
  // strchr also finds the zero that ends its string, so a zero byte has to be ruled out first.
  return byte != '\0' && std::strchr("-._~!$&'()*+,;=:@/", byte) != nullptr;
}

}  // namespace

std::string percentEncodePath(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (staysInPath(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}
