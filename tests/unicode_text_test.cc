// Unicode keys (case folding, normalisation, accents), the upper-cased display form, and
// the folder that keys a text in pieces.
#include "text/unicode_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include <utf8proc.h>

#include "text/utf8.h"

namespace {

bool finds(const std::string& word, const std::string& text, bool ignoreAccents) {
  return foldKey(text, ignoreAccents).find(foldKey(word, ignoreAccents)) != std::string::npos;
}

struct MatchCase {
  const char* word;
  const char* text;
  bool foundKeepingAccents;
  bool foundIgnoringAccents;
};

TEST(UnicodeTextTest, WordsFindTextsByCaseFoldingAndNormalisation) {
  const MatchCase cases[] = {
      {"straße", "STRASSE", true, true},
      {"STRASSE", "Straße", true, true},
      {"ß", "ẞ", true, true},
      {"ΣΟΦΊΑ", "σοφία", true, true},
      {"σοφίας", "ΣΟΦΊΑΣ", true, true},  // final sigma
      {"ölpreis", "Ölpreis", true, true},
      {"москва", "Москва", true, true},
      {"αθήνα", "Αθήνα", true, true},
      {"istanbul", "İSTANBUL", false, true},  // İ folds to i and a combining dot
      {"i̇stanbul", "İSTANBUL", true, true},
      {"fi", "ﬁnance", true, true},
      {"ﬁ", "FI", true, true},
      {"k", "\u212A", true, true},  // Kelvin sign
      {"Ω", "\u2126", true, true},  // ohm sign
      {"café", "cafe\u0301", true, true},
      {"cafe\u0301", "CAFÉ", true, true},
      {"ạ́", "a\u0301\u0323", true, true},  // marks in canonical order
      {"한", "\u1112\u1161\u11AB", true, true},  // Hangul syllable and its letters
      {"cafe", "café", false, true},
      {"cafe", "CAFÉ", false, true},
      {"sao paulo", "São Paulo", false, true},
      {"e", "é", false, true},
      {"q", "q\u0301", true, true},  // no precomposed q with acute
      {"café", "caf\xE9", true, true},  // a Latin-1 byte reads as its character
      {"é", "CAF\xC9", true, true},
      {"東京", "naïve café in 東京", true, true},
      {"apple", "APPLESAUCE", true, true},
      {"pear", "apple", false, false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(finds(c.word, c.text, false), c.foundKeepingAccents) << c.word << " in " << c.text;
    EXPECT_EQ(finds(c.word, c.text, true), c.foundIgnoringAccents) << c.word << " in " << c.text << ", accents ignored";
  }
}

TEST(UnicodeTextTest, KeysAreValidUtf8InNormalForm) {
  EXPECT_EQ(foldKey("STRASSE", false), "strasse");
  EXPECT_EQ(foldKey("Straße", false), "strasse");
  EXPECT_EQ(foldKey("ΣΟΦΊΑΣ", false), "σοφίασ");
  EXPECT_EQ(foldKey("İ", false), "i\u0307");
  EXPECT_EQ(foldKey("İ", true), "i");
  EXPECT_EQ(foldKey("ﬃ", false), "ffi");
  EXPECT_EQ(foldKey("CAFE\u0301", false), "café");
  EXPECT_EQ(foldKey("Café", true), "cafe");
  EXPECT_EQ(foldKey("ᾳ", false), "αι");
  EXPECT_EQ(foldKey("caf\xE9 \x80", false), "café €");
  // Only Mn goes with the accents: a spacing mark (Mc) and an enclosing one (Me) stay.
  EXPECT_EQ(foldKey("\u0915\u0903", true), "\u0915\u0903");
  EXPECT_EQ(foldKey("1\u20DD", true), "1\u20DD");
  // A word of combining marks alone has an empty key with accents ignored.
  EXPECT_EQ(foldKey("\u0301\u0308", true), "");
  EXPECT_EQ(foldKey("\u0301\u0308", false), "\u0301\u0308");
  EXPECT_EQ(foldKey("", false), "");
  // Printable ASCII is its own lower case, in both modes (the matcher folds such words
  // without the library).
  for (bool ignore : {false, true}) {
    for (char c = '!'; c < '\x7F'; ++c) {
      const std::string alone(1, c);
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
      EXPECT_EQ(foldKey(alone, ignore), std::string(1, lower)) << static_cast<int>(c);
    }
  }
}

// Every character that NFC composes has the key of its decomposed form: composition
// is never cut off between a starter and what joins it.
TEST(UnicodeTextTest, EveryComposedCharacterHasTheKeyOfItsDecomposition) {
  int composites = 0;
  for (char32_t c = 0xA0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    std::string composed;
    appendUtf8(composed, c);
    utf8proc_uint8_t* decomposed = utf8proc_NFD(reinterpret_cast<const utf8proc_uint8_t*>(composed.c_str()));
    ASSERT_NE(decomposed, nullptr);
    const std::string nfd(reinterpret_cast<const char*>(decomposed));
    std::free(decomposed);
    if (nfd == composed) continue;
    ++composites;
    for (bool ignoreAccents : {false, true}) {
      ASSERT_EQ(foldKey(nfd, ignoreAccents), foldKey(composed, ignoreAccents))
          << std::hex << static_cast<unsigned>(c) << (ignoreAccents ? " accents ignored" : "");
    }
  }
  EXPECT_GT(composites, 10000);  // Hangul syllables alone are 11172
}

TEST(UnicodeTextTest, UpperDisplayMapsEachCharacterToItsSimpleCapital) {
  const std::pair<std::string, std::string> cases[] = {
      {"naïve café in 東京", "NAÏVE CAFÉ IN 東京"},
      {"straße", "STRAßE"},  // ß has no simple capital
      {"σοφίας", "ΣΟΦΊΑΣ"},
      {"ǆ ǅ", "Ǆ Ǆ"},
      {"ﬁ", "ﬁ"},
      {"e\u0301", "E\u0301"},
      {"caf\xE9 \x93quoted\x94", "CAFÉ “QUOTED”"},
      {"\xC3", "Ã"},
  };
  for (const auto& [text, upper] : cases) EXPECT_EQ(upperDisplay(text), upper) << text;
}

// Pieces that cut UTF-8 sequences, combining sequences and everything between.
std::string randomText(std::mt19937& random, std::size_t fragments) {
  static const char* const kFragments[] = {
      "a", "Z", " ", "<p>", "é", "E\u0301", "\u0301", "\u0323", "\u0345", "ᾳ", "ΐ", "İ", "ß",
      "ﬁ", "ς", "Σ", "Москва", "東京", "\u1100", "\u1161", "\u11A8", "한", "\u034F", "\u0903",
      "\xE9", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\x80", "\x9D", "\xFF", "\xF0\x9F\x98\x80",
      "\u212A", "q\u0301", "\u0CC6\u0CD5"};
  std::string text;
  for (std::size_t k = 0; k < fragments; ++k) text += kFragments[random() % std::size(kFragments)];
  return text;
}

std::string foldInPieces(std::mt19937& random, const std::string& text, bool ignoreAccents) {
  TextFolder folder(ignoreAccents);
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t piece = std::min<std::size_t>(text.size() - at, random() % 7);
    folder.append(std::string_view(text).substr(at, piece), out);
    at += piece;
  }
  folder.finish(out);
  return out;
}

TEST(UnicodeTextTest, FoldingInPiecesGivesTheKeyOfTheWhole) {
  std::mt19937 random(4711);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = randomText(random, random() % 30);
    for (bool ignoreAccents : {false, true}) {
      const std::string key = foldKey(text, ignoreAccents);
      ASSERT_EQ(foldInPieces(random, text, ignoreAccents), key) << testing::PrintToString(text);
      ASSERT_TRUE(isValidUtf8(key)) << testing::PrintToString(text);
      ASSERT_EQ(foldKey(key, ignoreAccents), key) << testing::PrintToString(text);
    }
  }
}

