/*
 * Builds one ordered JSON tree from a ResultView and writes it out in a single compact dump.
 * jsonAnswer() gathers the result objects first, then places the query lists and the paging
 * numbers ahead of them in the answer. Strings are repaired on the way into the tree, and an
 * exception at any step gives a fixed error object instead of a partial answer.
 */
#include "page/json_answer.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "page/page_text.h"

namespace {

// Keys in the order the schema lists them, for readers of the raw answer.
using json = nlohmann::ordered_json;

// Starting from json::array() makes an empty input print as [], where a default json value would
// print as null.
json textList(const std::vector<std::string>& texts) {
  json list = json::array();
  for (const std::string& text : texts) list.push_back(repairUtf8(text));
  return list;
}

json resultObject(const ResultEntry& entry) {
  // Highlights are clipped by code points of the repaired text, so the same repaired string must
  // be both measured and written.
  const std::string excerpt = repairUtf8(entry.excerpt);
  json highlights = json::array();
  for (const Highlight& h : appliedHighlights(excerpt, entry.highlights)) {
    // Two numbers in braces become an array: start 4 and length 3 are written as [4,3].
    highlights.push_back({h.start, h.length});
  }
  return {{"url", repairUtf8(entry.url)},
          {"title", repairUtf8(entry.title)},
          {"description", repairUtf8(entry.description)},
          {"excerpt", excerpt},
          {"highlights", std::move(highlights)},
          {"target", repairUtf8(entry.target)},
          {"score", std::isfinite(entry.score) ? entry.score : 0.0}};
}

}  // namespace

std::string jsonAnswer(const ResultView& view) {
  try {
    json results = json::array();
    for (const ResultEntry& entry : view.results) results.push_back(resultObject(entry));
    const json answer = {{"query",
                          {{"terms", textList(view.query.terms)},
                           {"phrases", textList(view.query.phrases)},
                           {"excluded", textList(view.query.excluded)},
                           {"mode", repairUtf8(view.query.mode)}}},
                         {"total", view.total},
                         {"page", view.page},
                         {"pageSize", view.pageSize},
                         {"pages", view.pages},
                         {"incomplete", view.incomplete},
                         {"results", std::move(results)}};
    // Every text is repaired already; the replacing handler is the second line of defence.
    return answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  } catch (...) {  // only running out of memory can land here
    return "{\"error\":\"the answer could not be written\"}\n";
  }
}
