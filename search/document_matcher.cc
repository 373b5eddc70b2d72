#include "search/document_matcher.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/platform.h"
#include "search/key_prefilter.h"
#include "search/literal_scan.h"
#include "text/case_folding.h"
#include "text/unicode_text.h"
#include "text/visible_text.h"

namespace {

constexpr std::string_view kDiagramMarker = "CONTENT_IS_A_VELMORAND_DIAGRAM";
constexpr std::string_view kTitleOpen = "<TITLE>";
constexpr std::string_view kTitleClose = "</TITLE>";
constexpr std::string_view kDescriptionTag = "<META NAME=\"DESCRIPTION\" CONTENT=\"";
constexpr std::uint64_t kNotFound = std::numeric_limits<std::uint64_t>::max();

// A matcher searches words and tags in one pass once it has seen this many documents
// and more than one in kOnePassShare of them matched.
constexpr std::uint64_t kOnePassAfter = 16;
constexpr std::uint64_t kOnePassShare = 4;

// Bytes read and searched at a time.
constexpr std::size_t kPieceSize = 64 * 1024;

// ASCII runs at least this long are scanned where they stand in UTF-8 text; shorter
// ones are folded with the text around them.
constexpr std::size_t kRawRun = 256;

// A title and description whose spans are longer than this together are not read into
// memory; the page copies them from the document in pieces when it writes them.
constexpr std::uint64_t kLongestHeldLinkText = 1024 * 1024;

enum class Mode { kOr, kAnd, kAny };

Mode modeOf(const std::string& searchMode) {
  if (searchMode == "or") return Mode::kOr;
  if (searchMode == "and") return Mode::kAnd;
  return Mode::kAny;
}

// The words of a search as literals of one LiteralSet, at indices 0 .. n-1. The words
// of an "or" search (and of any other mode but "and") form one group, since the first
// word found decides; under "and" each word is looked for until it is found.
struct WordLiterals {
  WordLiterals(const std::vector<std::string>& words, Mode mode,
               LiteralSet::Letters letters = LiteralSet::Letters::kFoldUpper)
      : mode(mode) {
    std::unordered_set<std::string_view> seen;
    for (const std::string& word : words) {
      if (word.empty()) {
        emptyWord = true;
      } else if (seen.insert(word).second) {
        unique.push_back(word);
      }
    }
    for (const std::string& word : unique) {
      set.add(word, mode == Mode::kAnd ? LiteralSet::kOwnGroup : 0, letters);
    }
  }

  // Whether the document matches whatever its text: an empty word occurs everywhere.
  bool matchedWithoutText() const {
    return emptyWord && (mode != Mode::kAnd || unique.empty());
  }

  // Scans a window that begins at offset windowStart of the text; returns false once the
  // text has ended (a zero byte) or the outcome is decided: every word looked for found.
  bool scanWindow(const char* window, std::size_t size, std::uint64_t windowStart,
                  LiteralSet::Search& search) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(window);
    return set.scan(bytes, size, windowStart, search) == size && !search.active.empty();
  }

  bool matched(const LiteralSet::Search& search) const {
    if (matchedWithoutText()) return true;
    std::size_t found = 0;
    for (std::size_t i = 0; i < unique.size(); ++i) found += search.first[i] != LiteralSet::kNotFound;
    if (mode == Mode::kAnd) return (found > 0 || emptyWord) && found == unique.size();
    return found > 0 || emptyWord;
  }

  std::vector<std::string> unique;  // the non-empty words, each once
  bool emptyWord = false;           // one of the words is empty (only a key can be)
  Mode mode;
  LiteralSet set;
};

// The first run of at least kRawRun ASCII bytes in text[from .. size): [start, end);
// false when there is none. Looks at 16 bytes at a time, so that text with a non-ASCII
// byte in every few is passed over quickly.
bool findLongAsciiRun(const unsigned char* text, std::size_t from, std::size_t size,
                      std::size_t& start, std::size_t& end) {
  std::size_t runStart = from;  // just after the last non-ASCII byte seen
  std::size_t i = from;
#if defined(__SSE2__)
  for (; i + 16 <= size; i += 16) {
    const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)));
    if (high != 0) {
      runStart = i + 32 - static_cast<std::size_t>(__builtin_clz(static_cast<unsigned>(high)));
    } else if (i + 16 - runStart >= kRawRun) {
      i += 16;
      break;
    }
  }
