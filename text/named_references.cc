#include "text/named_references.h"

#include <algorithm>

namespace {

// Built from Python's html.entities by text/gen_entities.py.
#include "named_references_table.inc"

}  // namespace

std::span<const NamedReference> namedReferences() { return kNamedReferenceTable; }

const NamedReference* longestNamedReference(std::string_view text) {
  // The names that begin with the first k characters of `text` are one run of the sorted
  // table, the name of exactly k characters first: each further character narrows the run
  // by that character alone.
  const NamedReference* best = nullptr;
  const NamedReference* begin = std::begin(kNamedReferenceTable);
  const NamedReference* end = std::end(kNamedReferenceTable);
  const std::size_t limit = std::min(text.size(), kLongestReferenceName);
  for (std::size_t k = 0; k < limit; ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    begin = std::partition_point(begin, end, [k, c](const NamedReference& entry) {
      return entry.name.size() <= k || static_cast<unsigned char>(entry.name[k]) < c;
    });
    end = std::partition_point(begin, end, [k, c](const NamedReference& entry) {
      return static_cast<unsigned char>(entry.name[k]) == c;
    });
    if (begin == end) break;
    if (begin->name.size() == k + 1) best = begin;
  }
  return best;
}

char32_t numericReference(std::uint64_t value) {
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  if (value >= 0x80 && value <= 0x9F) return kWindows1252Table[value - 0x80];
  return static_cast<char32_t>(value);
}
