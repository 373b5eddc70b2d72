#include "text/fold_sources.h"

#include <vector>

#include "text/utf8.h"

#ifndef UTF8PROC_STATIC
#define UTF8PROC_STATIC
#endif
#include <utf8proc.h>

namespace {

// A character whose key alone is not itself: its key with accents kept and ignored.
struct FoldChange {
  char32_t codePoint;
  const char* kept;
  const char* ignored;
};

constexpr FoldChange kFoldChanges[] = {
#include "fold_changes_table.inc"
};

bool isHangul(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0xA960 && c <= 0xA97F) || (c >= 0xD7B0 && c <= 0xD7FF) ||
         (c >= 0xAC00 && c <= 0xD7A3);
}

const FoldChange* changeOf(char32_t c) {
  std::size_t low = 0, high = std::size(kFoldChanges);
  while (low < high) {
    const std::size_t middle = (low + high) / 2;
    if (kFoldChanges[middle].codePoint < c) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low < std::size(kFoldChanges) && kFoldChanges[low].codePoint == c ? &kFoldChanges[low] : nullptr;
}

// The first byte of the UTF-8 form of a non-ASCII scalar value.
unsigned char leadByte(char32_t c) {
  return static_cast<unsigned char>(c < 0x800 ? 0xC0 | (c >> 6) : c < 0x10000 ? 0xE0 | (c >> 12) : 0xF0 | (c >> 18));
}

// The rows of the table by the characters of their keys (accents kept, or ignored),
// and the rows whose key is empty: made once, so that a FoldSources costs what it holds
// rather than a pass over the whole table.
struct RowsByTarget {
  std::unordered_map<char32_t, std::vector<char32_t>> holding;  // a character: the rows' code points
  std::vector<char32_t> emptied;
};

RowsByTarget rowsByTarget(bool ignoreAccents) {
  RowsByTarget rows;
  for (const FoldChange& change : kFoldChanges) {
    const std::string_view key = ignoreAccents ? change.ignored : change.kept;
    if (key.empty()) rows.emptied.push_back(change.codePoint);
    const auto* bytes = reinterpret_cast<const unsigned char*>(key.data());
    for (std::size_t i = 0; i < key.size();) {
      const DecodedChar decoded = decodeLenient(bytes + i, key.size() - i);
      std::vector<char32_t>& holders = rows.holding[decoded.codePoint];
      if (holders.empty() || holders.back() != change.codePoint) holders.push_back(change.codePoint);
      i += decoded.length;
    }
  }
  return rows;
}

const RowsByTarget& rowsOf(bool ignoreAccents) {
  static const RowsByTarget rows[2] = {rowsByTarget(false), rowsByTarget(true)};
  return rows[ignoreAccents ? 1 : 0];
}

}  // namespace

bool FoldSources::usableTarget(char32_t target) {
  if (target < 0x80) return true;
  if (target > 0x10FFFF || (target >= 0xD800 && target <= 0xDFFF) || isHangul(target)) return false;
  const utf8proc_property_t& property = *utf8proc_get_property(static_cast<utf8proc_int32_t>(target));
  return property.combining_class == 0 && property.decomp_seqindex == UINT16_MAX &&
         property.category != UTF8PROC_CATEGORY_MN && property.category != UTF8PROC_CATEGORY_CN;
}

std::u32string FoldSources::anchorOf(char32_t c) {
  if (usableTarget(c)) return std::u32string(1, c);
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || isHangul(c)) return {};
  utf8proc_int32_t points[32];
  int boundClass = 0;
  const utf8proc_ssize_t count = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), points, 32,
                                                         UTF8PROC_DECOMPOSE, &boundClass);
  if (count < 2 || count > 32 || utf8proc_get_property(points[0])->combining_class != 0) return {};
  std::u32string anchor(1, c);
  for (utf8proc_ssize_t k = 1; k < count; ++k) {
    if (utf8proc_get_property(points[k])->combining_class == 0) return {};  // not one letter and its marks
    anchor += static_cast<char32_t>(points[k]);
  }
  return anchor;
}

std::string FoldSources::keyOf(char32_t c, bool ignoreAccents) {
  if (const FoldChange* change = changeOf(c)) return ignoreAccents ? change->ignored : change->kept;
  std::string own;
  appendUtf8(own, c);
  return own;
}

FoldSources::FoldSources(std::u32string_view targets, bool ignoreAccents) {
  std::unordered_map<char32_t, std::uint64_t> bitOf;
  for (std::size_t i = 0; i < targets.size() && i < kMostTargets; ++i) bitOf[targets[i]] |= std::uint64_t{1} << i;
  const std::size_t count = std::min(targets.size(), kMostTargets);
  const std::uint64_t everyTarget = count == kMostTargets ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
  // A non-ASCII target that is its own key is a source of itself.
  for (const auto& [target, bits] : bitOf) {
    if (target >= 0x80 && changeOf(target) == nullptr) sources_[target] |= bits;
  }
  const RowsByTarget& rows = rowsOf(ignoreAccents);
  for (const auto& [target, bits] : bitOf) {
    if (const auto found = rows.holding.find(target); found != rows.holding.end()) {
      for (char32_t source : found->second) sources_[source] |= bits;
    }
  }
  for (char32_t source : rows.emptied) sources_[source] |= everyTarget;
  for (const auto& source : sources_) {
    if (source.first < 0x10000) inPlane_[source.first >> 6] |= std::uint64_t{1} << (source.first & 63);
  }
  firstBytes_ = firstBytesOf(~std::uint64_t{0});
}

std::array<bool, 256> FoldSources::firstBytesOf(std::uint64_t mask,
                                                const std::function<bool(char32_t)>& keep) const {
  std::array<bool, 256> first{};
  // `keep` is asked only about the sources whose first byte is not yet in (it may cost).
  for (const auto& [source, targets] : sources_) {
    const unsigned char lead = leadByte(source);
    if (!first[lead] && (targets & mask) != 0 && (!keep || keep(source))) first[lead] = true;
  }
  // A lone byte stands for its Windows-1252 character.
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    const char32_t c = windows1252Char(static_cast<unsigned char>(byte));
    if (!first[byte] && (targetsOf(c) & mask) != 0 && (!keep || keep(c))) first[byte] = true;
  }
  return first;
}
