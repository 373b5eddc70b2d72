// Exclusion patterns: which entries of the searched tree the walk leaves out. The set is
// compiled once from the operator's setting and then asked about every entry, so asking
// is cheap: no allocation, no parsing, a hash lookup for plain names.
//
// Syntax of the setting, in the style of .gitignore:
//
//   - Patterns are separated by ":"; "\:" stands for a ":" inside a pattern. Empty
//     patterns are ignored.
//   - "*" matches any run of bytes within one path component, "?" one byte, "[...]" one
//     byte of a set ("[abc]", ranges "[a-z]", negated "[!abc]" or "[^abc]"; a "]" right
//     after the opening "[" or "[!" belongs to the set). "\" makes the next byte literal
//     ("\*", "\[", "\\"). Nothing else is special: "!" and "#" are plain bytes.
//   - "**" as a whole component matches any number of components: "**/drafts" a drafts
//     entry at any depth, "old/**" everything inside old, "a/**/b" b anywhere below a
//     (a/b included). Elsewhere ("a**b") it counts as "*".
//   - A pattern without "/" matches the entry's own name at any depth ("old-*",
//     "*.bak.htm"). A pattern with a "/" at its start or in its middle is anchored at the
//     search root and matches the whole relative path ("/index.htm", "news/2019/*").
//   - A trailing "/" matches folders only ("members/", "**/drafts/").
//   - Letter case counts, byte for byte, as the file system spells names.
//   - A pattern with an unmatched "[" is taken as literal text (its "*", "?" and "["
//     match only themselves); compile() says so once in its warning.
//
// Examples:  members/            every folder named members, at any depth
//            /private/           only the folder private directly below the root
//            **/drafts/          every folder named drafts (the same as drafts/)
//            *.bak.htm           every entry whose name ends in .bak.htm
//            old-*               every entry whose name begins with old-
//            news/20[01]?/       folders such as 2005 or 2019 directly inside news
//
// How the caller uses it: each entry is asked once, on the way down, with its path
// relative to the search root. An excluded folder is not entered at all, so nothing
// inside it is ever asked; accordingly excludes() looks at the path it is given alone and
// does not ask whether a folder above it is excluded. For the same reason a pattern
// "dir/**" (everything inside dir) also excludes the folder dir itself: leaving the folder
// out leaves out exactly its contents.
#ifndef SITESEARCH_TEXT_PATH_PATTERN_H_
#define SITESEARCH_TEXT_PATH_PATTERN_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class PathPatterns {
 public:
  /// The empty set: excludes nothing.
  PathPatterns();
  ~PathPatterns();
  PathPatterns(const PathPatterns&);
  PathPatterns(PathPatterns&&) noexcept;
  PathPatterns& operator=(const PathPatterns&);
  PathPatterns& operator=(PathPatterns&&) noexcept;

  /// Compiles the patterns of `setting` (syntax above). `warning`, when given, receives
  /// one line of text (without a line end) that names every pattern taken as literal
  /// text, or is emptied when there is nothing to say.
  static PathPatterns compile(std::string_view setting, std::string* warning);

  /// True when an entry at `relativePath` is to be left out. The path is relative to the
  /// search root, without a leading separator; its components are separated by "/" (a
  /// "\" counts as a separator too, as the walk writes paths). `isFolder` says whether
  /// the entry is a folder (links followed). An empty path is never excluded.
  bool excludes(std::string_view relativePath, bool isFolder) const;

  /// The same question in two parts, for a caller that holds a folder's path and an
  /// entry's name apart: excludes(path) is excludesName(the path's last component) ||
  /// excludesPath(path). excludesName asks the patterns that match a name alone;
  /// excludesPath the anchored ones, and only when hasPathPatterns() is it worth
  /// building the path.
  bool excludesName(std::string_view name, bool isFolder) const;
  bool excludesPath(std::string_view relativePath, bool isFolder) const;
  bool hasPathPatterns() const { return !pathPatterns_.empty(); }
  /// Whether an anchored pattern may match an entry named `name` in the folder at
  /// `folderPath` (relative, with its final separator, empty for the root), judged by
  /// the patterns' first components without building the entry's path: when false,
  /// excludesPath of that path is false too.
  bool pathPatternsMayMatch(std::string_view folderPath, std::string_view name) const;

  /// True when no pattern was compiled: the walk need not ask at all.
  bool empty() const;

 private:
  struct Pattern;
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept;
  };
  using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

  void add(std::string_view patternText, std::vector<std::string>& literalPatterns);

  NameSet names_;        // plain names without "/": a hash lookup
  NameSet folderNames_;  // plain names with a trailing "/": folders only
  std::uint64_t nameLengths_ = 0;  // bit (length % 64) for the length of each plain name
  std::uint64_t id_ = 0;           // one for each compile: copies share it
  std::vector<Pattern> namePatterns_;  // glob patterns matched against the name alone
  std::vector<Pattern> pathPatterns_;  // anchored patterns matched against the whole path
};

#endif  // SITESEARCH_TEXT_PATH_PATTERN_H_
