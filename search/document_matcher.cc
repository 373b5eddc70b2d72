#include "search/document_matcher.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "driver/search_settings.h"
#include "platform/platform.h"
#include "search/case_folding.h"
#include "search/literal_scan.h"

namespace {

constexpr std::string_view kDiagramMarker = "CONTENT_IS_A_VELMORAND_DIAGRAM";
constexpr std::string_view kTitleOpen = "<TITLE>";
constexpr std::string_view kTitleClose = "</TITLE>";
constexpr std::string_view kDescriptionTag = "<META NAME=\"DESCRIPTION\" CONTENT=\"";
constexpr std::uint64_t kNotFound = std::numeric_limits<std::uint64_t>::max();

// Bytes read and searched at a time.
constexpr std::size_t kPieceSize = 256 * 1024;

// A link text whose title and description spans are longer than this is not read into
// memory; it is copied from the document in pieces of kLinkTextPiece bytes when written.
constexpr std::uint64_t kLongestHeldLinkText = 1024 * 1024;
constexpr std::size_t kLinkTextPiece = 64 * 1024;

enum class Mode { kOr, kAnd, kAny };

Mode modeOf(const std::string& searchMode) {
  if (searchMode == "or") return Mode::kOr;
  if (searchMode == "and") return Mode::kAnd;
  return Mode::kAny;
}

// What the matcher looks for in a document's text, as literals of one LiteralSet: the
// words, the diagram marker, the two title tags and the description tag. The words of
// an "or" search (and of any other mode but "and") form one group, since the first word
// found decides; under "and" each word is looked for until it is found.
struct DocumentLiterals {
  DocumentLiterals(const std::vector<std::string>& words, Mode mode) : mode(mode) {
    std::unordered_set<std::string_view> seen;
    for (const std::string& word : words) {
      if (seen.insert(word).second) unique.push_back(word);
    }
    for (const std::string& word : unique) set.add(word, mode == Mode::kAnd ? LiteralSet::kOwnGroup : 0);
    marker = set.add(kDiagramMarker, LiteralSet::kOwnGroup);
    titleOpen = set.add(kTitleOpen, LiteralSet::kOwnGroup);
    titleClose = set.add(kTitleClose, LiteralSet::kOwnGroup);
    description = set.add(kDescriptionTag, LiteralSet::kOwnGroup);
  }

  std::vector<std::string> unique;  // the words, each once, at indices 0 .. n-1
  Mode mode;
  LiteralSet set;
  int marker, titleOpen, titleClose, description;
};

// The scan of one document's text, window by window.
class TextScan {
 public:
  explicit TextScan(const DocumentLiterals& literals, LiteralSet::Search& search)
      : literals_(literals), search_(search) {
    literals_.set.start(search_);
  }

  // Scans a window that begins at offset windowStart of the text; returns false once the
  // text has ended (a zero byte) or nothing further can change the outcome.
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

