#include "text/excerpt.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/substring.h"
#include "text/visible_text.h"

namespace {

// Where an excerpt is cut, a run without space that it holds part of is taken whole
// (so that a long address is not cut in two), up to this many more of its words.
constexpr std::size_t kRunWordsAdded = 15;

// Where, in `word`, the folded offset `offset` falls: the first character (start) or the
// end of the last character (end) whose fold covers it. `prefixLengths[k]` is the length
// of the fold of the first k characters; none when each character folds to one.
std::size_t originalOffset(std::u32string_view word, std::size_t offset, bool end,
                           const std::vector<std::size_t>& prefixLengths) {
  if (prefixLengths.empty()) return offset;
  std::size_t best = end ? word.size() : 0;
  for (std::size_t k = 0; k <= word.size(); ++k) {
    const std::size_t length = prefixLengths[k];
    if (!end && length <= offset) best = k;
    if (end && length >= offset) {
      // Characters after it that add nothing to the fold (a mark that composes with the
      // letter before it, or one dropped with the accents) belong to that letter.
      while (k < word.size() && prefixLengths[k + 1] == length) ++k;
      return k;
    }
  }
  return best;
}

// Whether every character of `text` is printable ASCII, which every fold of words takes
// to one character.
bool printableAscii(std::u32string_view text) {
  return std::all_of(text.begin(), text.end(), [](char32_t c) { return c > 0x20 && c < 0x7F; });
}

// The first visible space in text[from, limit), or limit: four characters at a time
// passed over while none may be one.
std::size_t runEnd(std::u32string_view text, std::size_t from, std::size_t limit) {
  std::size_t i = from;
#if defined(__SSE2__)
  for (; i + 4 <= limit; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // Signed: a value of 2^31 or more counts as low and is looked at below.
    const __m128i maybe = _mm_or_si128(_mm_cmplt_epi32(v, _mm_set1_epi32(0x21)), _mm_cmpeq_epi32(v, _mm_set1_epi32(0xA0)));
    if (_mm_movemask_epi8(maybe) != 0) break;
  }
#endif
  while (i < limit && !isVisibleSpace(text[i])) ++i;
  return i;
}

}  // namespace

ExcerptBuilder::ExcerptBuilder(std::vector<std::u32string> foldedTerms, TextFold fold,
                               std::size_t wordCount, bool foldsEachCharacter)
    : fold_(std::move(fold)),
      foldsEachCharacter_(foldsEachCharacter),
      wordCount_(wordCount),
      wordsBefore_(wordCount / 3) {
  for (std::u32string& term : foldedTerms) {
    if (term.empty()) continue;
    longestTerm_ = std::max(longestTerm_, term.size());
    terms_.push_back(std::move(term));
  }
  headEnd_ = wordCount_;
  complete_ = wordCount_ == 0;
}

void ExcerptBuilder::reset() {
  partial_.clear();
  partialGlued_ = false;
  wordsSeen_ = 0;
  for (Arena* arena : {&text_, &headText_, &headFolded_}) {
    arena->text.clear();
    arena->base = 0;
  }
  head_.clear();
  headEnd_ = wordCount_;
  window_.clear();
  foldedWindow_.clear();
  foldedWindowStart_ = 0;
  candidate_ = decided_ = false;
  candidateStart_ = candidateEnd_ = firstIndex_ = endIndex_ = 0;
  endWordsAdded_ = 0;
  complete_ = wordCount_ == 0;
}

void ExcerptBuilder::Arena::dropBefore(std::uint64_t start) {
  // Half of it at least, so that each character is moved a bounded number of times.
  const std::uint64_t dead = start - base;
  if (dead == 0 || dead < text.size() / 2) return;
  text.erase(0, static_cast<std::size_t>(dead));
  base = start;
}

// Characters of a piece folded at once, beyond those its next word needs.
constexpr std::size_t kFoldAhead = 256;

// The fold of text[from, to), which is the part of the piece being added that follows
// the part folded so far, or lies in it.
std::u32string_view ExcerptBuilder::foldedRun(std::u32string_view text, std::size_t from, std::size_t to) {
  if (to > foldedPiece_.size()) {
    const std::size_t upTo = std::min(text.size(), std::max(to, foldedPiece_.size() + kFoldAhead));
    fold_(text.substr(foldedPiece_.size(), upTo - foldedPiece_.size()), foldedWord_);
    foldedPiece_ += foldedWord_;
  }
  return std::u32string_view(foldedPiece_).substr(from, to - from);
}

