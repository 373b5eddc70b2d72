// What asking the exclusion patterns costs per entry of a real tree: every file and
// folder below a root, asked of a typical set of ten patterns, many times over.
//
//   pattern_cost ROOT [ROUNDS [SETTING]]
//
// SETTING replaces the ten patterns (a typical mix of folder names, name globs and
// anchored paths).
//
// Prints the entries, how many the patterns exclude, and the nanoseconds per question,
// less what reading each path and finding its name costs by itself.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "text/path_pattern.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pattern_cost ROOT [ROUNDS]\n");
    return 2;
  }
  const fs::path root = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 50;
  struct Entry {
    std::string path;
    bool isFolder;
  };
  std::vector<Entry> entries;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    entries.push_back({item.path().lexically_relative(root).string(), item.is_directory()});
  }
  const char* const kTypical =
      "members/:**/drafts/:*.bak.htm:old-*:.git/:/private/:*~:*.orig:news/20[01]?/:archive/**";
  const PathPatterns patterns = PathPatterns::compile(argc > 3 ? argv[3] : kTypical, nullptr);
  // The baseline reads each path and finds its name, as the walk has done already when
  // it asks: what is left is the patterns' own cost. Taken in turns with the patterns,
  // so that both see the same machine.
  double spent[2] = {0, 0};
  std::size_t excluded = 0;
  std::size_t nameStarts = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int which = 0; which < 2; ++which) {
      std::size_t count = 0;
      const auto start = std::chrono::steady_clock::now();
      for (const Entry& entry : entries) {
        if (which == 1) {
          count += patterns.excludes(entry.path, entry.isFolder);
          continue;
        }
        std::size_t at = entry.path.size();
        while (at > 0 && entry.path[at - 1] != '/') --at;
        nameStarts += at;
      }
      spent[which] += std::chrono::duration<double, std::nano>(
                          std::chrono::steady_clock::now() - start).count();
      if (which == 1) excluded = count;
    }
  }
  if (nameStarts == 1) std::printf("\n");  // keeps the baseline from being optimised away
  const double questions = static_cast<double>(entries.size()) * rounds;
  std::printf("entries %zu, excluded %zu; ns per entry: %.1f finding the name, %.1f with, "
              "%.1f for the patterns (%.3f ms per pass)\n",
              entries.size(), excluded, spent[0] / questions, spent[1] / questions,
              (spent[1] - spent[0]) / questions, (spent[1] - spent[0]) / rounds / 1e6);
  return 0;
}
