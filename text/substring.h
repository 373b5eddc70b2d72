// Finding a short key in text: the search of the matcher's streams and of excerpts,
// where keys are a few letters long and their first letters frequent.
#ifndef SITESEARCH_TEXT_SUBSTRING_H_
#define SITESEARCH_TEXT_SUBSTRING_H_

#include <cstddef>
#include <string_view>

/// The first offset at or after `from` where `key` begins in `text`, or npos; a key that
/// is empty is found at `from` (when that lies within the text). The same as
/// std::string_view::find, sixteen (or four) places tested at once.
std::size_t findSubstring(std::string_view text, std::string_view key, std::size_t from = 0);
std::size_t findSubstring(std::u32string_view text, std::u32string_view key, std::size_t from = 0);

#endif  // SITESEARCH_TEXT_SUBSTRING_H_