#endif
  if (i - runStart < kRawRun) {
    for (; i < size; ++i) {
      if (text[i] >= 0x80) {
        runStart = i + 1;
      } else if (i + 1 - runStart >= kRawRun) {
        ++i;
        break;
      }
    }
    if (i - runStart < kRawRun) return false;
  }
  // The run goes on to the next non-ASCII byte.
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text + i, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (i < size && text[i] < 0x80) ++i;
  start = runStart;
  end = i;
  return true;
}

// The search for literals in the key of a text, F(text), as the text is read window by
// window. The literals are keys, added with Letters::kAsciiOnly. A long run of ASCII is
// scanned where it stands: its key is its lower case, and such a literal matches ASCII
// letters in either case. Everything else goes through the folder, and so does the
// last byte of each run, which a combining mark after it would join. Only what
// decides a match is kept: whether each literal occurs, not where.
class KeyScan {
 public:
  explicit KeyScan(bool ignoreAccents) : folder_(ignoreAccents) {}

  // Starts a new text.
  void start(const LiteralSet& set, LiteralSet::Search& search) {
    set_ = &set;
    set.start(search);
    folder_.reset();
    key_.clear();
    kept_ = 0;
    keep_ = set.longest() > 0 ? set.longest() - 1 : 0;
    read_ = 0;
    keyOffset_ = 0;
  }

  // Reads the bytes of the window [windowStart, windowStart + size) of the text that it
  // has not read yet; false once every literal is found, or the text has ended at a
  // zero byte (its key then scanned to the end).
  bool scanWindow(const char* window, std::size_t size, std::uint64_t windowStart,
                  LiteralSet::Search& search) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(window);
    const std::size_t from = read_ > windowStart ? static_cast<std::size_t>(read_ - windowStart) : 0;
    if (from >= size) return !search.active.empty();
    const void* zero = std::memchr(bytes + from, '\0', size - from);
    const std::size_t end = zero != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - bytes) : size;
    read_ = windowStart + end;
    std::size_t foldFrom = from;
    for (std::size_t runStart, runEnd;
         !search.active.empty() && findLongAsciiRun(bytes, foldFrom, end, runStart, runEnd);) {
      folder_.append(bytes + foldFrom, runStart - foldFrom, key_);
      folder_.finish(key_);
      scanKey(search);
      scanRun(bytes + runStart, runEnd - 1 - runStart, search);
      foldFrom = runEnd - 1;
    }
    if (search.active.empty()) return false;
    folder_.append(bytes + foldFrom, end - foldFrom, key_);
    if (end < size) {
      finish(search);
      return false;
    }
    scanKey(search);
    return !search.active.empty();
  }

  // The text has ended: the rest of its key is scanned.
  void finish(LiteralSet::Search& search) {
    folder_.finish(key_);
    scanKey(search);
  }

 private:
  // Scans the key held (the end of what was scanned before, and what is new), then
  // keeps only its end, where a match may begin that the next bytes finish.
  void scanKey(LiteralSet::Search& search) {
    const std::size_t size = key_.size();
    if (size > kept_ && !search.active.empty()) {
      key_.append(set_->longest() + LiteralSet::kSlack, '\0');
      set_->scan(reinterpret_cast<const unsigned char*>(key_.data()), size, keyOffset_, search);
      key_.resize(size);
    }
    keepEnd();
  }

  // Scans a run of ASCII where it stands (readable for longest() + kSlack bytes after
  // it), and first where it meets the key before it.
  void scanRun(const unsigned char* run, std::size_t size, LiteralSet::Search& search) {
    if (search.active.empty() || size == 0) return;
    if (!key_.empty()) {
      const std::size_t seam = std::min(size, keep_);
      key_.append(reinterpret_cast<const char*>(run), seam);
      scanKey(search);
      if (seam == size) return;  // the run lies whole in what was just scanned
    }
    set_->scan(run, size, keyOffset_, search);
    if (size >= keep_) {
      keyOffset_ += key_.size() + size - keep_;
      key_.assign(reinterpret_cast<const char*>(run + size - keep_), keep_);
      kept_ = key_.size();
    } else {
      key_.append(reinterpret_cast<const char*>(run), size);
      keepEnd();
    }
  }

  void keepEnd() {
    if (key_.size() > keep_) {
      keyOffset_ += key_.size() - keep_;
      key_.erase(0, key_.size() - keep_);
    }
    kept_ = key_.size();
  }

  TextFolder folder_;
  const LiteralSet* set_ = nullptr;
  std::string key_;           // the end of the key scanned so far, then what is new
  std::size_t kept_ = 0;      // bytes of key_ already scanned
  std::size_t keep_ = 0;      // bytes of the key kept from one scan to the next
  std::uint64_t read_ = 0;    // bytes of the text read
  std::uint64_t keyOffset_ = 0;  // where key_ begins in the key (for the scanner alone)
};

