// The literal scanner against a plain reference: fold the text, then find each literal
// with a byte-by-byte search, on random texts built to hit every kernel path.
#include "search/literal_scan.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>

#include "text/case_folding.h"
#include "search/literal_scan_internal.h"

namespace {

using literal_scan_internal::Kernel;

std::uint64_t referenceFirst(const std::string& text, const std::string& literal) {
  std::string folded = text.substr(0, text.find('\0'));
  foldUpper(folded.data(), folded.size());
  std::size_t at = folded.find(literal);
  return at == std::string::npos ? LiteralSet::kNotFound : at;
}

class LiteralScanTest : public ::testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override {
#if defined(__x86_64__)
    if (GetParam() == Kernel::kAvx2 && !__builtin_cpu_supports("avx2")) GTEST_SKIP();
    if (GetParam() == Kernel::kAvx512 && !__builtin_cpu_supports("avx512bw")) GTEST_SKIP();
#endif
    literal_scan_internal::chooseKernel(GetParam());
  }
  void TearDown() override { literal_scan_internal::chooseKernel(Kernel::kBest); }
};

void checkAgainstReference(std::mt19937& random, int rounds, int mostLiterals,
                           std::size_t longestLiteral = 6, std::size_t longestText = 300);

TEST_P(LiteralScanTest, AgreesWithFoldAndFind) {
  std::mt19937 random(20261220);
  checkAgainstReference(random, 3000, 12);
}

// Longer literals in longer texts, some planted in the text: the filters look at other
// bytes than the first ones, and switch from one kind to the other within a window.
TEST_P(LiteralScanTest, LongLiteralsAgreeWithFoldAndFind) {
  std::mt19937 random(77);
  checkAgainstReference(random, 1500, 12, 40, 3000);
}

// Many search words take the prefix index instead of the vector filters.
TEST_P(LiteralScanTest, ManyLiteralsAgreeWithFoldAndFind) {
  std::mt19937 random(1234);
  checkAgainstReference(random, 200, 400);
}

void checkAgainstReference(std::mt19937& random, int rounds, int mostLiterals,
                           std::size_t longestLiteral, std::size_t longestText) {
  // A small alphabet of letters in both cases, Latin-1 pairs, and the odd zero byte.
  const std::string alphabet = "aAbBcC<>\xE9\xC9\xE7\xC7 z";
  for (int round = 0; round < rounds; ++round) {
    std::string text(random() % longestText, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    LiteralSet set;
    std::vector<std::string> literals;
    for (int i = 1 + static_cast<int>(random() % mostLiterals); i > 0; --i) {
      std::string literal(1 + random() % longestLiteral, ' ');
      for (char& c : literal) c = alphabet[random() % (alphabet.size() - 1)];
      // A long literal shows up in random text only when put there, here in the case
      // it has or in lower case.
      if (literal.size() > 6 && literal.size() < text.size() && random() % 2 == 0) {
        std::string planted = literal;
        if (random() % 2 == 0) {
          for (char& c : planted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        text.replace(random() % (text.size() - literal.size()), literal.size(), planted);
      }
      foldUpper(literal.data(), literal.size());
      literals.push_back(literal);
      set.add(literal, LiteralSet::kOwnGroup);
    }
    if (random() % 4 == 0 && !text.empty()) text[random() % text.size()] = '\0';
    // Scan in windows of a random size, carrying longest - 1 bytes, as the matcher does.
    std::vector<unsigned char> buffer(text.size() + set.longest() + LiteralSet::kSlack + 64, 0x55);
    LiteralSet::Search search;
    set.start(search);
    const std::size_t piece = 1 + random() % 80;
    std::size_t consumed = 0, carried = 0;
    std::uint64_t windowStart = 0;
    while (consumed < text.size()) {
      std::size_t got = std::min(piece, text.size() - consumed);
      std::memcpy(buffer.data() + carried, text.data() + consumed, got);
      consumed += got;
      std::size_t size = carried + got;
      std::fill(buffer.begin() + size, buffer.end(), 0x41);  // slack: never text
      if (set.scan(buffer.data(), size, windowStart, search) < size) break;
      std::size_t keep = std::min(set.longest() - 1, size);
      std::memmove(buffer.data(), buffer.data() + size - keep, keep);
      windowStart += size - keep;
      carried = keep;
    }
    for (std::size_t i = 0; i < literals.size(); ++i) {
      ASSERT_EQ(search.first[i], referenceFirst(text, literals[i]))
          << "round " << round << " literal " << literals[i] << " piece " << piece;
    }
  }
}

// ASCII-only literals in UTF-8 text: letters match in either case, every other byte
// only as itself, against a reference that upper-cases ASCII alone.
TEST_P(LiteralScanTest, AsciiOnlyLiteralsMatchOtherBytesExactly) {
  std::mt19937 random(515);
  // é is C3 A9, É is C3 89; their Latin-1 fold pairs (0xE9/0xC9, 0xE3/0xC3) must not meet.
  const std::string alphabet = "aAbB \xC3\xA9\x89\xE9\xC9\xE3";
  auto upperAscii = [](std::string text) {
    for (char& c : text) if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    return text;
  };
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 200, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    LiteralSet set;
    std::vector<std::string> literals;
    const int count = 1 + static_cast<int>(random() % (round % 10 == 0 ? 100 : 6));
    for (int i = 0; i < count; ++i) {
      std::string literal(1 + random() % 5, ' ');
      for (char& c : literal) c = alphabet[random() % alphabet.size()];
      literals.push_back(literal);
      set.add(literal, LiteralSet::kOwnGroup, LiteralSet::Letters::kAsciiOnly);
    }
    std::vector<unsigned char> buffer(text.begin(), text.end());
    buffer.resize(text.size() + set.longest() + LiteralSet::kSlack, 0x41);
    LiteralSet::Search search;
    set.start(search);
    set.scan(buffer.data(), text.size(), 0, search);
    for (std::size_t i = 0; i < literals.size(); ++i) {
      const std::size_t at = upperAscii(text).find(upperAscii(literals[i]));
      ASSERT_EQ(search.first[i], at == std::string::npos ? LiteralSet::kNotFound : at)
          << "round " << round << " literal " << testing::PrintToString(literals[i]);
    }
  }
}

TEST_P(LiteralScanTest, GroupEndsAtItsFirstFind) {
  LiteralSet set;
  set.add("ONE", 0);
  set.add("TWO", 0);
  set.add("END", LiteralSet::kOwnGroup);
  std::string text = std::string(100, '.') + "two one end" + std::string(100, '.');
  std::vector<unsigned char> buffer(text.begin(), text.end());
  buffer.resize(text.size() + set.longest() + LiteralSet::kSlack);
  LiteralSet::Search search;
  set.start(search);
  EXPECT_EQ(set.scan(buffer.data(), text.size(), 1000, search), text.size());
  // One member of the group is recorded, at its true offset; the other no longer looked for.
  const bool one = search.first[0] != LiteralSet::kNotFound;
  const bool two = search.first[1] != LiteralSet::kNotFound;
  EXPECT_NE(one, two);
  if (one) {
    EXPECT_EQ(search.first[0], 1104u);
  }
  if (two) {
    EXPECT_EQ(search.first[1], 1100u);
  }
  EXPECT_EQ(search.first[2], 1108u);
  EXPECT_TRUE(search.active.empty());
}

INSTANTIATE_TEST_SUITE_P(Kernels, LiteralScanTest,
                         ::testing::Values(Kernel::kBytes
#if defined(__x86_64__)
                                           , Kernel::kSse2, Kernel::kAvx2, Kernel::kAvx512
#endif
                                           ));

}  // namespace
