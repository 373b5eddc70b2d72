// Prints what the visible-text reader yields for each document named, for the check
// against another tokenizer (tests/visible_text_tokenizer_check.py):
//
//   visible_text_dump latin1|utf8 PIECE FILE...
//
// The documents are fed in pieces of PIECE bytes. For each: "FILE path", then "BODY",
// "TITLE" and "DESC" lines with the code points in hex ("NOTITLE", "NODESC" when none).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "text/visible_text.h"

namespace {

void printCodePoints(const char* label, std::u32string_view text) {
  std::fputs(label, stdout);
  for (char32_t c : text) std::printf(" %X", static_cast<unsigned>(c));
  std::fputc('\n', stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: visible_text_dump latin1|utf8 PIECE FILE...\n");
    return 2;
  }
  const bool utf8 = std::string(argv[1]) == "utf8";
  const std::size_t piece = std::max(1L, std::strtol(argv[2], nullptr, 10));
  Latin1Decoder latin1;
  Utf8Decoder utf8Decoder;
  std::u32string body;
  VisibleTextReader reader(utf8 ? static_cast<TextDecoder&>(utf8Decoder) : latin1,
                           [&](std::u32string_view text) { body += text; });
  for (int a = 3; a < argc; ++a) {
    std::ifstream in(argv[a], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[a]);
      return 1;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string document = bytes.str();
    body.clear();
    for (std::size_t at = 0; at < document.size(); at += piece) {
      reader.feed(std::string_view(document).substr(at, piece));
    }
    reader.finish();
    std::printf("FILE %s\n", argv[a]);
    printCodePoints("BODY", body);
    if (reader.title()) {
      printCodePoints("TITLE", *reader.title());
    } else {
      std::puts("NOTITLE");
    }
    if (reader.description()) {
      printCodePoints("DESC", *reader.description());
    } else {
      std::puts("NODESC");
    }
  }
  return 0;
}
