// Lookups in the parameter list, word splitting, and the two unused exports.
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "cgi/cgi_request.h"

// Missing parameters are the common case, so finding one does not throw: the first
// exception a process throws costs it about a millisecond of setting up its unwinding.
std::optional<std::string> CgiRequest::findParameterValue(std::string_view name) const {
  for (const std::string& entry : parameters) {
    // Since the name brings its "=", the prefix test matches whole names: "a=" does not match
    // "ab=1".
    if (entry.size() >= name.size() && entry.compare(0, name.size(), name) == 0) {
      const char* value = entry.data() + name.size();
      // A decoded "%00" ends the value here; the bound keeps the scan inside the entry when it
      // holds no zero byte.
      return std::string(value, strnlen(value, entry.size() - name.size()));
    }
  }
  return std::nullopt;
}

std::string CgiRequest::parameterValue(std::string name) const {
  std::optional<std::string> value = findParameterValue(name);
  if (!value) throw ParameterMissing();
  return std::move(*value);
}

std::optional<std::string> lookupParameter(const CgiRequest& request, const char* name) {
  return request.findParameterValue(name);
}

std::string CgiRequest::parameterAt(std::int32_t index) const {
  // splitRawInput keeps parameterCount equal to the list's size; a negative index must be refused
  // before the cast makes it huge.
  if (index < 0 || index >= parameterCount) throw std::out_of_range("OUT_OF_RANGE");
  return parameters[static_cast<std::size_t>(index)];
}

WordList CgiRequest::splitWords(std::string text, std::string separator, int fold) {
  // Without the leading "::" the call would find this member again and recurse without end.
  return ::splitWords(std::move(text), separator, fold != 0);
}

namespace {

std::string escapeForScript(const std::string& text) {
  // Backslashes go first, or those added by the later steps would be doubled.
  std::string escaped = CgiRequest::replaceAll(text, "\\", "\\\\");
  escaped = CgiRequest::replaceAll(escaped, "\"", "\\\"");
  escaped = CgiRequest::replaceAll(escaped, "\t", "\\t");
  escaped = CgiRequest::replaceAll(escaped, "\n", "\\r");
  // This removes real carriage returns, not the backslash and "r" just inserted, so a CR LF pair
  // leaves one escape.
  return CgiRequest::replaceAll(escaped, "\r", "");
}

}  // namespace

std::string CgiRequest::exportAsScript() const {
  std::string result;
  for (const std::string& entry : parameters) {
    std::string escaped = escapeForScript(entry);
    std::size_t equals = escaped.find('=');
    // For "q=a" the "=" is at 1 and the quote goes in at 2, giving q="a"; an entry without "=" is
    // quoted whole.
    const std::size_t quoteAt = equals == std::string::npos ? 0 : equals + 1;
    result.append(escaped, 0, quoteAt).append("\"").append(escaped, quoteAt);
    result += "\";\n";
  }
  if (auto user = platform::environmentVariable("REMOTE_USER")) {
    result += "REMOTE_USER=\"" + escapeForScript(*user) + "\";\n";
  }
  return result;
}

void CgiRequest::appendLine(std::string fileName, std::string line) {
  platform::appendLineToFile(fileName, line);
}
