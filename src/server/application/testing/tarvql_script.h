// A script run by tarvql -f against a server program of the tests, logged
// in as the administrator: what it prints and its exit status.
#pragma once

#include <string>

#include "run_program.h"
#include "server_process.h"

ProgramRun RunTarvqlScript(const ServerProcess& s, const std::string& script,
                           int timeoutSeconds = 60);
