#include "search/text_matcher.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "search/literal_scan.h"
#include "text/case_folding.h"
#include "text/excerpt.h"
#include "text/named_references.h"
#include "text/substring.h"
#include "text/unicode_text.h"
#include "text/utf8.h"
#include "text/visible_text.h"

namespace {

constexpr std::string_view kDiagramMarker = "CONTENT_IS_A_VELMORAND_DIAGRAM";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Raw bytes read at a time.
constexpr std::size_t kPieceSize = 64 * 1024;
// Bytes after a "<" or "&" that the raw test may look at within one window; a
// reference or a run of tags that reaches further is taken as a possible match.
constexpr std::size_t kLookahead = 512;

enum class Mode { kOr, kAnd, kAny };

Mode modeOf(const std::string& mode) {
  if (mode == "or") return Mode::kOr;
  if (mode == "and") return Mode::kAnd;
  return Mode::kAny;
}

bool isAsciiLetter(unsigned char c) { return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
unsigned char asciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 0x20 : c; }
bool isTagSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Tags that stand for a space in the visible text: a word does not continue across them.
bool breaksWords(std::string_view lowerName) {
  static constexpr std::array<std::string_view, 44> kNames = {
      "address", "article", "aside",  "blockquote", "br",       "dd",       "details",
      "dialog",  "div",     "dl",     "dt",         "fieldset", "figcaption", "figure",
      "footer",  "form",    "h1",     "h2",         "h3",       "h4",       "h5",
      "h6",      "header",  "hr",     "li",         "main",     "nav",      "ol",
      "p",       "pre",     "section", "summary",   "table",    "tbody",    "td",
      "tfoot",   "th",      "thead",  "tr",         "ul",       "script",   "style",
      "template", "noscript"};
  return std::find(kNames.begin(), kNames.end(), lowerName) != kNames.end();
}

// ---- The keys of the query ----

// The text of a term folded for matching, as bytes: Latin-1 bytes by foldedByte (a
// character above U+00FF is the byte 0, which no term holds), or the UTF-8 key.
struct Folding {
  bool utf8 = false;
  bool ignoreAccents = false;

  std::string key(std::string_view bytes) const {
    if (utf8) return foldKey(bytes, ignoreAccents);
    std::string folded(bytes);
    foldUpper(folded.data(), folded.size());
    return folded;
  }

  // A key as characters, for the excerpt builder.
  std::u32string characters(std::string_view key) const {
    std::u32string out;
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    for (std::size_t i = 0; i < key.size();) {
      if (!utf8) {
        out.push_back(p[i++]);
        continue;
      }
      const DecodedChar c = decodeLenient(p + i, key.size() - i);
      out.push_back(c.codePoint);
      i += c.length;
    }
    return out;
  }
};

struct Term {
  std::string key;
  bool excluded = false;
  bool dead = false;  // can occur in no text (a zero byte in a Latin-1 key)
  std::vector<std::size_t> words;  // for a positive term: its words in the raw test
};

// One word of the raw test.
struct RawWord {
  std::string key;      // Latin-1: folded bytes; UTF-8: the key (lower-case ASCII)
  bool always = false;  // the raw test cannot rule it out
  bool ascii = true;
  std::array<bool, 256> endsPrefix{};  // bytes that end one of its proper prefixes
  // Per distinct byte of the key, rarest first: the raw bytes that fold to it (none when
  // more than two do, and the byte is taken as present).
  std::vector<std::string> bytes;
};

// How often a byte stands in the text of pages, roughly: letters by their frequency in
// English, other bytes as rare.
int commonness(unsigned char folded) {
  static constexpr std::string_view kByFrequency = "etaoinshrdlcumwfgypbvkjxqz";
  const std::size_t at = kByFrequency.find(static_cast<char>(asciiLower(folded)));
  return at == std::string_view::npos ? 0 : static_cast<int>(kByFrequency.size() - at);
}

// ---- Finding keys in text that arrives in pieces ----

class StreamFinder {
 public:
  void reset(const std::vector<Term>& terms, bool countAll) {
    terms_ = &terms;
    countAll_ = countAll;
    window_.clear();
    windowStart_ = 0;
    longest_ = 1;
    for (const Term& term : terms) longest_ = std::max(longest_, term.key.size());
    next_.assign(terms.size(), 0);
    count_.assign(terms.size(), 0);
    firstAt_.assign(terms.size(), 0);
  }

  void feed(std::string_view folded) {
    const std::uint64_t oldEnd = windowStart_ + window_.size();
    window_ += folded;
    for (std::size_t t = 0; t < terms_->size(); ++t) {
      const Term& term = (*terms_)[t];
      if (term.dead || (!countAll_ && count_[t] > 0)) continue;
      if (term.key.empty()) {
        count_[t] = std::max<std::uint32_t>(count_[t], 1);
        continue;
      }
      const std::uint64_t earliest = oldEnd + 1 > term.key.size() ? oldEnd + 1 - term.key.size() : 0;
      std::uint64_t from = std::max({next_[t], earliest, windowStart_}) - windowStart_;
      for (std::size_t at; (at = findSubstring(window_, term.key, from)) != std::string::npos;) {
        if (count_[t]++ == 0) firstAt_[t] = windowStart_ + at;
        from = at + term.key.size();
        next_[t] = windowStart_ + from;
        if (!countAll_) break;
      }
    }
    if (window_.size() > longest_) {
      const std::size_t drop = window_.size() - (longest_ - 1);
      window_.erase(0, drop);
      windowStart_ += drop;
    }
  }

  std::uint32_t count(std::size_t term) const { return count_[term]; }
  /// Where the first occurrence of a term found begins, in the text fed.
  std::uint64_t firstAt(std::size_t term) const { return firstAt_[term]; }

 private:
  const std::vector<Term>* terms_ = nullptr;
  bool countAll_ = false;
  std::string window_;
  std::uint64_t windowStart_ = 0;
  std::size_t longest_ = 1;
  std::vector<std::uint64_t> next_;
  std::vector<std::uint32_t> count_;
  std::vector<std::uint64_t> firstAt_;
};

std::uint32_t occurrencesIn(std::string_view text, const std::string& key) {
  if (key.empty()) return 1;
  std::uint32_t count = 0;
  for (std::size_t at = findSubstring(text, key); at != std::string_view::npos; at = findSubstring(text, key, at + key.size())) ++count;
  return count;
}

// How many words begin in `text` (single spaces between words, as the reader yields
// it), after text that ended with a space when `afterSpace`: every space but a last one
// is followed by a word.
std::uint64_t wordStarts(std::u32string_view text, bool afterSpace) {
  if (text.empty()) return 0;
  const char32_t* s = text.data();
  const std::size_t last = text.size() - 1;  // a space there begins no word in this text
  std::uint64_t count = (afterSpace && s[0] != U' ') ? 1 : 0;
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi32(' ');
  __m128i sum = _mm_setzero_si128();  // spaces per lane (a text is far below 2^32)
  for (; k + 4 <= last; k += 4) {
    sum = _mm_sub_epi32(sum, _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k)), space));
  }
  alignas(16) std::uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
  count += std::uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
#endif
  for (; k < last; ++k) count += s[k] == U' ' ? 1 : 0;
  return count;
}

std::string utf8Of(std::u32string_view text) {
  std::string out;
  appendUtf8(out, text);
  return out;
}


}  // namespace

