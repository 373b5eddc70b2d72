// The literal scanner's block loop for AVX-512 (byte and word instructions), 64 bytes at
// a time. Built with -mavx512bw and only called when the processor has it.
#include <immintrin.h>

#include <cstdint>

#include "search/literal_scan_internal.h"

namespace {
constexpr std::size_t kWidth = 64;
typedef unsigned char Vec __attribute__((vector_size(64)));
// Compares write one bit per byte into a mask register, which is the lane mask itself.
using Hits = std::uint64_t;
inline Hits equal(Vec a, Vec b) {
  return _mm512_cmpeq_epi8_mask(reinterpret_cast<__m512i>(a), reinterpret_cast<__m512i>(b));
}
inline Hits nonZero(Vec v) {
  return _mm512_test_epi8_mask(reinterpret_cast<__m512i>(v), reinterpret_cast<__m512i>(v));
}
inline std::uint64_t lanesOf(Hits hits) { return hits; }
inline Vec shuffle(Vec table, Vec index) {
  return reinterpret_cast<Vec>(_mm512_shuffle_epi8(reinterpret_cast<__m512i>(table),
                                                   reinterpret_cast<__m512i>(index)));
}
}  // namespace

#define KERNEL_HAS_SHUFFLE
#define KERNEL_NAME scanBlocksAvx512
#include "search/literal_scan_kernel.inc"
