// The data-server main thread: options, switches, the helper path, and the
// runtime's life.
#include "lmain_thread.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "config_info.h"
#include "error.h"
#include "error_manager.h"
#include "interface/sm.h"
#include "local.h"
#include "option.h"
#include "pcomm.h"
#include "process_roles.h"
#include "save_error.h"
#include "w_getopt.h"

local_parms_t local_parms;

lmain_thread_t::lmain_thread_t(int argc, const char** argv)
    : bpthread_t(1001, new BaseClientDesc(VERBOSE_LEVEL), t_regular, false, false, "lmain_thread",
                 WAIT_FOREVER),
      _argc(argc),
      _argv(argv) {}

lmain_thread_t::~lmain_thread_t() = default;

PComm* lmain_thread_t::myPComm() const { return MasterPComm; }

void lmain_thread_t::PrintThreadId(std::ostream& o) const {
  o << "(L: " << (Local != nullptr ? Local->node_id : 0) << " T: " << thread_id << ") ";
}

const char* lmain_thread_t::program_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr || slash[1] == '\0') return path;
  return slash + 1;
}

bool lmain_thread_t::helper_path_for(const char* path, char* out, size_t size) {
  static constexpr const char kHelper[] = "vexlor";
  const char* slash = std::strrchr(path, '/');
  // The directory with its '/', or "./".
  const size_t dir = slash == nullptr ? 2 : static_cast<size_t>(slash - path) + 1;
  if (dir + sizeof kHelper > size) return false;  // sizeof counts the NUL
  if (slash == nullptr)
    std::memcpy(out, "./", 2);
  else
    std::memcpy(out, path, dir);
  std::memcpy(out + dir, kHelper, sizeof kHelper);
  return true;
}

std::ostream& lprint_usage(std::ostream& os, const char* program, bool long_form,
                           option_group_t& options) {
  if (!long_form) {
    os << "usage: " << program << " [-h] [-f] " << std::endl;
    options.print_usage(false, os);
    return os;
  }
  os << "usage: " << program << std::endl
     << "switches:\n"
     << "\t-f: format device"
     << "\t-h: print help message and exit\n"
     << "options:" << std::endl;
  options.print_usage(true, os);
  return os;
}

namespace {

// Option-group set-up is this program's own business: a refusal is a broken
// invariant, not bad input.
void must(const w_rc_t& rc) {
  if (rc.is_error()) rc.fatal();
}

}  // namespace

void lmain_thread_t::run() {
  _result = 1;
  local_parms.format = 0;
  const char* path = _argc > 0 && _argv[0] != nullptr ? _argv[0] : "";
  const char* program = program_name(path);

  // The helper lives beside the program that really runs (never found
  // through PATH, which a bare argv[0] would leave to the working
  // directory); argv[0] serves only where the kernel does not say.
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  const char* real = path;
  if (n > 0) {
    exe[n] = '\0';
    real = exe;
  }
  if (!helper_path_for(real, local_parms.helper_path, sizeof local_parms.helper_path)) {
    std::cerr << "Error in options: the path of the disk helper beside " << real
              << " is longer than " << sizeof local_parms.helper_path - 1 << " characters"
              << std::endl;
    return;
  }

  option_group_t first(3);
  must(first.add_class_level("*"));
  must(first.add_option("ns_addr", "endpoint spec", nullptr, "name server endpoint", true,
                        option_t::set_value_charstr, local_parms.ns_addr_opt, &std::cerr));
  must(first.add_option("node_id", "#>=0", "0", "node id for data server", local_only != 0,
                        option_t::set_value_long, local_parms.node_id_opt, &std::cerr));

  std::ostringstream messages;
  w_rc_t rc = first.parse_command_line(_argv, _argc, 2, &messages);
  if (rc.is_error()) {
    std::cerr << "Error on command line " << std::endl
              << "\t" << w_error_t::error_string(rc.err_num()) << std::endl
              << "\t" << messages.str() << std::endl;
    lprint_usage(std::cerr, program, false, first);
  }

  if (local_only == 0) {
    // The data server of the coordinator's process is the coordinator's
    // node, whatever the command line said.
    rc = first.set_value("node_id", false, "0", true, &std::cerr);
    if (rc.is_error()) {
      SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
      FatalError(tarvSM_ERROR) << "Fatal Error " << tarvSM_ERROR << " occurred "
                               << ELoc(__FILE_NAME__, __LINE__);
    }
  }

  rc = first.check_required(&messages);
  if (rc.is_error()) {
    std::cerr << "Error in options: " << messages.str() << std::endl;
    return;
  }

  // The switches of what the option group left.
  w_getopt::optind = 0;
  w_getopt::opterr = 0;
  char* const* args = const_cast<char* const*>(_argv);
  for (int c; (c = w_getopt::getopt(_argc, args, "uflV:")) != -1;) {
    switch (c) {
      case 'f':
        local_parms.format = 1;
        break;
      case 'u':
        std::cout << "Storage Maintenance Utility (SMU) - Local" << std::endl;
        break;
      case 'V': {
        long long level = 0;
        if (!w_getopt::parse_number(w_getopt::optarg, INT_MIN, INT_MAX, level)) {
          std::cerr << "Error in options: -V needs a whole number, not \"" << w_getopt::optarg
                    << "\"" << std::endl;
          return;
        }
        VERBOSE_LEVEL = static_cast<int32_t>(level);
        break;
      }
      default:  // -l was the entry's; anything else is ignored
        break;
    }
  }

  option_group_t second(3);
  must(second.add_class_level("*"));
  // In a process with a coordinator its storage manager serves both roles.
  if (local_only != 0) must(os_m::setup_options(&second));
  std::ostringstream second_messages;
  rc = second.parse_command_line(_argv, _argc, 2, &second_messages);
  if (rc.is_error()) {
    std::cerr << "Error in options: " << second_messages.str() << std::endl;
    return;
  }

  int node = PComm::master_node_id();
  if (local_only != 0) {
    long long id = 0;
    const char* text = local_parms.node_id_opt->value();
    if (text == nullptr || !w_getopt::parse_number(text, 0, config_info_t::max_nodes - 1, id)) {
      std::cerr << "Error in options: node_id must be a node number from 0 to "
                << config_info_t::max_nodes - 1 << ", not \"" << (text ? text : "") << "\""
                << std::endl;
      return;
    }
    node = static_cast<int>(id);
  }
  Local = new local_t;
  Local->node_id = node;
  const int r = Local->start(local_parms.ns_addr_opt->value(), second, local_parms.format != 0);
  if (r != 0) {
    // The other role of the process may be waiting for this data server:
    // the process ends, with what went wrong on the standard error stream.
    BaseErrorManager* em = GetErrMan();
    std::cerr << "(DS: " << Local->node_id << ") data server start-up failed: Fatal Error " << r
              << " occurred" << std::endl;
    if (em != nullptr && *em->GetInternalErrorString() != '\0')
      std::cerr << em->GetInternalErrorString() << std::endl;
    std::cout.flush();
    std::_Exit(1);
  }
  delete Local;
  Local = nullptr;
  _result = 0;
}
