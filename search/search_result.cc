#include "search/search_result.h"

#include <algorithm>
#include <vector>

#include "platform/platform.h"

namespace {

// Bytes read from the document at a time when a long text is written.
constexpr std::size_t kLongTextPiece = 64 * 1024;

}  // namespace

void LongText::produce(const std::function<void(std::string_view)>& piece) const {
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kLongTextPiece, length_)));
  for (std::uint64_t done = 0; done < length_;) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length_ - done));
    const std::size_t got = file_->readAt(start_ + done, buffer.data(), wanted);
    if (got == 0) break;  // the document shrank since it was searched
    piece(std::string_view(buffer.data(), got));
    done += got;
  }
}

std::string LongText::read() const {
  std::string text;
  produce([&text](std::string_view piece) { text.append(piece); });
  return text;
}
