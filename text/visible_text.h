// The visible text of an HTML document: what a reader sees in its body as text, read by
// the rules of the HTML tokenizer, in bounded memory however long the document is.
//
//   - Markup is not text: start and end tags with their attributes (a quoted value may
//     hold ">"), comments, doctypes, processing instructions and "<![CDATA[...>" (a
//     comment up to the first ">"). A tag still open at the end of the document is not
//     text. A "<" not followed by an ASCII letter, "/", "!" or "?" is text.
//   - The content of script, style and noscript (raw text, as with scripting on) and of
//     template (parsed, but never shown) is not text; the content of title and textarea
//     is text (tags inside them are text too, as HTML reads them), character references
//     decoded.
//   - The tags of address, article, aside, blockquote, br, dd, details, dialog, div, dl,
//     dt, fieldset, figcaption, figure, footer, form, h1-h6, header, hr, li, main, nav,
//     ol, p, pre, section, summary, table, tbody, td, tfoot, th, thead, tr, ul, and the
//     start and end tags of script, style, template and noscript stand for one space;
//     every other tag and every comment for nothing ("super<em>cal</em>" is "supercal").
//   - Character references are decoded by the HTML rules (every named reference of the
//     standard, with and without ";"; decimal and hex with the windows-1252 remapping of
//     0x80-0x9F and U+FFFD for invalid values).
//   - White space (tab, line feed, form feed, carriage return, space, U+00A0) runs are one
//     space; the text neither begins nor ends with one.
//
// The title (the first title element outside a template) and the meta description are
// yielded apart from the body text: they are not part of it. Text comes out as Unicode
// code points. Content in foreign elements (svg, math) is read as HTML content is;
// xmp, iframe, noembed, noframes and plaintext have no raw-text rules of their own.
#ifndef SITESEARCH_TEXT_VISIBLE_TEXT_H_
#define SITESEARCH_TEXT_VISIBLE_TEXT_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

/// Turns the bytes of a document into characters. It is fed the bytes in order, in
/// pieces of any size; a sequence cut by the end of a piece is held for the next one.
/// A decoder holds fewer than kHeldBytes bytes between two pieces, and a byte gives at
/// most one character.
class TextDecoder {
 public:
  static constexpr std::size_t kHeldBytes = 4;
  virtual ~TextDecoder() = default;
  /// Writes the characters that `bytes` completes at `out`, which has room for
  /// bytes.size() + kHeldBytes of them; returns how many.
  virtual std::size_t decode(std::string_view bytes, char32_t* out) = 0;
  /// At the end of the document: writes at `out` (room for kHeldBytes) what a held,
  /// incomplete sequence stands for, returns how many, and is ready for the next document.
  virtual std::size_t finish(char32_t* out) = 0;
  /// Whether each byte is the character of the same value: the reader then reads the
  /// bytes themselves, and decode() is not called.
  virtual bool bytesAreCharacters() const { return false; }
  /// Whether an ASCII byte is the character of the same value whenever the decoder
  /// holds nothing: the reader then reads long runs of ASCII as they are, without
  /// decode().
  virtual bool asciiIsCharacters() const { return false; }
  /// Whether a sequence cut by the end of the last piece is held.
  virtual bool holdsBytes() const { return false; }
  /// Whether the bytes are UTF-8 read as decodeLenient reads them: the reader then reads
  /// the bytes themselves, decodes the characters of the text it keeps, and holds a
  /// sequence cut by the end of a piece itself; decode() and finish() are not called.
  virtual bool bytesAreUtf8() const { return false; }
};

/// Each byte is the character of the same value (ISO-8859-1).
class Latin1Decoder final : public TextDecoder {
 public:
  std::size_t decode(std::string_view bytes, char32_t* out) override;
  std::size_t finish(char32_t*) override { return 0; }
  bool bytesAreCharacters() const override { return true; }
};

/// UTF-8, leniently (decodeLenient: a byte that begins no well-formed sequence is its
/// Windows-1252 character). With `readBytes`, the reader reads the bytes themselves;
/// without, they are decoded first (the same characters, by another way).
class Utf8Decoder final : public TextDecoder {
 public:
  explicit Utf8Decoder(bool readBytes = true) : readBytes_(readBytes) {}
  std::size_t decode(std::string_view bytes, char32_t* out) override;
  std::size_t finish(char32_t* out) override;
  bool asciiIsCharacters() const override { return true; }
  bool holdsBytes() const override { return !held_.empty(); }
  bool bytesAreUtf8() const override { return readBytes_; }

 private:
  bool readBytes_;
  std::string held_;  // at most three bytes between calls
};

/// Longest title, description and meta content kept, in code points; the rest is cut.
constexpr std::size_t kMetaTextLimit = 65536;

/// Whether `c` is white space of the visible text (HTML's five and U+00A0).
bool isVisibleSpace(char32_t c);

/// Reads one document at a time. Reusable: after finish() it reads the next document.
class VisibleTextReader {
 public:
  /// Receives the body text in order, in pieces of any size; a word may be cut between
  /// two pieces.
  using TextSink = std::function<void(std::u32string_view text)>;

  /// `decoder` must outlive the reader.
  VisibleTextReader(TextDecoder& decoder, TextSink bodySink);
  ~VisibleTextReader();
  VisibleTextReader(const VisibleTextReader&) = delete;
  VisibleTextReader& operator=(const VisibleTextReader&) = delete;

  /// The next bytes of the document. Every byte counts, zero bytes too: a caller whose
  /// text ends at the first zero byte stops feeding there.
  void feed(std::string_view bytes);
  /// While set, the body text of what is fed is dropped instead of reaching the sink
  /// (all else is read as ever): for a reader that knows it holds nothing of interest.
  /// Where it is cleared, a word may begin cut. finish() clears it.
  void discardBody(bool discard);
  /// The end of the document: the last text reaches the sink; the fields below are
  /// final. Then the reader starts afresh with the next feed().
  void finish();
  /// Whether what was fed ends inside the title or a meta element (or a tag that may
  /// become one): what follows may complete a field, and is to be read before the
  /// fields are taken as final.
  bool insideField() const;
  /// While set, the body text is counted instead of reaching the sink: wordsCounted()
  /// is then the number of its words, as many as the sink's text would hold, until the
  /// next document begins.
  void countWordsOnly(bool count);
  std::uint64_t wordsCounted() const;

  /// Set once a title element was seen: its text, white space collapsed, possibly empty.
  const std::optional<std::u32string>& title() const;
  /// The content of the first meta whose name is "description" (any letter case);
  /// when that is missing or empty, of the first meta whose property or name is
  /// "og:description"; none when that is missing or empty too. White space collapsed.
  const std::optional<std::u32string>& description() const;
  /// The contents of every meta named "robots" (and "sitesearch"), joined by ",".
  const std::u32string& robots() const;
  const std::u32string& sitesearchMeta() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Whether the comma- or space-separated meta content holds `directive` (ASCII, compared
/// without regard to ASCII letter case): "noindex" in "NoIndex, follow".
bool holdsDirective(std::u32string_view content, std::string_view directive);

#endif  // SITESEARCH_TEXT_VISIBLE_TEXT_H_
