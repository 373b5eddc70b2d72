/*
 * Cuts a search string into upper-cased words in one left-to-right pass.
 */
#include "search/search_words.h"

#include "text/case_folding.h"

WordList splitWords(std::string text, std::string_view separator, bool fold) {
  // Folding comes before the split, so the separator is looked for in folded text.
  if (fold) foldUpper(text.data(), text.size());
  WordList words;
  if (!separator.empty()) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find(separator, start);
      if (end == std::string::npos) end = text.size();
      if (end > start) {
        std::string word = text.substr(start, end - start);
        upperAscii(word);
        words.push_back(std::move(word));
      }
      // After the last piece this exceeds text.size(), which ends the loop.
      start = end + separator.size();
    }
  } else if (!text.empty()) {
    upperAscii(text);
    words.push_back(text);
  }
  words.emplace_back();
  return words;
}
