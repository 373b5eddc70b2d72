// Document matching: whether one document holds the search words, which link target it
// gets, and the link text of its result line.
//
// The text of a document is its bytes up to the first zero byte, folded with foldUpper;
// words, the diagram marker "CONTENT_IS_A_VELMORAND_DIAGRAM", the title tags and the
// description tag are found in it as plain substrings, markup included. Documents are
// read and folded in bounded pieces, so memory does not grow with their size.
#ifndef SITESEARCH_SEARCH_DOCUMENT_MATCHER_H_
#define SITESEARCH_SEARCH_DOCUMENT_MATCHER_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cgi/cgi_request.h"

/// What examining one document found.
struct DocumentOutcome {
  bool opened = false;   // a regular file that could be opened: its target is chosen
  bool diagram = false;  // holds the diagram marker
  std::optional<std::string> linkText;  // set when the document matches
};

/// Examines documents for one set of words and one search mode. Holds the read buffer,
/// reused from one document to the next; one instance per thread.
class DocumentMatcher {
 public:
  /// `words` ends at its first empty entry. Only "or" and "and" are modes of their own;
  /// any other mode matches when at least one word occurs.
  DocumentMatcher(const WordList& words, const std::string& searchMode);
  ~DocumentMatcher();
  DocumentMatcher(const DocumentMatcher&) = delete;
  DocumentMatcher& operator=(const DocumentMatcher&) = delete;

  /// Reads the document at `path` (a path as the walk builds it) and decides.
  DocumentOutcome examine(const std::string& path);
  /// The same for the entry `name` of an open directory; `path` is its full path.
  DocumentOutcome examine(const platform::Directory& directory, const std::string& name,
                          const std::string& path);

 private:
  struct Impl;
  DocumentOutcome examineOpened(const std::string& path);

  Impl* impl_;
};

/// Examines the document at `path` and, when it could be opened, sets
/// searchSettings.currentTarget. Returns the link text of a matching document: its
/// title (or file name) + "</A>", and "<BR>" + description when it has one.
std::optional<std::string> matchDocument(const std::string& path, const WordList& words,
                                         const std::string& searchMode);

/// The description of an already folded text: the content of its first
/// <META NAME="DESCRIPTION" CONTENT="..."> up to the closing quote; nothing when the tag
/// is missing, the content is empty, or no closing quote follows.
std::optional<std::string> extractDescription(std::string_view foldedText);

/// The file name of a path: the text after its last "/" or "\".
std::string fileNameOf(const std::string& path);

#endif  // SITESEARCH_SEARCH_DOCUMENT_MATCHER_H_
