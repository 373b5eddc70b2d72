// Shared by the literal scanner and its vector kernels; not for other callers.
#ifndef SITESEARCH_SEARCH_LITERAL_SCAN_INTERNAL_H_
#define SITESEARCH_SEARCH_LITERAL_SCAN_INTERNAL_H_

#include <cstddef>
#include <cstdint>

#include "search/literal_scan.h"

namespace literal_scan_internal {

/// One scan of one window.
struct ScanContext {
  const LiteralSet& set;
  LiteralSet::Search& search;
  const unsigned char* text;
  std::size_t size;
  std::uint64_t base;

  /// Tests literal `index` at `position`, the match ending by `limit`, unless it is no
  /// longer looked for. On a match records it and stops looking for it (and its group);
  /// true then.
  bool tryMatch(std::uint32_t index, std::size_t position, std::size_t limit);
  void stopLookingFor(std::uint32_t index);
};

/// Where a block kernel stopped: at `reached` (a whole number of blocks, the rest of the
/// window left for the byte loop), or at a zero byte at `reached`.
struct BlockResult {
  std::size_t reached;
  bool zero;
};

BlockResult scanBlocksAvx512(ScanContext& context);
BlockResult scanBlocksAvx2(ScanContext& context);
BlockResult scanBlocksSse2(ScanContext& context);

/// Which block loop scan uses: the best the processor has, unless a test chose one.
enum class Kernel { kBest, kAvx2, kSse2, kBytes, kAvx512 };
void chooseKernel(Kernel kernel);

}  // namespace literal_scan_internal

#endif  // SITESEARCH_SEARCH_LITERAL_SCAN_INTERNAL_H_
