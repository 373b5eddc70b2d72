// The frame of every page: the CGI header, the page head and the page end.
#include "cgi/cgi_request.h"

#include <string>

void CgiRequest::printHeader() { out_.write("Content-type: text/html\n\n"); }

namespace {

// The second line feed makes the blank line that ends the CGI header, so any other header field
// must be written before this text.
std::string contentType(std::string_view charset) {
  std::string line = "Content-type: text/html";
  if (!charset.empty()) {
    line += "; charset=";
    line += charset;
  }
  return line + "\n\n";
}

}  // namespace

void CgiRequest::printHeader(std::string_view charset) { out_.write(contentType(charset)); }

// Status and Retry-After come first because contentType closes the header.
void CgiRequest::printUnavailableHeader(int retryAfterSeconds, std::string_view charset) {
  out_.write("Status: 503 Service Unavailable\nRetry-After: " + std::to_string(retryAfterSeconds) +
             "\n" + contentType(charset));
}

// The title is written as it stands, so the caller must already have escaped it.
void CgiRequest::printHead(std::string title) {
  out_.write("<HTML>\n<HEAD><TITLE>" + title + "</TITLE></HEAD><p>\n<BODY>\n");
}

void CgiRequest::printEnd() { out_.write("</BODY>\n</HTML>\n"); }
