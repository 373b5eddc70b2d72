// What one search is asked to do: the value the driver builds from the request and the
// operator's settings and hands to walkDirectory. The search reads nothing else.
#ifndef SITESEARCH_SEARCH_SEARCH_OPTIONS_H_
#define SITESEARCH_SEARCH_SEARCH_OPTIONS_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "search/query.h"
#include "search/search_words.h"
#include "text/path_pattern.h"

/// The searchable extensions, upper case, dot included.
using ExtensionList = std::vector<std::string>;

struct SearchOptions {
  /// Where the walk starts: empty for the current directory, else ending with "\".
  std::string startDirectory;
  /// Leading bytes of a found document's path that its result path leaves out.
  std::size_t rootLength = 0;
  WordList words;             // ends at its first empty entry
  std::string mode = "or";    // "or", "and"; anything else matches like "or"
  ExtensionList extensions;   // the first extensionCount of them count
  int extensionCount = 0;
  /// Matcher threads; with more than one, documents are examined in parallel and
  /// still delivered in walk order.
  int threads = 1;
  /// Leave the search threads waiting for the process to exit instead of ending them
  /// when the walk is done: for a program that exits once its page is written, since
  /// ending them costs a few milliseconds (each thread's stack is given back on its own).
  bool leaveThreadsToProcessExit = false;
  /// When the search must stop, with what it has found by then.
  std::optional<std::chrono::steady_clock::time_point> deadline;

  // ---- Matching options (the operator's settings; the defaults are the classic
  // search: Latin-1 bytes folded by foldUpper, words found anywhere in the markup) ----
  enum class Charset { kLatin1, kUtf8 };
  /// How document bytes, file names and the words are read (SITESEARCH_CHARSET).
  Charset charset = Charset::kLatin1;
  /// With kUtf8: letters match whatever their accents (SITESEARCH_ACCENTS=ignore).
  bool ignoreAccents = false;
  /// Words are looked for in the visible text of a document, not in its bytes
  /// (SITESEARCH_MATCH=text); `terms` then holds the query, phrases and exclusions
  /// included, and `words` is not used for matching.
  bool visibleText = false;
  std::vector<QueryTerm> terms;
  /// With visibleText: words of the excerpt of each result; 0 for none.
  std::size_t excerptWords = 0;
  /// Gather, for every matching document, how often each positive term occurs in its
  /// title, description and body, and the length of its body: for relevance order.
  bool countTerms = false;

  // What the operator keeps out of the search (search/walk_rules). Paths are asked
  // relative to the site root: the first rootLength bytes of startDirectory, the part
  // of a found path that its link leaves out.
  /// Entries whose relative path an exclusion pattern matches.
  PathPatterns excluded;
  /// Entries whose name begins with ".".
  bool skipHidden = false;
  /// Folders that hold a ".nosearch" entry, and documents whose robots meta says
  /// "noindex" or "none".
  bool honourRobots = false;
};

#endif  // SITESEARCH_SEARCH_SEARCH_OPTIONS_H_