struct TextMatcher::Impl {
  explicit Impl(const SearchOptions& options)
      : mode(modeOf(options.mode)),
        excerptWords(options.excerptWords),
        countTerms(options.countTerms),
        reader(*decoderFor(options), [this](std::u32string_view text) { body(text); }) {
    folding.utf8 = options.charset == SearchOptions::Charset::kUtf8;
    folding.ignoreAccents = options.ignoreAccents;
    for (const QueryTerm& written : options.terms) {
      Term term;
      term.key = folding.key(written.text);
      term.excluded = written.excluded;
      term.dead = !folding.utf8 && term.key.find('\0') != std::string::npos;
      hasExclusions = hasExclusions || term.excluded;
      if (!term.excluded) {
        addRawWords(written.text, term);
        positives.push_back(terms.size());
        excerptTerms.push_back(folding.characters(term.key));
        longestTerm = std::max(longestTerm, term.key.size());
      }
      terms.push_back(std::move(term));
    }
    const auto letters = folding.utf8 ? LiteralSet::Letters::kAsciiOnly : LiteralSet::Letters::kFoldUpper;
    marker.add(kDiagramMarker, LiteralSet::kOwnGroup, letters);
    lateSet.add("<META", LiteralSet::kOwnGroup, letters);
    lateSet.add("<TITLE", LiteralSet::kOwnGroup, letters);
    lateSet.add(kDiagramMarker, LiteralSet::kOwnGroup, letters);
    for (const RawWord& word : rawWords) {
      wordSets.emplace_back();
      if (!word.always && word.ascii) {
        wordSets.back().add(word.key, LiteralSet::kOwnGroup, letters);
        allWords.add(word.key, LiteralSet::kOwnGroup, letters);
        wordOfLiteral.push_back(wordSets.size() - 1);
      }
      longestWord = std::max(longestWord, word.key.size());
      for (unsigned char c : word.key) wordBytes[c] = true;
    }
    for (RawWord& word : rawWords) {
      for (std::size_t k = 1; k < word.key.size(); ++k) word.endsPrefix[static_cast<unsigned char>(word.key[k - 1])] = true;
    }
    for (int c = 0; c < 256; ++c) {
      const auto byte = static_cast<unsigned char>(c);
      rawFoldTable[byte] = folding.utf8 ? asciiLower(byte) : foldedByte(byte);
    }
    asciiUpperCases = true;
    for (int c = 0; c < 0x80; ++c) {
      asciiUpperCases = asciiUpperCases && rawFoldTable[c] == (c >= 'a' && c <= 'z' ? c - 0x20 : c);
    }
    prefixPairs.assign(65536, false);
    for (const RawWord& word : rawWords) {
      if (word.key.empty()) continue;
      beginsWord[static_cast<unsigned char>(word.key[0])] = true;
      for (std::size_t k = 1; k < word.key.size(); ++k) {
        prefixPairs[static_cast<unsigned char>(word.key[k - 1]) << 8 | static_cast<unsigned char>(word.key[k])] = true;
      }
    }
    for (RawWord& word : rawWords) {
      std::string distinct = word.key;
      std::sort(distinct.begin(), distinct.end(), [](char a, char b) {
        return commonness(static_cast<unsigned char>(a)) < commonness(static_cast<unsigned char>(b));
      });
      distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
      for (char folded : distinct) {
        std::string forms;
        for (int c = 0; c < 256; ++c) {
          if (rawFoldTable[static_cast<unsigned char>(c)] == static_cast<unsigned char>(folded)) forms.push_back(static_cast<char>(c));
        }
        if (forms.size() > 2) forms.clear();
        word.bytes.push_back(std::move(forms));
      }
    }
    asciiKeys = folding.utf8 && std::all_of(rawWords.begin(), rawWords.end(),
                                            [](const RawWord& word) { return word.ascii || word.always; });
    if (asciiKeys) foldsIntoWords.assign(0x10000, 0);
    for (int c = 0x80; c < 0x100; ++c) loneByteFolds[c] = mayFoldIntoWords(windows1252Char(static_cast<unsigned char>(c)));
    lookBehind = std::max(longestWord, kDiagramMarker.size());
    oneWordDecides = mode != Mode::kAnd && !countTerms &&
                     std::all_of(positives.begin(), positives.end(), [this](std::size_t p) { return terms[p].words.size() == 1; });
    buffer.resize(lookBehind + kLookahead + kPieceSize + LiteralSet::kSlack + 64);
    if (folding.utf8) folder = std::make_unique<TextFolder>(folding.ignoreAccents);
    excerptReach = ExcerptBuilder::reach(excerptWords);
    // The occurrence to come may begin in the word being read, a piece of a long run.
    recentKeep = excerptReach + ExcerptBuilder::kLongestWord + 1 + longestTerm;
  }

  TextDecoder* decoderFor(const SearchOptions& options) {
    if (options.charset == SearchOptions::Charset::kUtf8) {
      decoder = std::make_unique<Utf8Decoder>();
    } else {
      decoder = std::make_unique<Latin1Decoder>();
    }
    return decoder.get();
  }