void ExcerptBuilder::add(std::u32string_view text) {
  foldedPiece_.clear();
  std::size_t i = 0;
  while (i < text.size() && !complete_) {
    if (isVisibleSpace(text[i])) {
      endWord(false);
      ++i;
      continue;
    }
    // A run without space, as much of it as the word being read takes.
    const std::size_t limit = std::min(text.size(), i + (kLongestWord - partial_.size()));
    const std::size_t end = runEnd(text, i + 1, limit);
    const bool full = partial_.size() + (end - i) == kLongestWord;
    if (partial_.empty() && (end < text.size() || full)) {
      // The whole word lies in the piece: taken from it as it stands.
      std::u32string_view folded;
      if (foldsEachCharacter_) {
        folded = foldedRun(text, i, end);
      } else {
        fold_(text.substr(i, end - i), foldedWord_);
        folded = foldedWord_;
      }
      takeWord(text.substr(i, end - i), folded);
      partialGlued_ = full;
    } else {
      partial_.append(text.substr(i, end - i));
      if (full) endWord(true);
    }
    i = end;
  }
}

void ExcerptBuilder::endWord(bool gluedNext) {
  if (!partial_.empty()) {
    fold_(partial_, foldedWord_);
    takeWord(partial_, foldedWord_);
    partial_.clear();
  }
  partialGlued_ = gluedNext;
}

// A word and its fold, which pushWord appends to the folded window.
void ExcerptBuilder::takeWord(std::u32string_view text, std::u32string_view folded) {
  Word word;
  word.textAt = text_.end();
  word.textLength = static_cast<std::uint32_t>(text.size());
  text_.text.append(text);
  word.foldedLength = static_cast<std::uint32_t>(folded.size());
  word.glued = partialGlued_;
  pushWord(word, folded);
}

void ExcerptBuilder::pushWord(Word word, std::u32string_view folded) {
  word.index = wordsSeen_++;
  const std::uint64_t newStart = foldedWindowStart_ + foldedWindow_.size();
  if (!word.glued && word.index > 0) foldedWindow_.push_back(U' ');
  word.foldedStart = foldedWindowStart_ + foldedWindow_.size();
  foldedWindow_ += folded;

  // The first words end with a whole run.
  if (word.index == headEnd_ && word.glued && headEnd_ < wordCount_ + kRunWordsAdded) ++headEnd_;
  if (decided_) {  // only waiting to see whether a word follows the excerpt
    if (word.index == endIndex_ && word.glued && endWordsAdded_ < kRunWordsAdded) {
      ++endIndex_;  // the last run goes on
      ++endWordsAdded_;
    }
    if (word.index >= endIndex_) {
      complete_ = true;
      return;
    }
    window_.push_back(word);
    return;
  }
  window_.push_back(word);
  if (terms_.empty()) {
    complete_ = wordsSeen_ > headEnd_;
    dropOldWords();
    return;
  }
  findOccurrences(newStart);
  if (candidate_) {  // an excerpt around the occurrence is made
    head_.clear();
    return;
  }
  dropOldWords();
}

void ExcerptBuilder::findOccurrences(std::uint64_t newStart) {
  // Only occurrences that end in the new text are new: with several terms, one whose
  // last character it does not hold (by a set of the characters' low six bits) has none.
  std::uint64_t present = terms_.size() > 1 ? 0 : ~std::uint64_t{0};
  for (std::size_t k = static_cast<std::size_t>(newStart - foldedWindowStart_); present != ~std::uint64_t{0} && k < foldedWindow_.size(); ++k) {
    present |= std::uint64_t{1} << (foldedWindow_[k] & 63);
  }
  for (const std::u32string& term : terms_) {
    if ((present >> (term.back() & 63) & 1) == 0) continue;
    const std::uint64_t from = std::max<std::uint64_t>(
        foldedWindowStart_, newStart + 1 >= term.size() ? newStart + 1 - term.size() : 0);
    const std::size_t at = findSubstring(foldedWindow_, term, from - foldedWindowStart_);
    if (at == std::u32string::npos) continue;
    const std::uint64_t start = foldedWindowStart_ + at;
    if (!candidate_ || start < candidateStart_) {
      candidate_ = true;
      candidateStart_ = start;
      candidateEnd_ = start + term.size();
    }
  }
  const std::uint64_t end = foldedWindowStart_ + foldedWindow_.size();
  if (!candidate_ || end < candidateStart_ + longestTerm_) return;

  // No occurrence that begins before the candidate can follow: cut the excerpt.
  decide();
}

