#include "search/document_matcher.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "driver/search_settings.h"
#include "platform/platform.h"
#include "search/case_folding.h"

namespace {

constexpr std::string_view kDiagramMarker = "CONTENT_IS_A_VELMORAND_DIAGRAM";
constexpr std::string_view kTitleOpen = "<TITLE>";
constexpr std::string_view kTitleClose = "</TITLE>";
constexpr std::string_view kDescriptionTag = "<META NAME=\"DESCRIPTION\" CONTENT=\"";
constexpr std::uint64_t kNotFound = std::numeric_limits<std::uint64_t>::max();

// Bytes read and folded at a time.
constexpr std::size_t kPieceSize = 256 * 1024;

enum class Mode { kOr, kAnd, kAny };

Mode modeOf(const std::string& searchMode) {
  if (searchMode == "or") return Mode::kOr;
  if (searchMode == "and") return Mode::kAnd;
  return Mode::kAny;
}

std::uint64_t findIn(std::string_view window, std::string_view pattern, std::size_t from = 0) {
  if (from > window.size()) return kNotFound;
  const void* hit = memmem(window.data() + from, window.size() - from, pattern.data(),
                           pattern.size());
  if (hit == nullptr) return kNotFound;
  return static_cast<std::uint64_t>(static_cast<const char*>(hit) - window.data());
}

// The first offsets of everything the matcher looks for, gathered over a folded text
// that arrives in consecutive windows. Each window starts with the last bytes of the one
// before, enough for the longest pattern, so nothing is missed at a window boundary;
// an occurrence that lay wholly in an earlier window was already found there.
class TextScan {
 public:
  TextScan(const std::vector<std::string>& words, Mode mode)
      : words_(words), found_(words.size(), false), mode_(mode) {}

  void scanWindow(std::string_view window, std::uint64_t windowStart) {
    scanWords(window);
    findFirst(window, windowStart, kDiagramMarker, marker_);
    findFirst(window, windowStart, kTitleOpen, titleOpen_);
    findFirst(window, windowStart, kTitleClose, titleClose_);
    findFirst(window, windowStart, kDescriptionTag, description_);
    if (description_ != kNotFound && quote_ == kNotFound) {
      std::uint64_t contentStart = description_ + kDescriptionTag.size();
      std::uint64_t from = std::max(contentStart, windowStart) - windowStart;
      std::uint64_t hit = findIn(window, "\"", from);
      if (hit != kNotFound) quote_ = windowStart + hit;
    }
  }

  // True once nothing further in the text can change the outcome.
  bool settled() const {
    return wordsSettled() && marker_ != kNotFound && titleOpen_ != kNotFound &&
           titleClose_ != kNotFound && quote_ != kNotFound;
  }

  bool matched() const {
    if (mode_ == Mode::kAnd) return !words_.empty() && foundCount_ == words_.size();
    return foundCount_ > 0;
  }
  bool diagram() const { return marker_ != kNotFound; }

  // Offsets into the text of the title between its tags, when it is usable: both tags,
  // and at least two bytes between them.
  bool title(std::uint64_t& start, std::uint64_t& length) const {
    if (titleOpen_ == kNotFound || titleClose_ == kNotFound) return false;
    if (titleClose_ <= titleOpen_ + kTitleOpen.size() + 1) return false;
    start = titleOpen_ + kTitleOpen.size();
    length = titleClose_ - start;
    return true;
  }

  // Offsets of the description content, when the tag is there, its content is not
  // empty and a closing quote follows.
  bool description(std::uint64_t& start, std::uint64_t& length) const {
    if (description_ == kNotFound || quote_ == kNotFound) return false;
    start = description_ + kDescriptionTag.size();
    if (quote_ == start) return false;
    length = quote_ - start;
    return true;
  }

 private:
  bool wordsSettled() const {
    if (mode_ == Mode::kAnd) return foundCount_ == words_.size();
    return foundCount_ > 0;
  }

  void scanWords(std::string_view window) {
    for (std::size_t i = 0; i < words_.size() && !wordsSettled(); ++i) {
      if (found_[i] || findIn(window, words_[i]) == kNotFound) continue;
      found_[i] = true;
      ++foundCount_;
    }
  }

