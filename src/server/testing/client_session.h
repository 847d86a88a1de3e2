// For process tests: a session of the client library against the server
// program, as a client program has it, and a server whose sessions share
// database d1 with a table of two rows.
#pragma once

#include <string>
#include <vector>

#include "client_adt.h"
#include "client_cursor.h"
#include "logged_in_server.h"
#include "server_process.h"
#include "tarv_connect.h"

// A client library connection as the administrator, database d1 open on
// it: statements without rows, the rows of a query as text, the
// transaction calls.
struct ClientSession {
  explicit ClientSession(int port) : conn("127.0.0.1", port) {
    status.UseAsDefault(true);
    ok = conn.authenticate("_SYSTEM", ServerProcess::kPassword) == 0 && run("open db d1");
  }
  // A statement without rows, or "BEGIN", "COMMIT" or "ABORT" for the
  // cursor's transaction requests; its error text into said.
  bool run(const std::string& text) {
    if (text == "BEGIN" || text == "COMMIT" || text == "ABORT") {
      const int r = text == "BEGIN"    ? cursor.beginTransaction()
                    : text == "COMMIT" ? cursor.commitTransaction()
                                       : cursor.abortTransaction();
      if (r == 0) return true;
      said = text + ": " + cursor.ErrorStatus().GetExtendedErrorString();
      return false;
    }
    if (cursor.declare(text.c_str(), false) == 0 && cursor.exec() == 0) {
      (void)cursor.close();
      return true;
    }
    said = text + ": " + cursor.ErrorStatus().GetExtendedErrorString();
    (void)cursor.close();
    return false;
  }
  // The rows of a query, each its cells joined by "|"; false with said set
  // when the statement fails.
  bool rows(const char* text, std::vector<std::string>& out) {
    out.clear();
    if (cursor.declare(text, false) != 0) return failed(text);
    int r = cursor.open();
    if (r != 0 && r != clNO_MORE_TUPLES) return failed(text);
    char buffer[256];
    while (r == 0 && (r = cursor.fetch()) == 0) {
      ClientBaseAdt** tuple = nullptr;
      int n = 0;
      if (cursor.getTuple(tuple) != 0 || cursor.numAttrs(n) != 0) return failed(text);
      std::string row;
      for (int c = 0; c < n; ++c) {
        if (c > 0) row += "|";
        if (tuple[c] == nullptr || tuple[c]->isNull()) {
          row += "NULL";
        } else {
          tuple[c]->memToPGStr(buffer, sizeof buffer, false);
          row += buffer;
        }
      }
      out.push_back(row);
    }
    if (r != clNO_MORE_TUPLES) return failed(text);
    (void)cursor.close();
    return true;
  }
  bool failed(const char* text) {
    said = std::string(text) + ": " + cursor.ErrorStatus().GetExtendedErrorString();
    (void)cursor.close();
    return false;
  }

  TarvErrorStatus status{TarvErrorStatus::kExtended};
  TarvConnect conn;
  TarvCursor cursor{conn, TarvErrorStatus::kExtended};
  bool ok = false;
  std::string said;
};

// The server started and logged into, database d1 made and open, and t(a
// int not null, b int) holding (1, 10) and (2, 20).
class SessionsServer : public LoggedInServer {
 protected:
  void SetUp() override {
    ClientAdtInfo::initTypes();
    startAndLogIn(s.standardArgs(true, "60000"));
    if (HasFatalFailure()) return;
    ASSERT_EQ(sql("create db d1"), 0);
    ASSERT_EQ(sql("open db d1"), 0);
    makeTable();
  }
  // t made anew with its two rows.
  void makeTable() {
    (void)sql("drop table t");
    std::string said;
    ASSERT_EQ(sql("create table t (a int not null, b int)", &said), 0) << said;
    ASSERT_EQ(sql("insert into t values (1, 10)", &said), 0) << said;
    ASSERT_EQ(sql("insert into t values (2, 20)", &said), 0) << said;
  }
};
