// Lenient UTF-8 reading, writing, and percent-encoding of link paths.
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "text/percent_encoding.h"

namespace {

// Passes decodeLenient the bytes left and moves on by the length it returns, which has to be at
// least 1 for the loop to end.
std::vector<char32_t> decodeAll(const std::string& bytes) {
  std::vector<char32_t> points;
  const auto* text = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size();) {
    const DecodedChar decoded = decodeLenient(text + i, bytes.size() - i);
    EXPECT_GE(decoded.length, 1u);
    points.push_back(decoded.codePoint);
    i += decoded.length;
  }
  return points;
}

struct DecodingCase {
  const char* what;
  std::string bytes;
  std::vector<char32_t> points;
};

TEST(Utf8Test, DecodesWellFormedSequencesAndTakesEveryOtherByteAlone) {
  // A byte that begins no valid sequence is taken alone, and reading goes on at the next one. 80
  // to 9F are read as Windows-1252, but for five unassigned bytes that keep their value. E0 80 AF
  // is overlong, so it gives U+00E0, U+20AC and U+00AF, three characters for three bytes.
  const DecodingCase cases[] = {
      {"ASCII", "Az", {'A', 'z'}},
      {"two bytes, lowest and highest", "\xC2\x80\xDF\xBF", {0x80, 0x7FF}},
      {"three bytes", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF", {0x800, 0x20AC, 0xFFFF}},
      {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", {0xD7FF, 0xE000}},
      {"four bytes", "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", {0x10000, 0x1F600, 0x10FFFF}},
      {"overlong two bytes", "\xC0\xAF\xC1\xBF", {0xC0, 0xAF, 0xC1, 0xBF}},
      {"overlong three bytes", "\xE0\x80\xAF", {0xE0, 0x20AC, 0xAF}},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", {0xF0, 0x8F, 0xBF, 0xBF}},
      {"surrogate", "\xED\xA0\x80", {0xED, 0xA0, 0x20AC}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {0xF4, 0x90, 0x20AC, 0x20AC}},
      {"bytes that lead nothing", "\xF5\x80\xFE\xFF", {0xF5, 0x20AC, 0xFE, 0xFF}},
      {"truncated before ASCII", "\xE2\x82x", {0xE2, 0x201A, 'x'}},
      {"truncated at the end", "\xF0\x9F\x98", {0xF0, 0x178, 0x2DC}},
      {"lone continuation bytes", "a\x80\xBF", {'a', 0x20AC, 0xBF}},
      {"Windows-1252 0x80-0x9F", "\x82\x85\x8A\x91\x93\x96\x97\x99\x9F",
       {0x201A, 0x2026, 0x160, 0x2018, 0x201C, 0x2013, 0x2014, 0x2122, 0x178}},
      {"the five unassigned bytes", "\x81\x8D\x8F\x90\x9D", {0x81, 0x8D, 0x8F, 0x90, 0x9D}},
      {"Latin-1", "caf\xE9 \xA0\xFC", {'c', 'a', 'f', 0xE9, ' ', 0xA0, 0xFC}},
  };
  for (const DecodingCase& c : cases) {
    EXPECT_EQ(decodeAll(c.bytes), c.points) << c.what;
    std::string encoded;
    for (char32_t point : c.points) appendUtf8(encoded, point);
    EXPECT_EQ(toUtf8(c.bytes), encoded) << c.what;
    EXPECT_TRUE(isValidUtf8(encoded)) << c.what;
  }
}

TEST(Utf8Test, TextIsEncodedAsItsCharactersAreOneByOne) {
  // Runs of ASCII of every length beside other characters, so that every place in a
  // block of sixteen holds the first non-ASCII character somewhere.
  std::mt19937 random(7);
  // Characters of two, three and four bytes, and 0x7F, the last one that takes a single byte and
  // so belongs to an ASCII run. The 8 in random() % 8 is the size of this array.
  const char32_t others[] = {0x80, 0xE9, 0x7FF, 0x800, 0xFFFD, 0x10000, 0x10FFFF, 0x7F};
  for (int round = 0; round < 200; ++round) {
    std::u32string text;
    const std::size_t length = random() % 80;
    for (std::size_t i = 0; i < length; ++i) {
      text.push_back(random() % 4 == 0 ? others[random() % 8] : static_cast<char32_t>('a' + random() % 26));
    }
    // Both strings start with an x, so appending also has to keep what is already there.
    std::string whole = "x", single = "x";
    appendUtf8(whole, text);
    for (char32_t c : text) appendUtf8(single, c);
    EXPECT_EQ(whole, single) << round;
  }
}

TEST(Utf8Test, StrictCheckAndUnfinishedTails) {
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8("z\xC3\xA9\xE6\x9D\xB1\xF0\x9F\x98\x80"));
  for (const char* bad : {"\xC3", "\xE9", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "a\xE6\x9D"}) {
    EXPECT_FALSE(isValidUtf8(bad)) << bad;
  }
  // The tail is the number of bytes at the end that more input could still complete. E2 82 gives
  // 2, as AC may follow. E0 9F gives 0 because E0 needs A0 to BF next; F0 80, F4 90 and ED A0 give
  // 0 too, being overlong, beyond U+10FFFF and a surrogate.
  const std::pair<std::string, std::size_t> tails[] = {
      {"", 0}, {"a", 0}, {"\xC3", 1}, {"a\xE2", 1}, {"\xE2\x82", 2}, {"\xF0\x9F\x98", 3},
      {"\xC3\xA9", 0}, {"\xE2\x82\xAC", 0}, {"\xE2x", 0}, {"\xE0\x9F", 0}, {"\xF0\x80", 0},
      {"\xF4\x90", 0}, {"\xED\xA0", 0}, {"\x80\x80", 0}, {"\xF5", 0}, {"\xC1", 0}};
  for (const auto& [bytes, tail] : tails) {
    EXPECT_EQ(unfinishedTail(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), tail)
        << testing::PrintToString(bytes);
  }
}

TEST(Utf8Test, ToUtf8KeepsValidTextAndAlwaysGivesValidText) {
  const std::string valid = "Stra\xC3\x9F" "e \xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1 \xE6\x9D\xB1\xE4\xBA\xAC";
  EXPECT_EQ(toUtf8(valid), valid);
  std::mt19937 random(99);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random() % 40, '\0');
    // About three bytes in four are 0x80 or above, so whole sequences, cut ones and stray bytes
    // turn up together.
    for (char& c : bytes) c = static_cast<char>(random() % 4 == 0 ? random() % 0x80 : 0x80 + random() % 0x80);
    const std::string utf8 = toUtf8(bytes);
    ASSERT_TRUE(isValidUtf8(utf8)) << testing::PrintToString(bytes);
    // The characters must be the same though the bytes may differ: a lone E9 comes out as C3 A9,
    // and both decode to U+00E9.
    ASSERT_EQ(decodeAll(utf8), decodeAll(bytes)) << testing::PrintToString(bytes);
  }
}

