// UTF-8 with a lenient reading: every byte string is text. A well-formed UTF-8 sequence
// (no overlong forms, no surrogates, nothing above U+10FFFF) is one character; any other
// byte stands alone for its Windows-1252 character, so legacy Latin-1 text reads as
// written, and reading goes on at the next byte.
#ifndef SITESEARCH_TEXT_UTF8_H_
#define SITESEARCH_TEXT_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

/// One character read from the start of a text.
struct DecodedChar {
  char32_t codePoint;
  std::size_t length;  // bytes taken: 1 to 4
};

/// The Windows-1252 character of one byte; the five bytes the code page leaves unassigned
/// (0x81 0x8D 0x8F 0x90 0x9D) stand for U+0081 .. U+009D, 0xA0-0xFF for Latin-1.
char32_t windows1252Char(unsigned char byte);

/// The length of the well-formed UTF-8 sequence that `text[0 .. size)` begins with, or 0
/// when it begins with none (size 0 included).
std::size_t wellFormedLength(const unsigned char* text, std::size_t size);

/// The first character of `text[0 .. size)`, size > 0. The end of the range ends the
/// text: a sequence cut short there is read byte by byte.
DecodedChar decodeLenient(const unsigned char* text, std::size_t size);

/// How many bytes at the end of `text[0 .. size)` are the unfinished start of a
/// well-formed sequence (0 to 3): what a reader of text in pieces keeps for the next one.
std::size_t unfinishedTail(const unsigned char* text, std::size_t size);

/// Appends the UTF-8 form of a code point (at most U+10FFFF, not a surrogate).
void appendUtf8(std::string& out, char32_t codePoint);
/// The same for every code point of `text`, in one go.
void appendUtf8(std::string& out, std::u32string_view text);

/// `bytes` read leniently and written as UTF-8: always valid UTF-8, and unchanged when
/// `bytes` already is.
std::string toUtf8(std::string_view bytes);

/// Whether `text` is well-formed UTF-8 throughout.
bool isValidUtf8(std::string_view text);

/// Whether every byte of `text[0 .. size)` is ASCII (below 0x80).
bool isAscii(const unsigned char* text, std::size_t size);
/// How many bytes at the start of `text[0 .. size)` are ASCII.
std::size_t asciiPrefixLength(const unsigned char* text, std::size_t size);

#endif  // SITESEARCH_TEXT_UTF8_H_
