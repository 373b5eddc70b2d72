// The search words of a request: the search string split at a separator, upper-cased
// so that a word and the folded text of a document compare byte for byte.
#ifndef SITESEARCH_SEARCH_SEARCH_WORDS_H_
#define SITESEARCH_SEARCH_SEARCH_WORDS_H_

#include <string>
#include <string_view>
#include <vector>

/// The search words, upper-cased, in the order of the search string, closed by one
/// empty entry.
using WordList = std::vector<std::string>;

/// The non-empty pieces of `text` between occurrences of `separator` (the whole text
/// when the separator is empty), each upper-cased by upperAscii up to its first zero
/// byte, after foldUpper over the whole text when `fold`; then one empty entry.
WordList splitWords(std::string text, std::string_view separator, bool fold);

#endif  // SITESEARCH_SEARCH_SEARCH_WORDS_H_
