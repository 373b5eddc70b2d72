// Fuzz target: the whole request input. The first byte picks the method and the form of
// CONTENT_LENGTH; the rest is the QUERY_STRING (up to its first zero byte, as an
// environment string ends there) or the POST body. Each input goes through CgiRequest
// construction, every lookup the driver makes, `base` checking and word splitting, and
// the properties below must hold.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "cgi/cgi_request.h"
#include "driver/search_settings.h"
#include "fuzz/fuzz_support.h"
#include "text/case_folding.h"

using fuzz_support::check;

namespace {

// Each name includes its equals sign, so the test below can match it as the start of a whole
// entry.
const char* const kLookups[] = {"searchstring=", "search=", "debug=", "base=",
                                "DOCUMENT_ROOT=", "DIAGRAM_TARGET=", "NONDIAGRAM_TARGET=",
                                "SEARCH_ROOT_URL="};

// For a body of 10 bytes the forms give 10, 5, 110, the largest signed 32-bit number, a number too
// big for 64 bits, -10, and 10 with a blank before and x9 after it. The caller handles form 7
// itself by leaving the variable unset.
std::string contentLengthFor(unsigned form, std::size_t bodySize) {
  switch (form) {
    case 0: return std::to_string(bodySize);
    case 1: return std::to_string(bodySize / 2);
    case 2: return std::to_string(bodySize + 100);
    case 3: return "2147483647";
    case 4: return "99999999999999999999";
    case 5: return "-" + std::to_string(bodySize);
    case 6: return " " + std::to_string(bodySize) + "x9";
    default: return "";
  }
}

// Takes a copy because foldUpper works in place; the length stays the same.
std::string folded(std::string text) {
  foldUpper(text.data(), text.size());
  return text;
}

std::string withoutBlanks(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (c != ' ') result += c;
  }
  return result;
}

// Checks the list against the text it came from: "ab  c" must give AB, C and one empty closing
// entry, and the joined ABC must equal the upper-cased text without its blanks.
void checkWords(const std::string& text, int fold) {
  WordList words = CgiRequest::splitWords(text, " ", fold);
  check(!words.empty() && words.back().empty(), "word list not closed by one empty entry");
  std::string joined;
  // Leaves out the closing entry; the check above guarantees that there is one.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& word = words[i];
    check(!word.empty(), "empty word before the end", text);
    check(word.find(' ') == std::string::npos, "word holds a blank", word);
    for (char c : word) check(!(c >= 'a' && c <= 'z'), "word not upper-cased", word);
    // Folding a word that is already folded must change nothing.
    if (fold != 0) check(folded(word) == word, "folded word folds further", word);
    joined += word;
  }
  std::string expected = text;
  if (fold != 0) {
    expected = folded(expected);
  } else {
    upperAscii(expected);
  }
  check(joined == withoutBlanks(expected), "words do not make up the search string", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no selector, and size - 1 below would wrap around.
  if (size == 0) return 0;
  const unsigned selector = data[0];
  const std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The environment outlives an input within the process, so this has to come before any variable
  // is set.
  fuzz_support::clearProgramVariables();
  // Bits 0-1 pick the method and bits 2-4 the length form. Selector 9 is a POST (9 & 3 = 1) with
  // form 2, which declares 100 bytes more than the body has.
  const unsigned method = selector & 3;
  const char* methodName[] = {"GET", "POST", "HEAD", nullptr};
  fuzz_support::setVariable("REQUEST_METHOD", methodName[method]);
  std::string query = fuzz_support::uptoZero(payload);
  std::string body;
  if (method == 0) {
    fuzz_support::setInputVariable("QUERY_STRING", query);
  } else {
    // HEAD and a missing method get a body too, so that the check for a count of 0 can show it was
    // not read.
    body = payload;
    unsigned form = (selector >> 2) & 7;
    if (form != 7) {
      std::string declared = contentLengthFor(form, body.size());
      ::setenv("CONTENT_LENGTH", declared.c_str(), 1);
    }
  }

  std::string page;
  platform::Output out(&page);
  platform::Input in(body);
  {
    // The request lives in an inner block, so the check after it also covers output written while
    // the request is destroyed.
    CgiRequest request(out, in);
    check(page.empty(), "construction wrote output", page);
    const std::int32_t count = request.getParameterCount();
    check(count >= 0, "negative parameter count");
    // detectMethod must give 1 for GET, 0 for POST and 2 for anything else, a missing method
    // included.
    const int expectedMethod = method == 0 ? 1 : method == 1 ? 0 : 2;
    check(request.detectMethod() == expectedMethod, "method misread");
    if (expectedMethod == 2) check(count == 0, "input read for another method");

    // The raw input is split at "&" up to its first zero byte; decoding only shrinks.
    const std::string raw = method == 0 ? query : fuzz_support::uptoZero(body);
    std::size_t total = 0;
    for (std::int32_t i = 0; i < count; ++i) total += request.parameterAt(i).size();
    if (expectedMethod != 2) check(total <= raw.size(), "decoded input longer than raw input");
    // The two indexes just outside the list; with no parameters, 0 is already outside.
    for (std::int32_t index : {-1, count}) {
      bool threw = false;
      try {
        request.parameterAt(index);
      } catch (const std::out_of_range&) {
        threw = true;
      }
      check(threw, "parameterAt outside the list did not throw");
    }

    for (const char* name : kLookups) {
      std::string value;
      try {
        value = request.parameterValue(name);
      } catch (const ParameterMissing&) {
        // A missing parameter is a normal outcome, not a broken property.
        continue;
      }
      check(value.find('\0') == std::string::npos, "value holds a zero byte", name);
      bool found = false;
      for (std::int32_t i = 0; i < count && !found; ++i) {
        const std::string entry = request.parameterAt(i);
        // rfind at position 0 tests whether the entry starts with the name. Only as many bytes as
        // the value has are compared after it, so the entry may go on beyond the value.
        found = entry.rfind(name, 0) == 0 && entry.compare(std::string(name).size(),
                                                           value.size(), value) == 0;
      }
      check(found, "value of no entry", name);
      if (std::string(name) == "searchstring=") {
        checkWords(value, 1);
        checkWords(value, 0);
      }
    }

    std::string base = readBase(request);
    // An empty base has nothing to check.
    if (!base.empty()) {
      check(base[0] != '/' && base[0] != '\\', "absolute base accepted", base);
      check(base.find(':') == std::string::npos, "base with a colon accepted", base);
      std::string component;
      // Runs one step past the end so that the last component is tested too: "a/.." is caught
      // there, while "a..b" passes because no whole component is "..".
      for (std::size_t i = 0; i <= base.size(); ++i) {
        if (i == base.size() || base[i] == '/' || base[i] == '\\') {
          check(component != "..", "base with a parent component accepted", base);
          component.clear();
        } else {
          component += base[i];
        }
      }
    }
    request.exportAsScript();
  }
  check(page.empty(), "the request wrote output", page);
  // Uses the raw payload, zero bytes included, whatever the method was.
  check(folded(folded(payload)) == folded(payload), "folding twice differs from once");
  return 0;
}
