/*
 * Decides whether the requesting server may use the program by reading VELMORAND.SEC whole,
 * upper-casing it and searching it for the upper-cased SERVER_NAME.
 */
#include "driver/server_allow_list.h"

#include <cstring>

#include "platform/platform.h"
#include "text/case_folding.h"

bool isServerAllowed(std::string workDirectory) {
  platform::InputFile file;
  switch (file.open(workDirectory + "\\VELMORAND.SEC")) {
    case platform::OpenResult::kMissing: return true;
    case platform::OpenResult::kFailed: return false;
    case platform::OpenResult::kOpened: break;
  }
  std::string content(static_cast<std::size_t>(file.size()), '\0');
  content.resize(file.readAt(0, content.data(), content.size()));
  content.resize(strnlen(content.data(), content.size()));
  upperAscii(content);

  std::optional<std::string> serverName = platform::environmentVariable("SERVER_NAME");
  if (!serverName) return false;
  upperAscii(*serverName);
  platform::replaceEnvironmentValue("SERVER_NAME", *serverName);
  // The closing ";" makes the name match to its end: "B" finds "SERVER=B;" but not "SERVER=B2;".
  return content.find("SERVER=" + *serverName + ";") != std::string::npos;
}