// Decoded text folds as its UTF-8 does, piece by piece (what is final comes out at the
// same time), also after bytes that cut a sequence, and for code points that have no
// UTF-8 of their own.
TEST(UnicodeTextTest, FoldingCodePointsGivesWhatFoldingTheirUtf8Gives) {
  std::mt19937 random(1234);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = randomText(random, random() % 60);
    std::u32string points;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
      const DecodedChar c = decodeLenient(bytes + i, text.size() - i);
      points.push_back(c.codePoint);
      i += c.length;
      if (random() % 40 == 0) points.push_back(random() % 2 ? 0xD800 : 0x110000);
    }
    const bool ignoreAccents = random() % 2 == 1;
    TextFolder fromPoints(ignoreAccents), fromBytes(ignoreAccents);
    std::string a, b;
    if (random() % 4 == 0) {  // a cut sequence held from a piece of bytes
      fromPoints.append("x\xE2\x82", a);
      fromBytes.append("x\xE2\x82", b);
    }
    for (std::size_t at = 0; at < points.size();) {
      // Short pieces mostly; some long enough for runs of ASCII taken several at once.
      const std::size_t piece = std::min<std::size_t>(points.size() - at, random() % 4 == 0 ? random() % 40 : random() % 9);
      const std::u32string_view part = std::u32string_view(points).substr(at, piece);
      std::string utf8;
      appendUtf8(utf8, part);
      fromPoints.append(part, a);
      fromBytes.append(utf8, b);
      ASSERT_EQ(a, b) << testing::PrintToString(text) << " up to " << at + piece;
      at += piece;
    }
    fromPoints.finish(a);
    fromBytes.finish(b);
    ASSERT_EQ(a, b) << testing::PrintToString(text);
  }
}

TEST(UnicodeTextTest, FolderStartsAfreshAfterFinishAndReset) {
  TextFolder folder(false);
  std::string out;
  folder.append("ABC\xC3", out);
  folder.finish(out);
  EXPECT_EQ(out, "abcã");
  out.clear();
  folder.append("X\xE2\x82", out);
  folder.reset();
  folder.append("\xAC" "e", out);
  folder.finish(out);
  // The X and the unfinished sequence went with the reset: 0xAC stands alone.
  EXPECT_EQ(out, "¬e");
}

TEST(UnicodeTextTest, LongRunsOfMarksAreCutWithAGraphemeJoiner) {
  std::string marks;
  for (int k = 0; k < 40; ++k) marks += "\u0301";
  TextFolder folder(false);
  std::string out;
  folder.append("a" + marks + "b", out);
  folder.finish(out);
  // a and 31 marks, then the joiner and the 9 marks left; a takes the first mark.
  std::string expected = "á";
  for (int k = 0; k < 30; ++k) expected += "\u0301";
  expected += "\u034F";
  for (int k = 0; k < 9; ++k) expected += "\u0301";
  EXPECT_EQ(out, expected + "b");
  EXPECT_EQ(folder.longRunCuts(), 1u);
  std::mt19937 random(3);
  EXPECT_EQ(foldInPieces(random, "a" + marks + "b", false), out);
  EXPECT_EQ(foldKey(out, false), out);
}

}  // namespace
