#include "text/path_pattern.h"

#include <atomic>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

namespace {

// One step of a glob within a path component.
enum class TokenKind : unsigned char { kByte, kAnyByte, kAnyRun, kSet };

struct Token {
  TokenKind kind = TokenKind::kByte;
  unsigned char byte = 0;
  std::array<std::uint64_t, 4> set{};  // the bytes a kSet takes, one bit each

  bool takes(unsigned char candidate) const {
    switch (kind) {
      case TokenKind::kByte:
        return candidate == byte;
      case TokenKind::kSet:
        return (set[candidate >> 6] >> (candidate & 63)) & 1u;
      default:
        return true;
    }
  }
};

// What one path component of a pattern matches. The common shapes get a test of their
// own; kGlob runs the tokens.
enum class ComponentKind : unsigned char {
  kLiteral,   // exactly `text`
  kPrefix,    // `text` followed by anything ("old-*")
  kSuffix,    // anything followed by `text` ("*.bak.htm")
  kAnyName,   // any one component ("*")
  kGlob,      // `tokens`
  kAnyDepth,  // any number of components ("**")
};

struct Component {
  ComponentKind kind = ComponentKind::kLiteral;
  std::string text;
  std::vector<Token> tokens;
};

bool isSeparator(char c) { return c == '/' || c == '\\'; }

void addRange(Token& token, unsigned char low, unsigned char high) {
  for (unsigned value = low; value <= high; ++value) {
    token.set[value >> 6] |= std::uint64_t{1} << (value & 63);
  }
}

// The byte at `at`, or the byte after it when it is "\"; moves `at` past it.
unsigned char takeByte(std::string_view text, std::size_t& at) {
  if (text[at] == '\\' && at + 1 < text.size()) ++at;
  return static_cast<unsigned char>(text[at++]);
}

// Reads the set that opens at text[at] ("["); false when it is never closed.
bool parseSet(std::string_view text, std::size_t& at, Token& token) {
  token.kind = TokenKind::kSet;
  std::size_t next = at + 1;
  bool negated = false;
  if (next < text.size() && (text[next] == '!' || text[next] == '^')) {
    negated = true;
    ++next;
  }
  for (bool first = true;; first = false) {
    if (next >= text.size()) return false;
    if (text[next] == ']' && !first) break;
    const unsigned char low = takeByte(text, next);
    unsigned char high = low;
    if (next + 1 < text.size() && text[next] == '-' && text[next + 1] != ']') {
      ++next;
      high = takeByte(text, next);
    }
    if (low <= high) addRange(token, low, high);
  }
  at = next + 1;
  if (negated) {
    for (std::uint64_t& word : token.set) word = ~word;
  }
  return true;
}

// The tokens of one component; false when a "[" is never closed. With `literal`, only
// "\" keeps its meaning.
bool parseTokens(std::string_view text, bool literal, std::vector<Token>& tokens) {
  tokens.clear();
  for (std::size_t at = 0; at < text.size();) {
    Token token;
    const char c = text[at];
    if (literal || c == '\\') {
      token.byte = takeByte(text, at);
    } else if (c == '*') {
      ++at;
      if (!tokens.empty() && tokens.back().kind == TokenKind::kAnyRun) continue;
      token.kind = TokenKind::kAnyRun;
    } else if (c == '?') {
      ++at;
      token.kind = TokenKind::kAnyByte;
    } else if (c == '[') {
      if (!parseSet(text, at, token)) return false;
    } else {
      token.byte = static_cast<unsigned char>(c);
      ++at;
    }
    tokens.push_back(token);
  }
  return true;
}

// Gives a component its fastest test.
void classify(Component& component) {
  const std::vector<Token>& tokens = component.tokens;
  std::size_t runs = 0;
  std::size_t runAt = 0;
  bool plain = true;  // only bytes and runs
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind == TokenKind::kAnyRun) {
      ++runs;
      runAt = i;
    } else if (tokens[i].kind != TokenKind::kByte) {
      plain = false;
    }
  }
  if (!plain || runs > 1 || (runs == 1 && runAt != 0 && runAt != tokens.size() - 1)) {
    component.kind = ComponentKind::kGlob;
    return;
  }
  for (const Token& token : tokens) {
    if (token.kind == TokenKind::kByte) component.text.push_back(static_cast<char>(token.byte));
  }
  if (runs == 0) {
    component.kind = ComponentKind::kLiteral;
  } else if (tokens.size() == 1) {
    component.kind = ComponentKind::kAnyName;
  } else {
    component.kind = runAt == 0 ? ComponentKind::kSuffix : ComponentKind::kPrefix;
  }
  component.tokens.clear();
}

