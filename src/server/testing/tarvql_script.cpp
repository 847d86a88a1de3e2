// The script goes to a file of the server's data directory.
#include "tarvql_script.h"

#include <fstream>

// Writes the script into the server's data directory, runs tarvql on it against the port named in
// the port file, and returns RunProgram's result.
ProgramRun RunTarvqlScript(const ServerProcess& s, const std::string& script, int timeoutSeconds,
                           const std::vector<std::string>& extraArgs,
                           const std::vector<std::pair<std::string, std::string>>& env) {
  const std::string path = s.file("script.sql");
  // The temporary stream flushes and closes when this statement ends, before tarvql opens the
  // file; each call overwrites the previous script.
  std::ofstream(path) << script;
  ProgramSpec spec;
  spec.path = TARVQL_PATH;
  spec.args = {"-p", std::to_string(s.port()), "-U",
               std::string("_SYSTEM/") + ServerProcess::kPassword};
  spec.args.insert(spec.args.end(), extraArgs.begin(), extraArgs.end());
  spec.args.push_back("-f");
  spec.args.push_back(path);
  spec.env = env;
  spec.timeoutSeconds = timeoutSeconds;
  return RunProgram(spec);
}
