#include "search/key_prefilter.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "text/unicode_text.h"
#include "text/utf8.h"

namespace {

// ASCII runs of a key at least this long anchor it; shorter ones are too common to rule
// texts out, unless the key has no other anchor.
constexpr std::size_t kShortestRunAnchor = 3;

std::u32string codePointsOf(const std::string& text) {
  std::u32string points;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar decoded = decodeLenient(bytes + i, text.size() - i);
    points += decoded.codePoint;
    i += decoded.length;
  }
  return points;
}

// The bit of `target` among `targets`, added when missing; 0 when there is no room.
std::uint64_t bitOf(char32_t target, std::u32string& targets) {
  std::size_t at = targets.find(target);
  if (at == std::u32string::npos) {
    if (targets.size() == FoldSources::kMostTargets) return 0;
    at = targets.size();
    targets += target;
  }
  return std::uint64_t{1} << at;
}

// The bits of all of `points` among `targets`; 0 when one of them finds no room.
std::uint64_t maskOf(const std::u32string& points, std::u32string& targets) {
  std::uint64_t mask = 0;
  for (char32_t point : points) {
    const std::uint64_t bit = bitOf(point, targets);
    if (bit == 0) return 0;
    mask |= bit;
  }
  return mask;
}

// Bytes that may begin a character of interest, by a nibble test: a byte of 0x80 or
// more is in the set when loNibble[low] & hiNibble[high] != 0 (each high nibble from 8
// to F has a bit of its own, so the test is exact).
struct ByteClass {
  ByteClass() {
    for (unsigned high = 8; high < 16; ++high) {
      hiNibble[high] = hiNibble[high | 16] = static_cast<unsigned char>(1u << (high - 8));
    }
  }
  void add(const std::array<unsigned char, 16>& low) {
    for (unsigned i = 0; i < 16; ++i) {
      loNibble[i] = loNibble[i | 16] |= low[i];
      any = any || low[i] != 0;
    }
  }
  alignas(32) unsigned char loNibble[32] = {};
  alignas(32) unsigned char hiNibble[32] = {};
  bool any = false;
};

std::array<unsigned char, 16> lowNibbles(const std::array<bool, 256>& members) {
  std::array<unsigned char, 16> low{};
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    if (members[byte]) low[byte & 15] |= static_cast<unsigned char>(1u << ((byte >> 4) - 8));
  }
  return low;
}

// How far a local fold may reach on either side of the character it is made for.
constexpr std::size_t kLocalReach = 512;

bool inClass(const ByteClass& byteClass, unsigned char byte) {
  return (byteClass.loNibble[byte & 15] & byteClass.hiNibble[byte >> 4]) != 0;
}

// Calls visit(i) for each byte text[i] of the class, in order, until it returns false.
template <typename Visit>
void forEachMemberPlain(const ByteClass& byteClass, const unsigned char* text, std::size_t from, std::size_t size,
                        Visit& visit) {
  for (std::size_t i = from; i < size; ++i) {
    if (inClass(byteClass, text[i]) && !visit(i)) return;
  }
}

#if defined(__x86_64__)
// Bit k set: text[at + k] is in the class, for 32 bytes.
__attribute__((target("avx2"))) inline std::uint64_t membersAvx2(const unsigned char* text, __m256i lo, __m256i hi) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
  const __m256i low = _mm256_shuffle_epi8(lo, _mm256_and_si256(bytes, nibble));
  const __m256i high = _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
  const __m256i none = _mm256_cmpeq_epi8(_mm256_and_si256(low, high), _mm256_setzero_si256());
  return static_cast<std::uint32_t>(~static_cast<unsigned>(_mm256_movemask_epi8(none)));
}

template <typename Visit>
__attribute__((target("avx2"))) void forEachMemberAvx2(const ByteClass& byteClass, const unsigned char* text,
                                                       std::size_t size, Visit& visit) {
  const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(byteClass.loNibble));
  const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(byteClass.hiNibble));
  // 64 bytes a round, without a branch on ASCII: text with a non-ASCII byte in every
  // few dozen would mispredict it.
  std::size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    std::uint64_t found = membersAvx2(text + i, lo, hi) | membersAvx2(text + i + 32, lo, hi) << 32;
    for (; found != 0; found &= found - 1) {
      if (!visit(i + static_cast<std::size_t>(__builtin_ctzll(found)))) return;
    }
  }
  forEachMemberPlain(byteClass, text, i, size, visit);
}
#endif

