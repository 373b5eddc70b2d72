// The operator's settings: the SITESEARCH_* environment variables that the web server's
// configuration sets, read and parsed in this one place, once per request.
//
// The rule for a value that does not parse: it counts as unset, and the program does
// what it does without the setting (a number that is not a number, a word that is not
// one of the setting's words). Words are compared without regard to ASCII letter case.
// Nothing about it reaches the page, which belongs to the visitor.
//
// SITESEARCH_STYLE=modern stands for a modern site's settings at once (UTF-8, visible
// text, relevance order, 20 results a page, the modern page, the JSON answer allowed,
// robots meta honoured, links relative to "/"); each setting given on its own still
// overrides it.
#ifndef SITESEARCH_DRIVER_OPERATOR_SETTINGS_H_
#define SITESEARCH_DRIVER_OPERATOR_SETTINGS_H_

#include <chrono>
#include <optional>
#include <string>

/// Matcher threads when SITESEARCH_THREADS does not say: the core count, at most this.
constexpr unsigned kDefaultSearchThreads = 6;

struct OperatorSettings {
  /// SITESEARCH_ROOTS: folders, separated by ":", inside which a DOCUMENT_ROOT request
  /// parameter may point; empty when unset.
  std::string allowedRoots;
  /// SITESEARCH_DEBUG=1: the debug parameter may list the environment.
  bool debugListing = false;
  /// SITESEARCH_THREADS: a whole number from 1 (at most 64), else the default.
  int threads = 1;

  /// SITESEARCH_STYLE=modern.
  bool modernStyle = false;
  /// SITESEARCH_CHARSET=utf-8: documents, file names and the request are UTF-8.
  bool utf8 = false;
  /// SITESEARCH_ACCENTS=ignore: letters match whatever their accents (with utf8).
  bool ignoreAccents = false;
  /// SITESEARCH_MATCH=text: words are looked for in the visible text, not the markup.
  bool visibleText = false;
  /// SITESEARCH_EXCERPT: words of the excerpt of each result (visible text only); 0 for
  /// none. Default 30.
  int excerptWords = 30;
  /// SITESEARCH_ORDER=relevance (else walk order).
  bool relevanceOrder = false;
  /// SITESEARCH_PAGE_SIZE: results a page; 0 for one page of all of them.
  int pageSize = 0;
  /// SITESEARCH_PAGE=modern: the modern page instead of the result list.
  bool modernPage = false;
  /// SITESEARCH_TEMPLATE: the modern page's template, instead of the built-in one.
  std::string templatePath;
  /// format=json in the request is honoured (SITESEARCH_JSON=1, or the modern style;
  /// never with SITESEARCH_JSON=0).
  bool jsonAllowed = false;
  /// SITESEARCH_LANG: the modern page's language. Default "en".
  std::string language = "en";
  /// SITESEARCH_STYLESHEET: the site's own style sheet for the modern page.
  std::string stylesheet;
  /// SITESEARCH_SITE_ROOT: the folder to search, instead of the server's DOCUMENT_ROOT.
  std::string siteRoot;
  /// SITESEARCH_SITE_URL: the start of every link, instead of "HTTP://" + HTTP_HOST +
  /// "/"; "/" by default in the modern style.
  std::optional<std::string> siteUrl;
  /// SITESEARCH_EXCLUDE: patterns of entries the walk leaves out, as written.
  std::string exclude;
  /// SITESEARCH_HIDDEN=skip: entries whose name starts with "." are left out.
  bool skipHidden = false;
  /// SITESEARCH_ROBOTS=honour: noindex pages and folders with a .nosearch file are left out.
  bool honourRobots = false;
  /// SITESEARCH_TIME_LIMIT: seconds a search may take, as the setting writes them
  /// (a decimal number above 0, as parseDecimalSeconds reads it); empty for no limit.
  std::string timeLimitText;
  double timeLimitSeconds = 0;
  /// When the settings were read: the time limit counts from here.
  std::chrono::steady_clock::time_point start;
  /// SITESEARCH_MAX_SEARCHES: searches at once on the host; 0 for no limit.
  int maxSearches = 0;
  /// SITESEARCH_RUN_DIR: where the search slots are kept; empty for the default.
  std::string runDirectory;
  /// SITESEARCH_QUEUE_WAIT: seconds a search waits for a free slot (a decimal number,
  /// 0 for one try). Default 2.
  double queueWaitSeconds = 2;
};

/// Reads every setting from the process environment.
OperatorSettings readOperatorSettings();

/// The thread count that a SITESEARCH_THREADS value gives: the value when it is a whole
/// number from 1 (capped at 64), else the core count, at most kDefaultSearchThreads.
int searchThreads(const std::optional<std::string>& configured);

/// A whole number from `least` up (capped at `most`), or nothing.
std::optional<long> parseCount(const std::optional<std::string>& value, long least, long most);

#endif  // SITESEARCH_DRIVER_OPERATOR_SETTINGS_H_
