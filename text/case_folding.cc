#include "text/case_folding.h"

#include <array>

namespace {

// Latin-1 lower-case letters that foldUpper maps to their capitals (each minus 0x20).
// The other lower-case letters of the upper half (â ã ç ê î ð ñ ô õ û þ ÿ) are left alone.
constexpr unsigned char kFoldedLatin1[] = {0xE0, 0xE1, 0xE4, 0xE5, 0xE6, 0xE8, 0xE9,
                                           0xEB, 0xEC, 0xED, 0xEF, 0xF2, 0xF3, 0xF6,
                                           0xF8, 0xF9, 0xFA, 0xFC, 0xFD};

constexpr std::array<unsigned char, 256> makeFoldTable() {
  std::array<unsigned char, 256> table{};
  for (int byte = 0; byte < 256; ++byte) table[byte] = static_cast<unsigned char>(byte);
  for (int byte = 'a'; byte <= 'z'; ++byte) table[byte] = static_cast<unsigned char>(byte - 0x20);
  for (unsigned char byte : kFoldedLatin1) table[byte] = static_cast<unsigned char>(byte - 0x20);
  return table;
}

constexpr std::array<unsigned char, 256> kFoldTable = makeFoldTable();

}  // namespace

unsigned char foldedByte(unsigned char byte) { return kFoldTable[byte]; }

void foldUpper(char* data, std::size_t length) {
  auto* bytes = reinterpret_cast<unsigned char*>(data);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = kFoldTable[bytes[i]];
}

void upperAscii(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 0x20);
  }
}

void upperAscii(std::string& text) {
  for (char& c : text) {
    if (c == '\0') return;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
}

std::u32string foldUpperText(std::u32string_view text) {
  std::u32string folded;
  foldUpperText(text, folded);
  return folded;
}

void foldUpperText(std::u32string_view text, std::u32string& folded) {
  folded.assign(text);
  for (char32_t& c : folded) {
    if (c < 0x100) c = kFoldTable[c];
  }
}
