// RecordServer: the large-record side of a server for the client's tests
// and benchmarks, answering through a fake server's script. Function calls
// 2, 3 and 4 create, append to and replace records and answer with the
// record's id; object fetches send a record's bytes in pieces of at most a
// page, then the success message. Every record call's arguments are kept
// (unless told not to), and any call can be answered with an error reply.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake_server.h"
#include "tv_oid.h"

class RecordServer {
 public:
  // A record call as it arrived: its function id and its arguments.
  struct Call {
    int32_t funcId;
    std::vector<std::string> args;
  };

  // Answers record calls and fetches; anything else goes to next (the
  // standard script of no users when null).
  FakeServer::Script Script(FakeServer::Script next = nullptr);

  // The bytes stored under id, as the client sent them. Records made later
  // get ids after every one put.
  std::string Record(const TV_Oid& id);
  void Put(const TV_Oid& id, std::string bytes);
  std::vector<Call> Calls();
  int Fetches();

  // The next request of either kind gets the server's error reply.
  void FailNext();
  // False: arguments are not kept (benchmarks).
  void KeepCalls(bool keep);
  // Each update gives its record a new id, as a record that grew and moved.
  void MoveOnUpdate(bool move);

 private:
  bool Answer(FakeConn& c, const Frame& f);

  std::mutex mutex;
  std::map<TV_Oid, std::string> records;
  std::vector<Call> calls;
  int fetches = 0;
  bool failNext = false;
  bool keepCalls = true;
  bool moveOnUpdate = false;
  uint32_t nextPage = 1;
};
