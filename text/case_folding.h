// The two upper-casing rules on which case-insensitive matching rests. Both are fixed
// byte tables: neither depends on the locale.
//
//   foldUpper  ASCII a-z and nineteen accented Latin-1 letters (à á ä å æ è é ë ì í ï
//              ò ó ö ø ù ú ü ý) become upper case; every other byte stays. Applied to the
//              search string and to the text of every searched document.
//   upperAscii ASCII a-z only. Applied to file-name extensions, the allow-list text and
//              the server name.
#ifndef SITESEARCH_TEXT_CASE_FOLDING_H_
#define SITESEARCH_TEXT_CASE_FOLDING_H_

#include <cstddef>
#include <string>
#include <string_view>

/// The byte that foldUpper makes of `byte`.
unsigned char foldedByte(unsigned char byte);

/// Folds exactly `length` bytes in place; zero bytes are passed over, not a stop.
void foldUpper(char* data, std::size_t length);

/// Upper-cases a-z in place, from the first byte up to the first zero byte.
void upperAscii(char* text);

/// The same on a string: stops at its first zero byte, or its end.
void upperAscii(std::string& text);

/// foldUpper on characters: each one up to U+00FF as foldedByte makes it, every other
/// character unchanged.
std::u32string foldUpperText(std::u32string_view text);
/// The same into `folded`, whose room is kept.
void foldUpperText(std::u32string_view text, std::u32string& folded);

#endif  // SITESEARCH_TEXT_CASE_FOLDING_H_
