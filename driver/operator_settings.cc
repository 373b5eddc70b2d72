/*
 * Turns the SITESEARCH_* environment variables into one OperatorSettings value, filled from top to
 * bottom in a single pass. The style is read first, because its result is the fallback for many of
 * the later settings. Switches go through a word comparison and counts through a strict number
 * parser, whose empty result lets the caller supply the default.
 */
#include "driver/operator_settings.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/platform.h"
#include "text/decimal_seconds.h"

namespace {

std::optional<std::string> setting(const char* name) { return platform::environmentVariable(name); }

// Only the value is folded, so `word` has to be given in lower case.
bool sameWord(std::string value, const char* word) {
  for (char& c : value) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  }
  return value == word;
}

// A switch: its word turns it on, any other value turns it off, no value leaves
// `otherwise`.
bool switchSetting(const char* name, const char* word, bool otherwise) {
  std::optional<std::string> value = setting(name);
  return value ? sameWord(*value, word) : otherwise;
}

}  // namespace

std::optional<long> parseCount(const std::optional<std::string>& value, long least, long most) {
  if (!value) return std::nullopt;
  char* end = nullptr;
  const long parsed = std::strtol(value->c_str(), &end, 10);
  // Text without digits or with anything after them gives nothing, as "12x" does. A number too
  // large for long comes back from strtol as the largest long and is then capped like any other.
  if (end == value->c_str() || *end != '\0' || parsed < least) return std::nullopt;
  return std::min(parsed, most);
}

int searchThreads(const std::optional<std::string>& configured) {
  if (configured) {
    char* end = nullptr;
    long value = std::strtol(configured->c_str(), &end, 10);
    if (end != configured->c_str() && *end == '\0' && value >= 1) {
      return static_cast<int>(std::min<long>(value, 64));
    }
  }
  // hardware_concurrency may return 0 when the count is unknown; the clamp makes that 1 thread,
  // while 16 cores give 6.
  unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp<unsigned>(cores, 1, kDefaultSearchThreads));
}

OperatorSettings readOperatorSettings() {
  OperatorSettings s;
  // The driver adds the time limit to this moment, so a wait for a search slot uses up part of the
  // limit.
  s.start = std::chrono::steady_clock::now();
  s.allowedRoots = setting("SITESEARCH_ROOTS").value_or("");
  s.debugListing = setting("SITESEARCH_DEBUG").value_or("") == "1";
  s.threads = searchThreads(setting("SITESEARCH_THREADS"));

  s.modernStyle = switchSetting("SITESEARCH_STYLE", "modern", false);
  const bool modern = s.modernStyle;
  s.utf8 = switchSetting("SITESEARCH_CHARSET", "utf-8", modern);
  s.ignoreAccents = switchSetting("SITESEARCH_ACCENTS", "ignore", false);
  s.visibleText = switchSetting("SITESEARCH_MATCH", "text", modern);
  s.excerptWords = static_cast<int>(parseCount(setting("SITESEARCH_EXCERPT"), 0, 1000).value_or(30));
  s.relevanceOrder = switchSetting("SITESEARCH_ORDER", "relevance", modern);
  s.pageSize = static_cast<int>(
      parseCount(setting("SITESEARCH_PAGE_SIZE"), 0, 100000).value_or(modern ? 20 : 0));
  s.modernPage = switchSetting("SITESEARCH_PAGE", "modern", modern);
  s.templatePath = setting("SITESEARCH_TEMPLATE").value_or("");
  // Only exactly "0" or "1" decides; another value, such as "yes", falls back to the style.
  if (std::optional<std::string> json = setting("SITESEARCH_JSON"); json && (*json == "0" || *json == "1")) {
    s.jsonAllowed = *json == "1";
  } else {
    s.jsonAllowed = modern;
  }
  s.language = setting("SITESEARCH_LANG").value_or("");
  if (s.language.empty()) s.language = "en";
  s.stylesheet = setting("SITESEARCH_STYLESHEET").value_or("");
  s.siteRoot = setting("SITESEARCH_SITE_ROOT").value_or("");
  s.siteUrl = setting("SITESEARCH_SITE_URL");
  if (s.siteUrl && s.siteUrl->empty()) s.siteUrl.reset();  // set empty: as if unset
  // Comes after the reset above, so that an empty value in the modern style also ends as "/".
  if (!s.siteUrl && modern) s.siteUrl = "/";
  s.exclude = setting("SITESEARCH_EXCLUDE").value_or("");
  s.skipHidden = switchSetting("SITESEARCH_HIDDEN", "skip", false);
  s.honourRobots = switchSetting("SITESEARCH_ROBOTS", "honour", modern);
  if (std::optional<std::string> text = setting("SITESEARCH_TIME_LIMIT")) {
    if (std::optional<double> limit = parseDecimalSeconds(*text); limit && *limit > 0) {
      // Both fields are set together: the driver takes an empty text to mean no limit, and a limit
      // of 0 leaves it empty.
      s.timeLimitText = *text;
      s.timeLimitSeconds = *limit;
    }
  }
  s.maxSearches = static_cast<int>(parseCount(setting("SITESEARCH_MAX_SEARCHES"), 1, 100000).value_or(0));
  s.runDirectory = setting("SITESEARCH_RUN_DIR").value_or("");
  if (std::optional<std::string> text = setting("SITESEARCH_QUEUE_WAIT")) {
    // Text that does not parse keeps the default from the struct.
    s.queueWaitSeconds = parseDecimalSeconds(*text).value_or(s.queueWaitSeconds);
  }
  return s;
}
