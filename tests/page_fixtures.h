// A result view to start page tests from: three results of a search for two words.
#ifndef SITESEARCH_TESTS_PAGE_FIXTURES_H_
#define SITESEARCH_TESTS_PAGE_FIXTURES_H_

#include "page/result_view.h"

namespace page_fixtures {

// Builds a filled ResultView that each caller gets as its own copy, to change a few fields and
// render.
inline ResultView sampleView() {
  ResultView view;
  view.query.terms = {"Asyncio", "loop"};
  view.query.phrases = {"event loop"};
  view.query.excluded = {"threads"};
  view.query.mode = "and";
  view.query.searchString = "Asyncio loop \"event loop\" -threads";
  view.total = 3;
  view.page = 1;
  view.pageSize = 20;
  view.pages = 1;
  // Highlights count code points, not bytes: {6, 10} passes over the ellipsis, "the" and two
  // spaces, then covers "event loop". The entries differ in which optional fields are empty.
  view.results = {
      {"/library/asyncio.html", "asyncio \xE2\x80\x94 Asynchronous I/O",
       "Writing concurrent code", "\xE2\x80\xA6 the event loop runs \xE2\x80\xA6",
       {{6, 10}}, "", 7.25},
      {"/trips%20abroad/caf%C3%A9.html", "Caf\xC3\xA9 stop", "", "", {}, "main", 3.5},
      {"/x.htm", "", "", "asyncio", {{0, 7}}, "", 1},
  };
  view.kept = {{"searchstring", view.query.searchString}, {"search", "and"}, {"lang", "x y"}};
  view.actionUrl = "/cgi-bin/sitesearch";
  return view;
}

}  // namespace page_fixtures

#endif  // SITESEARCH_TESTS_PAGE_FIXTURES_H_