// Tokens against one name, backing up to the last "*" on a mismatch.
bool matchTokens(const std::vector<Token>& tokens, std::string_view name) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t t = 0;
  std::size_t n = 0;
  std::size_t runToken = kNone;
  std::size_t runName = 0;
  while (n < name.size()) {
    if (t < tokens.size() && tokens[t].kind == TokenKind::kAnyRun) {
      runToken = t++;
      runName = n;
    } else if (t < tokens.size() && tokens[t].takes(static_cast<unsigned char>(name[n]))) {
      ++t;
      ++n;
    } else if (runToken != kNone) {
      t = runToken + 1;
      n = ++runName;
    } else {
      return false;
    }
  }
  while (t < tokens.size() && tokens[t].kind == TokenKind::kAnyRun) ++t;
  return t == tokens.size();
}

// Texts of components are never empty; the byte most likely to differ is compared first.
bool matchComponent(const Component& component, std::string_view name) {
  const std::string& text = component.text;
  switch (component.kind) {
    case ComponentKind::kLiteral:
      return name.size() == text.size() && name[0] == text[0] &&
             std::memcmp(name.data(), text.data(), text.size()) == 0;
    case ComponentKind::kPrefix:
      return name.size() >= text.size() && name[0] == text[0] &&
             std::memcmp(name.data(), text.data(), text.size()) == 0;
    case ComponentKind::kSuffix:
      return name.size() >= text.size() && name.back() == text.back() &&
             std::memcmp(name.data() + name.size() - text.size(), text.data(), text.size()) == 0;
    case ComponentKind::kAnyName:
      return true;
    case ComponentKind::kGlob:
      return matchTokens(component.tokens, name);
    case ComponentKind::kAnyDepth:
      break;
  }
  return false;
}

std::uint64_t lengthBit(std::size_t length) { return std::uint64_t{1} << (length & 63); }

std::size_t separatorFrom(std::string_view path, std::size_t at) {
  while (at < path.size() && !isSeparator(path[at])) ++at;
  return at;
}

// The first `count` components against the whole of a non-empty `path`, component by
// component; a "**" that leads to a mismatch takes one more component and tries again.
bool matchPath(const std::vector<Component>& components, std::size_t count,
               std::string_view path) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t c = 0;
  std::size_t at = 0;  // start of the path's next component; past the end when none is left
  std::size_t depthComponent = kNone;
  std::size_t depthAt = 0;
  while (at <= path.size()) {
    const std::size_t end = separatorFrom(path, at);
    if (c < count && components[c].kind == ComponentKind::kAnyDepth) {
      depthComponent = c++;
      depthAt = at;
    } else if (c < count && matchComponent(components[c], path.substr(at, end - at))) {
      ++c;
      at = end + 1;
    } else if (depthComponent != kNone) {
      c = depthComponent + 1;
      depthAt = separatorFrom(path, depthAt) + 1;
      at = depthAt;
    } else {
      return false;
    }
  }
  while (c < count && components[c].kind == ComponentKind::kAnyDepth) ++c;
  return c == count;
}

// Splits the setting at every ":" that no "\" escapes; "\:" becomes ":" in the pattern,
// every other escape stays for the pattern's own reading.
std::vector<std::string> splitSetting(std::string_view setting) {
  std::vector<std::string> patterns(1);
  for (std::size_t at = 0; at < setting.size(); ++at) {
    const char c = setting[at];
    if (c == '\\' && at + 1 < setting.size()) {
      if (setting[at + 1] != ':') patterns.back().push_back(c);
      patterns.back().push_back(setting[++at]);
    } else if (c == ':') {
      patterns.emplace_back();
    } else {
      patterns.back().push_back(c);
    }
  }
  return patterns;
}

