// For the benchmarks that run the server program over more data than a test
// server holds: its one node's buffer pool, log and device sizes (KB) written
// over the description the test server's directory starts with, before its
// first start (-f) with storage options of the same sizes, and a session
// logged in as the administrator. Stopped and its directory removed at the
// end.
#pragma once

#include <signal.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qv_reply.h"
#include "qv_text.h"
#include "server_process.h"

struct SizedServer {
  SizedServer() = default;
  ~SizedServer() {
    c.reset();
    if (s.running()) {
      s.signal(SIGTERM);
      (void)s.wait();
    }
  }
  SizedServer(const SizedServer&) = delete;
  SizedServer& operator=(const SizedServer&) = delete;

  // Starts the server with those sizes and env and logs in: false, with
  // failed saying why, when either fails.
  bool start(int64_t poolKB, int64_t logKB, int64_t deviceKB,
             const std::vector<std::string>& env = {}) {
    s.describeNode(poolKB, logKB);
    std::ofstream(s.file(".devices")) << "1\n\"cat.dev\"\n" << deviceKB << "\n0\n0\n0\ntrue\n\n";
    // The device is the catalog's, so its quota is the device's size.
    std::vector<std::string> args = s.standardArgs(true, std::to_string(deviceKB).c_str());
    for (size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == "-sm_bufpoolsize") args[i + 1] = std::to_string(poolKB);
    args.insert(args.end(), {"-sm_logsize", std::to_string(logKB)});
    s.start(args, env);
    failed = "the server did not start";
    if (!s.waitForOutput("(QC) KEL Ready")) return false;
    c = std::make_unique<TestClient>(s.port());
    auto r = c->login("_SYSTEM", ServerProcess::kPassword);
    failed = "the administrator's login failed";
    return r != nullptr && r->GetPktType() == QV_SuccessMsg_t::kPktType;
  }
  // One statement on the session: false, with failed giving its error and
  // the end of the server's error output, when it fails.
  bool sql(const std::string& text) {
    auto r = c->sql(text.c_str());
    if (r != nullptr && replyErrorCode(r.get()) == 0) return true;
    failed = "'" + text + "' gave " + std::to_string(r != nullptr ? replyErrorCode(r.get()) : 0) +
             " " + (r != nullptr ? replyErrorText(r.get()) : std::string());
    const std::string err = s.err();
    failed += " / " + err.substr(err.size() > 800 ? err.size() - 800 : 0);
    return false;
  }

  ServerProcess s;
  std::unique_ptr<TestClient> c;
  std::string failed;
};
