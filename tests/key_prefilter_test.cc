// The raw look at UTF-8 text that decides most documents before folding them: the
// characters that can fold into given ones, and the verdicts, which must never
// contradict the fold.
#include "search/key_prefilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "text/fold_sources.h"
#include "text/unicode_text.h"
#include "text/utf8.h"

namespace {

using Verdict = KeyPrefilter::Verdict;

// Targets for the table check: every ASCII letter and digit and the punctuation that
// some characters fold into.
const std::u32string kAsciiTargets = U"abcdefghijklmnopqrstuvwxyz0123456789;`'_- ";

std::uint64_t targetsInKey(const std::string& key, const std::u32string& targets) {
  if (key.empty()) return (std::uint64_t{1} << targets.size()) - 1;
  std::uint64_t mask = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(key.data());
  for (std::size_t i = 0; i < key.size();) {
    const DecodedChar decoded = decodeLenient(bytes + i, key.size() - i);
    const std::size_t at = targets.find(decoded.codePoint);
    if (at != std::u32string::npos) mask |= std::uint64_t{1} << at;
    i += decoded.length;
  }
  return mask;
}

TEST(FoldSourcesTest, AgreesWithTheFoldOfEveryCodePoint) {
  for (bool ignoreAccents : {false, true}) {
    const std::u32string targets = kAsciiTargets + U"σмφ京";
    const FoldSources sources(targets, ignoreAccents);
    std::size_t mismatches = 0;
    std::string own;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
      if (c == 0xD800) c = 0xE000;
      own.clear();
      appendUtf8(own, c);
      const std::string key = foldKey(own, ignoreAccents);
      const std::uint64_t expected = targetsInKey(key, targets);
      if ((sources.targetsOf(c) != expected || FoldSources::keyOf(c, ignoreAccents) != key) && ++mismatches <= 5) {
        ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(c) << " accents ignored " << ignoreAccents;
      }
      if (expected != 0) {
        EXPECT_TRUE(sources.mayStart(static_cast<unsigned char>(own[0]))) << std::hex << static_cast<unsigned>(c);
      }
    }
    EXPECT_EQ(mismatches, 0u);
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
      if (sources.targetsOf(windows1252Char(static_cast<unsigned char>(byte))) != 0) {
        EXPECT_TRUE(sources.mayStart(static_cast<unsigned char>(byte))) << byte;
      }
    }
  }
  // A few that the rule rests on, by name.
  const FoldSources kept(U"ks", false);
  EXPECT_EQ(kept.targetsOf(0x212A), 1u);    // Kelvin sign
  EXPECT_EQ(kept.targetsOf(0xDF), 2u);      // sharp s: "ss"
  EXPECT_EQ(kept.targetsOf(0x017F), 2u);    // long s
  EXPECT_EQ(kept.targetsOf(0xE9), 0u);      // é keeps its accent
  EXPECT_FALSE(kept.mayStart(0xD0));        // Cyrillic cannot fold into ASCII
  const FoldSources ignored(U"e", true);
  EXPECT_EQ(ignored.targetsOf(0xE9), 1u);   // é without its accent
  EXPECT_EQ(ignored.targetsOf(0x0301), 1u); // a mark folds to nothing: it joins letters
}

std::pair<Verdict, Verdict> judge(KeyPrefilter& filter, const std::string& text, std::size_t windowSize,
                                  bool wantWords = true, bool wantMarker = true) {
  return judgeText(filter, text, windowSize, wantWords, wantMarker);
}

bool keyHolds(const std::string& text, const std::string& key, bool ignoreAccents) {
  return foldKey(text.substr(0, text.find('\0')), ignoreAccents).find(key) != std::string::npos;
}

std::vector<KeyPrefilter::Key> keysOf(const std::vector<std::string>& words, bool ignoreAccents) {
  std::vector<KeyPrefilter::Key> keys;
  for (const std::string& word : words) keys.push_back({foldKey(word, ignoreAccents), word});
  return keys;
}

struct VerdictCase {
  const char* word;
  std::string text;
  bool ignoreAccents;
  Verdict expected;
};

