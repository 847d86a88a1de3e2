// A script run by tarvql -f against a server program of the tests, logged
// in as the administrator: what it prints and its exit status.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "run_program.h"
#include "server_process.h"

// extraArgs go before the script's "-f", env over the clean base.
ProgramRun RunTarvqlScript(const ServerProcess& s, const std::string& script,
                           int timeoutSeconds = 60, const std::vector<std::string>& extraArgs = {},
                           const std::vector<std::pair<std::string, std::string>>& env = {});