  bool matched() const {
    std::size_t found = 0;
    for (std::size_t i = 0; i < literals_.unique.size(); ++i) found += first(static_cast<int>(i)) != kNotFound;
    if (literals_.mode == Mode::kAnd) return found > 0 && found == literals_.unique.size();
    return found > 0;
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

  const DocumentLiterals& literals_;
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
      : literals(wordsBeforeEnd(words), modeOf(searchMode)),
        overlap(literals.set.longest() - 1),
        buffer(overlap + kPieceSize + literals.set.longest() + LiteralSet::kSlack) {}

  DocumentLiterals literals;
  std::size_t overlap;  // bytes carried from one window to the next
  std::vector<char> buffer;
  LiteralSet::Search search;
  platform::InputFile file;
};

DocumentMatcher::DocumentMatcher(const WordList& words, const std::string& searchMode)
    : impl_(new Impl(words, searchMode)) {}

DocumentMatcher::~DocumentMatcher() { delete impl_; }

DocumentOutcome DocumentMatcher::examine(const std::string& path) {
  if (impl_->file.open(path) != platform::OpenResult::kOpened) return DocumentOutcome{};
  return examineOpened(path);
}

DocumentOutcome DocumentMatcher::examine(const platform::Directory& directory,
                                         const std::string& name, const std::string& path) {
  if (impl_->file.openIn(directory, name, path.size()) != platform::OpenResult::kOpened) {
    return DocumentOutcome{};
  }
  return examineOpened(path);
}

DocumentOutcome DocumentMatcher::examineOpened(const std::string& path) {
  DocumentOutcome outcome;
  platform::InputFile& file = impl_->file;
  outcome.opened = true;

  TextScan scan(impl_->literals, impl_->search);
  char* buffer = impl_->buffer.data();
  std::uint64_t remaining = file.size();
  std::uint64_t windowStart = 0;
  std::size_t carried = 0;
  std::size_t windowSize = 0;  // the last window stays in the buffer after the loop
  while (remaining > 0) {
    if (windowSize > 0) {
      std::size_t keep = std::min(impl_->overlap, windowSize);
      std::memmove(buffer, buffer + windowSize - keep, keep);
      windowStart += windowSize - keep;
      carried = keep;
      windowSize = carried;
    }
    std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kPieceSize));
    std::size_t got = file.read(buffer + carried, wanted);
    if (got == 0) break;  // shorter than its size: the text ends where the read stopped
    remaining -= got;
    windowSize = carried + got;
    if (!scan.scanWindow(buffer, windowSize, windowStart)) break;
  }
  // A span of the text, from the buffer when the last window holds it (a small document
  // always), else read again from the file.
  auto readSpan = [&](std::uint64_t start, std::uint64_t length) {
    if (start >= windowStart && start - windowStart + length <= windowSize) {
      return std::string(buffer + (start - windowStart), static_cast<std::size_t>(length));
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    text.resize(file.readAt(start, text.data(), text.size()));
    return text;
  };

  outcome.diagram = scan.diagram();
  if (scan.matched()) {
    std::uint64_t titleStart = 0, titleLength = 0, descriptionStart = 0, descriptionLength = 0;
    const bool hasTitle = scan.title(titleStart, titleLength);
    const bool hasDescription = scan.description(descriptionStart, descriptionLength);
    const std::uint64_t spans = (hasTitle ? titleLength : 0) + (hasDescription ? descriptionLength : 0);
    if (spans <= kLongestHeldLinkText) {
      std::string text = hasTitle ? readSpan(titleStart, titleLength) : fileNameOf(path);
      text += "</A>";
      if (hasDescription) {
        std::string description = readSpan(descriptionStart, descriptionLength);
        foldUpper(description.data(), description.size());
        text += "<BR>";
        text += description;
      }
      outcome.linkText = std::move(text);
    } else {
      auto link = std::make_shared<LongLinkText>();
      using Piece = LongLinkText::Piece;
      link->pieces_.push_back(hasTitle ? Piece{"", titleStart, titleLength, true, false}
                                       : Piece{fileNameOf(path), 0, 0, false, false});
      link->pieces_.push_back(Piece{"</A>", 0, 0, false, false});
      if (hasDescription) {
        link->pieces_.push_back(Piece{"<BR>", 0, 0, false, false});
        link->pieces_.push_back(Piece{"", descriptionStart, descriptionLength, true, true});
      }
      link->file_ = std::make_shared<platform::InputFile>(std::move(file));
      outcome.longLinkText = std::move(link);
    }
  }
  file.close();
  return outcome;
}

template <typename Sink>
void LongLinkText::produce(Sink&& sink) const {
  std::vector<char> buffer(kLinkTextPiece);
  for (const Piece& piece : pieces_) {
    if (!piece.fromFile) {
      sink(std::string_view(piece.text));
      continue;
    }
    for (std::uint64_t done = 0; done < piece.length;) {
      const std::size_t wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), piece.length - done));
      const std::size_t got = file_->readAt(piece.start + done, buffer.data(), wanted);
      if (got == 0) break;  // the document shrank since it was searched
      if (piece.folded) foldUpper(buffer.data(), got);
      sink(std::string_view(buffer.data(), got));
      done += got;
    }
  }
}

void LongLinkText::write(platform::Output& out) const {
  produce([&out](std::string_view text) { out.write(text); });
}

std::string LongLinkText::read() const {
  std::string text;
  produce([&text](std::string_view piece) { text.append(piece); });
  return text;
}

std::optional<std::string> matchDocument(const std::string& path, const WordList& words,
                                         const std::string& searchMode) {
  DocumentMatcher matcher(words, searchMode);
  DocumentOutcome outcome = matcher.examine(path);
  if (outcome.opened) {
    searchSettings.currentTarget =
        outcome.diagram ? searchSettings.diagramTarget : searchSettings.nonDiagramTarget;
  }
  if (outcome.longLinkText) return outcome.longLinkText->read();
  return outcome.linkText;
}

std::optional<std::string> extractDescription(std::string_view foldedText) {
  const DocumentLiterals literals({}, Mode::kOr);
  LiteralSet::Search search;
  TextScan scan(literals, search);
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