// What a matching document's line is made of: the diagram marker, the two title tags and
// the description tag, added to a set of literals (alone, or after the words).
// The marker is left out (index -1) where it is looked for in the key of the text.
struct TagLiterals {
  explicit TagLiterals(LiteralSet& set, bool withMarker = true)
      : set(set),
        marker(withMarker ? set.add(kDiagramMarker, LiteralSet::kOwnGroup) : -1),
        titleOpen(set.add(kTitleOpen, LiteralSet::kOwnGroup)),
        titleClose(set.add(kTitleClose, LiteralSet::kOwnGroup)),
        description(set.add(kDescriptionTag, LiteralSet::kOwnGroup)) {}

  const LiteralSet& set;
  int marker, titleOpen, titleClose, description;
};

// The search for the marker and the tags in one document's text, window by window.
class TagScan {
 public:
  TagScan(const TagLiterals& literals, LiteralSet::Search& search)
      : literals_(literals), search_(search) {
    literals_.set.start(search_);
  }

  // Scans a window that begins at offset windowStart of the text; returns false once the
  // text has ended (a zero byte) or everything is found.
  bool scanWindow(const char* window, std::size_t size, std::uint64_t windowStart) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(window);
    const std::size_t textLength = literals_.set.scan(bytes, size, windowStart, search_);
    findQuote(bytes, windowStart, textLength);
    if (textLength < size) return false;
    return !(search_.active.empty() && quote_ != kNotFound);  // the words of the set too, if any
  }

  // The same for a window that a scan of the set (with others' literals in it) has just
  // read into the same search, up to textLength; false once the tags are found.
  bool afterScan(const char* window, std::size_t size, std::uint64_t windowStart, std::size_t textLength) {
    findQuote(reinterpret_cast<const unsigned char*>(window), windowStart, textLength);
    if (textLength < size) return false;
    return !(allFound() && quote_ != kNotFound);
  }

  bool diagram() const { return literals_.marker >= 0 && first(literals_.marker) != kNotFound; }

  // Offsets of the title between its tags, when it is usable: both tags, and at least
  // two bytes between them.
  bool title(std::uint64_t& start, std::uint64_t& length) const {
    const std::uint64_t open = first(literals_.titleOpen), close = first(literals_.titleClose);
    if (open == kNotFound || close == kNotFound) return false;
    if (close <= open + kTitleOpen.size() + 1) return false;
    start = open + kTitleOpen.size();
    length = close - start;
    return true;
  }

  // Offsets of the description content, when the tag is there, its content is not
  // empty and a closing quote follows.
  bool description(std::uint64_t& start, std::uint64_t& length) const {
    const std::uint64_t tag = first(literals_.description);
    if (tag == kNotFound || quote_ == kNotFound) return false;
    start = tag + kDescriptionTag.size();
    if (quote_ == start) return false;
    length = quote_ - start;
    return true;
  }

 private:
  std::uint64_t first(int index) const { return search_.first[static_cast<std::size_t>(index)]; }

  // Whether every tag (and the marker, when it is one of them) is found.
  bool allFound() const {
    return (literals_.marker < 0 || first(literals_.marker) != kNotFound) && first(literals_.titleOpen) != kNotFound &&
           first(literals_.titleClose) != kNotFound && first(literals_.description) != kNotFound;
  }

  void findQuote(const unsigned char* bytes, std::uint64_t windowStart, std::size_t textLength) {
    const std::uint64_t tag = first(literals_.description);
    if (tag != kNotFound && quote_ == kNotFound) {
      const std::uint64_t from = std::max(tag + kDescriptionTag.size(), windowStart) - windowStart;
      if (from < textLength) {
        const void* hit = std::memchr(bytes + from, '"', textLength - from);
        if (hit != nullptr) quote_ = windowStart + static_cast<std::uint64_t>(static_cast<const unsigned char*>(hit) - bytes);
      }
    }
  }

  const TagLiterals& literals_;
  LiteralSet::Search& search_;
  std::uint64_t quote_ = kNotFound;
};

