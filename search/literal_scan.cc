/*
 * Literals are folded and given their filter data by add, start fills a Search with all of them as
 * still wanted, and scan goes through one window, recording offsets and shrinking the active list.
 * A short active list goes to a block kernel, with a byte loop for what it leaves; a long one goes
 * through the prefix index. The prefix route and the byte loop confirm each candidate with
 * tryMatch. The Search carries over between windows of one text, so start must follow the last add
 * and precede the first scan.
 */
#include "search/literal_scan.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>

#include "text/case_folding.h"
#include "search/literal_scan_internal.h"

namespace {

// A rough count of how often each folded byte appears in web pages, for choosing the
// filter bytes of a literal: the rarer the bytes, the fewer candidates to verify.
int commonness(unsigned char byte) {
  static const char kLetters[] = "ETAOINSRHLDCUMPFGWYBVKXJQZ";  // most common first
  if (byte >= 'A' && byte <= 'Z') {
    // Each step down the list costs 8: E scores 250, T 242 and Z, at index 25, 50.
    return 250 - 8 * static_cast<int>(std::strchr(kLetters, byte) - kLetters);
  }
  switch (byte) {
    case ' ': return 255;
    case '<': case '>': case '"': case '/': case '=': return 200;
    case '\n': case '.': case '-': case ',': case '\t': return 150;
    case ':': case ';': case '_': case '&': case '#': case '(': case ')': return 110;
    default: break;
  }
  if (byte >= '0' && byte <= '9') return 120;
  if (byte < 0x20) return 10;
  if (byte < 0x80) return 60;
  return 30;
}

// The position of the rarest byte of `text` that is not one of `taken`; the first
// position when every one is taken.
std::uint32_t rarestPosition(const std::string& text, std::initializer_list<std::uint32_t> taken) {
  auto isTaken = [&](std::uint32_t i) { return std::find(taken.begin(), taken.end(), i) != taken.end(); };
  std::uint32_t best = 0;
  bool found = false;
  for (std::uint32_t i = 0; i < text.size(); ++i) {
    if (isTaken(i)) continue;
    // The strict compare keeps the earliest of equally rare bytes.
    if (!found || commonness(static_cast<unsigned char>(text[i])) <
                      commonness(static_cast<unsigned char>(text[best]))) {
      best = i;
      found = true;
    }
  }
  return found ? best : 0;
}

using literal_scan_internal::Kernel;

Kernel chosenKernel = Kernel::kBest;

Kernel bestKernel() {
  if (chosenKernel != Kernel::kBest) return chosenKernel;
#if defined(__x86_64__)
  // The processor is asked once; later calls reuse the answer.
  static const Kernel kernel = __builtin_cpu_supports("avx512bw") ? Kernel::kAvx512
                               : __builtin_cpu_supports("avx2")   ? Kernel::kAvx2
                                                                  : Kernel::kSse2;
  return kernel;
#else
  return Kernel::kBytes;
#endif
}

}  // namespace

