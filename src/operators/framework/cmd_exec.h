// CmdExec, the server command operator (code 139): one instance per node, no
// inputs and no output, carrying one administrative command that it runs on
// its data server (disk usage, buffer flush, endpoint update, fail points,
// messaging state, statistics, dumps). What a command shows goes to the data
// server's own standard output, standard error or storage-manager log.
//
// Operator message, after the opcode (Valise items, 4-byte big-endian):
//
//   item              form         present for
//   command           int          every command
//   integer argument  int          every command but SETFAILPOINT and DEBUG_COMM
//   text argument     string       every command but DEBUG_COMM
//
// A command outside 0..8 carries the command only and runs nothing. Then the
// common part (real_operator.h), which start does not read.
//
// Reply: the statistics reply (real_operator.h), then the command, int.
#pragma once

#include <iosfwd>

#include "framework/real_operator.h"
#include "valise.h"

class CmdExec : public RealOperator {
 public:
  CmdExec() = default;

  int initialize(tarv_op_t::cmdId c);
  int initialize(tarv_op_t::cmdId c, int i, const char_array_t& text);
  int initialize(tarv_op_t::cmdId c, const char_array_t& text);

  // One instance per node (disk 0 of every node).
  int placementRequirement(bool& fixed, Placement& p) const override;
  int numOfInputs() const override { return 0; }
  bool onePerNode() const override { return true; }
  int pack(Valise& v) override;
  // Reads the command and runs its handler; a message that does not hold
  // together is 45, nothing run.
  int start(Valise& v) override;
  int end(Valise& reply) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::CMDEXEC; }

  // The handlers, each reading the rest of the message it needs. 0, 3 for a
  // storage-manager failure, 45 for a message that does not hold together.
  int diskUtil(Valise& v);
  int forceBuf(Valise& v);
  int updateEp(Valise& v);
  int setFailpoint(Valise& v);
  int debugComm(Valise& v);
  int printStats(Valise& v);
  int dumpThreads(Valise& v);
  int dumpLocks(Valise& v);
  int dumpXcts(Valise& v);

  // Arms, with countdown 1, the fail point named by item 1 of the packed
  // list text when its item 0 is "*" or the number node; writes what it got
  // to out. A text that is not a packed list of at least two items arms
  // nothing. True when a fail point was armed.
  static bool armFailPoint(const char* text, int node, std::ostream& out);

  tarv_op_t::cmdId cmd = tarv_op_t::DISK_UTIL;
  Valise results;  // the disk-usage command's volume count
  char_array_t textArg;
  int intArg = 0;
};

// Does nothing with its message; never built by the system.
class Noop {
 public:
  int start(Valise&) { return 0; }
};

// For a debugger: the messaging system's state on standard output; n.
int tarv_dumpcomm(int n);

// The coordinator's deliveries of a command to every node: the operator
// built, placed on every node, sent and every reply awaited, on the calling
// session thread. 0 or the first failure, with a trace.
int deliverServerCmd(tarv_op_t::cmdId c);
int deliverServerCmd(tarv_op_t::cmdId c, const char_array_t& text);
// UPDATE_EP for node with the text form of its new endpoint.
int deliverUpdateEpCmd(int node, const char_array_t& endpointText);
// The same from a thread that is no session: every reply awaited at ep.
int deliverUpdateEpCmd(int node, const char* endpointText, Endpoint& ep);
// With a text as the caller has it: a text the message's field cannot hold
// whole (over 79 characters) is refused (71, recorded) and nothing is sent;
// null sends the command without a text.
int deliverServerCmd(tarv_op_t::cmdId c, const char* text);
// The text into the command's field: 0, or 71 (recorded) for one over 79
// characters, which is never cut.
int cmdTextArg(const char* text, char_array_t& into);