void ExcerptBuilder::decide() {
  decided_ = true;
  std::uint64_t anchor = 0, last = 0;
  for (const Word& w : window_) {
    if (w.foldedStart <= candidateStart_) anchor = w.index;
    if (w.foldedStart < candidateEnd_) last = w.index;
  }
  firstIndex_ = std::max(window_.front().index, anchor >= wordsBefore_ ? anchor - wordsBefore_ : 0);
  endIndex_ = std::max<std::uint64_t>(firstIndex_ + wordCount_, last + 1);
  // The last run goes on in the words read already.
  for (const Word& w : window_) {
    if (w.index == endIndex_ && w.glued && endWordsAdded_ < kRunWordsAdded) {
      ++endIndex_;
      ++endWordsAdded_;
    }
  }
  while (!window_.empty() && window_.back().index >= endIndex_) {
    window_.pop_back();
    complete_ = true;
  }
}

// One of the first words, about to leave the window before any occurrence was seen.
void ExcerptBuilder::keepInHead(const Word& word) {
  Word first = word;
  first.textAt = headText_.end();
  headText_.text += text_.at(word.textAt, word.textLength);
  first.foldedStart = headFolded_.end();
  headFolded_.text += foldedOf(word);
  head_.push_back(first);
}

void ExcerptBuilder::dropOldWords() {
  if (candidate_ || window_.empty()) return;
  // Keep the words a later occurrence may begin in, and the words an excerpt may need
  // before them (all of its words, when the text ends soon after the occurrence).
  const std::uint64_t end = foldedWindowStart_ + foldedWindow_.size();
  const std::uint64_t reach = end > longestTerm_ + 1 ? end - longestTerm_ - 1 : 0;
  std::size_t needed = 0;
  for (auto w = window_.rbegin(); w != window_.rend(); ++w) {
    ++needed;
    if (w->foldedStart + w->foldedLength < reach) break;
  }
  needed += wordCount_;
  if (window_.size() <= needed) return;
  while (window_.size() > needed) {
    if (window_.front().index < headEnd_) keepInHead(window_.front());
    window_.pop_front();
  }
  // The folded text before the first word kept is dropped once it is half of it, so
  // that each character is moved a bounded number of times; occurrences are looked for
  // only in new text, which lies after it.
  const std::uint64_t dead = window_.front().foldedStart - foldedWindowStart_;
  if (dead >= foldedWindow_.size() / 2) {
    foldedWindow_.erase(0, static_cast<std::size_t>(dead));
    foldedWindowStart_ = window_.front().foldedStart;
  }
  text_.dropBefore(window_.front().textAt);
}

std::size_t ExcerptBuilder::reach(std::size_t wordCount) {
  return (wordCount + kRunWordsAdded + 1) * (kLongestWord + 1);
}

Excerpt ExcerptBuilder::finish() {
  if (!complete_) endWord(false);
  if (candidate_ && !decided_) decide();  // the text ended before the decision
  std::vector<WordText> words;
  Excerpt excerpt;
  if (candidate_) {
    // Too few words followed: take more from before the occurrence.
    const std::uint64_t available = std::min<std::uint64_t>(endIndex_, wordsSeen_) - firstIndex_;
    if (available < wordCount_) {
      const std::uint64_t more = wordCount_ - available;
      firstIndex_ = std::max(window_.front().index, firstIndex_ > more ? firstIndex_ - more : 0);
    }
    // The first run from its beginning, when the words kept reach back to it.
    for (std::size_t added = 0; added < kRunWordsAdded && firstIndex_ > window_.front().index &&
                                window_[static_cast<std::size_t>(firstIndex_ - window_.front().index)].glued;
         ++added) {
      --firstIndex_;
    }
    for (const Word& w : window_) {
      if (w.index >= firstIndex_ && w.index < endIndex_) {
        words.push_back({text_.at(w.textAt, w.textLength), foldedOf(w), w.glued});
      }
    }
    const bool cutAfter = wordsSeen_ > endIndex_;
    excerpt = makeExcerpt(words, firstIndex_ > 0, cutAfter);
    excerpt.aroundTerm = true;
  } else {
    // The first words: those the window dropped, then those it holds.
    for (const Word& w : head_) {
      words.push_back({headText_.at(w.textAt, w.textLength), headFolded_.at(w.foldedStart, w.foldedLength), w.glued});
    }
    for (const Word& w : window_) {
      if (w.index >= headEnd_) break;
      words.push_back({text_.at(w.textAt, w.textLength), foldedOf(w), w.glued});
    }
    excerpt = makeExcerpt(words, false, wordsSeen_ > words.size());
  }
  return excerpt;
}