TEST(KeyPrefilterTest, DecidesWhatTheRawBytesShow) {
  const VerdictCase cases[] = {
      {"harbour", "the Harbour lights", false, Verdict::kPresent},
      {"harbour", "the harbour", false, Verdict::kPresent},                // at the text's end
      {"harbour", "the harbo ur", false, Verdict::kAbsent},
      {"harbour", "the harbou\xC3\xA9r", false, Verdict::kAbsent},          // é is no letter of ASCII
      {"harbour", "harbour\xCC\x81 x", false, Verdict::kUnknown},           // a mark may join its r
      {"harbour", "harbou\xCC\x81r", true, Verdict::kPresent},              // ... and vanish: local fold
      {"file", "the \xEF\xAC\x81le", false, Verdict::kPresent},             // ﬁ: local fold
      {"file", "the \xEF\xAC\x81lm", false, Verdict::kAbsent},
      {"kelvin", "\xE2\x84\xAA" "ELVIN", false, Verdict::kPresent},         // Kelvin sign
      {"strasse", "Stra\xDF" "e", false, Verdict::kPresent},                // a Latin-1 ß
      {"strasse", "Stra\xC3\x9F" "e", false, Verdict::kPresent},
      {"seas", "Stra\xC3\x9F" "e", false, Verdict::kAbsent},                // "ss" cannot join "seas"
      {"cafe", "caf\xC3\xA9 au lait", false, Verdict::kAbsent},
      {"cafe", "caf\xC3\xA9 au lait", true, Verdict::kPresent},
      {"zorqueth", std::string("nothing\0zorqueth", 16), false, Verdict::kAbsent},  // after a zero byte
      {"москва", "Москва и дом", false, Verdict::kPresent},
      {"москва", "МОСКВА.", false, Verdict::kPresent},
      {"москва", "Мос ква", false, Verdict::kUnknown},                      // its letters are there
      {"москва", "harbour lights", false, Verdict::kAbsent},
      {"ölquellen", "Ölquellen der", false, Verdict::kPresent},
      {"ölquellen", "no such wells", false, Verdict::kAbsent},
      {"σοφία", "ΣΟΦΊΑ ", false, Verdict::kPresent},
      {"σοφία", "\xCF\x82 only", false, Verdict::kAbsent},                  // no φ
      {"东京塔", "在东京塔上", false, Verdict::kPresent},                   // no blank needed before 上
      {"东京塔", "东京塔\xCC\x81", false, Verdict::kUnknown},                 // a mark may join 塔
      {"东京塔", "东京塔 上", false, Verdict::kPresent},
      {"东京塔", "北京", false, Verdict::kAbsent},
      {"théâtral", "th\xC3\xA9 central", false, Verdict::kAbsent},           // no â, nor a mark for one
      {"théâtral", "TH\xC3\x89" "A\xCC\x82" "TRAL ", false, Verdict::kUnknown},  // Â written apart
  };
  for (const VerdictCase& c : cases) {
    KeyPrefilter filter(keysOf({c.word}, c.ignoreAccents), false, nullptr, c.ignoreAccents);
    const Verdict verdict = judge(filter, c.text, 4096).first;
    EXPECT_EQ(static_cast<int>(verdict), static_cast<int>(c.expected)) << c.word << " in " << c.text;
    if (verdict != Verdict::kUnknown) {
      EXPECT_EQ(verdict == Verdict::kPresent, keyHolds(c.text, foldKey(c.word, c.ignoreAccents), c.ignoreAccents));
    }
  }
}

TEST(KeyPrefilterTest, CombinesWordsByModeAndKeepsTheMarkerApart) {
  const KeyPrefilter::Key marker{"marker", "MARKER"};
  KeyPrefilter orFilter(keysOf({"apple", "pear"}, false), false, &marker, false);
  EXPECT_EQ(judge(orFilter, "an apple, a plum", 64), std::make_pair(Verdict::kPresent, Verdict::kAbsent));
  KeyPrefilter andFilter(keysOf({"apple", "pear"}, false), true, &marker, false);
  EXPECT_EQ(judge(andFilter, "an apple, a plum MARKER", 64), std::make_pair(Verdict::kAbsent, Verdict::kPresent));
  EXPECT_EQ(judge(andFilter, "pear and apple", 64).first, Verdict::kPresent);
  // Once the words it is asked for are present it stops: the rest is not known.
  EXPECT_EQ(judge(orFilter, "apple pie MARKER", 64, true, false).second, Verdict::kUnknown);
}

