#include "page/page_text.h"

#include <algorithm>

namespace {

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid sequence at `at`, or 0 when it is not valid (then one byte, or the
// valid start of a truncated sequence, is the maximal invalid part to replace).
std::size_t validSequence(std::string_view text, std::size_t at, std::size_t& invalidLength) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  invalidLength = 1;
  if (lead < 0x80) return 1;
  std::size_t need;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (at + i >= text.size()) return 0;
    const unsigned char b = byte(i);
    const bool fits = i == 1 ? b >= low && b <= high : continuation(b);
    if (!fits) return 0;
    invalidLength = i + 1;
  }
  return need;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Byte offset of code point `index` of valid UTF-8 `text`, from byte `from` (a code
// point boundary) counted as code point `fromIndex`; the end of the text at most.
std::size_t byteOffset(std::string_view text, std::size_t index, std::size_t from,
                       std::size_t fromIndex) {
  std::size_t at = from;
  for (std::size_t i = fromIndex; i < index && at < text.size(); ++i) {
    ++at;
    while (at < text.size() && continuation(static_cast<unsigned char>(text[at]))) ++at;
  }
  return at;
}

}  // namespace

std::string repairUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t invalid = 1;
    const std::size_t valid = validSequence(text, at, invalid);
    if (valid != 0) {
      out.append(text.substr(at, valid));
      at += valid;
    } else {
      out.append(kReplacement);
      at += invalid;
    }
  }
  return out;
}

std::size_t codePointCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return !continuation(static_cast<unsigned char>(c));
  }));
}

std::vector<Highlight> appliedHighlights(std::string_view excerpt,
                                         const std::vector<Highlight>& highlights) {
  const std::size_t length = codePointCount(excerpt);
  std::vector<Highlight> sorted = highlights;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Highlight& a, const Highlight& b) { return a.start < b.start; });
  std::vector<Highlight> applied;
  std::size_t covered = 0;  // code points before this one are taken
  for (Highlight h : sorted) {
    if (h.start < covered) {
      const std::size_t overlap = covered - h.start;
      h.length = h.length > overlap ? h.length - overlap : 0;
      h.start = covered;
    }
    if (h.start >= length) break;
    h.length = std::min(h.length, length - h.start);
    if (h.length == 0) continue;
    applied.push_back(h);
    covered = h.start + h.length;
  }
  return applied;
}

std::vector<ExcerptRun> excerptRuns(std::string_view excerpt,
                                    const std::vector<Highlight>& highlights) {
  std::vector<ExcerptRun> runs;
  std::size_t byte = 0, point = 0;
  const auto take = [&](std::size_t untilPoint, bool marked) {
    const std::size_t end = byteOffset(excerpt, untilPoint, byte, point);
    if (end > byte) runs.push_back({std::string(excerpt.substr(byte, end - byte)), marked});
    byte = end;
    point = untilPoint;
  };
  for (const Highlight& h : appliedHighlights(excerpt, highlights)) {
    take(h.start, false);
    take(h.start + h.length, true);
  }
  if (byte < excerpt.size()) runs.push_back({std::string(excerpt.substr(byte)), false});
  return runs;
}
