// Fuzz target: the visible-text reader. Byte 0 chooses the mode and the piece size:
//   even   raw: a fixed prefix (a word in plain text, then markers inside a tag's quoted
//          value, a script, a comment and a style) and then the input bytes as they are;
//          bytes 1-2 of FF FE repeat the rest up to 64 KiB, FF FE FD up to 1 MiB.
//          Checks: the word is the first text, no marker reaches the text, the text is
//          collapsed (no white space but single spaces inside), fed in pieces gives what
//          fed whole gives, and the same bytes decoded to characters give it too; read
//          as UTF-8, the bytes in pieces give what their decoded characters give.
//   odd    built: the rest is read as a list of pieces (words, white space, inline and
//          separating tags with random attribute values, comments, scripts, styles,
//          templates, character references, title, meta description, textarea, doctype,
//          CDATA, processing instructions), each with the text it must give; the text
//          read must equal the text expected.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "text/visible_text.h"

using fuzz_support::check;

namespace {

struct Reading {
  std::u32string body;
  std::optional<std::u32string> title;
  std::optional<std::u32string> description;
  std::u32string robots;
  bool operator==(const Reading&) const = default;
};

// ISO-8859-1 handed to the reader as decoded characters, not as the bytes themselves.
class WideningDecoder final : public TextDecoder {
 public:
  std::size_t decode(std::string_view bytes, char32_t* out) override {
    for (unsigned char b : bytes) *out++ = b;
    return bytes.size();
  }
  std::size_t finish(char32_t*) override { return 0; }
};

// How the reader is given a document: ISO-8859-1 as bytes or as decoded characters;
// UTF-8 as bytes or as decoded characters.
enum class Given { kBytes, kCharacters, kUtf8Bytes, kUtf8Characters };

struct Decoders {
  Latin1Decoder bytes;
  WideningDecoder characters;
  Utf8Decoder utf8Bytes{true}, utf8Characters{false};
  TextDecoder& operator[](Given given) {
    switch (given) {
      case Given::kBytes: return bytes;
      case Given::kCharacters: return characters;
      case Given::kUtf8Bytes: return utf8Bytes;
      case Given::kUtf8Characters: return utf8Characters;
    }
    return bytes;
  }
};

// Reads `html` fed in pieces of `piece` bytes, `repeat` times over (then the text is
// only counted, not kept), given as `given` says.
Reading readAll(std::string_view html, std::size_t piece, std::size_t repeat = 1, Given given = Given::kBytes) {
  Decoders decoders;
  TextDecoder& decoder = decoders[given];
  Reading r;
  VisibleTextReader reader(decoder, [&](std::u32string_view text) {
    if (repeat == 1) r.body += text;
  });
  for (std::size_t k = 0; k < repeat; ++k) {
    for (std::size_t at = 0; at < html.size(); at += piece) reader.feed(html.substr(at, piece));
  }
  reader.finish();
  r.title = reader.title();
  r.description = reader.description();
  r.robots = reader.robots();
  return r;
}

// The words of `html`'s body as a reader that counts them gives them, fed in pieces.
std::uint64_t countedWords(std::string_view html, std::size_t piece, Given given) {
  Decoders decoders;
  TextDecoder& decoder = decoders[given];
  VisibleTextReader reader(decoder, [](std::u32string_view) {});
  reader.countWordsOnly(true);
  for (std::size_t at = 0; at < html.size(); at += piece) reader.feed(html.substr(at, piece));
  reader.finish();
  return reader.wordsCounted();
}

std::string latin1(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  return out;
}

bool isCollapsed(std::u32string_view text) {
  if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isVisibleSpace(text[i]) && text[i] != ' ') return false;
    if (i > 0 && text[i] == ' ' && text[i - 1] == ' ') return false;
  }
  return true;
}

