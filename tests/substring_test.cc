#include "text/substring.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Against the standard library's find, on texts of a few letters (where candidates are
// many and keys overlap themselves), every key length, every start, both widths.
TEST(Substring, FindsWhatFindFinds) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    const std::size_t size = random() % 70;
    const char letters = static_cast<char>(1 + random() % 3);
    std::string text;
    for (std::size_t k = 0; k < size; ++k) text.push_back(static_cast<char>('a' + random() % letters));
    std::u32string wide(text.begin(), text.end());
    for (std::size_t length = 0; length <= 6; ++length) {
      std::string key;
      if (size >= length && random() % 2 == 0) {
        key = text.substr(random() % (size - length + 1), length);  // one that occurs
      } else {
        for (std::size_t k = 0; k < length; ++k) key.push_back(static_cast<char>('a' + random() % letters));
      }
      const std::u32string wideKey(key.begin(), key.end());
      for (std::size_t from = 0; from <= size + 1; ++from) {
        ASSERT_EQ(findSubstring(text, key, from), std::string_view(text).find(key, from))
            << text << " / " << key << " from " << from;
        ASSERT_EQ(findSubstring(wide, wideKey, from), std::u32string_view(wide).find(wideKey, from))
            << text << " / " << key << " from " << from;
      }
    }
  }
}

}  // namespace
