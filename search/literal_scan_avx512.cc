// The literal scanner's block loop for AVX-512 (byte and word instructions), 64 bytes at
// a time. Built with -mavx512bw and only called when the processor has it.
#include <immintrin.h>

#include <cstdint>

#include "search/literal_scan_internal.h"

namespace {
constexpr std::size_t kWidth = 64;
typedef unsigned char Vec __attribute__((vector_size(64)));
inline std::uint64_t movemask(Vec v) {
  return static_cast<std::uint64_t>(_mm512_movepi8_mask(reinterpret_cast<__m512i>(v)));
}
inline Vec shuffle(Vec table, Vec index) {
  return reinterpret_cast<Vec>(_mm512_shuffle_epi8(reinterpret_cast<__m512i>(table),
                                                   reinterpret_cast<__m512i>(index)));
}
}  // namespace

#define KERNEL_HAS_SHUFFLE
#define KERNEL_NAME scanBlocksAvx512
#include "search/literal_scan_kernel.inc"