// Random texts from pieces that fold in every way the rule must allow for: the verdicts
// never contradict the fold, whatever the windows.
TEST(KeyPrefilterTest, NeverContradictsTheFold) {
  const std::vector<std::string> pieces = {
      "a", "e", "f", "i", "k", "l", "s", "t", "q", "E", "S", "K", " ", ".", "fi", "ss", "st",
      "\xC3\x9F", "\xE1\xBA\x9E", "\xC5\xBF", "\xE2\x84\xAA", "\xEF\xAC\x81", "\xEF\xAC\x86", "\xC4\xB0",
      "\xC5\x89", "\xCC\x81", "\xCC\x88", "\xCC\xA3", "\xCD\x85", "\xCD\x8F", "\xC3\xA9", "\xC3\x89",
      "\xDF", "\xE9", "\x80", "\xE2\x84", "\xF0\x9F", "\xED\xA0\x80", "\xCF\x83", "\xCF\x82", "\xCE\xA3",
      "\xCF\x86", "\xD0\x9C", "\xD0\xBC", "\xEA\xB0\x80", "\xE1\x84\x80", "\xE1\x85\xA1", "\xE4\xBA\xAC",
      "\xC7\x84", "\xC3\xAA", "\xE1\xBA\xB9", "\xCC\x82", "\xE1\xB8\x97", "\xCE\x85", "h",
      std::string(1, '\0')};
  const std::vector<std::vector<std::string>> wordSets = {
      {"fist"}, {"kiss"}, {"isle"}, {"se"}, {"k"}, {"test", "lass"}, {"ﬁst"}, {"σφ"}, {"мs"}, {"é"},
      {"qé", "sk"}, {"京s"}, {"\xC3\x9F" "t"}, {"thé"}, {"ê", "ệ"}, {"ḗ"}};
  std::mt19937 random(20240601);
  int present = 0, absent = 0;
  constexpr int kRounds = 4000;
  for (int round = 0; round < kRounds; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 40);
    for (int k = 0; k < length; ++k) text += pieces[random() % pieces.size()];
    const bool ignoreAccents = random() % 2 == 0;
    const bool all = random() % 2 == 0;
    const std::vector<std::string>& words = wordSets[random() % wordSets.size()];
    const std::vector<KeyPrefilter::Key> keys = keysOf(words, ignoreAccents);
    const KeyPrefilter::Key marker = keysOf({"is"}, ignoreAccents)[0];
    KeyPrefilter filter(keys, all, &marker, ignoreAccents);
    const auto [wordsVerdict, markerVerdict] = judge(filter, text, 1 + random() % 48);
    bool matched = all;
    for (const KeyPrefilter::Key& key : keys) {
      const bool holds = keyHolds(text, key.key, ignoreAccents);
      matched = all ? matched && holds : matched || holds;
    }
    present += wordsVerdict == Verdict::kPresent;
    absent += wordsVerdict == Verdict::kAbsent;
    if (wordsVerdict != Verdict::kUnknown) {
      ASSERT_EQ(wordsVerdict == Verdict::kPresent, matched)
          << "words " << words[0] << " all " << all << " accents ignored " << ignoreAccents << " text " << text;
    }
    if (markerVerdict != Verdict::kUnknown) {
      ASSERT_EQ(markerVerdict == Verdict::kPresent, keyHolds(text, marker.key, ignoreAccents)) << text;
    }
  }
  // The texts are made to be hard; still, many are decided either way.
  EXPECT_GT(present, kRounds / 20);
  EXPECT_GT(absent, kRounds / 20);
}

}  // namespace