std::vector<std::string> wordsBeforeEnd(const WordList& words) {
  std::vector<std::string> result;
  for (const std::string& word : words) {
    if (word.empty()) break;
    result.push_back(word);
  }
  return result;
}

}  // namespace

// The words and the marker by their keys, for UTF-8 text; and the raw look at the text
// that decides most documents without the fold.
struct KeyedLiterals {
  KeyedLiterals(const std::vector<std::string>& words, Mode mode, bool ignoreAccents)
      : words(keysOf(words, ignoreAccents), mode, LiteralSet::Letters::kAsciiOnly),
        markerKey{foldKey(kDiagramMarker, ignoreAccents), std::string(kDiagramMarker)},
        wordsFilter(prefilterKeys(words, ignoreAccents), mode == Mode::kAnd, nullptr, ignoreAccents),
        markerFilter({}, false, &markerKey, ignoreAccents),
        bothFilter(prefilterKeys(words, ignoreAccents), mode == Mode::kAnd, &markerKey, ignoreAccents),
        markerAfterWords(wordsAndMarker.set.add(foldKey(kDiagramMarker, ignoreAccents),
                                                LiteralSet::kOwnGroup, LiteralSet::Letters::kAsciiOnly)),
        marker(markerSet.add(foldKey(kDiagramMarker, ignoreAccents), LiteralSet::kOwnGroup,
                             LiteralSet::Letters::kAsciiOnly)),
        scan(ignoreAccents) {}

  static std::vector<std::string> keysOf(const std::vector<std::string>& words, bool ignoreAccents) {
    std::vector<std::string> keys;
    for (const std::string& word : words) keys.push_back(foldKey(word, ignoreAccents));
    return keys;
  }

  // The distinct non-empty keys of the words, each with a word it is the key of.
  static std::vector<KeyPrefilter::Key> prefilterKeys(const std::vector<std::string>& words, bool ignoreAccents) {
    std::vector<KeyPrefilter::Key> keys;
    for (const std::string& word : words) {
      std::string key = foldKey(word, ignoreAccents);
      const bool known = std::any_of(keys.begin(), keys.end(), [&](const auto& k) { return k.key == key; });
      if (!key.empty() && !known) keys.push_back({std::move(key), word});
    }
    return keys;
  }

  std::size_t longest() const {
    return std::max({wordsAndMarker.set.longest(), wordsFilter.longest(), bothFilter.longest(),
                     markerFilter.longest()});
  }

  WordLiterals words;
  KeyPrefilter::Key markerKey;
  KeyPrefilter wordsFilter;   // the words alone
  KeyPrefilter markerFilter;  // the marker alone
  KeyPrefilter bothFilter;    // the words and the marker, for one pass
  // The tags, in the same scans as the marker (and the words, in one pass).
  TagLiterals markerTags{markerFilter.sharedSet(), false};
  TagLiterals bothTags{bothFilter.sharedSet(), false};
  WordLiterals wordsAndMarker = words;  // for one pass
  int markerAfterWords;
  LiteralSet markerSet;  // the marker alone
  int marker;
  KeyScan scan;
  LiteralSet::Search search;
};

struct DocumentMatcher::Impl {
  Impl(const WordList& words, const std::string& searchMode, SearchOptions::Charset charset,
       bool ignoreAccents)
      : words(wordsBeforeEnd(words), modeOf(searchMode)),
        keyed(charset == SearchOptions::Charset::kUtf8
                  ? std::make_unique<KeyedLiterals>(wordsBeforeEnd(words), modeOf(searchMode), ignoreAccents)
                  : nullptr),
        longest(std::max(wordsAndTags.set.longest(), keyed ? keyed->longest() : 0)),
        overlap(longest - 1),
        buffer(overlap + kPieceSize + longest + LiteralSet::kSlack) {}