std::u32string collapsedText(std::u32string_view text) {
  std::u32string out;
  bool space = false;
  for (char32_t c : text) {
    if (isVisibleSpace(c)) {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

// The body text dropped for the first `cut` bytes: the fields are those of the whole
// reading, and the text after the first word read (a word or reference that the cut
// falls in may read otherwise) ends the whole text.
void checkDiscarded(std::string_view html, std::size_t cut, std::size_t piece, const Reading& whole) {
  Latin1Decoder decoder;
  std::u32string body;
  VisibleTextReader reader(decoder, [&](std::u32string_view text) { body += text; });
  reader.discardBody(true);
  for (std::size_t at = 0; at < cut; at += piece) reader.feed(html.substr(at, std::min(piece, cut - at)));
  reader.discardBody(false);
  for (std::size_t at = cut; at < html.size(); at += piece) reader.feed(html.substr(at, piece));
  reader.finish();
  check(reader.title() == whole.title && reader.description() == whole.description &&
            reader.robots() == whole.robots,
        "the fields differ when the body is dropped");
  const std::size_t space = body.find(U' ');
  const std::u32string tail = space == std::u32string::npos ? std::u32string() : body.substr(space);
  check(whole.body.size() >= tail.size() && whole.body.compare(whole.body.size() - tail.size(), tail.size(), tail) == 0,
        "the text after a dropped stretch is not that of the whole reading", latin1(body));
}

void checkRaw(const std::uint8_t* data, std::size_t size) {
  static const std::string kPrefix =
      "<p>PLAINWORD</p><div title=\"QZX>markup\" data-x='QZX>'><script>QZX<b>x</b></script>"
      "<!-- QZX <p> --><style>QZX{}</style>";
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string html = kPrefix + rest;
  // The long reading runs to 64 KiB, or to 1 MiB after FF FE FD: both give the same
  // coverage, so few 1 MiB inputs stay in the corpus, where they would slow every run.
  const std::size_t longRead = size > 3 && data[3] == 0xFD ? std::size_t{1} << 20 : 64 * 1024;
  const std::size_t repeat = size > 2 && data[1] == 0xFF && data[2] == 0xFE
                                 ? longRead / std::max<std::size_t>(rest.size(), 1) : 1;
  const Reading whole = readAll(html, html.size() + 1);
  const std::string body = latin1(whole.body);
  check(body.rfind("PLAINWORD", 0) == 0, "the word in plain text is not the first text", body);
  if (rest.find("QZX") == std::string::npos) {
    check(body.find("QZX") == std::string::npos, "markup or script reached the text", body);
  }
  check(isCollapsed(whole.body), "text not collapsed", body);
  if (whole.title) check(isCollapsed(*whole.title), "title not collapsed");
  if (whole.description) {
    check(isCollapsed(*whole.description) && !whole.description->empty() &&
              whole.description->size() <= kMetaTextLimit,
          "description not collapsed or too long");
  }
  const std::size_t piece = (data[0] >> 1) + 1;
  check(readAll(html, piece) == whole, "pieces change the reading", body);
  check(readAll(html, html.size() + 1, 1, Given::kCharacters) == whole, "characters read otherwise than bytes", body);
  // Counted, the body has as many words as its text (single spaces between words).
  const auto wordsOf = [](const Reading& reading) {
    return reading.body.empty() ? 0 : 1 + static_cast<std::uint64_t>(std::count(reading.body.begin(), reading.body.end(), U' '));
  };
  const std::uint64_t words = wordsOf(whole);
  check(countedWords(html, piece, Given::kBytes) == words && countedWords(html, html.size() + 1, Given::kCharacters) == words,
        "the words counted are not those of the text", body);
  // The same bytes as UTF-8: read as bytes, in pieces, what decoding them first gives.
  const Reading utf8 = readAll(html, html.size() + 1, 1, Given::kUtf8Characters);
  check(readAll(html, piece, 1, Given::kUtf8Bytes) == utf8 && readAll(html, html.size() + 1, 1, Given::kUtf8Bytes) == utf8,
        "UTF-8 bytes read otherwise than their characters", body);
  check(countedWords(html, piece, Given::kUtf8Bytes) == wordsOf(utf8) &&
            countedWords(html, piece, Given::kUtf8Characters) == wordsOf(utf8),
        "the words of UTF-8 counted are not those of its text", body);
  if (repeat > 1) readAll(rest, 4096, repeat);  // memory stays bounded (rss limit)
  checkDiscarded(html, size > 5 ? (data[size - 1] << 8 | data[size - 2]) % (html.size() + 1) : 0, piece, whole);
}

// Builds a document from the input, piece by piece, with the text each piece gives.
class Builder {
 public:
  Builder(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  void build() {
    while (at_ < size_) piece(next() % 18);
  }
  const std::string& html() const { return html_; }
  std::u32string body() const { return collapsedText(body_); }
  const std::optional<std::u32string>& title() const { return title_; }
  const std::optional<std::u32string>& description() const { return description_; }

 private:
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

  // Up to 15 input bytes, with the bytes in `excluded` (and zero) left out.
  std::string content(std::string_view excluded) {
    std::string text;
    for (int n = next() % 16; n > 0; --n) {
      const char c = static_cast<char>(next());
      if (c != '\0' && excluded.find(c) == std::string_view::npos) text.push_back(c);
    }
    return text;
  }
  std::string word() {
    static constexpr std::string_view kLetters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\xE9\xFC";
    std::string text;
    for (int n = next() % 8 + 1; n > 0; --n) text.push_back(kLetters[next() % kLetters.size()]);
    return text;
  }
  std::string attributes() {
    std::string text;
    for (int n = next() % 3; n > 0; --n) {
      switch (next() % 4) {
        case 0: text += " a=\"QZX" + content("\"") + "\""; break;
        case 1: text += " b='QZX" + content("'") + "'"; break;
        case 2: text += " c=QZX" + content(" \t\n\r\f>"); break;
        default: text += " d"; break;
      }
    }
    return text;
  }
  void text(std::string_view latin1Text) {
    for (char c : latin1Text) body_.push_back(static_cast<unsigned char>(c));
  }

  void piece(int kind) {
    static constexpr std::string_view kInline[] = {"span", "em", "b", "a", "code", "font"};
    static constexpr std::string_view kBlock[] = {"p", "div", "br", "li", "td", "h2", "hr",
                                                  "table", "section", "pre"};
    struct Reference {
      std::string_view written;
      std::u32string_view text;
    };
    static constexpr Reference kReferences[] = {
        {"&amp;", U"&"},      {"&lt;", U"<"},        {"&eacute;", U"\u00E9"},
        {"&nbsp;", U" "},     {"&copy ", U"\u00A9 "}, {"&#x41;", U"A"},
        {"&#128;", U"\u20AC"}, {"&#0;", U"\uFFFD"},   {"&mdash;", U"\u2014"},
        {"&unknown;", U"&unknown;"}, {"& ", U"& "},   {"&#xZ", U"&#xZ"}};
    switch (kind) {
      case 0: case 1: case 2: {
        const std::string w = word();
        html_ += w;
        text(w);
        break;
      }
      case 3: {
        static constexpr std::string_view kSpaces[] = {" ", "\t", "\n", "\r\n", "\f", "\xA0"};
        html_ += kSpaces[next() % 6];
        body_ += U' ';
        break;
      }
      case 4:
        html_ += std::string(next() % 2 ? "</" : "<") +
                 std::string(kInline[next() % std::size(kInline)]) + attributes() + ">";
        break;
      case 5:
        html_ += std::string(next() % 2 ? "</" : "<") +
                 std::string(kBlock[next() % std::size(kBlock)]) + attributes() + ">";
        body_ += U' ';
        break;
      case 6: {
        std::string inside = content("-");
        if (!inside.empty() && inside[0] == '>') inside[0] = 'x';
        html_ += "<!--QZX" + inside + "-->";
        break;
      }
      case 7:
        html_ += "<script" + attributes() + ">QZX" + content("<") + "</script>";
        body_ += U"  ";
        break;
      case 8: {
        const std::string element = next() % 2 ? "style" : "noscript";
        html_ += "<" + element + ">QZX" + content("<") + "</" + element + ">";
        body_ += U"  ";
        break;
      }
      case 9: {
        const Reference& r = kReferences[next() % std::size(kReferences)];
        html_ += r.written;
        body_ += r.text;
        break;
      }
      case 10:
        html_ += next() % 2 ? "< " : "<3";
        body_ += html_.back() == ' ' ? U"< " : U"<3";
        break;
      case 11: {
        const std::string w = word();
        html_ += "<title lang=en>" + w + " <b>" + w + "</title>";
        if (!title_) {
          std::u32string t;
          for (char c : w + " <b>" + w) t.push_back(static_cast<unsigned char>(c));
          title_ = t;
        }
        break;
      }
      case 12: {
        const std::string w = word();
        html_ += next() % 2 ? "<meta content=\"" + w + "\" name=Description>"
                            : "<META NAME='description' CONTENT='" + w + "'>";
        if (!descriptionSeen_) {
          descriptionSeen_ = true;
          std::u32string d;
          for (char c : w) d.push_back(static_cast<unsigned char>(c));
          description_ = d;
        }
        break;
      }
      case 13: {
        const std::string w = word();
        html_ += "<textarea>" + w + "<b></textarea>";
        text(w + "<b>");
        break;
      }
      case 14:
        html_ += "<template><p>QZX" + word() + "</p><script>QZX</script></template>";
        body_ += U"  ";
        break;
      case 15:
        html_ += "<!DOCTYPE html" + content(">") + ">";
        break;
      case 16:
        html_ += "<![CDATA[QZX" + content(">") + ">";
        break;
      default:
        html_ += "<?QZX" + content(">") + ">";
        break;
    }
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  std::string html_;
  std::u32string body_;
  std::optional<std::u32string> title_;
  std::optional<std::u32string> description_;
  bool descriptionSeen_ = false;
};

void checkBuilt(const std::uint8_t* data, std::size_t size) {
  Builder builder(data + 1, size - 1);
  builder.build();
  const std::size_t piece = (data[0] >> 1) + 1;
  const Reading reading = readAll(builder.html(), piece);
  check(reading.body == builder.body(), "text differs from the expected text",
        builder.html() + "\n---\n" + latin1(reading.body) + "\n---\n" + latin1(builder.body()));
  check(reading.title == builder.title(), "title differs", builder.html());
  check(reading.description == builder.description(), "description differs", builder.html());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if (data[0] % 2 == 0) {
    checkRaw(data, size);
  } else {
    checkBuilt(data, size);
  }
  return 0;
}
