// The script goes to a file of the server's data directory.
#include "tarvql_script.h"

#include <fstream>

ProgramRun RunTarvqlScript(const ServerProcess& s, const std::string& script, int timeoutSeconds) {
  const std::string path = s.file("script.sql");
  std::ofstream(path) << script;
  ProgramSpec spec;
  spec.path = TARVQL_PATH;
  spec.args = {"-p", std::to_string(s.port()),
               "-U", std::string("_SYSTEM/") + ServerProcess::kPassword,
               "-f", path};
  spec.timeoutSeconds = timeoutSeconds;
  return RunProgram(spec);
}
