/*
 * Pins down the two upper-casing functions byte by byte: foldUpper, which takes a length and maps
 * ASCII and some Latin-1 letters, and upperAscii, which maps ASCII alone and ends at a zero byte.
 * Single-byte loops cover the mapping tables, and fixed strings cover lengths, zero bytes and the
 * locale.
 */
#include "text/case_folding.h"

#include <gtest/gtest.h>

#include <clocale>
#include <set>
#include <string>

namespace {

// The Latin-1 letters that foldUpper maps, each to its value minus 0x20.
const std::set<int> kMappedLatin1 = {0xE0, 0xE1, 0xE4, 0xE5, 0xE6, 0xE8, 0xE9,
                                     0xEB, 0xEC, 0xED, 0xEF, 0xF2, 0xF3, 0xF6,
                                     0xF8, 0xF9, 0xFA, 0xFC, 0xFD};

TEST(FoldUpper, MapsExactlyAsciiLowerAndNineteenLatin1Letters) {
  for (int byte = 0; byte < 256; ++byte) {
    char c = static_cast<char>(byte);
    foldUpper(&c, 1);
    int expected = byte;
    if ((byte >= 'a' && byte <= 'z') || kMappedLatin1.count(byte)) expected = byte - 0x20;
    EXPECT_EQ(static_cast<unsigned char>(c), expected) << "byte 0x" << std::hex << byte;
  }
}

TEST(FoldUpper, FoldsWholeRangeThroughZeroBytesAndIsIdempotent) {
  // The literals are split after \xFC because a hex escape would take the "be" of "ber" as further
  // digits. The length 29 counts the embedded zero byte, at which the constructor would otherwise
  // stop.
  std::string text("\xC4rger \xFC" "ber caf\xE9, gar\xE7on!\0tail", 29);
  foldUpper(text.data(), text.size());
  EXPECT_EQ(text, std::string("\xC4RGER \xDC" "BER CAF\xC9, GAR\xE7ON!\0TAIL", 29));
  std::string again = text;
  foldUpper(again.data(), again.size());
  EXPECT_EQ(again, text);
  foldUpper(text.data(), 0);
  EXPECT_EQ(again, text);
}

TEST(UpperAscii, UpperCasesOnlyAsciiAndStopsAtZeroByte) {
  // Starts at 1, since a zero byte would be the terminator itself.
  for (int byte = 1; byte < 256; ++byte) {
    char text[2] = {static_cast<char>(byte), '\0'};
    upperAscii(text);
    int expected = (byte >= 'a' && byte <= 'z') ? byte - 0x20 : byte;
    EXPECT_EQ(static_cast<unsigned char>(text[0]), expected) << "byte 0x" << std::hex << byte;
  }
  std::string word = "h\xE9llo w\xF6rld";
  upperAscii(word);
  EXPECT_EQ(word, "H\xE9LLO W\xF6RLD");
  std::string hidden("ab\0cd", 5);
  upperAscii(hidden);
  EXPECT_EQ(hidden, std::string("AB\0cd", 5));
}

TEST(CaseFolding, DoesNotDependOnLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string it returned.
  std::string saved = previous ? previous : "C";
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) std::setlocale(LC_ALL, "POSIX");
  std::string text = "caf\xE9 \xFF\xE7";
  foldUpper(text.data(), text.size());
  std::setlocale(LC_ALL, saved.c_str());
  // 0xE7 and 0xFF stay as they are, being outside the mapped set.
  EXPECT_EQ(text, "CAF\xC9 \xFF\xE7");
}

}  // namespace
