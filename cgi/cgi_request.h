// CgiRequest: the one object through which the program sees its CGI request.
//
//   platform::Output out;            // standard output
//   platform::Input in;              // standard input
//   CgiRequest request(out, in);     // reads and decodes the whole request input
//   if (request.detectMethod() == 1) {
//     std::string mode = request.parameterValue("search=");   // throws when missing
//     WordList words = request.splitWords(text, " ", 1);
//   }
//
// Construction reads REQUEST_METHOD; for GET it takes QUERY_STRING, for POST at most
// CONTENT_LENGTH bytes of the body, and splits and decodes it into the parameter list:
// entries "name=value", in input order, final once construction returns. Nothing is
// written until the driver prints the page frame. Destruction flushes the output.
#ifndef SITESEARCH_CGI_CGI_REQUEST_H_
#define SITESEARCH_CGI_CGI_REQUEST_H_

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "search/search_words.h"

/// Thrown by parameterValue when no parameter carries the name.
class ParameterMissing : public std::exception {
 public:
  const char* what() const noexcept override { return "parameter missing"; }
};

class CgiRequest {
 public:
  /// Reads the request from the process environment and `in`; never fails.
  CgiRequest(platform::Output& out, platform::Input& in);
  ~CgiRequest();
  CgiRequest(const CgiRequest&) = delete;
  CgiRequest& operator=(const CgiRequest&) = delete;

  // ---- Request input ----
  /// 1 for GET, 0 for POST, 2 for anything else (REQUEST_METHOD read afresh; exact,
  /// upper case). Sets `method` ("INVALID" for anything else) and `invalidMethod`.
  std::int32_t detectMethod();
  std::int32_t isInvalidMethod() const { return invalidMethod; }
  std::int32_t getParameterCount() const { return parameterCount; }

  // ---- Decoding ----
  /// Splits `rawInput` ("+" first becomes a space) at "&" into the parameter list.
  void splitQueryString();
  /// The same rule, for a POST body.
  void splitPostBody();
  /// Decodes the "%" escapes of every entry in place.
  void decodeParameters();
  /// The byte that two hexadecimal digits stand for.
  static unsigned char hexPairValue(char high, char low);
  /// `text` with every occurrence of the one-character `pattern` replaced; inserted
  /// text is not searched again.
  static std::string replaceAll(std::string text, std::string pattern,
                                std::string replacement);

  // ---- Parameter access ----
  /// The value of the first entry that begins with `name` (which ends in "="), up to
  /// its first zero byte. Throws ParameterMissing when no entry does.
  std::string parameterValue(std::string name) const;
  /// The same, with nothing when no entry begins with `name`.
  std::optional<std::string> findParameterValue(std::string_view name) const;
  /// The whole entry at `index`; throws std::out_of_range("OUT_OF_RANGE") outside.
  std::string parameterAt(std::int32_t index) const;
  /// The non-empty pieces of `text` between occurrences of `separator`, upper-cased
  /// (with foldUpper first when `fold` is not 0), followed by one empty entry.
  static WordList splitWords(std::string text, std::string separator, int fold);
  /// Every entry as a script assignment name="value";\n, then REMOTE_USER when set.
  std::string exportAsScript() const;
  /// Appends `line` and a line feed to `fileName`; skipped silently when it cannot open.
  static void appendLine(std::string fileName, std::string line);

  // ---- Page frame ----
  void printHeader();
  /// The same header naming the page's character set: "; charset=" + `charset`.
  void printHeader(std::string_view charset);
  /// The header of a page that turns the request away for now: status 503, and when to
  /// try again; naming the page's character set when `charset` is not empty.
  void printUnavailableHeader(int retryAfterSeconds, std::string_view charset = {});
  void printHead(std::string title);
  void printEnd();

  platform::Output& output() { return out_; }

 private:
  void readInput();
  void splitRawInput();

  platform::Output& out_;
  platform::Input& in_;

  std::string method;
  std::int32_t invalidMethod = 0;
  std::vector<std::string> parameters;
  std::string rawInput;
  std::int32_t parameterCount = 0;
  std::int32_t contentLength = 0;

  friend class CgiRequestInspector;  // tests read the fields
};

/// The value of parameter `name` (with its "="), or nothing when the request has none:
/// parameterValue with nothing instead of its failure.
std::optional<std::string> lookupParameter(const CgiRequest& request, const char* name);

#endif  // SITESEARCH_CGI_CGI_REQUEST_H_
