#include "text/fold_sources.h"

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

FoldSources::FoldSources(std::u32string_view targets, bool ignoreAccents) {
  std::unordered_map<char32_t, std::uint64_t> bitOf;
  for (std::size_t i = 0; i < targets.size() && i < kMostTargets; ++i) bitOf[targets[i]] |= std::uint64_t{1} << i;
  const std::size_t count = std::min(targets.size(), kMostTargets);
  const std::uint64_t everyTarget = count == kMostTargets ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
  // A non-ASCII target that is its own key is a source of itself.
  for (const auto& [target, bits] : bitOf) {
    if (target >= 0x80 && changeOf(target) == nullptr) sources_[target] |= bits;
  }
  for (const FoldChange& change : kFoldChanges) {
    const std::string_view key = ignoreAccents ? change.ignored : change.kept;
    std::uint64_t mask = key.empty() ? everyTarget : 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(key.data());
    for (std::size_t i = 0; i < key.size();) {
      const DecodedChar decoded = decodeLenient(bytes + i, key.size() - i);
      if (const auto found = bitOf.find(decoded.codePoint); found != bitOf.end()) mask |= found->second;
      i += decoded.length;
    }
    if (mask != 0) sources_[change.codePoint] |= mask;
  }
  for (const auto& source : sources_) {
    if (source.first < 0x10000) inPlane_[source.first >> 6] |= std::uint64_t{1} << (source.first & 63);
  }
  firstBytes_ = firstBytesOf(~std::uint64_t{0});
}

std::array<bool, 256> FoldSources::firstBytesOf(std::uint64_t mask,
                                                const std::function<bool(char32_t)>& keep) const {
  std::array<bool, 256> first{};
  std::string utf8;
  for (const auto& [source, targets] : sources_) {
    if ((targets & mask) == 0 || (keep && !keep(source))) continue;
    utf8.clear();
    appendUtf8(utf8, source);
    first[static_cast<unsigned char>(utf8[0])] = true;
  }
  // A lone byte stands for its Windows-1252 character.
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    const char32_t c = windows1252Char(static_cast<unsigned char>(byte));
    if ((targetsOf(c) & mask) != 0 && (!keep || keep(c))) first[byte] = true;
  }
  return first;
}
