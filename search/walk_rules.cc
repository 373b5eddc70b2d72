#include "search/walk_rules.h"

#include <algorithm>

namespace {

constexpr std::size_t kLongestExtension = 255;

}  // namespace

bool isOnDescentPath(const platform::FileIdentity& identity,
                     const std::vector<platform::FileIdentity>& descentPath) {
  return std::find(descentPath.begin(), descentPath.end(), identity) != descentPath.end();
}

bool entersInto(const platform::DirectoryEntry& entry,
                const std::vector<platform::FileIdentity>& descentPath) {
  return entry.isDirectory && !(entry.identity && isOnDescentPath(*entry.identity, descentPath));
}

ExtensionFilter::ExtensionFilter(const ExtensionList& extensions, int count)
    : extensions_(extensions.begin(),
                  extensions.begin() + std::clamp<std::ptrdiff_t>(count, 0, static_cast<std::ptrdiff_t>(extensions.size()))) {}

bool ExtensionFilter::offers(const platform::DirectoryEntry& entry) const {
  if (entry.isDirectory) return false;
  const std::string& name = entry.name;
  const std::size_t dot = name.rfind('.');
  const std::string_view extension =
      dot == std::string::npos ? std::string_view()
                               : std::string_view(name).substr(dot, kLongestExtension);
  for (const std::string& listed : extensions_) {
    if (listed.size() != extension.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < extension.size() && same; ++k) {
      const char c = extension[k];
      same = (c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c) == listed[k];
    }
    if (same) return true;
  }
  return false;
}
