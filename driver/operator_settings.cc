#include "driver/operator_settings.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/platform.h"

int searchThreads(const std::optional<std::string>& configured) {
  if (configured) {
    char* end = nullptr;
    long value = std::strtol(configured->c_str(), &end, 10);
    if (end != configured->c_str() && *end == '\0' && value >= 1) {
      return static_cast<int>(std::min<long>(value, 64));
    }
  }
  unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp<unsigned>(cores, 1, kDefaultSearchThreads));
}

OperatorSettings readOperatorSettings() {
  OperatorSettings settings;
  settings.allowedRoots = platform::environmentVariable("SITESEARCH_ROOTS").value_or("");
  settings.debugListing = platform::environmentVariable("SITESEARCH_DEBUG").value_or("") == "1";
  settings.threads = searchThreads(platform::environmentVariable("SITESEARCH_THREADS"));
  return settings;
}