  // The words of a positive term for the raw test: a phrase is in the text only if each
  // of its words is.
  void addRawWords(std::string_view text, Term& term) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find(' ', start);
      if (end == std::string_view::npos) end = text.size();
      if (end > start) {
        RawWord word;
        const std::string_view piece = text.substr(start, end - start);
        word.key = folding.key(piece);
        if (folding.utf8) {
          word.ascii = isAscii(reinterpret_cast<const unsigned char*>(word.key.data()), word.key.size());
        }
        // Bytes that are markup or white space in the raw text, or a key that is empty:
        // the raw bytes say nothing sure about it.
        word.always = word.key.empty() || word.key.find_first_of("<>&\t\n\f\r \xA0") != std::string::npos;
        term.words.push_back(rawWords.size());
        rawWords.push_back(std::move(word));
      }
      start = end + 1;
    }
  }

  // ---- Reading the raw bytes ----

  struct Window {
    std::uint64_t start = 0;  // offset of buffer[0] in the document
    std::size_t size = 0;     // bytes held
    std::size_t fresh = 0;    // where the bytes of the last read begin
    bool ended = false;       // the text ended (end of file, zero byte)
  };

  bool expired() const { return deadline && std::chrono::steady_clock::now() >= *deadline; }

  // Keeps the last `keep` bytes and appends the next piece: from `first` once, then from
  // the file (sequentially, or at `at` when set).
  bool next(Window& window, std::size_t keep, std::optional<std::uint64_t> at) {
    if (window.ended) return false;
    if (expired()) {
      timedOut = true;
      return false;
    }
    keep = std::min(keep, window.size);
    std::memmove(buffer.data(), buffer.data() + window.size - keep, keep);
    window.start += window.size - keep;
    window.size = keep;
    window.fresh = keep;
    char* into = buffer.data() + keep;
    std::size_t got = 0;
    if (!firstPiece.empty()) {
      got = firstPiece.size();
      std::memcpy(into, firstPiece.data(), got);
      firstPiece = {};
    } else if (at) {
      got = file->readAt(*at, into, kPieceSize);
    } else if (!file->ended()) {
      got = file->read(into, kPieceSize);
    }
    if (got == 0) {
      window.ended = true;
      return false;
    }
    if (const void* zero = std::memchr(into, 0, got)) {
      got = static_cast<std::size_t>(static_cast<const char*>(zero) - into);
      window.ended = true;
    }
    window.size += got;
    std::memset(buffer.data() + window.size, 0, LiteralSet::kSlack + 64);
    return got > 0 || !window.ended;
  }

  // ---- The raw test ----

  unsigned char rawFold(unsigned char c) const { return rawFoldTable[c]; }

  // Whether the character a reference stands for may be part of a word looked for.
  bool mayJoin(char32_t c) const {
    if (c == 0xA0 || c == 0) return false;
    if (folding.utf8) {
      return c >= 0x80 ? mayFoldIntoWords(c) : wordBytes[asciiLower(static_cast<unsigned char>(c))];
    }
    return c <= 0xFF && wordBytes[foldedByte(static_cast<unsigned char>(c))];
  }

  // With UTF-8 and ASCII keys: whether the non-ASCII character `c` may give a word's
  // bytes in the key. The key of a text is the lower case of its ASCII runs between the
  // keys of its non-ASCII runs, and the ASCII bytes of a run's key are among those of its
  // characters' own keys: a letter that a character decomposes into and composes with
  // again alone composes again beside any marks that follow it (a mark of a lower class
  // is tried first, one of an equal or higher class comes after). So `c` may take part in
  // a word only when its own key holds a byte of one, or is empty (a mark dropped with
  // the accents, which joins the text around it); any other character ends every word
  // on both sides.
  bool mayFoldIntoWords(char32_t c) const {
    if (!asciiKeys) return true;
    if (c >= foldsIntoWords.size()) return computeFoldsIntoWords(c);
    std::uint8_t& known = foldsIntoWords[c];
    if (known == 0) known = computeFoldsIntoWords(c) ? 2 : 1;
    return known == 2;
  }

  bool computeFoldsIntoWords(char32_t c) const {
    std::string alone;
    appendUtf8(alone, c);
    const std::string key = foldKey(alone, folding.ignoreAccents);
    return key.empty() || std::any_of(key.begin(), key.end(), [this](char b) {
             const auto byte = static_cast<unsigned char>(b);
             return byte < 0x80 && wordBytes[byte];
           });
  }

  // The reference at `p` ("&" first), with `avail` bytes readable: whether what it
  // decodes to may be part of a word.
  bool referenceMayJoin(const unsigned char* p, std::size_t avail) const {
    if (avail < 2) return false;
    if (p[1] == '#') {
      std::size_t i = 2;
      const bool hex = i < avail && (p[i] | 0x20) == 'x';
      if (hex) ++i;
      std::uint64_t value = 0;
      std::size_t digits = 0;
      for (; i < avail; ++i, ++digits) {
        const unsigned char c = p[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') d = (c | 0x20) - 'a' + 10;
        else break;
        value = std::min<std::uint64_t>(value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d), 0x7FFFFFFF);
      }
      return digits > 0 && mayJoin(numericReference(value));
    }
    // The references of markup shown as text, without a look into the table.
    for (const auto& [name, character] : kFrequentReferences) {
      if (avail > name.size() && std::memcmp(p + 1, name.data(), name.size()) == 0) return mayJoin(character);
    }
    const NamedReference* named =
        longestNamedReference(std::string_view(reinterpret_cast<const char*>(p + 1), avail - 1));
    if (named == nullptr) return false;
    return mayJoin(named->codePoints[0]) || (named->codePoints[1] != 0 && mayJoin(named->codePoints[1]));
  }

  // Skips the inline tag at p[0] == "<" within [p, end): the offset after its ">", or 0
  // when the text goes on otherwise (a separating tag, a comment, "<" as text) and -1
  // when the raw test cannot tell (the window ends, markup of another kind).
  long skipInlineTag(const unsigned char* p, const unsigned char* end) const {
    const unsigned char* q = p + 1;
    if (q >= end) return -1;
    if (*q == '/') ++q;
    if (q >= end) return -1;
    if (!isAsciiLetter(*q)) return (*q == '!' || *q == '?' || q > p + 1) ? -1 : 0;
    char name[16];
    std::size_t length = 0;
    while (q < end && !isTagSpace(*q) && *q != '/' && *q != '>') {
      if (length < sizeof name) name[length] = static_cast<char>(asciiLower(*q));
      ++length;
      ++q;
    }
    if (q >= end) return -1;
    if (length <= sizeof name) {
      const std::string_view tag(name, length);
      if (breaksWords(tag)) return 0;
      // A title's content is read apart from the body, which goes on after it: a word
      // may continue across the whole element, which is not followed here.
      if (tag == "title" && p[1] != '/') return -1;
    }
    const long rest = attributesEnd(q, end);
    return rest < 0 ? -1 : (q - p) + rest;
  }

  // The length of the tag at p[0] == "<" up to its ">" (after its name, attributes read
  // as HTML reads them), or -1 when it does not end before `end`.
  static long tagLength(const unsigned char* p, const unsigned char* end) {
    const unsigned char* q = p + 1;
    while (q < end && !isTagSpace(*q) && *q != '/' && *q != '>') ++q;
    const long rest = attributesEnd(q, end);
    return rest < 0 ? -1 : (q - p) + rest;
  }

  // From just after a tag's name: the bytes up to and including its ">", or -1.
  static long attributesEnd(const unsigned char* p, const unsigned char* end) {
    const unsigned char* q = p;
    enum { kBefore, kName, kAfterName, kBeforeValue, kDouble, kSingle, kUnquoted } state = kBefore;
    for (; q < end; ++q) {
      const unsigned char c = *q;
      switch (state) {
        case kBefore:
          if (c == '>') return q + 1 - p;
          if (!isTagSpace(c) && c != '/') state = kName;
          break;
        case kName:
          if (c == '>') return q + 1 - p;
          if (isTagSpace(c)) state = kAfterName;
          else if (c == '/') state = kBefore;
          else if (c == '=') state = kBeforeValue;
          break;
        case kAfterName:
          if (c == '>') return q + 1 - p;
          if (c == '/') state = kBefore;
          else if (c == '=') state = kBeforeValue;
          else if (!isTagSpace(c)) state = kName;
          break;
        case kBeforeValue:
          if (c == '>') return q + 1 - p;
          if (c == '"') state = kDouble;
          else if (c == '\'') state = kSingle;
          else if (!isTagSpace(c)) state = kUnquoted;
          break;
        case kDouble:
          if (c == '"') state = kBefore;
          break;
        case kSingle:
          if (c == '\'') state = kBefore;
          break;
        case kUnquoted:
          if (c == '>') return q + 1 - p;
          if (isTagSpace(c)) state = kBefore;
          break;
      }
    }
    return -1;
  }

  // Whether the word, whose first `matched` bytes end right before the "<" at p, may go
  // on across inline tags to its end.
  bool continuesAcrossTags(const RawWord& word, std::size_t matched, const unsigned char* p,
                           const unsigned char* end) const {
    while (p < end) {
      if (*p == '<') {
        const long skipped = skipInlineTag(p, end);
        if (skipped < 0) return true;
        if (skipped == 0) return false;
        p += skipped;
        continue;
      }
      // A reference that cannot stand for a letter of the word ends it here.
      if (*p == '&') return referenceMayJoin(p, static_cast<std::size_t>(end - p));
      if (rawFold(*p) != static_cast<unsigned char>(word.key[matched])) return false;
      if (++matched == word.key.size()) return true;
      ++p;
    }
    return true;  // the window ends first
  }

  // Whether the word may be split by tags at the "<" at base[i]: one of its proper
  // prefixes ends right before it and the rest follows across inline tags.
  bool splitAt(const unsigned char* base, std::size_t i, const unsigned char* end, std::size_t w) const {
    const RawWord& word = rawWords[w];
    const unsigned char last = rawFold(base[i - 1]);
    if (!word.endsPrefix[last]) return false;
    for (std::size_t k = 1; k < word.key.size() && k <= i; ++k) {
      if (last != static_cast<unsigned char>(word.key[k - 1])) continue;
      bool prefix = true;
      for (std::size_t j = 0; j + 1 < k && prefix; ++j) {
        prefix = rawFold(base[i - k + j]) == static_cast<unsigned char>(word.key[j]);
      }
      if (prefix && continuesAcrossTags(word, k, base + i, end)) return true;
    }
    return false;
  }

  // Whether p begins "<name" or "</name" (per `closing`), the name in any letter case
  // and followed by white space, "/" or ">".
  static bool tagAt(const unsigned char* p, const unsigned char* end, std::string_view name, bool closing) {
    const std::size_t skip = closing ? 2 : 1;
    if (static_cast<std::size_t>(end - p) < skip + name.size() + 1) return false;
    if (closing && p[1] != '/') return false;
    for (std::size_t k = 0; k < name.size(); ++k) {
      if (asciiLower(p[skip + k]) != static_cast<unsigned char>(name[k])) return false;
    }
    const unsigned char after = p[skip + name.size()];
    return isTagSpace(after) || after == '/' || after == '>';
  }

  // The first "<" in base[from, to) that may begin a tag rcdataTagAt tells: followed by
  // "ti", "te", "me", "/ti" or "/te" in any letter case; or `to`. Reads up to three bytes
  // past `to`, which the buffer holds.
  static std::size_t maybeRcdataTag(const unsigned char* base, std::size_t from, std::size_t to) {
    std::size_t i = from;
#if defined(__SSE2__)
    const auto load = [&](std::size_t at) {
      return _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at)), _mm_set1_epi8(0x20));
    };
    const auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    for (; i + 16 <= to; i += 16) {
      const __m128i lt = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i)), _mm_set1_epi8('<'));
      if (_mm_movemask_epi8(lt) == 0) continue;
      // Letters compared with 0x20 set: "/" (0x2F) stays itself.
      const __m128i a = load(i + 1), b = load(i + 2), c = load(i + 3);
      const __m128i ieAfter = _mm_or_si128(is(b, 'i'), is(b, 'e'));
      const __m128i start = _mm_or_si128(_mm_and_si128(is(a, 't'), ieAfter), _mm_and_si128(is(a, 'm'), is(b, 'e')));
      const __m128i end = _mm_and_si128(_mm_and_si128(is(a, '/'), is(b, 't')), _mm_or_si128(is(c, 'i'), is(c, 'e')));
      const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(lt, _mm_or_si128(start, end))));
      if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(hits));
    }