template <typename Visit>
void forEachMember(const ByteClass& byteClass, const unsigned char* text, std::size_t size, Visit&& visit) {
  // A class of one byte (often: one source, such as long s for a key with an s) is
  // found fastest by the library's own search.
  int members = 0, only = 0;
  for (unsigned byte = 0x80; byte <= 0xFF && members < 2; ++byte) {
    if (inClass(byteClass, static_cast<unsigned char>(byte))) {
      ++members;
      only = static_cast<int>(byte);
    }
  }
  if (members == 1) {
    for (const void* hit = std::memchr(text, only, size); hit != nullptr;) {
      const auto i = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - text);
      if (!visit(i)) return;
      hit = std::memchr(text + i + 1, only, size - i - 1);
    }
    return;
  }
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    forEachMemberAvx2(byteClass, text, size, visit);
    return;
  }
#endif
  forEachMemberPlain(byteClass, text, 0, size, visit);
}

// Whether the continuation byte at text[at] belongs to a well-formed sequence that
// begins in text[0 .. at).
bool insideSequence(const unsigned char* text, std::size_t at, std::size_t size) {
  for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
    const unsigned char byte = text[at - back];
    if (byte >= 0x80 && byte < 0xC0) continue;
    return byte >= 0xC2 && wellFormedLength(text + at - back, size - (at - back)) > back;
  }
  return false;
}

}  // namespace

KeyPrefilter::KeyPrefilter(const std::vector<Key>& words, bool all, const Key* marker, bool ignoreAccents)
    : ignoreAccents_(ignoreAccents), all_(all) {
  std::u32string targets;
  // Spellings that anchor nothing are looked for in groups, so that the rest stop once
  // one is found: all the words' together when any one decides, else each word's.
  for (std::size_t i = 0; i < words.size(); ++i) {
    words_.push_back(prepare(words[i], all ? static_cast<int>(i) : 0, targets));
  }
  if (marker != nullptr) marker_.push_back(prepare(*marker, static_cast<int>(words.size()), targets));
  sources_ = std::make_unique<FoldSources>(targets, ignoreAccents);
}

KeyPrefilter::~KeyPrefilter() = default;

int KeyPrefilter::literalOf(const std::string& text, int group) {
  // Literals match ASCII letters in either case: those that differ only there are one.
  auto sameLetters = [&](const std::string& known) {
    return known.size() == text.size() && std::equal(known.begin(), known.end(), text.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? a | 0x20 : a) == (b >= 'A' && b <= 'Z' ? b | 0x20 : b);
           });
  };
  const auto known = std::find_if(literals_.begin(), literals_.end(), sameLetters);
  if (known != literals_.end()) return static_cast<int>(known - literals_.begin());
  literals_.push_back(text);
  return set_.add(text, group, LiteralSet::Letters::kAsciiOnly);
}

