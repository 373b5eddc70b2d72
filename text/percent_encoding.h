// Percent-encoding of the path part of a link, so that any file name makes a link that
// the web server maps back to the same bytes.
#ifndef SITESEARCH_TEXT_PERCENT_ENCODING_H_
#define SITESEARCH_TEXT_PERCENT_ENCODING_H_

#include <string>
#include <string_view>

/// `path` with every byte other than A-Z a-z 0-9 - . _ ~ ! $ & ' ( ) * + , ; = : @ /
/// written as "%XX" (upper-case hex); each byte on its own, whatever its encoding.
std::string percentEncodePath(std::string_view path);

#endif  // SITESEARCH_TEXT_PERCENT_ENCODING_H_