  // The window last read into the buffer: [start, start + size) of the text.
  struct Window {
    std::uint64_t start = 0;
    std::size_t size = 0;
  };

  // Reads the next window of the file after `window`, keeping the last `overlap` bytes
  // of it in front, so that nothing is missed at a window boundary; false at the end,
  // with the window then holding the kept bytes. From the file's current position, or
  // at an offset (the byte after `window`) when `at` is set.
  bool nextWindow(Window& window, std::optional<std::uint64_t> at) {
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
      timedOut = true;
      return false;
    }
    std::size_t wanted = kPieceSize;
    if (at) {
      if (*at >= file.size()) return false;
      wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, file.size() - *at));
    }
    const std::size_t carried = std::min(overlap, window.size);
    std::memmove(buffer.data(), buffer.data() + window.size - carried, carried);
    window.start += window.size - carried;
    window.size = carried;
    char* into = buffer.data() + carried;
    const std::size_t got = at ? file.readAt(*at, into, wanted) : file.read(into, wanted);
    window.size += got;
    return got > 0;
  }

  // Calls `scan` (which returns whether it wants more) on the windows of the text from
  // its start: from the buffer on when it holds the first window, else reading the file
  // again from its start. False when `scan` had every window and still wanted more.
  template <typename Scan>
  bool scanFromStart(Window& window, Scan&& scan) {
    const bool sequential = window.start == 0;
    if (!sequential) {
      window = Window{};
      nextWindow(window, std::uint64_t{0});
    }
    for (bool more = window.size > 0; more;) {
      if (!scan()) return true;
      more = sequential ? !file.ended() && nextWindow(window, std::nullopt)
                        : nextWindow(window, window.start + window.size);
    }
    return false;
  }

  // A matching document's title (or file name) and description, read from the buffer or
  // the file, which it closes.
  void takeLinkParts(DocumentOutcome& outcome, const TagScan& tags, const Window& window,
                     const std::string& path) {
    char* buffer = this->buffer.data();
    // A span of the text, from the buffer when the last window holds it (a small document
    // always), else read again from the file.
    auto readSpan = [&](std::uint64_t start, std::uint64_t length) {
      if (start >= window.start && start - window.start + length <= window.size) {
        return std::string(buffer + (start - window.start), static_cast<std::size_t>(length));
      }
      std::string text(static_cast<std::size_t>(length), '\0');
      text.resize(file.readAt(start, text.data(), text.size()));
      return text;
    };

    std::uint64_t titleStart = 0, titleLength = 0, descriptionStart = 0, descriptionLength = 0;
    const bool hasTitle = tags.title(titleStart, titleLength);
    outcome.hasDescription = tags.description(descriptionStart, descriptionLength);
    outcome.matched = true;
    const std::uint64_t spans =
        (hasTitle ? titleLength : 0) + (outcome.hasDescription ? descriptionLength : 0);
    if (spans <= kLongestHeldLinkText) {
      outcome.title = hasTitle ? readSpan(titleStart, titleLength) : fileNameOf(path);
      if (outcome.hasDescription) outcome.description = readSpan(descriptionStart, descriptionLength);
    } else {
      auto open = std::make_shared<platform::InputFile>(std::move(file));
      if (hasTitle) {
        outcome.longTitle = std::make_shared<const LongText>(open, titleStart, titleLength);
      } else {
        outcome.title = fileNameOf(path);
      }
      if (outcome.hasDescription) {
        outcome.longDescription =
            std::make_shared<const LongText>(open, descriptionStart, descriptionLength);
      }
    }
    file.close();
  }

  // A document that the words alone found not to match: its marker is not looked for.
  // Most documents end here: changed in place, as moving an outcome costs more than
  // the rest of a short document's examination.
  void unmatchedByWords(DocumentOutcome& outcome) {
    ++examined;
    outcome.diagramKnown = false;
    file.close();
  }

  // Whether to search the words and the tags in one pass: when matches are common, a
  // second pass over most documents would cost more than carrying the tags through the
  // documents that do not match.
  bool onePass(Marker marker) const {
    if (marker == Marker::kAlways) return true;
    return examined >= kOnePassAfter && matches * kOnePassShare > examined;
  }

  // Whether the robots meta of the open file forbids listing it: the file is read again
  // from its start, up to its first zero byte, at most kRobotsMetaReach bytes.
  bool robotsForbidListing() {
    if (!robots) robots = std::make_unique<RobotsMeta>();
    VisibleTextReader& reader = robots->reader;
    std::vector<char>& piece = robots->piece;
    for (std::uint64_t at = 0; at < kRobotsMetaReach;) {
      const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), kRobotsMetaReach - at));
      const std::size_t got = file.readAt(at, piece.data(), wanted);
      const char* zero = static_cast<const char*>(std::memchr(piece.data(), '\0', got));
      reader.feed(std::string_view(piece.data(), zero != nullptr ? static_cast<std::size_t>(zero - piece.data()) : got));
      if (zero != nullptr || got < wanted) break;
      at += got;
    }
    reader.finish();
    for (const std::u32string* content : {&reader.robots(), &reader.sitesearchMeta()}) {
      if (holdsDirective(*content, "noindex") || holdsDirective(*content, "none")) return true;
    }
    return false;
  }

  // The reader of robots meta elements, made when first wanted.
  struct RobotsMeta {
    Latin1Decoder decoder;  // the directives are ASCII in every charset
    VisibleTextReader reader{decoder, [](std::u32string_view) {}};
    std::vector<char> piece = std::vector<char>(kPieceSize);
  };

  WordLiterals words;
  LiteralSet tagSet;
  TagLiterals tags{tagSet};
  WordLiterals wordsAndTags = words;
  TagLiterals tagsAfterWords{wordsAndTags.set};
  std::unique_ptr<KeyedLiterals> keyed;  // with the UTF-8 charset
  Window firstWindow;  // for examineKeyed: the window examineOpened read first
  std::uint64_t examined = 0, matches = 0;  // documents this matcher decided on
  std::size_t longest;
  std::size_t overlap;  // bytes carried from one window to the next
  std::vector<char> buffer;
  LiteralSet::Search search;
  platform::InputFile file;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool timedOut = false;  // the document was left unread at the deadline
  bool honourRobots = false;
  std::unique_ptr<RobotsMeta> robots;
  std::unique_ptr<TextMatcher> text;  // visible-text mode
};

