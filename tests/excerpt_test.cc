/*
 * Checks how an excerpt of a limited number of words is cut from a text around the search terms,
 * and where its marks lie. The build helper folds the terms with the same fold it hands to
 * ExcerptBuilder, adds the text piece by piece and takes the result from finish. The table of
 * cases runs with several piece sizes, because the result must not depend on how the text was
 * split. Later tests use folds that change the length of a word, since matching happens on folded
 * text while marks count characters of the original.
 */
#include "text/excerpt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/case_folding.h"

namespace {

const TextFold upperFold = [](std::u32string_view text, std::u32string& folded) { foldUpperText(text, folded); };

std::u32string wide(std::string_view latin1) {
  std::u32string text;
  // The cast keeps bytes above 0x7F positive where char is signed: \xE9 becomes U+00E9 and not a
  // huge value.
  for (char c : latin1) text.push_back(static_cast<unsigned char>(c));
  return text;
}

// The excerpt's text with "[" and "]" around each mark (ASCII only in these cases).
std::string rendered(const Excerpt& excerpt) {
  std::string out;
  // End of the part already copied. It only moves forward, so the marks must be in order and must
  // not overlap.
  std::size_t at = 0;
  for (const ExcerptMark& mark : excerpt.marks) {
    out.append(excerpt.text.begin() + at, excerpt.text.begin() + mark.start);
    out += "[";
    out.append(excerpt.text.begin() + mark.start, excerpt.text.begin() + mark.start + mark.length);
    out += "]";
    at = mark.start + mark.length;
  }
  out.append(excerpt.text.begin() + at, excerpt.text.end());
  for (char& c : out) c = c == '\xDF' ? '%' : c;  // for the ß case below
  return out;
}

std::string numberedWords(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? " w" : "w") + std::to_string(i);
  return text;
}

// The terms are Latin-1 strings even where the text is not. A piece must be at least 1, or the
// loop would not advance; an empty text is never added at all.
Excerpt build(const std::u32string& text, std::vector<std::string> terms, std::size_t words,
              std::size_t piece, const TextFold& fold = upperFold, bool foldsEachCharacter = false) {
  std::vector<std::u32string> folded;
  for (const std::string& term : terms) {
    fold(wide(term), folded.emplace_back());
  }
  ExcerptBuilder builder(folded, fold, words, foldsEachCharacter);
  for (std::size_t at = 0; at < text.size(); at += piece) {
    builder.add(std::u32string_view(text).substr(at, piece));
  }
  return builder.finish();
}

struct Case {
  const char* what;
  std::string text;
  std::vector<std::string> terms;
  // The number of words the excerpt may hold. An occurrence is never cut to fit: a phrase of five
  // words stays whole with a limit of 2.
  std::size_t words;
  std::string expected;
};

// Nine words around w50 run from w47 to w55, three before and five after. Where one side is short
// the other takes the rest: six words at the end of the text give w14 to w19. In the last case the
// run has 147 characters and counts as three words of up to 64, which uses up the limit of 3 and
// leaves out "pre" and "post".
const Case kCases[] = {
    {"all fits", "the quick brown fox", {"brown"}, 30, "the quick [brown] fox"},
    {"cut on both sides", numberedWords(100), {"w50"}, 9,
     "... w47 w48 w49 [w50] w51 w52 w53 w54 w55 ..."},
    {"near the start: fewer words before, more after", numberedWords(100), {"w1"}, 6,
     "w0 [w1] w2 w3 w4 w5 ..."},
    {"at the end: more words before", numberedWords(20), {"w19"}, 6,
     "... w14 w15 w16 w17 w18 [w19]"},
    {"no term: the first words", numberedWords(20), {"zzz"}, 4, "w0 w1 w2 w3 ..."},
    {"no term, short text", "a b", {"zzz"}, 4, "a b"},
    {"every occurrence, as substrings, any case", "Cats and a CAT, cat", {"cat"}, 30,
     "[Cat]s and a [CAT], [cat]"},
    {"several terms", "alpha beta gamma beta", {"gamma", "beta"}, 30,
     "alpha [beta] [gamma] [beta]"},
    {"phrase across words", "the lazy cat sat", {"lazy cat"}, 30, "the [lazy cat] sat"},
    {"overlapping marks merge", "abcde", {"abc", "cde"}, 30, "[abcde]"},
    {"earliest start wins over earliest end", "p q r s b c d t u v w", {"c", "b c d"}, 3,
     "... s [b c d] ..."},
    {"occurrence longer than the excerpt", "x y a b c d e f z", {"a b c d e"}, 2,
     "... [a b c d e] ..."},
    {"latin-1 letters fold", "caf\xE9 CAF\xC9", {"caf\xE9"}, 30, "[caf\xE9] [CAF\xC9]"},
    {"no terms at all", numberedWords(3), {}, 2, "w0 w1 ..."},
    {"a run that the end cuts is taken whole", "zebra x1 x2 " + std::string(100, 'u') + " y", {"zebra"}, 4,
     "[zebra] x1 x2 " + std::string(100, 'u') + " ..."},
    {"a run that the start cuts is taken whole", "y " + std::string(100, 'u') + " w1 zebra", {"zebra"}, 3,
     "... " + std::string(100, 'u') + " w1 [zebra]"},
    {"the first words end with a whole run", std::string(100, 'u') + " rest", {"zzz"}, 1,
     std::string(100, 'u') + " ..."},
    {"a run without space counts as words of 64", "pre " + std::string(70, 'a') + "harbour" + std::string(70, 'b') + " post",
     {"harbour"}, 3, "... " + std::string(70, 'a') + "[harbour]" + std::string(70, 'b') + " ..."},
};