std::string literalWarning(const std::vector<std::string>& patterns) {
  if (patterns.empty()) return std::string();
  std::string warning = "SITESEARCH_EXCLUDE: ";
  warning += patterns.size() == 1 ? "pattern " : "patterns ";
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (i > 0) warning += ", ";
    warning += '"' + patterns[i] + '"';
  }
  warning += patterns.size() == 1 ? " has an unmatched \"[\" and is" : " have an unmatched \"[\" and are";
  warning += " matched as literal text";
  return warning;
}

}  // namespace

struct PathPatterns::Pattern {
  std::vector<Component> components;
  // An anchored pattern whose first component is plain text: the path must begin with
  // that component, which rejects most paths before the components are matched.
  std::string firstComponent;
  // The longest plain-text component: a path that does not hold that text anywhere
  // cannot match, which rejects most paths for a pattern such as "**/cache/**".
  std::string requiredText;
  bool foldersOnly = false;
  // Ended in "/**" without a trailing "/": the folder that holds everything it matches
  // is left out as well.
  bool coversFolder = false;
};

std::size_t PathPatterns::NameHash::operator()(std::string_view text) const noexcept {
  return std::hash<std::string_view>{}(text);
}

PathPatterns::PathPatterns() = default;
PathPatterns::~PathPatterns() = default;
PathPatterns::PathPatterns(const PathPatterns&) = default;
PathPatterns::PathPatterns(PathPatterns&&) noexcept = default;
PathPatterns& PathPatterns::operator=(const PathPatterns&) = default;
PathPatterns& PathPatterns::operator=(PathPatterns&&) noexcept = default;

PathPatterns PathPatterns::compile(std::string_view setting, std::string* warning) {
  static std::atomic<std::uint64_t> compiles{0};
  PathPatterns compiled;
  compiled.id_ = ++compiles;
  std::vector<std::string> literalPatterns;
  for (const std::string& pattern : splitSetting(setting)) compiled.add(pattern, literalPatterns);
  if (warning != nullptr) *warning = literalWarning(literalPatterns);
  return compiled;
}

