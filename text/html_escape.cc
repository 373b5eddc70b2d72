/*
 * Escaping is a single pass that copies the stretch up to the next special character whole, then
 * writes that character's entity; htmlEscape runs the same pass into a fresh string.
 */
#include "text/html_escape.h"

// Runs of plain bytes are appended whole: every result line's link goes through here.
void appendHtmlEscaped(std::string& out, std::string_view text) {
  while (!text.empty()) {
    std::size_t special = 0;
    while (special < text.size() && text[special] != '&' && text[special] != '<' &&
           text[special] != '>' && text[special] != '"') {
      ++special;
    }
    out.append(text.substr(0, special));
    if (special == text.size()) return;
    switch (text[special]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Only the double quote gets here: the scan stops at four characters, and the other three
      // have cases.
      default: out += "&quot;"; break;
    }
    text.remove_prefix(special + 1);
  }
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendHtmlEscaped(out, text);
  return out;
}