  static void findFirst(std::string_view window, std::uint64_t windowStart,
                        std::string_view pattern, std::uint64_t& first) {
    if (first != kNotFound) return;
    std::uint64_t hit = findIn(window, pattern);
    if (hit != kNotFound) first = windowStart + hit;
  }

  const std::vector<std::string>& words_;
  std::vector<bool> found_;
  std::size_t foundCount_ = 0;
  Mode mode_;
  std::uint64_t marker_ = kNotFound;
  std::uint64_t titleOpen_ = kNotFound;
  std::uint64_t titleClose_ = kNotFound;
  std::uint64_t description_ = kNotFound;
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

std::string readSpan(platform::InputFile& file, std::uint64_t start, std::uint64_t length) {
  std::string text(length, '\0');
  text.resize(file.readAt(start, text.data(), text.size()));
  return text;
}

}  // namespace

struct DocumentMatcher::Impl {
  std::vector<std::string> words;
  Mode mode;
  std::size_t overlap;  // bytes carried from one window to the next
  std::vector<char> buffer;
  platform::InputFile file;
};

DocumentMatcher::DocumentMatcher(const WordList& words, const std::string& searchMode)
    : impl_(new Impl) {
  impl_->words = wordsBeforeEnd(words);
  impl_->mode = modeOf(searchMode);
  std::size_t longest = kDescriptionTag.size();
  for (const std::string& word : impl_->words) longest = std::max(longest, word.size());
  impl_->overlap = longest - 1;
  impl_->buffer.resize(impl_->overlap + kPieceSize);
}

DocumentMatcher::~DocumentMatcher() { delete impl_; }

DocumentOutcome DocumentMatcher::examine(const std::string& path) {
  DocumentOutcome outcome;
  platform::InputFile& file = impl_->file;
  if (file.open(path) != platform::OpenResult::kOpened) return outcome;
  outcome.opened = true;

  TextScan scan(impl_->words, impl_->mode);
  char* buffer = impl_->buffer.data();
  std::uint64_t remaining = file.size();
  std::uint64_t windowStart = 0;
  std::size_t carried = 0;
  while (remaining > 0) {
    std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kPieceSize));
    std::size_t got = file.read(buffer + carried, wanted);
    if (got == 0) break;  // shorter than its size: the text ends where the read stopped
    remaining -= got;
    foldUpper(buffer + carried, got);
    // The text ends at its first zero byte.
    const void* zero = std::memchr(buffer + carried, '\0', got);
    if (zero != nullptr) {
      got = static_cast<std::size_t>(static_cast<const char*>(zero) - (buffer + carried));
      remaining = 0;
    }
    std::string_view window(buffer, carried + got);
    scan.scanWindow(window, windowStart);
    if (scan.settled()) break;
    std::size_t keep = std::min(impl_->overlap, window.size());
    std::memmove(buffer, buffer + window.size() - keep, keep);
    windowStart += window.size() - keep;
    carried = keep;
  }

  outcome.diagram = scan.diagram();
  if (scan.matched()) {
    std::uint64_t start = 0, length = 0;
    std::string text =
        scan.title(start, length) ? readSpan(file, start, length) : fileNameOf(path);
    text += "</A>";
    if (scan.description(start, length)) {
      std::string description = readSpan(file, start, length);
      foldUpper(description.data(), description.size());
      text += "<BR>";
      text += description;
    }
    outcome.linkText = std::move(text);
  }
  file.close();
  return outcome;
}

std::optional<std::string> matchDocument(const std::string& path, const WordList& words,
                                         const std::string& searchMode) {
  DocumentMatcher matcher(words, searchMode);
  DocumentOutcome outcome = matcher.examine(path);
  if (outcome.opened) {
    searchSettings.currentTarget =
        outcome.diagram ? searchSettings.diagramTarget : searchSettings.nonDiagramTarget;
  }
  return outcome.linkText;
}

std::optional<std::string> extractDescription(std::string_view foldedText) {
  foldedText = foldedText.substr(0, std::min(foldedText.size(), foldedText.find('\0')));
  const std::vector<std::string> noWords;
  TextScan scan(noWords, Mode::kOr);
  scan.scanWindow(foldedText, 0);
  std::uint64_t start = 0, length = 0;
  if (!scan.description(start, length)) return std::nullopt;
  return std::string(foldedText.substr(start, length));
}

std::string fileNameOf(const std::string& path) {
  std::size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}
