// The optional server allow-list: a file VELMORAND.SEC in the work directory naming the
// servers that may use the program, as entries "SERVER=name;" anywhere in its text
// (ASCII letter case ignored, text up to its first zero byte).
#ifndef SITESEARCH_DRIVER_SERVER_ALLOW_LIST_H_
#define SITESEARCH_DRIVER_SERVER_ALLOW_LIST_H_

#include <string>

/// True when the file is missing (so every server is served) or lists SERVER_NAME;
/// false when it lists it not, cannot be read, is not a regular file, or SERVER_NAME is
/// unset. Once the file is read, SERVER_NAME is upper-cased in the process environment.
bool isServerAllowed(std::string workDirectory);

#endif  // SITESEARCH_DRIVER_SERVER_ALLOW_LIST_H_