KeyPrefilter::Decided KeyPrefilter::prepare(const Key& key, int spellingGroup, std::u32string& targets) {
  Decided decided;
  decided.key = key.key;
  const std::u32string points = codePointsOf(key.key);
  // Spellings: the key, its capitals, its first letter capital, the word as typed.
  std::string first;
  appendUtf8(first, points.empty() ? U' ' : points[0]);
  const std::string capitals = upperDisplay(key.key);
  for (const std::string& spelling :
       {key.key, capitals, upperDisplay(first) + key.key.substr(first.size()), toUtf8(key.word)}) {
    if (spelling.empty() || spelling.find('\0') != std::string::npos) continue;
    if (foldKey(spelling, ignoreAccents_) != key.key) continue;
    if (!TextFolder::keyStartsAt(codePointsOf(spelling)[0], ignoreAccents_)) continue;
    // A key of ASCII alone has one spelling, which is its anchor too: looked for alone.
    const bool ascii = isAscii(reinterpret_cast<const unsigned char*>(spelling.data()), spelling.size());
    const int literal = literalOf(spelling, ascii ? LiteralSet::kOwnGroup : spellingGroup);
    if (std::none_of(decided.spellings.begin(), decided.spellings.end(),
                     [&](const Spelling& known) { return known.literal == literal; })) {
      decided.spellings.push_back({literal, spelling.size()});
    }
  }
  // Anchors: the ASCII runs of the key (the whole key, when it is ASCII), or else one
  // other character of it, or else its longest ASCII run, however short.
  std::vector<std::u32string> runs;
  std::u32string run;
  for (char32_t point : points + U'\u00FF') {
    if (point < 0x80) {
      run += point;
    } else if (!run.empty()) {
      runs.push_back(run);
      run.clear();
    }
  }
  const bool ascii = runs.size() == 1 && runs[0].size() == points.size();
  decided.ascii = ascii;
  std::vector<std::u32string> anchorRuns;
  for (const std::u32string& candidate : runs) {
    if (ascii || candidate.size() >= kShortestRunAnchor) anchorRuns.push_back(candidate);
  }
  // Its non-ASCII characters, each once; its shortest ASCII runs, when nothing else.
  std::u32string others;
  for (char32_t point : points) {
    if (point >= 0x80 && others.find(point) == std::u32string::npos && !FoldSources::anchorOf(point).empty()) {
      others += point;
    }
  }
  if (anchorRuns.empty() && others.empty() && !runs.empty()) {
    anchorRuns.push_back(*std::max_element(runs.begin(), runs.end(), [](const auto& a, const auto& b) {
      return a.size() < b.size();
    }));
  }
  for (const std::u32string& anchorRun : anchorRuns) {
    const std::uint64_t mask = maskOf(anchorRun, targets);
    if (mask == 0) {
      decided.ascii = false;
      continue;
    }
    decided.mask |= mask;
    std::string text;
    appendUtf8(text, anchorRun);
    decided.runLiterals.push_back(literalOf(text));
    decided.runMasks.push_back(mask);
  }
  for (char32_t point : others) {
    const std::uint64_t mask = maskOf(FoldSources::anchorOf(point), targets);
    if (mask == 0) continue;
    decided.charAnchors.push_back(mask);
    decided.mask |= mask;
  }
  return decided;
}

void KeyPrefilter::start() {
  set_.start(search_);
  sure_.assign(literals_.size(), 0);
  seen_ = 0;
  ended_ = false;
  pending_.clear();
  tail_.clear();
  for (std::vector<Decided>* all : {&words_, &marker_}) {
    for (Decided& decided : *all) {
      decided.present = decided.unresolved = decided.rawChecked = false;
      decided.foldedTo = 0;
    }
  }
}

bool KeyPrefilter::scanWindow(const char* window, std::size_t size, std::uint64_t windowStart, bool wantWords,
                              bool wantMarker, std::size_t* scanned) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(window);
  // Folds that the last window cut short are made again in this one, where it holds
  // their character; else given up.
  for (const PendingFold& fold : pending_) {
    if (fold.from < windowStart) {
      fold.decided->unresolved = true;
    } else if (fold.raw) {
      fold.decided->rawChecked = false;
    }
  }
  pending_.clear();
  tail_.clear();
  std::size_t textLength = size;
  if (set_.size() > 0) {
    textLength = set_.scan(bytes, size, windowStart, search_);
  } else if (const void* zero = std::memchr(bytes, '\0', size); zero != nullptr) {
    textLength = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - bytes);
  }
  if (scanned != nullptr) *scanned = textLength;
  const bool textEnded = textLength < size;
  checkSpellings(bytes, textLength, windowStart, textEnded);
  if ((!wantWords || words() == Verdict::kPresent) && (!wantMarker || marker() == Verdict::kPresent)) return false;
  scanSources(bytes, textLength, windowStart, textEnded, wantWords, wantMarker);
  if (textEnded) {
    ended_ = true;
    return false;
  }
  return true;
}

void KeyPrefilter::finish() {
  const auto* tail = reinterpret_cast<const unsigned char*>(tail_.data());
  for (const PendingFold& fold : pending_) {
    if (fold.decided->present || fold.decided->unresolved) continue;
    foldAround(*fold.decided, tail, static_cast<std::size_t>(fold.from - tailStart_),
               static_cast<std::size_t>(fold.to - tailStart_), tail_.size(), tailStart_, true);
    if (fold.raw && !fold.decided->present) fold.decided->unresolved = true;
  }
  pending_.clear();
  // A spelling that the window's end cut off from what follows it ends the text.
  for (std::size_t i = 0; i < literals_.size(); ++i) {
    if (sure_[i] == 0 && search_.first[i] != LiteralSet::kNotFound) sure_[i] = 1;
  }
  ended_ = true;
}

