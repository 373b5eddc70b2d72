/*
 * Splits a search string into terms in one pass from left to right, each round skipping a blank or
 * consuming one term with its optional minus sign and quotes. Text keeps its case, and input of
 * blanks alone gives no terms.
 */
#include "search/query.h"

namespace {

// `text` with its blank runs made one blank, none at either end.
std::string joinedWords(std::string_view text) {
  std::string joined;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    // Only trailing blanks were left; stopping here keeps a blank from being added at the end.
    if (i == start) break;
    if (!joined.empty()) joined.push_back(' ');
    joined.append(text.substr(start, i - start));
  }
  return joined;
}

}  // namespace

std::vector<QueryTerm> parseQuery(std::string_view searchString) {
  std::vector<QueryTerm> terms;
  std::size_t i = 0;
  const std::size_t n = searchString.size();
  while (i < n) {
    if (searchString[i] == ' ') {
      ++i;
      continue;
    }
    QueryTerm term;
    // A "-" at the end or before a blank stays an ordinary word. Only one is consumed, so "--a"
    // excludes the word "-a".
    if (searchString[i] == '-' && i + 1 < n && searchString[i + 1] != ' ') {
      term.excluded = true;
      ++i;
    }
    if (searchString[i] == '"') {
      const std::size_t close = searchString.find('"', i + 1);
      const std::size_t end = close == std::string_view::npos ? n : close;
      term.isPhrase = true;
      term.text = joinedWords(searchString.substr(i + 1, end - i - 1));
      i = close == std::string_view::npos ? n : close + 1;
      if (!term.text.empty()) terms.push_back(std::move(term));
      continue;
    }
    const std::size_t start = i;
    while (i < n && searchString[i] != ' ') ++i;
    term.text = std::string(searchString.substr(start, i - start));
    terms.push_back(std::move(term));
  }
  return terms;
}