DocumentMatcher::DocumentMatcher(const WordList& words, const std::string& searchMode)
    : impl_(new Impl(words, searchMode, SearchOptions::Charset::kLatin1, false)) {}

DocumentMatcher::DocumentMatcher(const WordList& words, const std::string& searchMode,
                                 SearchOptions::Charset charset, bool ignoreAccents)
    : impl_(new Impl(words, searchMode, charset, ignoreAccents)) {}

DocumentMatcher::DocumentMatcher(const SearchOptions& options)
    : impl_(new Impl(options.words, options.mode, options.charset, options.ignoreAccents)) {
  if (options.visibleText) impl_->text = std::make_unique<TextMatcher>(options);
}

DocumentMatcher::~DocumentMatcher() { delete impl_; }

void DocumentMatcher::setDeadline(std::chrono::steady_clock::time_point deadline) {
  impl_->deadline = deadline;
}

void DocumentMatcher::honourRobots() { impl_->honourRobots = true; }

DocumentOutcome DocumentMatcher::examine(const std::string& path) {
  if (impl_->file.open(path) != platform::OpenResult::kOpened) return DocumentOutcome{};
  return examineOpened(path, Marker::kAlways);
}

DocumentOutcome DocumentMatcher::examine(const platform::Directory& directory,
                                         std::string_view name, bool plainFile,
                                         const std::string& path, Marker marker) {
  platform::InputFile& file = impl_->file;
  const platform::OpenResult opened = plainFile ? file.openListedFileIn(directory, name, path.size())
                                                : file.openIn(directory, name, path.size());
  if (opened != platform::OpenResult::kOpened) return DocumentOutcome{};
  return examineOpened(path, marker);
}

// Two passes: the words alone first, over as much of the text as decides whether the
// document matches; then, for a matching document (or when the marker is always
// wanted), the marker and the tags from the text's start. Most documents of a search
// do not match and need only the first; when most do, one pass looks for everything.
DocumentOutcome DocumentMatcher::timedOut() {
  impl_->timedOut = false;
  impl_->file.close();
  DocumentOutcome outcome;
  outcome.timedOut = true;
  return outcome;
}

