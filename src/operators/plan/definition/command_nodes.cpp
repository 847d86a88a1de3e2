// The server command node: its word, the fail point it names, and the
// CmdExec it builds for the administrator.
#include "command_nodes.h"

#include <cstring>
#include <memory>

#include "framework/cmd_exec.h"
#include "plan_build.h"
#include "plan_read.h"
#include "string_array.h"

namespace {

struct command_word_t {
  const char* word;
  tarv_op_t::cmdId command;
};

// No word selects UPDATE_EP: only the server's own delivery sends it.
constexpr command_word_t kWords[] = {
    {"DISKSTATS", tarv_op_t::DISK_UTIL},       {"FORCEBUF", tarv_op_t::FORCE_BUF},
    {"SETFAILPOINT", tarv_op_t::SETFAILPOINT}, {"DEBUGCOMM", tarv_op_t::DEBUG_COMM},
    {"PRINTSTATS", tarv_op_t::PRINT_STATS},    {"DUMPTHREADS", tarv_op_t::DUMP_THREADS},
    {"DUMPLOCKS", tarv_op_t::DUMP_LOCKS},      {"DUMPXCTS", tarv_op_t::DUMP_XCTS},
};

}  // namespace

int VirtualCmdExec::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  char_array_t word;
  if (const int rc = readPlanName(plan, word)) return PLAN_CALLED(rc);
  const command_word_t* found = nullptr;
  for (const command_word_t& w : kWords)
    if (std::strcmp(word, w.word) == 0) found = &w;
  if (found == nullptr) return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  command = found->command;
  if (command != tarv_op_t::SETFAILPOINT) return 0;
  char_array_t name;
  if (const int rc = readStreamWord(plan, name)) return PLAN_CALLED(rc);
  // CmdExec arms the point named by item 1 of a packed list on the nodes
  // item 0 names: every node here. A list the argument cannot hold whole is
  // refused rather than cut to another point's name.
  StringArray list;
  list << "*" << name.data;
  const char* packed = list.Pack();
  if (std::strlen(packed) > static_cast<size_t>(kPlanNameMax)) {
    IntError(tarvCORRUPT_ASCII_PLAN)
        << "the fail point " << name.data << " is too long " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ASCII_PLAN;
  }
  argument.init(packed, "");
  return 0;
}

int VirtualCmdExec::replaceOperator(RealOperator*& first, RealOperator*& last,
                                    Alist_t<char_array_t>&) {
  first = last = nullptr;
  if (const int rc = plan_build::refuseUnlessAdministrator("runs server commands")) return rc;
  auto op = std::make_unique<CmdExec>();
  const int rc = command == tarv_op_t::SETFAILPOINT ? op->initialize(command, argument)
                                                    : op->initialize(command);
  if (rc != 0) return PLAN_CALLED(rc);
  first = last = op.release();
  return 0;
}
