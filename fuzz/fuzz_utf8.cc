// Fuzz target: lenient UTF-8 reading and Unicode keys. Input layout:
//   byte 0   bit 0: accents ignored; the rest seeds the sizes of the pieces
//   then     the text
// Checks: toUtf8 and upperDisplay give valid UTF-8 (by the library's own strict reader);
// folding in pieces of random sizes gives foldKey of the whole; the key is valid UTF-8
// and F(F(s)) = F(s); the text stood between blanks keeps its key between blanks, so a
// word finds itself wherever it stands alone. The last two hold unless the guard against
// long runs of marks cut the text (then the key differs from F by design). The result
// list of a UTF-8 page, with the text as every part of it that comes from outside (path,
// title, description, root URL, targets, words, mode), is valid UTF-8. The raw look at
// the text (search/key_prefilter.h), with the text's first word as the word, never
// contradicts the fold; the prefilter of a word is kept for the inputs that follow.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#define UTF8PROC_STATIC
#include <utf8proc.h>

#include "fuzz/fuzz_support.h"
#include "page/result_list_page.h"
#include "search/key_prefilter.h"
#include "text/percent_encoding.h"
#include "text/unicode_text.h"
#include "text/utf8.h"

using fuzz_support::check;

namespace {

constexpr std::size_t kKeptPrefilters = 64;

bool strictlyValid(const std::string& text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    utf8proc_int32_t codePoint;
    const utf8proc_ssize_t length =
        utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &codePoint);
    if (length <= 0 || codePoint < 0) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

std::string foldInPieces(const std::string& text, bool ignoreAccents, unsigned seed, std::size_t& cuts) {
  std::mt19937 random(seed);
  TextFolder folder(ignoreAccents);
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t piece = std::min<std::size_t>(text.size() - at, random() % 9);
    folder.append(std::string_view(text).substr(at, piece), out);
    at += piece;
  }
  folder.finish(out);
  cuts = folder.longRunCuts();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool ignoreAccents = data[0] & 1;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::string utf8 = toUtf8(text);
  check(strictlyValid(utf8) && isValidUtf8(utf8), "toUtf8 gives valid UTF-8", text);
  check(strictlyValid(upperDisplay(text)), "upperDisplay gives valid UTF-8", text);
  for (char c : percentEncodePath(text)) {
    check(c > 0x20 && c < 0x7F && c != '"' && c != '<' && c != '>' && c != ' ', "percent-encoded path is plain", text);
  }

  {
    std::string page;
    platform::Output out(&page);
    ResultListPage list(out, LinkRule{text, text, text, true});
    SearchResult result;
    result.path = text;
    result.title = text;
    result.hasDescription = true;
    result.description = text;
    result.diagram = ignoreAccents;
    list.accept(result);
    list.writeSummary(1, searchDisplay({text, ""}, text, true));
    check(strictlyValid(page), "the UTF-8 page is valid UTF-8", text);
  }

  const std::string key = foldKey(text, ignoreAccents);
  check(strictlyValid(key), "the key is valid UTF-8", text);
  std::size_t cuts = 0;
  check(foldInPieces(text, ignoreAccents, data[0] >> 1, cuts) == key, "pieces fold to the key of the whole", text);
  if (cuts == 0) {
    check(foldKey(key, ignoreAccents) == key, "F(F(s)) = F(s)", text);
    const std::string alone = foldKey(" " + text + " ", ignoreAccents);
    check(alone == " " + key + " ", "a text between blanks keeps its key", text);
    check(alone.find(key) != std::string::npos, "a word finds itself", text);
  }

  // The first word of the text (up to a blank, at most a dozen bytes) looked for in it.
  const std::string word = text.substr(0, std::min<std::size_t>(text.find(' '), 12));
  const std::string wordKey = foldKey(word, ignoreAccents);
  if (!wordKey.empty()) {
    const bool holds = foldKey(text.substr(0, text.find('\0')), ignoreAccents).find(wordKey) != std::string::npos;
    auto make = [&] {
      return std::make_unique<KeyPrefilter>(std::vector<KeyPrefilter::Key>{{wordKey, word}}, false, nullptr,
                                            ignoreAccents);
    };
    auto judge = [&](KeyPrefilter& filter) {
      const KeyPrefilter::Verdict verdict = judgeText(filter, text, 1 + (data[0] >> 1) % 40, true, false).first;
      fuzz_support::Checks checks;
      checks.check(verdict == KeyPrefilter::Verdict::kUnknown || (verdict == KeyPrefilter::Verdict::kPresent) == holds,
                   "the raw look agrees with the fold", text);
      return checks;
    };
    // Making a prefilter, and its first look (which works out the characters that can
    // join its key), costs many times more than judging a short text.
    static fuzz_support::RecentlyMade<KeyPrefilter> filters(kKeptPrefilters);
    filters.check(word + '\0' + (ignoreAccents ? 'i' : 'k'), make, judge);
  }
  return 0;
}