Excerpt ExcerptBuilder::makeExcerpt(const std::vector<WordText>& words, bool cutBefore,
                                    bool cutAfter) const {
  Excerpt excerpt;
  if (words.empty()) return excerpt;
  if (cutBefore) excerpt.text = U"... ";
  std::u32string folded;
  std::vector<std::size_t> textStart, foldedStart;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0 && !words[i].glued) {
      excerpt.text.push_back(U' ');
      folded.push_back(U' ');
    }
    textStart.push_back(excerpt.text.size());
    foldedStart.push_back(folded.size());
    excerpt.text += words[i].text;
    folded += words[i].folded;
  }
  if (cutAfter) excerpt.text += U" ...";

  // The word of the folded text that holds the offset (for an end: the one it ends in).
  auto wordAt = [&](std::size_t offset, bool end) {
    auto it = end ? std::lower_bound(foldedStart.begin(), foldedStart.end(), offset)
                  : std::upper_bound(foldedStart.begin(), foldedStart.end(), offset);
    return static_cast<std::size_t>(it - foldedStart.begin()) - 1;
  };
  // The fold lengths of a word's prefixes, made once for a word whose fold changes
  // lengths, however many occurrences begin or end in it.
  // (Room for them is made only when a word needs it.)
  std::vector<std::vector<std::size_t>> prefixLengths;
  // A fold as long as the word is not enough to take offsets as they are: a mark that
  // composes and a letter that folds to two may be in one word.
  static const std::vector<std::size_t> kEachToOne;
  const auto lengthsOf = [&](std::size_t w) -> const std::vector<std::size_t>& {
    if (foldsEachCharacter_ || printableAscii(words[w].text)) return kEachToOne;
    if (prefixLengths.empty()) prefixLengths.resize(words.size());
    std::vector<std::size_t>& lengths = prefixLengths[w];
    if (lengths.empty()) {
      std::u32string prefix;
      for (std::size_t k = 0; k <= words[w].text.size(); ++k) {
        fold_(std::u32string_view(words[w].text).substr(0, k), prefix);
        lengths.push_back(prefix.size());
      }
    }
    return lengths;
  };
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const std::u32string& term : terms_) {
    for (std::size_t at = findSubstring(folded, term); at != std::u32string::npos;
         at = findSubstring(folded, term, at + 1)) {
      const std::size_t first = wordAt(at, false), last = wordAt(at + term.size(), true);
      const WordText& a = words[first];
      const WordText& b = words[last];
      const std::size_t inFirst = at - foldedStart[first];
      const std::size_t inLast = at + term.size() - foldedStart[last];
      if (inFirst >= a.folded.size()) continue;  // begins at a space
      const std::size_t start =
          textStart[first] + originalOffset(a.text, inFirst, false, lengthsOf(first));
      const std::size_t end =
          textStart[last] + originalOffset(b.text, std::min(inLast, b.folded.size()), true, lengthsOf(last));
      if (end > start) spans.emplace_back(start, end);
    }
  }
  std::sort(spans.begin(), spans.end());
  for (const auto& [start, end] : spans) {
    if (!excerpt.marks.empty() &&
        start <= excerpt.marks.back().start + excerpt.marks.back().length) {
      ExcerptMark& mark = excerpt.marks.back();
      mark.length = std::max(mark.length, end - mark.start);
    } else {
      excerpt.marks.push_back({start, end - start});
    }
  }
  return excerpt;
}
