// The frame of every page: the CGI header, the page head and the page end.
#include "cgi/cgi_request.h"

#include <string>

void CgiRequest::printHeader() { out_.write("Content-type: text/html\n\n"); }

void CgiRequest::printUnavailableHeader(int retryAfterSeconds) {
  out_.write("Status: 503 Service Unavailable\nRetry-After: " + std::to_string(retryAfterSeconds) +
             "\nContent-type: text/html\n\n");
}

void CgiRequest::printHead(std::string title) {
  out_.write("<HTML>\n<HEAD><TITLE>" + title + "</TITLE></HEAD><p>\n<BODY>\n");
}

void CgiRequest::printEnd() { out_.write("</BODY>\n</HTML>\n"); }