void KeyPrefilter::checkSpellings(const unsigned char* window, std::size_t textLength, std::uint64_t windowStart,
                                  bool textEnded) {
  for (std::size_t i = 0; i < literals_.size(); ++i) {
    const std::uint64_t found = search_.first[i];
    if (sure_[i] != 0 || found == LiteralSet::kNotFound || found + literals_[i].size() < windowStart) continue;
    const auto after = static_cast<std::size_t>(found + literals_[i].size() - windowStart);
    if (after < textLength) {
      // Sure when normalisation cuts before the character that follows: ASCII, or most
      // letters (CJK text has no blanks between words). One that the window's end cuts
      // is looked at in the next window.
      const std::size_t left = textLength - after;
      if (window[after] < 0x80) {
        sure_[i] = 1;
      } else if (left >= 4 || textEnded || unfinishedTail(window + after, left) != left) {
        const char32_t next = decodeLenient(window + after, left).codePoint;
        sure_[i] = TextFolder::keyStartsAt(next, ignoreAccents_) ? 1 : 2;
      }
    } else if (after == textLength && textEnded) {
      sure_[i] = 1;
    }
  }
}

// Folds the piece of the text around window[from .. to) alone, cut where two ASCII bytes
// meet with at least length - 1 ASCII bytes between the cut and the range (or at the
// text's ends): every occurrence of an ASCII key that takes a character from the range
// lies in its key.
std::optional<std::uint64_t> KeyPrefilter::foldAround(Decided& decided, const unsigned char* window,
                                                      std::size_t from, std::size_t to, std::size_t textLength,
                                                      std::uint64_t windowStart, bool textEnded) {
  const std::size_t wanted = decided.key.size() - 1;
  auto cutAt = [&](std::size_t at) { return at > 0 && at < textLength && window[at - 1] < 0x80 && window[at] < 0x80; };
  std::size_t begin = from, count = 0;
  while (!(count >= wanted && cutAt(begin))) {
    if (begin == 0 && windowStart == 0) break;
    if (begin == 0 || from - begin > kLocalReach) {
      decided.unresolved = true;
      return std::nullopt;
    }
    count += window[--begin] < 0x80;
  }
  std::size_t end = to;
  count = 0;
  while (!(count >= wanted && cutAt(end))) {
    if (end == textLength && textEnded) break;
    if (end == textLength) return windowStart + begin;
    if (end - to > kLocalReach) {
      decided.unresolved = true;
      return std::nullopt;
    }
    count += window[end++] < 0x80;
  }
  const std::string key = foldKey(std::string_view(reinterpret_cast<const char*>(window) + begin, end - begin),
                                  ignoreAccents_);
  if (key.find(decided.key) != std::string::npos) decided.present = true;
  // A character up to the cut after this piece needs no fold of its own: a piece from a
  // cut to a cut holds every occurrence that takes a character inside it.
  std::size_t reach = end;
  for (std::size_t ascii = 0; reach > to && ascii < wanted; --reach) ascii += window[reach - 1] < 0x80;
  decided.foldedTo = windowStart + reach;
  return std::nullopt;
}

void KeyPrefilter::foldLater(Decided& decided, const unsigned char* window, std::size_t from, std::size_t to,
                             std::size_t textLength, std::uint64_t windowStart, bool textEnded, bool raw) {
  std::optional<std::uint64_t> begin = foldAround(decided, window, from, to, textLength, windowStart, textEnded);
  if (!begin) return;
  if (*begin > 0) --*begin;  // the byte before a cut shows it is one
  // The window's end from the earliest piece on (tail_ holds this window's alone).
  if (tail_.empty() || *begin < tailStart_) {
    const auto start = static_cast<std::size_t>(*begin - windowStart);
    tail_.assign(reinterpret_cast<const char*>(window) + start, textLength - start);
    tailStart_ = *begin;
  }
  pending_.push_back({&decided, windowStart + from, windowStart + to, raw});
}