TEST(Excerpt, CutAndMarkedInPiecesOfAnySize) {
  for (const Case& c : kCases) {
    const std::u32string text = wide(c.text);
    // Single characters split every longer word and phrase. The size plus one passes the whole
    // text at once and is never zero.
    for (std::size_t piece : {std::size_t{1}, std::size_t{4}, text.size() + 1}) {
      // Folded a word at a time, and a piece at a time (which the Latin-1 fold allows).
      for (bool wholePieces : {false, true}) {
        EXPECT_EQ(rendered(build(text, c.terms, c.words, piece, upperFold, wholePieces)), c.expected)
            << c.what << ", pieces of " << piece << (wholePieces ? ", folded whole" : "");
      }
    }
  }
}

TEST(Excerpt, FoldThatChangesLengthMarksTheCharactersBehindIt) {
  // A fold like Unicode's: ß becomes SS.
  const TextFold fold = [](std::u32string_view text, std::u32string& out) {
    out.clear();
    for (char32_t c : text) {
      if (c == 0xDF) {
        out += U"SS";
      } else {
        out.push_back(c >= 'a' && c <= 'z' ? c - 0x20 : c);
      }
    }
  };
  const std::u32string text = U"die stra\u00DFe und strasse";
  // The sharp s is one character in the text but two in the fold, so SS marks one character in the
  // first word and two in the last. SSE below likewise marks two characters and three.
  EXPECT_EQ(rendered(build(text, {"ss"}, 30, 3, fold)), "die stra[%]e und stra[ss]e");
  EXPECT_EQ(rendered(build(text, {"strasse"}, 30, 100, fold)), "die [stra%e] und [strasse]");
  EXPECT_EQ(rendered(build(text, {"sse"}, 30, 100, fold)), "die stra[%e] und stra[sse]");
}

// A fold like Unicode's: e and u compose with a combining acute and diaeresis to one
// letter, and the sharp s folds to two.
const TextFold composingFold = [](std::u32string_view text, std::u32string& out) {
  out.clear();
  for (char32_t c : text) {
    // Composing looks back at the letter already folded, so the fold needs a letter and its
    // combining mark in the same call. This is why the tests with this fold leave
    // foldsEachCharacter false.
    if (c == 0x301 && !out.empty() && out.back() == U'E') {
      out.back() = 0xC9;
    } else if (c == 0x308 && !out.empty() && out.back() == U'U') {
      out.back() = 0xDC;
    } else if (c == 0xDF) {
      out += U"SS";
    } else {
      out.push_back(c >= 'a' && c <= 'z' ? c - 0x20 : c);
    }
  }
};

TEST(Excerpt, MarkTakesTheMarksThatComposeWithItsLastLetter) {
  const Excerpt excerpt = build(U"un cafe\u0301 noir, cafe\u0301s", {"caf\xC9"}, 30, 100, composingFold);
  // The folded term has four letters, but each mark covers five characters: c, a, f, e and the
  // combining acute. Stopping at four would separate the accent from its letter.
  EXPECT_EQ(excerpt.marks, (std::vector<ExcerptMark>{{3, 5}, {15, 5}}));
}

// A mark that composes (one character less) and a letter that folds to two (one more)
// in one word: the fold is as long as the word, but not letter for letter.
TEST(Excerpt, MarksStayInPlaceWhenAWordsFoldKeepsItsLengthByChance) {
  // Word and fold both have 14 characters, yet CHEN starts at 3 in the fold and at 4 in the text.
  // Equal length therefore does not allow positions to be copied from one to the other.
  const Excerpt excerpt = build(U"Mu\u0308nchenstra\u00DFe", {"chen", "a\xDF"}, 30, 100, composingFold);
  EXPECT_EQ(excerpt.marks, (std::vector<ExcerptMark>{{4, 4}, {11, 2}}));
}

TEST(Excerpt, LongRunWithoutSpaceIsFoundAcrossItsPieces) {
  // With 62 letters in front, x and y are the last of the first 64 characters and z is the first
  // of the next, so the term lies across that boundary as well as across the pieces of 7.
  const std::u32string word = std::u32string(62, U'a') + U"xyz" + std::u32string(80, U'b');
  const Excerpt excerpt = build(U"start " + word + U" end", {"xyz"}, 30, 7);
  EXPECT_EQ(excerpt.text, U"start " + word + U" end");
  ASSERT_EQ(excerpt.marks.size(), 1u);
  EXPECT_EQ(excerpt.marks[0], (ExcerptMark{6 + 62, 3}));
}

TEST(Excerpt, CompleteOnceTheWordsAfterTheOccurrenceAreIn) {
  // The builder gets its terms already folded, hence the capital W.
  ExcerptBuilder builder({U"W5"}, upperFold, 4);
  builder.add(U"w0 w1 w2 w3 w4 w5 w6 w7");
  EXPECT_FALSE(builder.complete());  // the next word decides whether " ..." follows
  builder.add(U" w8 w9");
  EXPECT_TRUE(builder.complete());
  // The added text contains w5 again, but a complete excerpt must neither move nor gain a mark.
  for (int i = 0; i < 1000; ++i) builder.add(U" more words that change nothing w5");
  const Excerpt excerpt = builder.finish();
  EXPECT_EQ(rendered(excerpt), "... w4 [w5] w6 w7 ...");
  EXPECT_TRUE(excerpt.aroundTerm);
  // With a limit of 0 words the excerpt is empty, although the term occurs.
  EXPECT_TRUE(build(U"a b", {"b"}, 0, 10).text.empty());
}

}  // namespace
