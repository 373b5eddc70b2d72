// The operator's settings: the SITESEARCH_* environment variables that the web server's
// configuration sets, read and parsed in this one place, once per request.
//
// A value that does not parse (a number that is not a number, a switch that is not one
// of its words) counts as unset: the program then does what it does without the
// setting. It says nothing about it on the page, which belongs to the visitor.
#ifndef SITESEARCH_DRIVER_OPERATOR_SETTINGS_H_
#define SITESEARCH_DRIVER_OPERATOR_SETTINGS_H_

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
};

/// Reads every setting from the process environment.
OperatorSettings readOperatorSettings();

/// The thread count that a SITESEARCH_THREADS value gives: the value when it is a whole
/// number from 1 (capped at 64), else the core count, at most kDefaultSearchThreads.
int searchThreads(const std::optional<std::string>& configured);

#endif  // SITESEARCH_DRIVER_OPERATOR_SETTINGS_H_
