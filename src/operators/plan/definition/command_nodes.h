// The server command node CMDEXEC ("word [failpoint]"), without inputs: one
// CmdExec that runs an administrative command on every node (disk usage,
// buffer flush, fail points, messaging state, statistics, dumps). Only the
// administrator "_SYSTEM" runs one, whoever wrote the plan.
#pragma once

#include "schedule/virtual_operator.h"
#include "placement.h"

class VirtualCmdExec : public VirtualOperator {
 public:
  // The word is matched exactly, upper case only (23 for any other); after
  // SETFAILPOINT the next word of the text as written, quotes and case
  // kept, which must fit, with the node "*", in the list CmdExec parses.
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  // 70 for anyone but "_SYSTEM", no operator built.
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 0; }

  tarv_op_t::cmdId command = tarv_op_t::DISK_UTIL;
  char_array_t argument;
};