#endif
    for (; i < to; ++i) {
      if (base[i] != '<') continue;
      const unsigned char a = base[i + 1] | 0x20, b = base[i + 2] | 0x20, c = base[i + 3] | 0x20;
      if ((a == 't' && (b == 'i' || b == 'e')) || (a == 'm' && b == 'e') || (a == '/' && b == 't' && (c == 'i' || c == 'e'))) {
        return i;
      }
    }
    return to;
  }

  // Which of the tags that noteRcdata follows begins at p[0] == "<": 0 and 1 the start
  // and end tag of title, 2 and 3 those of textarea, 4 a meta start tag; -1 none.
  static int rcdataTagAt(const unsigned char* p, const unsigned char* end) {
    const bool closing = end - p > 1 && p[1] == '/';
    const std::size_t at = closing ? 2 : 1;
    if (static_cast<std::size_t>(end - p) <= at) return -1;
    const unsigned char first = asciiLower(p[at]);
    if (first == 't') {
      if (tagAt(p, end, "title", closing)) return closing ? 1 : 0;
      if (tagAt(p, end, "textarea", closing)) return closing ? 3 : 2;
    } else if (first == 'm' && !closing && tagAt(p, end, "meta", false)) {
      return 4;
    }
    return -1;
  }

  // Follows title and textarea content, whose "<" is text: from every start tag (in
  // whatever context it stands) to the first end tag after it. Looks at the window's
  // tags that begin in [from, to), each "<" once, up to a zero byte (where the raw text
  // ends) that does not lie inside a start tag the content begins after. Returns where
  // the next look begins: `to`, or after a start tag that runs past it.
  std::size_t noteRcdata(const Window& window, std::size_t from, std::size_t to) {
    if (rcdataForGood) return to;
    const auto* base = reinterpret_cast<const unsigned char*>(buffer.data());
    const unsigned char* end = base + window.size;
    std::size_t zeroAt = 0;  // the first zero byte from `from` on, or `to`
    const auto findZero = [&] {
      const void* zero = from < to ? std::memchr(base + from, 0, to - from) : nullptr;
      zeroAt = zero == nullptr ? to : static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - base);
    };
    findZero();
    while (from < zeroAt) {
      const std::size_t i = maybeRcdataTag(base, from, zeroAt);
      if (i == zeroAt) break;
      const int which = rcdataTagAt(base + i, end);
      const std::uint64_t first = window.start + i;
      from = i + 1;
      if (which == 4) {
        // A meta element's content may be the description: its whole tag counts as text.
        const long length = tagLength(base + i, end);
        rcdata.push_back({first, length < 0 ? kOpen : first + static_cast<std::uint64_t>(length), RcdataKind::kMeta});
      } else if (which >= 0) {
        const bool closing = which % 2 == 1;
        const RcdataKind kind = which < 2 ? RcdataKind::kTitle : RcdataKind::kTextarea;
        bool& open = which < 2 ? inTitle : inTextarea;
        if (!closing) {
          // Also when one is open: the first may lie inside another tag, and this one's
          // attributes may hold the end tag that would have ended the first.
          open = true;
          rcdata.push_back({first, kOpen, kind});
          // The content begins after the start tag, whose attributes may hold "</title".
          const long length = tagLength(base + i, end);
          if (length < 0) {  // the tag runs past the window: its content is open for good
            rcdataForGood = true;
            return to;
          }
          from = i + static_cast<std::size_t>(length);
          if (from > zeroAt) findZero();
        } else if (open && closing) {
          open = false;
          for (RcdataRegion& region : rcdata) {
            if (region.kind == kind && region.end == kOpen) region.end = first;
          }
        }
      }
    }
    return std::max(from, to);
  }

  // What one "<" or "&" (or, with UTF-8, a byte above 0x7F) at base[i] tells; true when
  // everything becomes possible.
  bool rawPosition(const unsigned char* base, std::size_t i, const unsigned char* end, std::uint64_t windowStart) {
    const unsigned char c = base[i];
    if (c >= 0x80) {
      // Each character once: its lead byte decides for the bytes after it.
      if (windowStart + i < decodedUpTo) return false;
      const std::size_t avail = static_cast<std::size_t>(end - base - i);
      const bool continued = avail > 1 && (base[i + 1] & 0xC0) == 0x80;
      if (!continued || c < 0xC2 || c > 0xF4) return loneByteFolds[c];  // stands alone
      if (c < 0xE0) {  // two bytes, always well formed here
        decodedUpTo = windowStart + i + 2;
        return mayFoldIntoWords(static_cast<char32_t>((c & 0x1F) << 6 | (base[i + 1] & 0x3F)));
      }
      const DecodedChar decoded = decodeLenient(base + i, avail);
      decodedUpTo = windowStart + i + decoded.length;
      return mayFoldIntoWords(decoded.codePoint);
    }
    if (c == '&') return referenceMayJoin(base + i, static_cast<std::size_t>(end - base - i));
    if (i == 0 || !splitBefore[rawFold(base[i - 1])]) return false;
    // The bytes before the "<" must end a proper prefix: one of its first byte alone, or
    // two of its bytes in a row.
    const unsigned char last = rawFold(base[i - 1]);
    if (!beginsWord[last] && (i < 2 || !prefixPairs[rawFold(base[i - 2]) << 8 | last])) return false;
    for (std::size_t w : splittable) {
      if (windowStart + i < placedAt[w] && splitAt(base, i, end, w)) {
        maybe[w] = true;
        place(w, windowStart + i - std::min(i, longestWord));
      }
    }
    return false;
  }

  // The words still ruled out that may be split by tags in the window's bytes from
  // `from` on: those whose every byte the raw bytes there (or just before, where a first
  // part may lie) hold, in either case; a byte that a reference or a non-ASCII character
  // gives makes everything possible on its own. Unless the window is the `last`, the
  // rest of a word may follow it, after tags that run past its end: every word may then
  // be split. Their bytes that end a proper prefix go to splitBefore. Returns whether
  // there is any.
  bool noteSplittableWords(const Window& window, std::size_t from, bool last) {
    const std::size_t start = from > lookBehind ? from - lookBehind : 0;
    const char* bytes = buffer.data() + start;
    const std::size_t size = window.size - start;
    splittable.clear();
    splitBefore.fill(false);
    std::array<std::uint8_t, 256> present{};  // 0 not looked for yet, 1 absent, 2 present
    const auto holds = [&](char form) {
      std::uint8_t& known = present[static_cast<unsigned char>(form)];
      if (known == 0) known = std::memchr(bytes, form, size) != nullptr ? 2 : 1;
      return known == 2;
    };
    for (std::size_t w = 0; w < rawWords.size(); ++w) {
      const RawWord& word = rawWords[w];
      if (placedAt[w] <= window.start + from || word.key.size() < 2) continue;
      // Rarest first: a memchr ends at the first hit, so present bytes cost little.
      const bool held = !last || std::all_of(word.bytes.begin(), word.bytes.end(), [&](const std::string& forms) {
        return forms.empty() || std::any_of(forms.begin(), forms.end(), holds);
      });
      if (!held) continue;
      splittable.push_back(w);
      for (std::size_t k = 0; k + 1 < word.key.size(); ++k) splitBefore[static_cast<unsigned char>(word.key[k])] = true;
    }
    return !splittable.empty();
  }

  // The raw test over the window's bytes [from, to): marks the words that may be in the
  // text. Returns true when a reference or a byte leaves everything possible.
  bool rawScan(const Window& window, std::size_t from, std::size_t to, bool last) {
    const auto* base = reinterpret_cast<const unsigned char*>(buffer.data());
    const unsigned char* end = base + window.size;
    const bool tags = noteSplittableWords(window, from, last);
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8(tags ? '<' : '&'), amp = _mm_set1_epi8('&');
    const bool high = folding.utf8;
    const auto hits = [&](std::size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at));
      const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp));
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(high ? _mm_or_si128(hit, v) : hit)));
    };
    for (; i + 64 <= to; i += 64) {
      std::uint64_t mask = hits(i) | hits(i + 16) << 16 | hits(i + 32) << 32 | hits(i + 48) << 48;
      while (mask != 0) {
        const std::size_t at = i + static_cast<std::size_t>(__builtin_ctzll(mask));
        mask &= mask - 1;
        if (rawPosition(base, at, end, window.start)) return true;
      }
    }