// Whether an occurrence of an ASCII key can take a character from the key of `source`
// where it stands in a text: F(source) = X is what it gives, but for its last character,
// which a mark after it may join (and so take out of ASCII), so an occurrence holds all
// of X, lies inside X, or meets X at one of its ends.
bool KeyPrefilter::joinsKey(Decided& decided, char32_t source) const {
  const auto known = decided.canJoin.find(source);
  if (known != decided.canJoin.end()) return known->second;
  const std::string x = FoldSources::keyOf(source, ignoreAccents_);
  const std::string& key = decided.key;
  bool joins = x.empty() || !TextFolder::keyStartsAt(source, ignoreAccents_) ||
               key.find(x) != std::string::npos || x.find(key) != std::string::npos;
  for (std::size_t length = 1; !joins && length < x.size() && length < key.size(); ++length) {
    joins = key.compare(key.size() - length, length, x, 0, length) == 0 ||  // key ends with X's start
            key.compare(0, length, x, x.size() - length, length) == 0;      // key begins with X's end
  }
  decided.canJoin.emplace(source, joins);
  return joins;
}

// The targets whose sources can still change the verdict of a key that is not ASCII
// alone: those of its anchors that nothing in the text has hit yet.
std::uint64_t KeyPrefilter::stillWanted(const Decided& decided) const {
  std::uint64_t wanted = 0;
  for (std::size_t r = 0; r < decided.runLiterals.size(); ++r) {
    const bool raw = search_.first[static_cast<std::size_t>(decided.runLiterals[r])] != LiteralSet::kNotFound;
    if (!raw && (seen_ & decided.runMasks[r]) == 0) wanted |= decided.runMasks[r];
  }
  for (std::uint64_t anchor : decided.charAnchors) {
    if ((seen_ & anchor) == 0) wanted |= anchor;
  }
  return wanted;
}

const std::array<unsigned char, 16>& KeyPrefilter::startsOf(std::uint64_t targets) {
  auto known = starts_.find(targets);
  if (known == starts_.end()) known = starts_.emplace(targets, lowNibbles(sources_->firstBytesOf(targets))).first;
  return known->second;
}

void KeyPrefilter::scanSources(const unsigned char* window, std::size_t textLength, std::uint64_t windowStart,
                               bool textEnded, bool wantWords, bool wantMarker) {
  std::vector<Decided*> open;
  wantWords = wantWords && words() != Verdict::kPresent;
  for (std::vector<Decided>* all : {wantWords ? &words_ : nullptr, wantMarker ? &marker_ : nullptr}) {
    if (all == nullptr) continue;
    for (Decided& decided : *all) {
      if (decided.present || decided.unresolved || verdictOf(decided) == Verdict::kPresent) continue;
      if (decided.ascii && !decided.rawChecked && sure_[static_cast<std::size_t>(decided.runLiterals[0])] == 2) {
        // Its raw occurrence is followed by a character that may join it.
        decided.rawChecked = true;
        const std::uint64_t found = search_.first[static_cast<std::size_t>(decided.runLiterals[0])];
        if (found < windowStart) {
          decided.unresolved = true;
        } else {
          const auto at = static_cast<std::size_t>(found - windowStart);
          const std::size_t waiting = pending_.size();
          foldLater(decided, window, at, at + decided.key.size(), textLength, windowStart, textEnded, true);
          if (!decided.present && pending_.size() == waiting) decided.unresolved = true;
        }
        if (decided.present || decided.unresolved) continue;
      }
      open.push_back(&decided);
    }
  }
  // Only the sources of targets still wanted are looked for; when a character hits an
  // anchor, the look goes on from it for fewer.
  for (std::size_t from = 0; from < textLength;) {
    std::uint64_t anchors = 0;
    ByteClass starts;
    for (Decided* decided : open) {
      if (decided->present || decided->unresolved) continue;
      if (decided->ascii) {
        // Of a key of ASCII alone, only the sources that can join it matter.
        if (!decided->joiningStarts) {
          decided->joiningStarts = lowNibbles(
              sources_->firstBytesOf(decided->mask, [&](char32_t c) { return joinsKey(*decided, c); }));
        }
        starts.add(*decided->joiningStarts);
      } else {
        anchors |= stillWanted(*decided);
      }
    }
    if (anchors != 0) starts.add(startsOf(anchors));
    if (!starts.any) return;
    std::size_t stoppedAt = textLength;
    forEachMember(starts, window + from, textLength - from, [&](std::size_t at) {
      const std::size_t i = from + at;
      const unsigned char byte = window[i];
      DecodedChar decoded{windows1252Char(byte), 1};
      if (byte < 0xC0) {
        if (insideSequence(window, i, textLength)) return true;  // its lead byte tells
      } else {
        decoded = decodeLenient(window + i, textLength - i);
      }
      const std::uint64_t targets = sources_->targetsOf(decoded.codePoint);
      if (targets == 0) return true;
      const std::uint64_t before = seen_;
      seen_ |= targets;
      for (Decided* decided : open) {
        if (decided->ascii && !decided->present && !decided->unresolved && (targets & decided->mask) != 0 &&
            windowStart + i + decoded.length > decided->foldedTo && joinsKey(*decided, decoded.codePoint)) {
          foldLater(*decided, window, i, i + decoded.length, textLength, windowStart, textEnded, false);
        }
      }
      if ((seen_ & ~before & anchors) == 0) return true;
      stoppedAt = i + 1;
      return false;
    });
    from = stoppedAt;
  }
}

