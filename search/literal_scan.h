// Finds folded literals in raw text, in one pass for all of them.
//
// A literal is a text already folded with foldUpper; it occurs at position j of a raw
// text when foldUpper(text[j .. j+length)) equals it. The text is never folded: each
// byte of a literal stands for at most two raw bytes (a capital and the lower-case
// letter that folds to it), so a match is tested with an OR and a compare per byte.
// A literal added with Letters::kAsciiOnly matches ASCII letters in either case and
// every other byte only as itself, as UTF-8 text needs: there the Latin-1 pairs are the
// lead and continuation bytes of different characters.
//
//   LiteralSet set;
//   int word = set.add("APPLE", LiteralSet::kOwnGroup);
//   LiteralSet::Search search;
//   set.start(search);
//   std::size_t textLength = set.scan(window, windowSize, windowStart, search);
//   if (search.first[word] != LiteralSet::kNotFound) ...
//
// Each literal is filtered by three of its bytes (the rarest, by a fixed estimate of
// byte frequencies in web pages) over 16, 32 or 64 bytes at a time (SSE2, AVX2 or
// AVX-512, as the processor has them), then verified: two letters at a fixed distance
// still meet every few hundred bytes of text.
#ifndef SITESEARCH_SEARCH_LITERAL_SCAN_H_
#define SITESEARCH_SEARCH_LITERAL_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class LiteralSet {
 public:
  static constexpr std::uint64_t kNotFound = std::numeric_limits<std::uint64_t>::max();
  static constexpr int kOwnGroup = -1;
  /// Bytes after the end of a window that scan may read (but never counts as text),
  /// beyond the length of the longest literal.
  static constexpr std::size_t kSlack = 64;
  /// From this many literals looked for on, a window is scanned through a prefix index
  /// instead of the vector filters.
  static constexpr std::size_t kManyLiterals = 64;
  /// Bytes in a row that the bucket filter looks at for each literal (its anchor).
  static constexpr std::size_t kAnchorBytes = 4;

  /// One literal, folded and ready for the filter.
  struct Literal {
    std::string text;            // folded
    std::vector<std::uint8_t> orMask;  // per byte: 0x20 where a lower-case letter matches it
    std::uint32_t probeA = 0;    // offsets of the three filter bytes (repeated in a
    std::uint32_t probeB = 0;    // literal shorter than three)
    std::uint32_t probeC = 0;
    std::uint32_t anchor = 0;    // where the four bytes for the bucket filter begin
    int group = kOwnGroup;
  };

  /// The per-document state: the first offset of each literal found so far, and the
  /// literals still looked for.
  struct Search {
    std::vector<std::uint64_t> first;
    std::vector<std::uint32_t> active;       // indices of the literals still looked for
    std::vector<unsigned char> lookedFor;    // per literal: still looked for
    std::vector<std::uint32_t> slotOf;       // per literal looked for: its place in active
  };

  /// Which letters of a literal match without regard to case.
  enum class Letters {
    kFoldUpper,  // those that foldUpper pairs: ASCII and nineteen Latin-1 letters
    kAsciiOnly,  // ASCII a-z and A-Z alone; every other byte matches only itself
  };

  /// Adds a non-empty literal; returns its index. With kFoldUpper the literal is folded
  /// with foldUpper, with kAsciiOnly its ASCII letters are upper-cased. When a literal of
  /// a group (group >= 0) is found, the other literals of that group are no longer
  /// looked for: a group records one member's first offset, not necessarily the
  /// earliest member's.
  int add(std::string_view literal, int group, Letters letters = Letters::kFoldUpper);

  std::size_t size() const { return literals_.size(); }
  /// Tells sets apart: a new value whenever a literal is added.
  std::uint64_t id() const { return id_; }
  std::size_t longest() const { return longest_; }
  const Literal& literal(std::size_t index) const { return literals_[index]; }

  /// Starts a new text: nothing found, every literal looked for.
  void start(Search& search) const;

  /// Scans `text[0 .. size)`, which begins at offset `base` of the whole text, for every
  /// literal still looked for, recording the offset of its first match that lies whole
  /// in the window. `text` must be readable for size + longest() + kSlack bytes. Stops
  /// at the first zero byte: returns the number of bytes before it, or `size`.
  std::size_t scan(const unsigned char* text, std::size_t size, std::uint64_t base,
                   Search& search) const;

 private:
  // Many literals (thousands of search words) saturate the vector filters; they are
  // found instead by looking each position's first bytes up in an index of the
  // literals' first bytes.
  std::size_t scanByPrefix(const unsigned char* text, std::size_t size, std::uint64_t base,
                           Search& search) const;

  std::vector<Literal> literals_;
  std::size_t longest_ = 0;
  std::uint64_t id_ = 0;
  // Literals by their first min(length, 4) folded bytes, one table per prefix length;
  // made on first use.
  mutable std::vector<std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>> byPrefix_;
};

#endif  // SITESEARCH_SEARCH_LITERAL_SCAN_H_