#endif
    for (; i < to; ++i) {
      const unsigned char c = base[i];
      if ((c != '<' || !tags) && c != '&' && !(folding.utf8 && c >= 0x80)) continue;
      if (rawPosition(base, i, end, window.start)) return true;
    }
    return false;
  }

  bool termMaybe(const Term& term) const {
    for (std::size_t w : term.words) {
      if (!maybe[w]) return false;
    }
    return true;
  }

  // Whether the document may match; with the terms counted, whether it may hold any of
  // them, as the number of documents that hold a term counts those that do not match.
  bool queryMaybe() const {
    const bool all = mode == Mode::kAnd && !countTerms;
    for (std::size_t p : positives) {
      const bool possible = termMaybe(terms[p]);
      if (all && !possible) return false;
      if (!all && possible) return true;
    }
    return all;
  }

  // Whether the raw bytes leave a match possible. Reads the document from the start.
  bool rawTest(Window& window) {
    maybe.assign(rawWords.size(), 0);
    placedAt.assign(rawWords.size(), kOpen);
    decodedUpTo = 0;
    firstPossible = 0;  // unless the raw test ends with words found where they lie
    for (std::size_t w = 0; w < rawWords.size(); ++w) {
      maybe[w] = rawWords[w].always;
      if (rawWords[w].always) placedAt[w] = 0;
    }
    if (std::find(maybe.begin(), maybe.end(), 1) != maybe.end()) return queryMaybe() || rawTestFrom(window);
    firstPossible = kOpen;
    return rawTestFrom(window);
  }

  // A raw word was found possible from raw offset `at` on.
  void notePossible(std::uint64_t at) { firstPossible = std::min(firstPossible, at); }
  void place(std::size_t w, std::uint64_t at) {
    placedAt[w] = std::min(placedAt[w], at);
    notePossible(at);
  }

  bool rawTestFrom(Window& window) {
    rcdata.clear();
    rcdataForGood = false;
    rcdataDone = 0;
    rcdataNoted = false;
    inTitle = inTextarea = false;
    std::uint64_t done = 0;  // the document's bytes whose "<" and "&" were looked at
    const std::size_t keep = lookBehind + kLookahead;
    for (;;) {
      const bool got = next(window, keep, std::nullopt);
      if (timedOut) return false;
      const bool last = !got || window.ended || (file->ended() && firstPiece.empty());
      const std::size_t to = last ? window.size : window.size - std::min(window.size, kLookahead);
      const std::size_t from = static_cast<std::size_t>(std::max<std::uint64_t>(done, window.start) - window.start);
      if (got) findWords(window, to, last);
      // Once the words as they stand make the query possible, what else may give a word
      // (references, tags inside it, non-ASCII characters) matters only before the first
      // place found.
      std::size_t scanTo = to;
      if (queryMaybe() && firstPossible < window.start + to) {
        scanTo = static_cast<std::size_t>(std::max<std::uint64_t>(firstPossible, window.start + from) - window.start);
      }
      if (from < scanTo && rawScan(window, from, scanTo, last)) {
        firstPossible = 0;
        return true;
      }
      done = std::max<std::uint64_t>(done, window.start + to);
      // A word found only in the title or a meta element so far: the raw bytes are read
      // on for the first place in the body where a term may be, so that the text before
      // it need not be read.
      if (queryMaybe() && (firstPossible != kOpen || last)) return true;
      if (last) return false;
      // The elements followed in this window so far are followed to its end for the next.
      if (rcdataNoted) rcdataKnown(window, to);
      rcdataNoted = false;
    }
  }

  // Whether the raw bytes at `at` (a word found there) lie inside markup for sure: a
  // "<" that opens a tag, comment or declaration comes before them with no ">" between,
  // outside title and textarea content (where "<" is text), and not in a meta element
  // (whose content may be the description).
  bool insideMarkup(const unsigned char* base, std::size_t at, std::uint64_t windowStart, std::size_t textEnd) const {
    const std::uint64_t absolute = windowStart + at;
    for (const RcdataRegion& region : rcdata) {
      if (absolute >= region.start && absolute < region.end) return false;
    }
    const std::size_t limit = at > 4096 ? at - 4096 : 0;
    for (std::size_t q = at; q-- > limit;) {
      const unsigned char c = base[q];
      if (c == '>') return false;
      if (c != '<') continue;
      const unsigned char n = base[q + 1];
      if (!(isAsciiLetter(n) || n == '/' || n == '!' || n == '?')) continue;
      if (n == '/' && q + 2 >= textEnd) continue;  // "</" that ends the text is text
      if ((n | 0x20) == 'm' && (base[q + 2] | 0x20) == 'e' && (base[q + 3] | 0x20) == 't' &&
          (base[q + 4] | 0x20) == 'a') {
        return false;
      }
      return true;
    }
    return false;
  }

  // Whether the document offset `at` lies in title content or a meta element.
  bool inField(std::uint64_t at) const {
    for (const RcdataRegion& region : rcdata) {
      if (region.kind != RcdataKind::kTextarea && at >= region.start && at < region.end) return true;
    }
    return false;
  }

  // Whether the title, textarea and meta elements are known up to `to` of the window,
  // as insideMarkup needs them: they are followed only in windows where a word was found,
  // from the start of the document on, as far as the last word found (and to the
  // window's end before the next); once a window passed without, they stay unknown.
  bool rcdataKnown(const Window& window, std::size_t to) {
    if (rcdataDone >= window.start + to) return true;
    if (rcdataDone < window.start) return false;
    rcdataNoted = true;
    rcdataDone = window.start + noteRcdata(window, static_cast<std::size_t>(rcdataDone - window.start), to);
    return true;
  }

  // Every occurrence of each word in the window's bytes before `to`: the word may be in
  // the text unless each one lies inside markup. All the words are looked for in one
  // pass; a word found inside markup is looked for again after that place.
  void findWords(const Window& window, std::size_t to, bool last) {
    // Where the text ends in the window, when it does.
    const std::size_t textEnd = last ? window.size : std::string::npos;
    const auto* base = reinterpret_cast<const unsigned char*>(buffer.data());
    if (allWords.size() == 0) return;
    allWords.start(wordSearch);
    literalDone.assign(allWords.size(), 0);
    // When one word may make the query possible and nothing is counted, nothing after
    // the first place found matters: the window is scanned a piece at a time, up to it.
    std::uint64_t bound = kOpen;  // the first place found in this window, then
    for (std::size_t scanFrom = 0;;) {
      const std::size_t scanTo = oneWordDecides && allWords.size() > 1 ? std::min(window.size, scanFrom + kWordPiece) : window.size;
      allWords.scan(base + scanFrom, scanTo - scanFrom, window.start + scanFrom, wordSearch);
      for (std::size_t literal = 0; literal < allWords.size(); ++literal) {
        const std::size_t w = wordOfLiteral[literal];
        const std::uint64_t found = wordSearch.first[literal];
        // A place noted before (a split by tags, say) does not hide an earlier occurrence.
        if (literalDone[literal] || found == LiteralSet::kNotFound) continue;
        literalDone[literal] = 1;
        if (found >= std::min(placedAt[w], bound)) continue;
        std::size_t at = static_cast<std::size_t>(found - window.start);
        const LiteralSet& set = wordSets[w];
        // An occurrence from `to` on: the next window looks at it again.
        while (at < to && window.start + at < std::min(placedAt[w], bound)) {
          const bool known = rcdataKnown(window, at + 1);
          if (known && inField(window.start + at)) {
            // In the title or a meta element, which are read whatever is skipped: the
            // word may be in the document, and the body is looked at further on.
            maybe[w] = true;
          } else if (!known || !insideMarkup(base, at, window.start, textEnd)) {
            maybe[w] = true;
            place(w, window.start + at);
            if (oneWordDecides) bound = std::min(bound, window.start + at);
            break;
          }
          const std::size_t from = at + 1;
          const std::size_t limit = bound == kOpen ? window.size
                                                    : std::min<std::size_t>(window.size, static_cast<std::size_t>(bound - window.start) + longestWord);
          if (from >= limit) break;
          set.start(oneWordSearch);
          set.scan(base + from, limit - from, window.start + from, oneWordSearch);
          if (oneWordSearch.first[0] == LiteralSet::kNotFound) break;
          at = static_cast<std::size_t>(oneWordSearch.first[0] - window.start);
        }
      }
      if (scanTo >= window.size || (bound != kOpen && bound < window.start + scanTo)) break;
      // The next piece begins early enough for a word that the last one cut.
      scanFrom = scanTo - std::min(scanTo, longestWord - 1);
    }
  }

  // ---- Reading the text ----

  void body(std::u32string_view text) {
    // With UTF-8, an occurrence is only known to end in the piece where the finder sees
    // it, and the excerpt builder is given the words from the start of that piece on:
    // until it begins, the text is looked at a short piece at a time.
    if (folder && wantExcerpt && !excerpt && text.size() > kExcerptPiece) {
      for (std::size_t at = 0; at < text.size();) {
        const std::size_t size = excerpt ? text.size() - at : std::min(kExcerptPiece, text.size() - at);
        bodyPiece(text.substr(at, size));
        at += size;
      }
      return;
    }
    bodyPiece(text);
  }

  // Folds body text by the Latin-1 rule into `out` (text.size() bytes): a character
  // above U+00FF is the byte 0. Sixteen characters at a time as ASCII, where the rule
  // upper-cases a-z and keeps every other ASCII byte; the others then one by one.
  void foldLatin1(std::u32string_view text, char* out) const {
    std::size_t i = 0;
    const auto one = [&](std::size_t k) { out[k] = static_cast<char>(text[k] <= 0xFF ? rawFoldTable[text[k]] : 0); };
#if defined(__SSE2__)
    const auto* chars = reinterpret_cast<const __m128i*>(text.data());
    for (; asciiUpperCases && i + 16 <= text.size(); i += 16) {
      const __m128i a = _mm_loadu_si128(chars + i / 4), b = _mm_loadu_si128(chars + i / 4 + 1);
      const __m128i c = _mm_loadu_si128(chars + i / 4 + 2), d = _mm_loadu_si128(chars + i / 4 + 3);
      // Characters below 2^31 pack to themselves, or to 0xFF above it.
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
      const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(bytes, _mm_set1_epi8('z' + 1)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(bytes, _mm_and_si128(lower, _mm_set1_epi8(0x20))));
      const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
      if (_mm_movemask_epi8(any) & 0x8888) {  // a character of 2^31 or more
        for (std::size_t k = i; k < i + 16; ++k) one(k);
        continue;
      }
      for (auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes)); high != 0; high &= high - 1) {
        one(i + static_cast<std::size_t>(__builtin_ctz(high)));
      }
    }
