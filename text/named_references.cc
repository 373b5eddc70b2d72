#include "text/named_references.h"

#include <algorithm>

namespace {

// Built from Python's html.entities by text/gen_entities.py.
#include "named_references_table.inc"

}  // namespace

std::span<const NamedReference> namedReferences() { return kNamedReferenceTable; }

const NamedReference* longestNamedReference(std::string_view text) {
  const NamedReference* best = nullptr;
  const auto* begin = std::begin(kNamedReferenceTable);
  const auto* end = std::end(kNamedReferenceTable);
  const std::size_t limit = std::min(text.size(), kLongestReferenceName);
  for (std::size_t length = 1; length <= limit; ++length) {
    const std::string_view prefix = text.substr(0, length);
    begin = std::lower_bound(begin, end, prefix, [](const NamedReference& entry,
                                                    std::string_view key) {
      return entry.name < key;
    });
    if (begin == end || !begin->name.starts_with(prefix)) break;
    if (begin->name.size() == length) best = begin;
  }
  return best;
}

char32_t numericReference(std::uint64_t value) {
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  if (value >= 0x80 && value <= 0x9F) return kWindows1252Table[value - 0x80];
  return static_cast<char32_t>(value);
}