DocumentOutcome DocumentMatcher::examineOpened(const std::string& path, Marker marker) {
  DocumentOutcome outcome;
  Impl& impl = *impl_;
  platform::InputFile& file = impl.file;
  LiteralSet::Search& search = impl.search;
  char* buffer = impl.buffer.data();

  // The visible-text matcher reads the file into its own buffer from the start.
  if (impl.text) return examineText(path, marker);
  Impl::Window window;
  const bool any = impl.nextWindow(window, std::nullopt);
  if (file.refused()) {  // only the first read can find that out
    file.close();
    return DocumentOutcome{};
  }
  outcome.opened = true;
  if (impl.keyed) {
    impl.firstWindow = window;
    return examineKeyed(std::move(outcome), any, path, marker);
  }

  const bool onePass = impl.onePass(marker);
  bool matched = false;
  if (!onePass && any && !impl.words.unique.empty()) {
    const WordLiterals& words = impl.words;
    words.set.start(search);
    bool more = words.scanWindow(buffer, window.size, window.start, search) && !file.ended();
    while (more && impl.nextWindow(window, std::nullopt)) {
      more = words.scanWindow(buffer, window.size, window.start, search) && !file.ended();
    }
    matched = words.matched(search);
  }
  if (impl.timedOut) return timedOut();
  if (!onePass && !matched) {
    impl.unmatchedByWords(outcome);
    return outcome;
  }

  // The pass for the tags (and the words, in one pass) goes on from the buffer when it
  // holds the first window (or the text is empty), else it starts again at the
  // beginning of the file.
  TagScan tags(onePass ? impl.tagsAfterWords : impl.tags, search);
  const bool sequential = window.start == 0;
  if (!sequential) {
    window = Impl::Window{};
    impl.nextWindow(window, std::uint64_t{0});
  }
  for (bool more = window.size > 0; more;) {
    if (!tags.scanWindow(buffer, window.size, window.start)) break;
    more = sequential ? !file.ended() && impl.nextWindow(window, std::nullopt)
                      : impl.nextWindow(window, window.start + window.size);
  }
  if (impl.timedOut) return timedOut();
  if (onePass) matched = impl.wordsAndTags.matched(search);
  ++impl.examined;
  impl.matches += matched;
  outcome.diagram = tags.diagram();
  if (!matched || (impl.honourRobots && impl.robotsForbidListing())) {
    file.close();
    return outcome;
  }

  impl.takeLinkParts(outcome, tags, window, path);
  return outcome;
}