#endif
    for (; i < text.size(); ++i) one(i);
  }

  static constexpr std::size_t kExcerptPiece = 256;

  void bodyPiece(std::u32string_view text) {
    if ((countTerms || lengthOnly) && !text.empty()) {
      bodyWords += wordStarts(text, lastWasSpace);
      lastWasSpace = text.back() == U' ';
    }
    if (lengthOnly) return;
    folded.clear();
    if (folder) {
      folder->append(text, folded);
    } else {
      folded.resize(text.size());
      foldLatin1(text, folded.data());
    }
    foldedBefore = foldedFed;
    foldedFed += folded.size();
    finder.feed(folded);
    if (wantExcerpt) excerptText(text);
    if (!countTerms) {
      for (const Term& term : terms) {
        if (term.excluded && !term.dead && finder.count(static_cast<std::size_t>(&term - terms.data())) > 0) excludedSeen = true;
      }
    }
  }

  std::string fieldKey(std::u32string_view text) {
    if (folder) return foldKey(utf8Of(text), folding.ignoreAccents);
    std::string out(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
      out[i] = static_cast<char>(text[i] <= 0xFF ? foldedByte(static_cast<unsigned char>(text[i])) : 0);
    }
    return out;
  }

  TextDecision read(Window& window, std::string_view fileName, bool restart) {
    TextDecision decision;
    finder.reset(terms, countTerms);
    foldedFed = foldedBefore = 0;
    bodyWords = 0;
    lastWasSpace = true;
    excludedSeen = false;
    if (folder) folder->reset();
    excerpt = nullptr;
    wantExcerpt = excerptWords > 0 && !positives.empty();
    head.clear();
    headFull = false;
    recent.clear();
    seen = 0;
    LiteralSet::Search search;
    marker.start(search);
    skimFailed = false;
    // Once nothing in the rest of the body can change the outcome (decidedEarly), the
    // reading may end: when the rest of the window holds no title or meta start tag,
    // stopAfterWindow is set and what follows the window is looked at raw.
    bool lookedAhead = false, stopAfterWindow = false;
    std::uint64_t stoppedAt = 0;  // with stopAfterWindow: where in the window the reader stopped
    auto feed = [&](std::size_t from) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
      marker.scan(bytes, window.size, window.start, search);
      // A byte-order mark that begins a UTF-8 document is not text.
      if (window.start + from == 0 && startsWithByteOrderMark(window)) from = kByteOrderMark.size();
      std::size_t split = from;
      if (window.start + from < skimUntil) {
        split = static_cast<std::size_t>(std::min<std::uint64_t>(window.size, skimUntil - window.start));
        reader.discardBody(true);
        reader.feed(std::string_view(buffer.data() + from, split - from));
        reader.discardBody(false);
      }
      // The text in pieces, so that a decision early in a window ends the reading there.
      // Once decided inside the title or a meta element: read on to its end, in pieces
      // that begin short and grow.
      std::size_t settle = 0;
      for (std::size_t at = split; at < window.size;) {
        const std::size_t piece = lookedAhead ? window.size - at : std::min(settle > 0 ? settle : kTextPiece, window.size - at);
        reader.feed(std::string_view(buffer.data() + at, piece));
        at += piece;
        if (lookedAhead || !decidedEarly()) continue;
        if (reader.insideField()) {
          settle = settle == 0 ? kSettlePiece : std::min(2 * settle, kTextPiece);
          continue;
        }
        lookedAhead = true;
        // A title or meta tag that the reader has begun is found too.
        const std::size_t back = std::min<std::size_t>(at, kLateTagLength);
        if (!laterElementsIn(bytes + at - back, window.size - at + back, window.start + at - back)) {
          stopAfterWindow = true;
          stoppedAt = window.start + at;
          return;
        }
      }
    };
    // Offsets to read at: after the raw test read ahead, or after a look ahead.
    std::optional<std::uint64_t> at;
    if (restart) {
      window = Window{};
      at = 0;
    } else if (window.size > 0) {
      feed(0);
    }
    while (!excludedSeen) {
      if (stopAfterWindow || (!lookedAhead && decidedEarly() && !reader.insideField())) {
        // Nothing of the rest of the body changes the outcome: only a later title or
        // meta element could. When the raw bytes hold none, the reading ends here.
        lookedAhead = true;
        const bool stoppedInWindow = stopAfterWindow;
        stopAfterWindow = false;
        if (window.ended || (!at && file->ended() && firstPiece.empty())) break;  // the window was the end
        const std::uint64_t resume = window.start + window.size;
        if (!laterElements(resume, decision.diagram)) break;
        // The reading goes on where the reader stopped (the rest of the window held no
        // such element, but one may begin at its very end).
        const std::uint64_t from = stoppedInWindow ? stoppedAt : resume;
        window = Window{};
        window.start = from;
        at = from;
      }
      if (!next(window, kDiagramMarker.size(), at)) break;
      feed(window.fresh);
      if (at) at = window.start + window.size;
    }
    reader.finish();
    if (timedOut) {
      decision.timedOut = true;
      return decision;
    }
    if (folder) {
      // The characters the folder held back may complete the first occurrence.
      folded.clear();
      folder->finish(folded);
      finder.feed(folded);
      const bool occurs = std::any_of(positives.begin(), positives.end(), [this](std::size_t p) { return finder.count(p) > 0; });
      if (wantExcerpt && !excerpt && occurs) beginExcerpt(recent.size());
    }
    decision.diagram = decision.diagram || search.first[0] != LiteralSet::kNotFound;
    decision.diagramKnown = true;

    const std::optional<std::u32string>& title = reader.title();
    const std::optional<std::u32string>& description = reader.description();
    const std::string titleKey = title ? fieldKey(*title) : std::string();
    const std::string descriptionKey = description ? fieldKey(*description) : std::string();
    TextFindings& findings = decision.findings;
    findings.read = true;
    findings.bodyWords = bodyWords;
    findings.holds.assign(positives.size(), 0);
    if (countTerms) findings.occurrences.assign(positives.size(), TermOccurrences{});
    bool excluded = false, any = false, all = !positives.empty();
    std::size_t positive = 0;
    for (std::size_t t = 0; t < terms.size(); ++t) {
      const Term& term = terms[t];
      bool holds = false;
      TermOccurrences counts;
      if (!term.dead) {
        counts.body = finder.count(t);
        if (title) counts.title = occurrencesIn(titleKey, term.key);
        if (description) counts.description = occurrencesIn(descriptionKey, term.key);
        holds = counts.body + counts.title + counts.description > 0;
      }
      if (term.excluded) {
        excluded = excluded || holds;
        continue;
      }
      findings.holds[positive] = holds;
      if (countTerms) findings.occurrences[positive] = counts;
      any = any || holds;
      all = all && holds;
      ++positive;
    }
    decision.matched = !excluded && (mode == Mode::kAnd ? all : any);
    if (decision.matched && skimUntil > 0 && (skimFailed || (wantExcerpt && !excerpt))) {
      // The excerpt needs text that was not read: read it all.
      skimUntil = 0;
      return read(window, fileName, true);
    }
    findings.noindex = holdsDirective(reader.robots(), "noindex") || holdsDirective(reader.robots(), "none") ||
                       holdsDirective(reader.sitesearchMeta(), "noindex") ||
                       holdsDirective(reader.sitesearchMeta(), "none");
    if (!decision.matched) {
      findings.occurrences.clear();
      return decision;
    }

    if (title && title->size() >= 2) {
      decision.title = utf8Of(*title);
    } else if (folding.utf8) {
      decision.title = toUtf8(fileName);
    } else {
      for (unsigned char c : fileName) appendUtf8(decision.title, c);
    }
    if (description) {
      decision.hasDescription = true;
      decision.description = utf8Of(*description);
    }
    if (wantExcerpt && !excerpt) {
      // No term in the body: the first words of the text.
      excerpt = newExcerpt();
      excerpt->add(head);
    }
    if (excerpt) {
      const Excerpt made = excerpt->finish();
      findings.excerpt = utf8Of(made.text);
      for (const ExcerptMark& mark : made.marks) findings.highlights.push_back({mark.start, mark.length});
    }
    return decision;
  }

  // How much of the body text need not be read, after the raw test let the document
  // through: the text before the first place a term may begin, but for a stretch that
  // holds the words an excerpt may take before it (in raw bytes, a guess: with too few
  // words, or when the excerpt is the first words, the document is read again whole).
  // Counts and exclusions need the whole text. When the window holds the document from
  // its start up to that place, the stretch is found by counting words back from it.
  std::uint64_t skimmable(const Window& window) const {
    if (countTerms || hasExclusions || firstPossible == kOpen) return 0;
    const std::size_t words = excerptWords + 4 + longestTerm;
    if (window.start == 0 && firstPossible <= window.size) {
      const std::size_t from = wordsBack(static_cast<std::size_t>(firstPossible), words);
      return from > kSkimSlack ? from - kSkimSlack : 0;
    }
    const std::uint64_t margin = 4096 + 128 * words;
    return firstPossible > margin ? firstPossible - margin : 0;
  }

  // The number of words of the body, the document read byte by byte from its start.
  // Where it is UTF-8, a character that is not ASCII is neither markup nor white space
  // unless it is U+00A0, so each of its bytes may stand for it: a byte 0xA0 (which
  // U+00A0 holds) leaves the count to the reader that decodes, and so does a timeout
  // (none returned).
  std::optional<std::uint64_t> bodyWordsByBytes(Window& window) {
    byteReader.countWordsOnly(true);
    const auto fedWell = [&](std::size_t from) {
      std::string_view bytes(buffer.data() + from, window.size - from);
      if (window.start == 0 && startsWithByteOrderMark(window)) bytes.remove_prefix(kByteOrderMark.size());
      if (folding.utf8 && bytes.find('\xA0') != std::string_view::npos) return false;
      byteReader.feed(bytes);
      return true;
    };
    bool whole = true;
    if (window.start == 0 && window.size > 0) {
      whole = fedWell(0);
    } else {
      window = Window{};
    }
    for (std::uint64_t at = window.start + window.size; whole && next(window, 0, at); at = window.start + window.size) {
      whole = fedWell(0);
    }
    byteReader.finish();
    if (!whole || timedOut) return std::nullopt;
    return byteReader.wordsCounted();
  }

  // Whether the window, which begins the document, begins with a UTF-8 byte-order mark
  // (which a UTF-8 document's text does not hold).
  bool startsWithByteOrderMark(const Window& window) const {
    return folding.utf8 && std::string_view(buffer.data(), window.size).substr(0, kByteOrderMark.size()) == kByteOrderMark;
  }

  // Bytes before a cut that the reader reads anyway: the word the cut falls in, and some.
  static constexpr std::size_t kSkimSlack = 256;

  // Where the raw bytes before `to` hold `words` runs of text, counted back from it: a
  // run is a stretch of bytes outside tags without white space (a tag does not end one,
  // so that inline markup inside a word does not count twice).
  std::size_t wordsBack(std::size_t to, std::size_t words) const {
    const auto* base = reinterpret_cast<const unsigned char*>(buffer.data());
    bool inTag = false, inWord = false;
    std::size_t i = to;
    while (i > 0 && words > 0) {
      const unsigned char c = base[--i];
      if (inTag) {
        inTag = c != '<';
      } else if (c == '>') {
        inTag = true;
      } else if (isTagSpace(c)) {
        inWord = false;
      } else if (!inWord) {
        inWord = true;
        --words;
      }
    }
    return i;
  }

  // Whether the outcome is known before the text ends: no counts wanted, no exclusion
  // to look for, the excerpt complete, and the positive terms found in the body.
  bool decidedEarly() const {
    if (countTerms || hasExclusions || (wantExcerpt && !(excerpt && excerpt->complete()))) return false;
    bool any = false, all = true;
    for (std::size_t p : positives) {
      const bool found = finder.count(p) > 0;
      any = any || found;
      all = all && found;
    }
    return mode == Mode::kAnd ? all : any;
  }

  // Reads the raw bytes from `from` on: whether they hold a title or meta start tag (the
  // text must then be read on); notes the diagram marker found there. A tag that begins
  // just before `from` counts too.
  bool laterElements(std::uint64_t from, bool& diagram) {
    LiteralSet::Search search;
    lateSet.start(search);
    Window window;
    window.start = from - std::min<std::uint64_t>(from, kLateTagLength);
    while (next(window, kDiagramMarker.size(), window.start + window.size)) {
      lateSet.scan(reinterpret_cast<const unsigned char*>(buffer.data()), window.size, window.start, search);
      if (search.first[0] != LiteralSet::kNotFound || search.first[1] != LiteralSet::kNotFound) return true;
    }
    diagram = search.first[2] != LiteralSet::kNotFound;
    return timedOut;
  }

  // Whether `size` raw bytes at `bytes` (document offset `offset`) hold a title or meta
  // start tag.
  bool laterElementsIn(const unsigned char* bytes, std::size_t size, std::uint64_t offset) const {
    LiteralSet::Search search;
    lateSet.start(search);
    lateSet.scan(bytes, size, offset, search);
    return search.first[0] != LiteralSet::kNotFound || search.first[1] != LiteralSet::kNotFound;
  }

  // Text read between two looks at whether the outcome is known.
  static constexpr std::size_t kTextPiece = 4096;
  static constexpr std::size_t kSettlePiece = 64;
  // Bytes before a place that a title or meta start tag begun there may take ("<title").
  static constexpr std::size_t kLateTagLength = 6;

  // The builder of this document's excerpt, started afresh (one is kept for them all).
  ExcerptBuilder* newExcerpt() {
    if (!excerptStore) {
      // The Latin-1 fold takes each character alone, to one character.
      excerptStore = std::make_unique<ExcerptBuilder>(excerptTerms, excerptFold(), excerptWords, !folding.utf8);
    } else {
      excerptStore->reset();
    }
    return excerptStore.get();
  }

  // The excerpt builder folds and keeps every word it is given; it is given only what the
  // excerpt can come from. Until a positive term occurs in the body, the text read is
  // kept: its beginning (the excerpt when no term occurs) and its last stretch, long
  // enough for every word an excerpt may take before the occurrence and one more, cut
  // where one of the builder's words begins. Once the finder sees an occurrence, the
  // builder gets that stretch and then the text as it comes, until its excerpt is
  // complete.
  void excerptText(std::u32string_view text) {
    if (excerpt) {
      if (!excerpt->complete()) excerpt->add(text);
      return;
    }
    const std::size_t reach = excerptReach;
    // The first words, for an excerpt without a term in the body: not when the text
    // read begins after a skim (without an excerpt, the document is then read again).
    if (!headFull && skimUntil == 0) {
      head.append(text.substr(0, std::min(text.size(), reach - std::min(reach, head.size()))));
      headFull = head.size() >= reach;
    }
    seen += text.size();
    recent.append(text);
    bool occurs = false;
    std::uint64_t occurrence = seen;  // the earliest, in characters (with Latin-1, as folded)
    for (std::size_t p : positives) {
      if (finder.count(p) == 0) continue;
      occurs = true;
      occurrence = std::min(occurrence, finder.firstAt(p));
    }
    if (occurs) {
      // The builder is given more words before the occurrence than an excerpt takes, so
      // that it marks the cut before it itself, but not many more: it folds and keeps
      // each word. The occurrence ends in this text and begins at most a term's length
      // (in characters, or in words when marks fold to nothing) before it.
      const std::uint64_t recentStart = seen - recent.size();
      beginExcerpt(folder ? utf8Anchor(text, occurrence)
                          : static_cast<std::size_t>(std::max(occurrence, recentStart) - recentStart));
      return;
    }
    const std::size_t keep = recentKeep;
    if (recent.size() > 2 * keep) {
      // The builder cuts a run without space into words from its start: recent begins
      // at a space or where one of its words does, and so it goes on.
      const std::size_t wanted = recent.size() - keep;  // more than 0
      const std::size_t space = recent.rfind(U' ', wanted - 1);
      const std::size_t runBegins = space == std::u32string::npos ? 0 : space + 1;  // at most wanted
      recent.erase(0, runBegins + (wanted - runBegins) / ExcerptBuilder::kLongestWord * ExcerptBuilder::kLongestWord);
    }
  }

  // The builder starts with the words of `recent` before `anchor` that an excerpt may
  // take, and the rest of it.
  void beginExcerpt(std::size_t anchor) {
    excerpt = newExcerpt();
    const std::size_t from = wordsBefore(anchor);
    skimFailed = skimFailed || (from == 0 && skimUntil > 0);
    excerpt->add(std::u32string_view(recent).substr(from));
    recent.clear();
  }

  // With UTF-8, where in `recent` the occurrence found while `text` (its end) was folded
  // may begin, at the latest. The folded text is not as long as the text: in general the
  // occurrence is only known to end in this piece. A piece of ASCII folds one byte a
  // character, but for its last character, which the folder holds back; what it gives
  // first belongs to the characters held back from before (foldedBefore is where the
  // piece's folded bytes begin in the finder's stream).
  std::size_t utf8Anchor(std::u32string_view text, std::uint64_t occurrence) const {
    const std::size_t pieceStart = recent.size() - text.size();
    const std::size_t given = foldedFed - foldedBefore;
    if (text.empty() || given + 1 < text.size() ||
        !std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; })) {
      return pieceStart;
    }
    const std::uint64_t held = given + 1 - text.size();  // bytes of characters from before
    if (occurrence < foldedBefore + held) return pieceStart;
    return pieceStart + static_cast<std::size_t>(std::min<std::uint64_t>(occurrence - foldedBefore - held, text.size()));
  }

  // Where in `recent` the builder's text may start for an occurrence that ends after
  // `anchor`: after the space that leaves enough words before it, or at 0.
  std::size_t wordsBefore(std::size_t anchor) const {
    std::size_t words = excerptWords + 3 + longestTerm;
    for (std::size_t i = anchor > longestTerm ? anchor - longestTerm : 0; i-- > 0;) {
      if (recent[i] == U' ' && --words == 0) return i + 1;
    }
    return 0;
  }

  TextFold excerptFold() const {
    if (folding.utf8) {
      const bool ignore = folding.ignoreAccents;
      const Folding copy = folding;
      return [ignore, copy](std::u32string_view word, std::u32string& folded) {
        // The key of printable ASCII is its lower case (text/unicode_text.h).
        if (std::all_of(word.begin(), word.end(), [](char32_t c) { return c > 0x20 && c < 0x7F; })) {
          folded.assign(word);
          for (char32_t& c : folded) c = asciiLower(static_cast<unsigned char>(c));
          return;
        }
        folded = copy.characters(foldKey(utf8Of(word), ignore));
      };
    }
    return [](std::u32string_view word, std::u32string& folded) { foldUpperText(word, folded); };
  }

  Mode mode;
  std::size_t excerptWords;
  bool countTerms;
  Folding folding;
  std::vector<Term> terms;
  std::vector<std::size_t> positives;  // indices of the positive terms
  std::vector<std::u32string> excerptTerms;
  std::vector<RawWord> rawWords;
  std::vector<LiteralSet> wordSets;  // per raw word: the word alone (none when it cannot be in the bytes)
  std::size_t longestWord = 0;
  // Where the raw test found title or textarea content (whose "<" is text) or a meta
  // element, as [start, end) offsets; an open one ends at kOpen. Only textarea content
  // is body text.
  enum class RcdataKind { kTitle, kTextarea, kMeta };
  struct RcdataRegion {
    std::uint64_t start, end;
    RcdataKind kind;
  };
  std::vector<RcdataRegion> rcdata;
  bool rcdataForGood = false;  // a title or textarea start tag ran past its window
  bool inTitle = false, inTextarea = false;
  static constexpr std::uint64_t kOpen = ~std::uint64_t{0};
  std::array<bool, 256> wordBytes{};  // bytes of any raw word's key
  // UTF-8 with every raw word's key ASCII: non-ASCII characters are judged one by one.
  bool asciiKeys = false;
  // Per code point below U+10000: 0 not yet known, 1 ends words, 2 may fold into one.
  mutable std::vector<std::uint8_t> foldsIntoWords;
  std::uint64_t decodedUpTo = 0;  // document offset up to which characters were judged
  std::array<bool, 256> loneByteFolds{};  // mayFoldIntoWords of a byte that stands alone
  // In the window being read: the words that tags may split, and the bytes that end a
  // proper prefix of one.
  std::vector<std::size_t> splittable;
  std::array<bool, 256> splitBefore{};
  std::array<bool, 256> beginsWord{};   // the first byte of a raw word's key
  std::vector<bool> prefixPairs;        // two bytes in a row of a raw word's key (by 256 * first + second)
  std::vector<unsigned char> maybe;   // per raw word, during the raw test
  // Per raw word: the first place in the body where the raw test found it may be, or kOpen.
  std::vector<std::uint64_t> placedAt;
  LiteralSet allWords;  // every raw word that can be in the bytes, in one set
  std::vector<std::size_t> wordOfLiteral;  // the raw word of each literal of allWords
  LiteralSet::Search wordSearch, oneWordSearch;
  std::vector<unsigned char> literalDone;  // per literal of allWords: its first occurrence was looked at
  // Mode "or" (or another but "and"), nothing counted, every positive term one raw word:
  // a document may match once one word may be in its text.
  bool oneWordDecides = false;
  // Bytes of a window that findWords scans at a time when oneWordDecides.
  static constexpr std::size_t kWordPiece = 4096;
  std::uint64_t rcdataDone = 0;  // the title, textarea and meta elements are known up to here
  bool rcdataNoted = false;      // they were followed in the window being read
  // After a raw test that let the document through: no positive term can begin in the
  // body text of the raw bytes before this offset.
  std::uint64_t firstPossible = 0;
  // The body text of the bytes before this offset is not read (see read()).
  std::uint64_t skimUntil = 0;
  bool skimFailed = false;  // the text read after skimUntil held too few words for the excerpt
  std::array<unsigned char, 256> rawFoldTable{};
  bool asciiUpperCases = false;  // rawFoldTable upper-cases a-z and keeps other ASCII
  LiteralSet marker;
  LiteralSet lateSet;  // what may follow the text read: title and meta tags, the marker
  bool hasExclusions = false;
  std::size_t lookBehind = 0;

  std::unique_ptr<TextDecoder> decoder;
  VisibleTextReader reader;
  // Reads a document byte by byte for the length of its body alone (bodyWordsByBytes).
  Latin1Decoder byteDecoder;
  VisibleTextReader byteReader{byteDecoder, [](std::u32string_view) {}};  // counts words only
  std::unique_ptr<TextFolder> folder;
  std::unique_ptr<ExcerptBuilder> excerptStore;
  ExcerptBuilder* excerpt = nullptr;  // this document's, once begun
  bool wantExcerpt = false;
  std::u32string head, recent;  // before the builder starts: see excerptText
  bool headFull = false;
  std::uint64_t seen = 0;  // characters of body text
  // Characters of text kept from the start (head) and before an occurrence (recent).
  std::size_t excerptReach = 0, recentKeep = 0;
  std::size_t longestTerm = 0;
  StreamFinder finder;
  std::string folded;
  // Folded bytes given to the finder in this document, and before the last piece.
  std::uint64_t foldedFed = 0, foldedBefore = 0;
  std::uint64_t bodyWords = 0;
  bool lastWasSpace = true;
  bool excludedSeen = false;
  // The document holds no term: it is read for the length of its body alone.
  bool lengthOnly = false;
  // Documents examined for the terms, and those that held one.
  std::uint64_t examined = 0, holding = 0;
  bool manyHold() const { return examined >= 16 && 3 * holding > examined; }

  std::vector<char> buffer;
  platform::InputFile* file = nullptr;
  std::string_view firstPiece;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool timedOut = false;
};