namespace literal_scan_internal {

void chooseKernel(Kernel kernel) { chosenKernel = kernel; }

bool ScanContext::tryMatch(std::uint32_t index, std::size_t position, std::size_t limit) {
  // The prefix index keeps listing literals that were already found, so they are turned away here
  // and the first offset is not overwritten.
  if (!search.lookedFor[index]) return false;
  const LiteralSet::Literal& literal = set.literal(index);
  const std::size_t length = literal.text.size();
  // Subtracting cannot wrap, as callers keep position at or below limit.
  if (length > limit - position) return false;
  const unsigned char* at = text + position;
  for (std::size_t k = 0; k < length; ++k) {
    // With mask 0x20, raw 'a' (0x61) and folded 'A' (0x41) both become 0x61; with mask 0 the bytes
    // must be identical.
    if ((at[k] | literal.orMask[k]) !=
        (static_cast<unsigned char>(literal.text[k]) | literal.orMask[k])) {
      return false;
    }
  }
  search.first[index] = base + position;
  const int group = literal.group;
  if (group == LiteralSet::kOwnGroup) {
    stopLookingFor(index);
    return true;
  }
  std::vector<std::uint32_t>& active = search.active;
  // Going from the back matters: a removal moves the last entry into the freed slot, and that
  // entry has already been checked. The literal just matched is still active, so this loop removes
  // it too.
  for (std::size_t slot = active.size(); slot-- > 0;) {
    if (set.literal(active[slot]).group == group) stopLookingFor(active[slot]);
  }
  return true;
}

// Takes a literal off the active list in constant time, moving the last one into its
// slot.
void ScanContext::stopLookingFor(std::uint32_t index) {
  std::vector<std::uint32_t>& active = search.active;
  // The literal must still be active, or its stale slot would evict another one. When it is itself
  // the last entry, the move changes nothing and the pop removes it.
  const std::uint32_t slot = search.slotOf[index];
  const std::uint32_t moved = active.back();
  active[slot] = moved;
  search.slotOf[moved] = slot;
  active.pop_back();
  search.lookedFor[index] = 0;
}

}  // namespace literal_scan_internal

int LiteralSet::add(std::string_view text, int group, Letters letters) {
  Literal literal;
  literal.text.assign(text);
  if (letters == Letters::kFoldUpper) {
    foldUpper(literal.text.data(), literal.text.size());
  } else {
    for (char& c : literal.text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    }
  }
  for (unsigned char byte : literal.text) {
    // For 'A' (0x41) lower is 0x61, which folds back to 0x41, so the mask is 0x20. For '1' (0x31)
    // the bit is already set, lower equals the byte and the mask stays 0.
    const unsigned char lower = byte | 0x20;
    const bool paired = letters == Letters::kFoldUpper ? foldedByte(lower) == byte
                                                       : byte >= 'A' && byte <= 'Z';
    literal.orMask.push_back(lower != byte && paired ? 0x20 : 0);
  }
  // For "APPLE" the scores are 234, 138, 138, 178 and 250, so the probes are offsets 1, 2 and 3.
  literal.probeA = rarestPosition(literal.text, {});
  literal.probeB = literal.text.size() > 1 ? rarestPosition(literal.text, {literal.probeA})
                                           : literal.probeA;
  literal.probeC = literal.text.size() > 2
                       ? rarestPosition(literal.text, {literal.probeA, literal.probeB})
                       : literal.probeB;
  // The rarest four bytes in a row (all of a shorter literal).
  int rarest = -1;
  // A literal under four bytes never enters the loop and keeps anchor 0. "APPLE" compares APPL
  // (688) with PPLE (704) and also anchors at 0; on a tie the earlier run stays.
  for (std::size_t at = 0; at + kAnchorBytes <= literal.text.size(); ++at) {
    int sum = 0;
    for (std::size_t k = 0; k < kAnchorBytes; ++k) sum += commonness(static_cast<unsigned char>(literal.text[at + k]));
    if (rarest < 0 || sum < rarest) rarest = sum, literal.anchor = static_cast<std::uint32_t>(at);
  }
  literal.group = group;
  longest_ = std::max(longest_, literal.text.size());
  // The counter is shared by all sets, so no two additions yield the same id, even in different
  // sets; 0 is left for a set with nothing added.
  static std::atomic<std::uint64_t> lastId{0};
  id_ = ++lastId;
  literals_.push_back(std::move(literal));
  return static_cast<int>(literals_.size() - 1);
}

void LiteralSet::start(Search& search) const {
  search.first.assign(literals_.size(), kNotFound);
  search.lookedFor.assign(literals_.size(), 1);
  search.slotOf.resize(literals_.size());
  search.active.resize(literals_.size());
  // slotOf is the inverse of active: active[slotOf[i]] == i for every literal still looked for.
  // Removal in constant time depends on it.
  for (std::uint32_t i = 0; i < literals_.size(); ++i) search.active[i] = search.slotOf[i] = i;
}

