// Entry point of the CGI program: one request per process.
#include "driver/request_driver.h"

int main() {
  platform::initialiseProcess();
  leaveSearchThreadsToProcessExit();
  platform::Output out;
  platform::Input in;
  runRequest(out, in);
  return 0;
}
