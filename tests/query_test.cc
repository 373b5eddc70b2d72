/*
 * Runs parseQuery over a table of query strings and compares the whole vector of terms, so a lost,
 * extra or reordered term fails its row. The four helpers build the expected terms and differ only
 * in the two flags, quoted phrase and excluded term.
 */
#include "search/query.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

QueryTerm word(std::string text) { return {std::move(text), false, false}; }
QueryTerm phrase(std::string text) { return {std::move(text), true, false}; }
QueryTerm notWord(std::string text) { return {std::move(text), false, true}; }
QueryTerm notPhrase(std::string text) { return {std::move(text), true, true}; }

TEST(Query, Grammar) {
  struct Case {
    std::string query;
    std::vector<QueryTerm> terms;
  };
  // A quote or a minus counts where a term begins: don"t stays one word, yet "a"b gives the phrase
  // a, then the word b.
  const Case cases[] = {
      {"foo bar", {word("foo"), word("bar")}},
      {"  foo   bar  ", {word("foo"), word("bar")}},
      {"", {}},
      {"\"quick brown fox\" jumps", {phrase("quick brown fox"), word("jumps")}},
      {"\"  lazy   cat \"", {phrase("lazy cat")}},
      {"-foo bar", {notWord("foo"), word("bar")}},
      {"-\"foo bar\"", {notPhrase("foo bar")}},
      {"- foo -", {word("-"), word("foo"), word("-")}},
      {"--foo", {notWord("-foo")}},
      {"e-mail", {word("e-mail")}},
      {"don\"t stop", {word("don\"t"), word("stop")}},
      {"a \"unmatched quote runs", {word("a"), phrase("unmatched quote runs")}},
      {"\"\" foo \"   \" -\"\"", {word("foo")}},
      {"\"a\"b", {phrase("a"), word("b")}},
      {"\"a\"\"b c\"", {phrase("a"), phrase("b c")}},
      {"a\tb", {word("a\tb")}},
      {"x -\"y", {word("x"), notPhrase("y")}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseQuery(c.query), c.terms) << c.query;
}

}  // namespace
