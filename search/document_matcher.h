// Document matching: whether one document holds the search words, whether it carries
// the diagram marker, and its title and description.
//
// The text of a document is its bytes up to the first zero byte, folded with foldUpper;
// words, the diagram marker "CONTENT_IS_A_VELMORAND_DIAGRAM", the title tags and the
// description tag are found in it as plain substrings, markup included. Documents are
// read and folded in bounded pieces, so memory does not grow with their size.
//
// With the UTF-8 charset, the words and the marker are found instead in the key of the
// text, F(text) (text/unicode_text.h), by their own keys; a word whose key is empty is
// found in every document. The tags are still found in the bytes, ASCII letters in
// either case, so that the title and description are the document's own bytes.
#ifndef SITESEARCH_SEARCH_DOCUMENT_MATCHER_H_
#define SITESEARCH_SEARCH_DOCUMENT_MATCHER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/search_options.h"
#include "search/search_words.h"
#include "platform/platform.h"
#include "search/search_options.h"
#include "search/search_result.h"
#include "search/text_matcher.h"

/// How far into a document its robots meta is looked for: its head, however much
/// style or script that holds.
constexpr std::uint64_t kRobotsMetaReach = 1024 * 1024;

/// What examining one document found.
struct DocumentOutcome {
  bool opened = false;   // a regular file that could be opened: its target is chosen
  bool diagram = false;  // holds the diagram marker
  bool diagramKnown = true;  // false when the marker was not looked for (no match)
  bool matched = false;
  bool timedOut = false;  // the deadline came before it was read: nothing is known
  // For a match: its title's bytes, or its file name when it has no usable title, and
  // its description's bytes when it has one. When the two are too long to hold,
  // longTitle (unless the file name stands in) and longDescription read them from the
  // document, which stays open.
  std::string title;
  bool hasDescription = false;
  std::string description;
  std::shared_ptr<const LongText> longTitle;
  std::shared_ptr<const LongText> longDescription;
  /// Visible-text mode: the title and description are decoded UTF-8 text, and what
  /// else the text showed (excerpt, counts, the robots directives).
  bool decodedText = false;
  std::unique_ptr<TextFindings> text;  // set in the visible-text mode only (kept apart:
                                       // every document's outcome is made and moved)

  /// Its title, description and diagram flag as a result (no path); valid while this
  /// outcome is.
  SearchResult result() const;
};

/// Examines documents for one set of words and one search mode. Holds the read buffer,
/// reused from one document to the next; one instance per thread.
class DocumentMatcher {
 public:
  /// `words` ends at its first empty entry. Only "or" and "and" are modes of their own;
  /// any other mode matches when at least one word occurs.
  DocumentMatcher(const WordList& words, const std::string& searchMode);
  /// The same, with the text read in `charset` (accents ignored, with kUtf8, if asked).
  DocumentMatcher(const WordList& words, const std::string& searchMode,
                  SearchOptions::Charset charset, bool ignoreAccents);
  /// The matcher the options ask for: with visibleText, documents are judged by their
  /// visible text (search/text_matcher.h) instead of their bytes.
  explicit DocumentMatcher(const SearchOptions& options);
  ~DocumentMatcher();
  DocumentMatcher(const DocumentMatcher&) = delete;
  DocumentMatcher& operator=(const DocumentMatcher&) = delete;

  /// From now on, a document still being read at `deadline` is given up (timedOut).
  void setDeadline(std::chrono::steady_clock::time_point deadline);

  /// From now on, a matching document whose robots meta forbids listing it (a meta
  /// named "robots" or "sitesearch" whose content holds "noindex" or "none", read as
  /// the visible-text reader reads meta elements, in the document's first
  /// kRobotsMetaReach bytes) counts as not matching.
  void honourRobots();

  /// Whether the diagram marker is looked for in every document or only in matching
  /// ones, the only ones whose target is written.
  enum class Marker { kAlways, kWhenMatched };

  /// Reads the document at `path` (a path as the walk builds it) and decides.
  DocumentOutcome examine(const std::string& path);
  /// The same for the entry `name` of an open directory; `path` is its full path and
  /// `plainFile` says that the listing showed it as a plain file.
  DocumentOutcome examine(const platform::Directory& directory, std::string_view name,
                          bool plainFile, const std::string& path, Marker marker);

 private:
  struct Impl;
  DocumentOutcome examineOpened(const std::string& path, Marker marker);
  DocumentOutcome examineKeyed(DocumentOutcome outcome, bool any, const std::string& path,
                               Marker marker);
  DocumentOutcome timedOut();
  DocumentOutcome examineText(const std::string& path, Marker marker);

  Impl* impl_;
};

/// The description of an already folded text: the content of its first
/// <META NAME="DESCRIPTION" CONTENT="..."> up to the closing quote; nothing when the tag
/// is missing, the content is empty, or no closing quote follows.
std::optional<std::string> extractDescription(std::string_view foldedText);

/// The file name of a path: the text after its last "/" or "\".
std::string fileNameOf(const std::string& path);

#endif  // SITESEARCH_SEARCH_DOCUMENT_MATCHER_H_
