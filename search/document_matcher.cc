#include "search/document_matcher.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_set>

#include "platform/platform.h"
#include "text/case_folding.h"
#include "search/literal_scan.h"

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
  WordLiterals(const std::vector<std::string>& words, Mode mode) : mode(mode) {
    std::unordered_set<std::string_view> seen;
    for (const std::string& word : words) {
      if (seen.insert(word).second) unique.push_back(word);
    }
    for (const std::string& word : unique) set.add(word, mode == Mode::kAnd ? LiteralSet::kOwnGroup : 0);
  }

  // Scans a window that begins at offset windowStart of the text; returns false once the
  // text has ended (a zero byte) or the outcome is decided: every word looked for found.
  bool scanWindow(const char* window, std::size_t size, std::uint64_t windowStart,
                  LiteralSet::Search& search) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(window);
    return set.scan(bytes, size, windowStart, search) == size && !search.active.empty();
  }

  bool matched(const LiteralSet::Search& search) const {
    std::size_t found = 0;
    for (std::size_t i = 0; i < unique.size(); ++i) found += search.first[i] != LiteralSet::kNotFound;
    if (mode == Mode::kAnd) return found > 0 && found == unique.size();
    return found > 0;
  }

  std::vector<std::string> unique;  // the words, each once
  Mode mode;
  LiteralSet set;
};

// What a matching document's line is made of: the diagram marker, the two title tags and
// the description tag, added to a set of literals (alone, or after the words).
struct TagLiterals {
  explicit TagLiterals(LiteralSet& set)
      : set(set),
        marker(set.add(kDiagramMarker, LiteralSet::kOwnGroup)),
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
    const std::uint64_t tag = first(literals_.description);
    if (tag != kNotFound && quote_ == kNotFound) {
      const std::uint64_t from = std::max(tag + kDescriptionTag.size(), windowStart) - windowStart;
      if (from < textLength) {
        const void* hit = std::memchr(bytes + from, '"', textLength - from);
        if (hit != nullptr) quote_ = windowStart + static_cast<std::uint64_t>(static_cast<const unsigned char*>(hit) - bytes);
      }
    }
    if (textLength < size) return false;
    return !(search_.active.empty() && quote_ != kNotFound);
  }

  bool diagram() const { return first(literals_.marker) != kNotFound; }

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

struct DocumentMatcher::Impl {
  Impl(const WordList& words, const std::string& searchMode)
      : words(wordsBeforeEnd(words), modeOf(searchMode)),
        longest(wordsAndTags.set.longest()),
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

  // Whether to search the words and the tags in one pass: when matches are common, a
  // second pass over most documents would cost more than carrying the tags through the
  // documents that do not match.
  bool onePass(Marker marker) const {
    if (marker == Marker::kAlways) return true;
    return examined >= kOnePassAfter && matches * kOnePassShare > examined;
  }

  WordLiterals words;
  LiteralSet tagSet;
  TagLiterals tags{tagSet};
  WordLiterals wordsAndTags = words;
  TagLiterals tagsAfterWords{wordsAndTags.set};
  std::uint64_t examined = 0, matches = 0;  // documents this matcher decided on
  std::size_t longest;
  std::size_t overlap;  // bytes carried from one window to the next
  std::vector<char> buffer;
  LiteralSet::Search search;
  platform::InputFile file;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool timedOut = false;  // the document was left unread at the deadline
  std::unique_ptr<TextMatcher> text;  // visible-text mode
};

DocumentMatcher::DocumentMatcher(const WordList& words, const std::string& searchMode)
    : impl_(new Impl(words, searchMode)) {}

DocumentMatcher::DocumentMatcher(const SearchOptions& options)
    : impl_(new Impl(options.words, options.mode)) {
  if (options.visibleText) impl_->text = std::make_unique<TextMatcher>(options);
}

DocumentMatcher::~DocumentMatcher() { delete impl_; }

void DocumentMatcher::setDeadline(std::chrono::steady_clock::time_point deadline) {
  impl_->deadline = deadline;
}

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

  Impl::Window window;
  const bool any = impl.nextWindow(window, std::nullopt);
  if (file.refused()) {  // only the first read can find that out
    file.close();
    return DocumentOutcome{};
  }
  outcome.opened = true;
  if (impl.text) return examineText(path, marker, window.size, outcome);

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
    ++impl.examined;
    outcome.diagramKnown = false;
    file.close();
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
  if (!matched) {
    file.close();
    return outcome;
  }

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
  return outcome;
}

DocumentOutcome DocumentMatcher::examineText(const std::string& path, Marker marker,
                                             std::size_t firstBytes, DocumentOutcome& outcome) {
  TextDecision decision =
      impl_->text->examine(impl_->file, std::string_view(impl_->buffer.data(), firstBytes),
                           fileNameOf(path), marker == Marker::kAlways, impl_->deadline);
  impl_->file.close();
  if (decision.timedOut) return timedOut();
  outcome.matched = decision.matched;
  outcome.diagram = decision.diagram;
  outcome.diagramKnown = decision.findings.read;
  outcome.decodedText = true;
  outcome.title = std::move(decision.title);
  outcome.hasDescription = decision.hasDescription;
  outcome.description = std::move(decision.description);
  outcome.text = std::move(decision.findings);
  return std::move(outcome);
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
  result.excerpt = text.excerpt;
  result.highlights = &text.highlights;
  result.occurrences = &text.occurrences;
  result.bodyWords = text.bodyWords;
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
