// Paging: the page a request asks for, and the slice of the ordered results it shows.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "page/paging.h"

namespace {

TEST(RequestedPage, ReadsOnlyPlainPositiveNumbers) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  const struct {
    std::optional<std::string_view> parameter;
    std::size_t page;
  } cases[] = {
      {std::nullopt, 1}, {"", 1},      {"1", 1},    {"2", 2},       {"007", 7},
      {"0", 1},          {"00", 1},    {"-1", 1},   {"-0", 1},      {"+2", 1},
      {" 2", 1},         {"2 ", 1},    {"2abc", 1}, {"abc", 1},     {"1.5", 1},
      {"0x10", 1},       {"\xD9\xA3", 1},  // an Arabic-Indic digit is not an ASCII digit
      {"99999999999999999999999999", kMax}, {"18446744073709551615", kMax},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(requestedPage(c.parameter), c.page) << (c.parameter ? *c.parameter : "(none)");
  }
}

TEST(SlicePage, ClampsAndCuts) {
  const struct {
    std::size_t total, size, requested;
    PageSlice expected;
  } cases[] = {
      {0, 20, 1, {1, 1, 0, 0}},      // an empty result has one empty page
      {0, 20, 5, {1, 1, 0, 0}},
      {45, 20, 1, {1, 3, 0, 20}},
      {45, 20, 2, {2, 3, 20, 40}},
      {45, 20, 3, {3, 3, 40, 45}},   // the last page holds the rest
      {45, 20, 4, {3, 3, 40, 45}},   // past the last: the last
      {45, 20, 0, {1, 3, 0, 20}},
      {40, 20, 3, {2, 2, 20, 40}},   // exact multiple: no empty page at the end
      {45, 0, 2, {1, 1, 0, 45}},     // size 0: everything on one page
      {5, std::numeric_limits<std::size_t>::max(), 2, {1, 1, 0, 5}},
      {10, 3, std::numeric_limits<std::size_t>::max(), {4, 4, 9, 10}},
  };
  for (const auto& c : cases) {
    const PageSlice s = slicePage(c.total, c.size, c.requested);
    SCOPED_TRACE(std::to_string(c.total) + " results, " + std::to_string(c.size) +
                 " a page, page " + std::to_string(c.requested));
    EXPECT_EQ(s.page, c.expected.page);
    EXPECT_EQ(s.pages, c.expected.pages);
    EXPECT_EQ(s.begin, c.expected.begin);
    EXPECT_EQ(s.end, c.expected.end);
  }
}

// Walking the pages one by one lists every result once, in order, and no page is
// empty unless the whole result is; only the last page may be short.
TEST(SlicePage, PagesTogetherAreTheOneLongList) {
  for (std::size_t total = 0; total <= 70; ++total) {
    for (std::size_t size = 0; size <= 13; ++size) {
      const std::size_t pages = slicePage(total, size, 1).pages;
      std::vector<std::size_t> listed;
      for (std::size_t page = 1; page <= pages; ++page) {
        const PageSlice s = slicePage(total, size, page);
        ASSERT_EQ(s.page, page);
        ASSERT_EQ(s.pages, pages);
        ASSERT_LE(s.begin, s.end);
        if (total > 0) {
          ASSERT_LT(s.begin, s.end) << "empty page " << page;
        }
        if (size > 0 && page < pages) {
          ASSERT_EQ(s.end - s.begin, size);
        }
        for (std::size_t i = s.begin; i < s.end; ++i) listed.push_back(i);
      }
      ASSERT_EQ(listed.size(), total) << total << " results, " << size << " a page";
      for (std::size_t i = 0; i < total; ++i) ASSERT_EQ(listed[i], i);
      const PageSlice past = slicePage(total, size, pages + 1);
      EXPECT_EQ(past.page, pages);
    }
  }
}

}  // namespace