void PathPatterns::add(std::string_view patternText, std::vector<std::string>& literalPatterns) {
  Pattern pattern;
  std::string_view text = patternText;
  while (!text.empty() && text.back() == '/') {
    pattern.foldersOnly = true;
    text.remove_suffix(1);
  }
  bool anchored = false;
  while (!text.empty() && text.front() == '/') {
    anchored = true;
    text.remove_prefix(1);
  }
  if (text.empty()) return;
  if (text.find('/') != std::string_view::npos) anchored = true;

  std::vector<std::string_view> parts;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('/', at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  for (bool literal : {false, true}) {
    pattern.components.clear();
    bool closed = true;
    for (std::string_view part : parts) {
      Component component;
      if (!literal && part == "**") {
        component.kind = ComponentKind::kAnyDepth;
        if (pattern.components.empty() ||
            pattern.components.back().kind != ComponentKind::kAnyDepth) {
          pattern.components.push_back(std::move(component));
        }
        continue;
      }
      if (!parseTokens(part, literal, component.tokens)) {
        closed = false;
        break;
      }
      classify(component);
      pattern.components.push_back(std::move(component));
    }
    if (closed) break;
    literalPatterns.emplace_back(patternText);
  }

  std::vector<Component>& components = pattern.components;
  // "**/name" is "name" at any depth; "**" alone matches every name.
  if (components.size() == 2 && components[0].kind == ComponentKind::kAnyDepth) {
    components.erase(components.begin());
    anchored = false;
  }
  if (components.size() == 1 && components[0].kind == ComponentKind::kAnyDepth) {
    components[0].kind = ComponentKind::kAnyName;
    anchored = false;
  }
  if (!anchored) {
    if (components[0].kind == ComponentKind::kLiteral) {
      (pattern.foldersOnly ? folderNames_ : names_).insert(components[0].text);
      nameLengths_ |= lengthBit(components[0].text.size());
    } else {
      namePatterns_.push_back(std::move(pattern));
    }
    return;
  }
  // "**/name/**" leaves out the folder "name" at any depth with all it holds: as the
  // walk does not enter an excluded folder, that is the folder name alone.
  if (components.size() == 3 && components[0].kind == ComponentKind::kAnyDepth &&
      components[1].kind == ComponentKind::kLiteral && components[2].kind == ComponentKind::kAnyDepth &&
      !pattern.foldersOnly) {
    folderNames_.insert(components[1].text);
    nameLengths_ |= lengthBit(components[1].text.size());
    return;
  }
  // A trailing "**" takes at least one component: what is inside, not the folder.
  if (components.back().kind == ComponentKind::kAnyDepth) {
    Component anyName;
    anyName.kind = ComponentKind::kAnyName;
    components.insert(components.end() - 1, std::move(anyName));
    pattern.coversFolder = !pattern.foldersOnly;
  }
  if (components[0].kind == ComponentKind::kLiteral) pattern.firstComponent = components[0].text;
  for (const Component& component : components) {
    if (component.kind == ComponentKind::kLiteral && component.text.size() > pattern.requiredText.size()) {
      pattern.requiredText = component.text;
    }
  }
  pathPatterns_.push_back(std::move(pattern));
}

bool PathPatterns::excludes(std::string_view relativePath, bool isFolder) const {
  if (relativePath.empty() || empty()) return false;
  std::size_t nameAt = relativePath.size();
  while (nameAt > 0 && !isSeparator(relativePath[nameAt - 1])) --nameAt;
  return excludesName(relativePath.substr(nameAt), isFolder) || excludesPath(relativePath, isFolder);
}

bool PathPatterns::excludesName(std::string_view name, bool isFolder) const {
  if (name.empty()) return false;
  // Only a name of the length of some plain name is looked up at all.
  if ((nameLengths_ & lengthBit(name.size())) != 0) {
    if (names_.find(name) != names_.end()) return true;
    if (isFolder && folderNames_.find(name) != folderNames_.end()) return true;
  }
  for (const Pattern& pattern : namePatterns_) {
    if (pattern.foldersOnly && !isFolder) continue;
    if (matchComponent(pattern.components[0], name)) return true;
  }
  return false;
}

bool PathPatterns::excludesPath(std::string_view relativePath, bool isFolder) const {
  if (relativePath.empty()) return false;
  for (const Pattern& pattern : pathPatterns_) {
    if (pattern.foldersOnly && !isFolder) continue;
    const std::string& first = pattern.firstComponent;
    if (!first.empty() &&
        (relativePath.compare(0, first.size(), first) != 0 ||
         (relativePath.size() > first.size() && !isSeparator(relativePath[first.size()])))) {
      continue;
    }
    if (!pattern.requiredText.empty() && relativePath.find(pattern.requiredText) == std::string_view::npos) {
      continue;
    }
    const std::vector<Component>& components = pattern.components;
    if (matchPath(components, components.size(), relativePath)) return true;
    if (pattern.coversFolder && isFolder &&
        matchPath(components, components.size() - 2, relativePath)) {
      return true;
    }
  }
  return false;
}

bool PathPatterns::pathPatternsMayMatch(std::string_view folderPath, std::string_view name) const {
  // Below the root the answer is the folder's alone, and every entry of a folder asks
  // in a row: it is kept for the folder last asked about on this thread.
  thread_local std::uint64_t lastPatterns = 0;
  thread_local std::string lastFolder;
  thread_local bool lastAnswer = false;
  if (!folderPath.empty()) {
    if (lastPatterns == id_ && folderPath == lastFolder) return lastAnswer;
    lastAnswer = false;
    for (const Pattern& pattern : pathPatterns_) {
      const std::string& first = pattern.firstComponent;
      if (first.empty() ||
          (folderPath.size() > first.size() && folderPath.compare(0, first.size(), first) == 0 &&
           isSeparator(folderPath[first.size()]))) {
        lastAnswer = true;
        break;
      }
    }
    lastPatterns = id_;
    lastFolder.assign(folderPath);
    return lastAnswer;
  }
  for (const Pattern& pattern : pathPatterns_) {
    const std::string& first = pattern.firstComponent;
    if (first.empty()) return true;
    if (folderPath.empty()) {
      if (name == first) return true;
    } else if (folderPath.size() > first.size() && folderPath.compare(0, first.size(), first) == 0 &&
               isSeparator(folderPath[first.size()])) {
      return true;
    }
  }
  return false;
}

bool PathPatterns::empty() const {
  return names_.empty() && folderNames_.empty() && namePatterns_.empty() &&
         pathPatterns_.empty();
}