TextMatcher::TextMatcher(const SearchOptions& options) : impl_(std::make_unique<Impl>(options)) {}

TextMatcher::~TextMatcher() = default;

std::size_t TextMatcher::positiveTerms() const { return impl_->positives.size(); }

TextDecision TextMatcher::examine(platform::InputFile& file, std::string_view first,
                                  std::string_view fileName, bool wantMarker,
                                  std::optional<std::chrono::steady_clock::time_point> deadline) {
  Impl& impl = *impl_;
  impl.file = &file;
  impl.firstPiece = first;
  impl.deadline = deadline;
  impl.timedOut = false;
  Impl::Window window;
  bool restart = false;
  impl.skimUntil = 0;
  if (!wantMarker) {
    if (impl.positives.empty()) return TextDecision{};
    // With the terms counted, every document is read whole either way; once more than a
    // third hold a term, the raw test costs more than the reading of lengths it allows.
    const bool rawFirst = !impl.countTerms || !impl.manyHold();
    ++impl.examined;
    if (rawFirst && !impl.rawTest(window)) {
      TextDecision decision;
      decision.timedOut = impl.timedOut;
      if (impl.countTerms && !impl.timedOut) {
        // Relevance weighs lengths against the average of every document searched.
        if (const std::optional<std::uint64_t> words = impl.bodyWordsByBytes(window)) {
          decision.findings.read = true;
          decision.findings.bodyWords = *words;
        } else if (!impl.timedOut) {
          impl.lengthOnly = true;
          decision = impl.read(window, fileName, true);
          impl.lengthOnly = false;
          decision.matched = false;
          decision.findings.occurrences.clear();
        }
        decision.timedOut = impl.timedOut;
      }
      decision.findings.holds.assign(impl.positives.size(), 0);
      return decision;
    }
    restart = window.start > 0;
    if (rawFirst) impl.skimUntil = impl.skimmable(window);
  }
  TextDecision decision = impl.read(window, fileName, restart);
  const std::vector<unsigned char>& holds = decision.findings.holds;
  if (!wantMarker && std::find(holds.begin(), holds.end(), 1) != holds.end()) ++impl.holding;
  return decision;
}
