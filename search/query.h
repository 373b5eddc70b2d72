// The query of the visible-text mode: words, double-quoted phrases and exclusions.
//
//   query   = blanks? (term blanks?)*        blanks: one or more 0x20
//   term    = "-"? (phrase | word)           "-" excludes, unless it is the whole term
//   phrase  = '"' any-but-quote* ('"' | end) an unmatched quote runs to the end
//   word    = any-but-blank+                 a quote inside a word is a character
//
// A phrase's words (split at blanks) are joined by one space; an empty phrase is dropped.
// A closing quote ends the term: what follows it begins the next one. Words are split at
// the blank alone: a tab stays inside a word, as in the default mode.
#ifndef SITESEARCH_SEARCH_QUERY_H_
#define SITESEARCH_SEARCH_QUERY_H_

#include <string>
#include <string_view>
#include <vector>

struct QueryTerm {
  std::string text;       // as written (not folded); a phrase's words joined by " "
  bool isPhrase = false;  // written in double quotes
  bool excluded = false;  // written with a leading "-"
  bool operator==(const QueryTerm&) const = default;
};

/// The terms of `searchString` in the order written.
std::vector<QueryTerm> parseQuery(std::string_view searchString);

#endif  // SITESEARCH_SEARCH_QUERY_H_
