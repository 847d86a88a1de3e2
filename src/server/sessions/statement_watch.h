// The watch over a running statement: while a session's statement runs, its
// client's connection is looked at every kLookMs from the thread package's
// timers; once the client is gone (its end of the connection closed or
// broken), or the server is stopping, the work of the session's transaction
// is asked to stop (statement_stop.h) and gives up at its next check, so
// that the statement fails, its transaction is aborted and its locks freed.
// On a cluster the other data servers are told at once: a thread of the
// watch sends them the ABORT of the statement's transaction, whose running
// operators give up at their next check, rather than let them run to
// their end before the session's own abort.
#pragma once

#include <string>
#include <vector>

#include "tid_t.h"

class BaseClientDesc;

class StatementWatch {
 public:
  // Watches the connection fd of the session whose descriptor is desc
  // until the watch is destroyed; desc and the statement's text outlive
  // the watch. shown gives the text as the log may show it (its secrets
  // masked), made only when the running statements are listed: most
  // statements end unlisted.
  StatementWatch(int fd, const BaseClientDesc& desc, const char* statement,
                 std::string (*shown)(const char*));
  ~StatementWatch();
  StatementWatch(const StatementWatch&) = delete;
  StatementWatch& operator=(const StatementWatch&) = delete;

  static constexpr int kLookMs = 200;

  // One look at every watched statement (the timer's work).
  static void lookAtAll();
  // The statements watched now, one line each: "session <fd>", the user
  // in parentheses when known, ": " and the statement.
  static std::vector<std::string> running();
  // Whether this watch stopped its statement: a statement stopped fails
  // even when its plan ended well, since a stop may have aborted its
  // branches on other nodes.
  bool stopped() const { return !_stopped.empty(); }
  // Ends the thread that tells the other nodes of stops, once no session
  // runs; nothing when none was started.
  static void endMessenger();

 private:
  void look();

  int _fd;
  const BaseClientDesc& _desc;
  const char* _statement;
  std::string (*_shown)(const char*);
  // The transactions this watch stopped: their stops are lifted with it.
  std::vector<gtid_t> _stopped;
};
