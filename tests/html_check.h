// A strict reading of generated markup, for the tests and the fuzz target: every "<"
// must open a tag of a known name (or the doctype), quoted attribute values hold no
// "<", and the elements nest and close properly (void elements aside).
#ifndef SITESEARCH_TESTS_HTML_CHECK_H_
#define SITESEARCH_TESTS_HTML_CHECK_H_

#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace html_check {

inline bool isVoid(const std::string& name) {
  static const std::set<std::string> kVoid = {"meta", "link", "input", "br", "hr", "img"};
  return kVoid.count(name) != 0;
}

/// The names of the tags written in `markup` (a template's literal markup), lower case.
inline std::set<std::string> tagNames(std::string_view markup) {
  std::set<std::string> names;
  for (std::size_t at = markup.find('<'); at != std::string_view::npos;
       at = markup.find('<', at + 1)) {
    std::size_t i = at + 1;
    if (i < markup.size() && markup[i] == '/') ++i;
    std::string name;
    while (i < markup.size() && std::isalnum(static_cast<unsigned char>(markup[i]))) {
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(markup[i++])));
    }
    if (!name.empty()) names.insert(name);
  }
  return names;
}

/// Empty when `html` reads as described above with tags from `allowed`; otherwise what
/// is wrong and where.
inline std::string markupProblem(std::string_view html, const std::set<std::string>& allowed) {
  std::vector<std::string> open;
  std::size_t at = 0;
  const auto where = [&](std::size_t pos) { return " at byte " + std::to_string(pos); };
  while ((at = html.find('<', at)) != std::string_view::npos) {
    if (html.substr(at, 15) == "<!DOCTYPE html>") {
      at += 15;
      continue;
    }
    std::size_t i = at + 1;
    const bool closing = i < html.size() && html[i] == '/';
    if (closing) ++i;
    std::string name;
    while (i < html.size() && std::isalnum(static_cast<unsigned char>(html[i]))) {
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[i++])));
    }
    if (name.empty() || allowed.count(name) == 0) return "stray '<'" + where(at);
    char quote = 0;
    for (; i < html.size(); ++i) {
      const char c = html[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
        if (c == '<') return "'<' in an attribute" + where(i);
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '<') {
        return "'<' inside a tag" + where(i);
      } else if (c == '>') {
        break;
      }
    }
    if (i == html.size()) return "unclosed tag" + where(at);
    if (closing) {
      if (open.empty() || open.back() != name) return "</" + name + "> closes nothing" + where(at);
      open.pop_back();
    } else if (!isVoid(name)) {
      open.push_back(name);
    }
    at = i + 1;
  }
  if (!open.empty()) return "<" + open.back() + "> left open";
  return "";
}

}  // namespace html_check

#endif  // SITESEARCH_TESTS_HTML_CHECK_H_