// The same two passes for UTF-8 text: the words by their keys first; then the marker by
// its key and the tags in the bytes. Each decides from the raw bytes where it can
// (search/key_prefilter.h), and folds the text only where that leaves it unknown.
DocumentOutcome DocumentMatcher::examineKeyed(DocumentOutcome outcome, bool any,
                                              const std::string& path, Marker marker) {
  using Verdict = KeyPrefilter::Verdict;
  Impl& impl = *impl_;
  KeyedLiterals& keyed = *impl.keyed;
  KeyScan& keys = keyed.scan;
  LiteralSet::Search& keySearch = keyed.search;
  const char* buffer = impl.buffer.data();
  Impl::Window& window = impl.firstWindow;
  // The keys of `set` searched in the folded text, from its start.
  auto fold = [&](const LiteralSet& set) {
    keys.start(set, keySearch);
    if (impl.scanFromStart(window, [&] { return keys.scanWindow(buffer, window.size, window.start, keySearch); })) {
      return;
    }
    keys.finish(keySearch);
  };

  const bool onePass = impl.onePass(marker);
  bool matched = false;
  if (!onePass) {
    const WordLiterals& words = keyed.words;
    matched = words.matchedWithoutText();
    if (!matched && any && !words.unique.empty()) {
      KeyPrefilter& filter = keyed.wordsFilter;
      filter.start();
      const bool stopped = impl.scanFromStart(
          window, [&] { return filter.scanWindow(buffer, window.size, window.start, true, false); });
      if (!stopped) filter.finish();
      const Verdict verdict = impl.timedOut ? Verdict::kAbsent : filter.words();
      if (verdict == Verdict::kUnknown) {
        fold(words.set);
        matched = words.matched(keySearch);
      } else {
        matched = verdict == Verdict::kPresent;
      }
    }
  }
  if (impl.timedOut) return timedOut();
  if (!onePass && !matched) {
    impl.unmatchedByWords(outcome);
    return outcome;
  }

  // The marker (and the words, in one pass) by their keys, the tags in the bytes, over
  // the same windows.
  KeyPrefilter& filter = onePass ? keyed.bothFilter : keyed.markerFilter;
  filter.start();
  TagScan tags(onePass ? keyed.bothTags : keyed.markerTags, filter.search());
  bool filterMore = true;
  const bool stopped = impl.scanFromStart(window, [&] {
    std::size_t textLength = 0;
    const bool more = filter.scanWindow(buffer, window.size, window.start, onePass, true, &textLength);
    filterMore = filterMore && more;
    return tags.afterScan(buffer, window.size, window.start, textLength) || filterMore;
  });
  if (!stopped && filterMore) filter.finish();
  if (impl.timedOut) return timedOut();
  Verdict words = !onePass || keyed.words.matchedWithoutText() ? Verdict::kPresent : filter.words();
  Verdict diagram = filter.marker();
  if (words == Verdict::kUnknown || diagram == Verdict::kUnknown) {
    const LiteralSet& keySet = onePass ? keyed.wordsAndMarker.set : keyed.markerSet;
    fold(keySet);
    if (impl.timedOut) return timedOut();
    const int markerIndex = onePass ? keyed.markerAfterWords : keyed.marker;
    if (onePass) words = keyed.wordsAndMarker.matched(keySearch) ? Verdict::kPresent : Verdict::kAbsent;
    diagram = keySearch.first[static_cast<std::size_t>(markerIndex)] != LiteralSet::kNotFound ? Verdict::kPresent
                                                                                              : Verdict::kAbsent;
  }
  if (onePass) matched = words == Verdict::kPresent;
  ++impl.examined;
  impl.matches += matched;
  outcome.diagram = diagram == Verdict::kPresent;
  if (!matched || (impl.honourRobots && impl.robotsForbidListing())) {
    impl.file.close();
    return outcome;
  }
  impl.takeLinkParts(outcome, tags, window, path);
  return outcome;
}

DocumentOutcome DocumentMatcher::examineText(const std::string& path, Marker marker) {
  TextDecision decision =
      impl_->text->examine(impl_->file, {}, fileNameOf(path), marker == Marker::kAlways, impl_->deadline);
  if (impl_->file.refused()) {  // found out by the first read
    impl_->file.close();
    return DocumentOutcome{};
  }
  impl_->file.close();
  if (decision.timedOut) return timedOut();
  DocumentOutcome outcome;
  outcome.opened = true;
  outcome.matched = decision.matched && !(impl_->honourRobots && decision.findings.noindex);
  outcome.diagram = decision.diagram;
  outcome.diagramKnown = decision.diagramKnown;
  outcome.decodedText = true;
  outcome.title = std::move(decision.title);
  outcome.hasDescription = decision.hasDescription;
  outcome.description = std::move(decision.description);
  outcome.text = std::make_unique<TextFindings>(std::move(decision.findings));
  return outcome;
}

SearchResult DocumentOutcome::result() const {
  SearchResult result;
  result.title = title;
  result.longTitle = longTitle.get();
  result.hasDescription = hasDescription;
  result.description = description;
  result.longDescription = longDescription.get();
  result.diagram = diagram;
  result.decodedText = decodedText;
  if (text) {
    result.excerpt = text->excerpt;
    result.highlights = &text->highlights;
    result.occurrences = &text->occurrences;
    result.bodyWords = text->bodyWords;
  }
  return result;
}

std::optional<std::string> extractDescription(std::string_view foldedText) {
  LiteralSet set;
  const TagLiterals literals(set);
  LiteralSet::Search search;
  TagScan scan(literals, search);
  std::vector<char> window(foldedText.size() + literals.set.longest() + LiteralSet::kSlack);
  std::memcpy(window.data(), foldedText.data(), foldedText.size());
  scan.scanWindow(window.data(), foldedText.size(), 0);
  std::uint64_t start = 0, length = 0;
  if (!scan.description(start, length)) return std::nullopt;
  return std::string(foldedText.substr(start, length));
}

std::string fileNameOf(const std::string& path) {
  std::size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}