TEST(Utf8Test, IsAsciiLooksAtEveryByte) {
  // 37 is two blocks of sixteen and five bytes more, so the marked byte moves through full blocks
  // and through the rest. The pointer below stays good because the loop overwrites characters and
  // does not change the length.
  std::string text(37, 'x');
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  EXPECT_TRUE(isAscii(bytes, text.size()));
  for (std::size_t at = 0; at < text.size(); ++at) {
    text[at] = '\x80';
    EXPECT_FALSE(isAscii(bytes, text.size())) << at;
    // The first at bytes end just before the marked one, so a check that looked past its length
    // would fail here.
    EXPECT_TRUE(isAscii(bytes, at)) << at;
    text[at] = 'x';
  }
}

TEST(PercentEncodingTest, EncodesEveryByteOutsideThePathSet) {
  // Escapes already in a path are not recognised: % itself becomes %25. Bytes are encoded one by
  // one, so ü gives %C3%BC in UTF-8 and %FC in Latin-1. The case that begins with NUL needs its
  // length of 4, or the string would be empty.
  const std::pair<std::string, std::string> cases[] = {
      {"men\xC3\xBC karte/\xC3\xBC" "ber uns.html", "men%C3%BC%20karte/%C3%BCber%20uns.html"},
      {"m\xFCll.htm", "m%FCll.htm"},
      {"AZaz09-._~!$&'()*+,;=:@/", "AZaz09-._~!$&'()*+,;=:@/"},
      {"a%b#c?d\"e<f>g\\h[i]j{k}l|m^n`o", "a%25b%23c%3Fd%22e%3Cf%3Eg%5Ch%5Bi%5Dj%7Bk%7Dl%7Cm%5En%60o"},
      {std::string("\x00\x1F\x7F\xFF", 4), "%00%1F%7F%FF"},
      {"", ""},
  };
  for (const auto& [path, encoded] : cases) EXPECT_EQ(percentEncodePath(path), encoded) << path;
}

}  // namespace