std::size_t LiteralSet::scanByPrefix(const unsigned char* text, std::size_t size,
                                     std::uint64_t base, Search& search) const {
  constexpr std::size_t kPrefix = 4;
  if (byPrefix_.empty()) {
    byPrefix_.resize(kPrefix);
    for (std::uint32_t index = 0; index < literals_.size(); ++index) {
      const std::string& literal = literals_[index].text;
      const std::size_t length = std::min(literal.size(), kPrefix);
      std::uint32_t key = 0;
      // Keyed as the text is, by foldUpper of each byte: an exact byte of a kAsciiOnly
      // literal falls in with its Latin-1 partner here, and tryMatch tells them apart.
      for (std::size_t k = 0; k < length; ++k) {
        key |= static_cast<std::uint32_t>(foldedByte(static_cast<unsigned char>(literal[k]))) << (8 * k);
      }
      // Literals must not be empty, since length - 1 picks the table. A longer one such as "APPLE"
      // is filed under "APPL", and tryMatch checks the rest.
      byPrefix_[length - 1][key].push_back(index);
    }
  }
  literal_scan_internal::ScanContext context{*this, search, text, size, base};
  const void* zeroByte = std::memchr(text, '\0', size);
  const std::size_t limit =
      zeroByte != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(zeroByte) - text)
                          : size;
  for (std::size_t position = 0; position < limit && !search.active.empty(); ++position) {
    std::uint32_t key = 0;
    for (std::size_t k = 0; k < kPrefix && position + k < limit; ++k) {
      // The key grows by one byte per round, first byte lowest, so "CAT" reaches 0x544143 at k =
      // 2. It must be extended before an empty table is skipped, because the longer prefixes build
      // on it.
      key |= static_cast<std::uint32_t>(foldedByte(text[position + k])) << (8 * k);
      const auto& table = byPrefix_[k];
      if (table.empty()) continue;
      const auto found = table.find(key);
      if (found == table.end()) continue;
      for (std::uint32_t index : found->second) context.tryMatch(index, position, limit);
    }
  }
  return limit;
}

std::size_t LiteralSet::scan(const unsigned char* text, std::size_t size, std::uint64_t base,
                             Search& search) const {
  // Decided anew for each window from what is still active: a set of 100 literals with 40 already
  // found has 60 left and goes to the kernels.
  if (search.active.size() > kManyLiterals) return scanByPrefix(text, size, base, search);
  literal_scan_internal::ScanContext context{*this, search, text, size, base};
  literal_scan_internal::BlockResult blocks{0, false};
  switch (bestKernel()) {
#if defined(__x86_64__)
    case Kernel::kAvx512: blocks = literal_scan_internal::scanBlocksAvx512(context); break;
    case Kernel::kAvx2: blocks = literal_scan_internal::scanBlocksAvx2(context); break;
    case Kernel::kSse2: blocks = literal_scan_internal::scanBlocksSse2(context); break;
#endif
    // With no block kernel, reached stays 0 and the byte loop below covers the whole window.
    default: break;
  }
  if (blocks.zero) return blocks.reached;
  // The rest of the window, a byte at a time.
  const void* zeroByte = std::memchr(text + blocks.reached, '\0', size - blocks.reached);
  const std::size_t limit =
      zeroByte != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(zeroByte) - text)
                          : size;
  for (std::size_t position = blocks.reached; position < limit && !search.active.empty();
       ++position) {
    for (std::size_t n = 0; n < search.active.size();) {
      // A match may remove several entries and move others into slots already passed, so the list
      // is gone through again from 0. This ends because each match removes at least one entry.
      n = context.tryMatch(search.active[n], position, limit) ? 0 : n + 1;
    }
  }
  // The full text length is returned even when the loop stopped early because nothing was left to
  // look for.
  return limit;
}
