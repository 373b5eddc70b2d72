// The literal scanner's block loop for AVX2, 32 bytes at a time. Built with -mavx2 and
// only called when the processor has it.
#include <immintrin.h>

#include "search/literal_scan_internal.h"

namespace {
constexpr std::size_t kWidth = 32;
typedef unsigned char Vec __attribute__((vector_size(32)));
// Compares give vectors of all-ones bytes; their top bits are gathered only when asked.
using Hits = Vec;
inline Hits equal(Vec a, Vec b) { return (Vec)(a == b); }
inline Hits nonZero(Vec v) { return (Vec)(v != Vec{}); }
inline std::uint32_t lanesOf(Hits hits) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(reinterpret_cast<__m256i>(hits)));
}
inline Vec shuffle(Vec table, Vec index) {
  return reinterpret_cast<Vec>(_mm256_shuffle_epi8(reinterpret_cast<__m256i>(table),
                                                   reinterpret_cast<__m256i>(index)));
}
}  // namespace

#define KERNEL_HAS_SHUFFLE
#define KERNEL_NAME scanBlocksAvx2
#include "search/literal_scan_kernel.inc"
