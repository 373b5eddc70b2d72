// The request driver: runs one CGI request from its input to the last byte of its page.
#ifndef SITESEARCH_DRIVER_REQUEST_DRIVER_H_
#define SITESEARCH_DRIVER_REQUEST_DRIVER_H_

#include "platform/platform.h"

/// Reads the request from the environment and `in`, and writes exactly one complete
/// page to `out`: the search page for GET, "UNKNOWN REQUEST" for other methods, or the
/// refusal page for a server the allow-list does not name.
void runRequest(platform::Output& out, platform::Input& in);

/// From now on, a search's threads are not ended when it finishes but left waiting
/// until the process exits: for a program that exits once its page is written.
void leaveSearchThreadsToProcessExit();

#endif  // SITESEARCH_DRIVER_REQUEST_DRIVER_H_