KeyPrefilter::Verdict KeyPrefilter::verdictOf(const Decided& decided) const {
  for (const Spelling& spelling : decided.spellings) {
    if (sure_[static_cast<std::size_t>(spelling.literal)] == 1) return Verdict::kPresent;
  }
  if (decided.present) return Verdict::kPresent;
  if (!ended_) return Verdict::kUnknown;
  if (decided.ascii) {
    const bool raw = search_.first[static_cast<std::size_t>(decided.runLiterals[0])] != LiteralSet::kNotFound;
    return raw || decided.unresolved ? Verdict::kUnknown : Verdict::kAbsent;
  }
  for (std::size_t r = 0; r < decided.runLiterals.size(); ++r) {
    if (search_.first[static_cast<std::size_t>(decided.runLiterals[r])] == LiteralSet::kNotFound &&
        (seen_ & decided.runMasks[r]) == 0) {
      return Verdict::kAbsent;
    }
  }
  for (std::uint64_t anchor : decided.charAnchors) {
    if ((seen_ & anchor) == 0) return Verdict::kAbsent;
  }
  return Verdict::kUnknown;
}

KeyPrefilter::Verdict KeyPrefilter::words() const {
  if (words_.empty()) return Verdict::kUnknown;
  bool allSame = true;
  const Verdict decisive = all_ ? Verdict::kAbsent : Verdict::kPresent;
  const Verdict other = all_ ? Verdict::kPresent : Verdict::kAbsent;
  for (const Decided& word : words_) {
    const Verdict verdict = verdictOf(word);
    if (verdict == decisive) return decisive;
    allSame = allSame && verdict == other;
  }
  return allSame ? other : Verdict::kUnknown;
}

KeyPrefilter::Verdict KeyPrefilter::marker() const {
  return marker_.empty() ? Verdict::kUnknown : verdictOf(marker_[0]);
}

std::pair<KeyPrefilter::Verdict, KeyPrefilter::Verdict> judgeText(KeyPrefilter& filter, std::string_view text,
                                                                  std::size_t windowSize, bool wantWords,
                                                                  bool wantMarker) {
  const std::size_t overlap = std::max<std::size_t>(filter.longest(), 4) - 1;
  std::vector<char> buffer(overlap + windowSize + filter.longest() + LiteralSet::kSlack, 'x');
  filter.start();
  std::uint64_t start = 0;
  std::size_t size = 0, read = 0;
  bool more = true;
  while (more && read < text.size()) {
    const std::size_t carried = std::min(overlap, size);
    std::memmove(buffer.data(), buffer.data() + size - carried, carried);
    start += size - carried;
    const std::size_t got = std::min(windowSize, text.size() - read);
    std::memcpy(buffer.data() + carried, text.data() + read, got);
    read += got;
    size = carried + got;
    more = filter.scanWindow(buffer.data(), size, start, wantWords, wantMarker);
  }
  if (more) filter.finish();
  return {filter.words(), filter.marker()};
}
