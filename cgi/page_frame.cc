// The frame of every page: the CGI header, the page head and the page end.
#include "cgi/cgi_request.h"

void CgiRequest::printHeader() { out_.write("Content-type: text/html\n\n"); }

void CgiRequest::printHeader(std::string_view charset) {
  std::string header = "Content-type: text/html; charset=";
  header += charset;
  header += "\n\n";
  out_.write(header);
}

void CgiRequest::printHead(std::string title) {
  out_.write("<HTML>\n<HEAD><TITLE>" + title + "</TITLE></HEAD><p>\n<BODY>\n");
}

void CgiRequest::printEnd() { out_.write("</BODY>\n</HTML>\n"); }
