// The literal scanner's block loop for SSE2 (every x86-64 processor), 16 bytes at a time.
#include <emmintrin.h>

#include "search/literal_scan_internal.h"

namespace {
constexpr std::size_t kWidth = 16;
typedef unsigned char Vec __attribute__((vector_size(16)));
// Compares give vectors of all-ones bytes; their top bits are gathered only when asked.
using Hits = Vec;
inline Hits equal(Vec a, Vec b) { return (Vec)(a == b); }
[[maybe_unused]] inline Hits nonZero(Vec v) { return (Vec)(v != Vec{}); }
inline std::uint32_t lanesOf(Hits hits) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(hits)));
}
}  // namespace

#define KERNEL_NAME scanBlocksSse2
#include "search/literal_scan_kernel.inc"
