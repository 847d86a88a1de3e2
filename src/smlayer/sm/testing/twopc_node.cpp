// twopc_node: one server process of a two-phase-commit cluster in miniature,
// for the multi-process commit tests and the commit benchmark. It starts a
// storage manager in its directory (formatting a volume on the first start,
// recovering on later ones), a communication system on loopback and its
// two-phase-commit port, prints "spec <port id text>", then takes commands
// one per line on its input and answers on its output:
//
//   twopc_node [<switch>]... coord <dir> <timeout ms> <resend ms> [<node> <endpoint>]...
//                             the coordinator, node 0, with the data servers
//                             known at its start
//     peer <node> <endpoint>  the port of a data server (again: it is back)
//     died <node>             a data server's death notice
//     commit <gtid> <node>... commits; answers "result <gtid> <error number>"
//     logged                  answers "logged <n>": unfinished transactions
//   twopc_node [<switch>]... data <dir> <node> [<coordinator endpoint>]
//                             a data server
//     peer <node> <endpoint>  the port of the coordinator (node 0) or of
//                             another server (again: it is back)
//     begin <gtid>            a branch of gtid that inserts key gtid; "begun",
//                             or "refused" when it met another branch's lock
//     outcome <gtid>          "outcome <gtid> committed|aborted|prepared|locked":
//                             in doubt, or its key still locked by a branch
//     asked                   "asked <n>": status requests sent about branches
//                             in doubt since this process started
//   both:  faults             answers "faults <n>": messages that met a fault
//          quit               clean shutdown
//
// Switches, before the role:
//   --drop <message>:<n>       the first n arriving messages of that kind are
//                              lost (prepare, commit, abort, vote, ack, status)
//   --duplicate <message>:<n>  ... are handed on twice
//   --presumed-nothing         the protocol in force (presumed abort otherwise)
//
// "twopc_node --help" prints the usage.
//
// A fail point (TARV_FAIL_POINT, see fail_point.h) set in the environment
// kills the process there; the data role's own points are
// "subord_before_vote", "subord_after_vote", "subord_before_ack" and
// "subord_after_ack", around the handling of prepares and commits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/fail_point.h"
#include "base/sm_stats_info.h"
#include "comm_system.h"
#include "dist/coord.h"
#include "dist/subord.h"
#include "dist/twopc_map.h"
#include "interface/sm.h"
#include "option.h"
#include "testing/twopc_node_util.h"
#include "w_getopt.h"
#include "xct/xct.h"

namespace {

const char* const kDataKey = "twopc_node_data";
constexpr timeout_in_ms kBeginLockWait = 5000;

using twopc_node_util::check;
using twopc_node_util::fate;
using twopc_node_util::message_faults;
using twopc_node_util::node_comm;
using twopc_node_util::node_sm;

// What the switches set; the same for either role.
struct node_switches {
  commit_protocol proto = presumed_abort;
  message_faults faults;
};

void say(const std::string& line) {
  std::cout << line << std::endl;  // flushed: the test waits for it
}

gtid_t gtid_of(const std::string& text) { return gtid_t(text.c_str()); }

// The data role's fail points, around the handling of prepares and commits.
void subord_fail_points(const message_t& m, bool after) {
  if (m.type() == smsg_prepare) {
    if (after) {
      TARV_FAIL_POINT("subord_after_vote");
    } else {
      TARV_FAIL_POINT("subord_before_vote");
    }
  }
  if (m.type() == smsg_commit) {
    if (after) {
      TARV_FAIL_POINT("subord_after_ack");
    } else {
      TARV_FAIL_POINT("subord_before_ack");
    }
  }
}

// One input line; gives up the processor between polls so that the
// process's other threads go on.
std::string read_line() {
  static std::string pending;
  static bool nonblocking = false;
  if (!nonblocking) {
    ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
    nonblocking = true;
  }
  for (;;) {
    const size_t nl = pending.find('\n');
    if (nl != std::string::npos) {
      std::string l = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return l;
    }
    char buf[4096];
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n > 0) {
      pending.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return "quit";
    } else {
      sthread_t::me()->sleep(1);
    }
  }
}

// The endpoint of a "peer <node> <endpoint>" command: the rest of the line
// after the node, which may hold spaces.
std::string endpoint_of(const std::vector<std::string>& w) {
  std::string s = w[2];
  for (size_t i = 3; i < w.size(); ++i) s += " " + w[i];
  return s;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// A peer that (re)registers: its port goes into the map, and whatever waits
// for that node is asked again.
void register_peer(node_ep_map& names, node_comm& comm, participant& role, uint32_t node,
                   const std::string& spec) {
  check(names.add(node, comm.named(spec)), "peer");
  server_handle_t name = node_ep_map::name_of(node);
  check(role.recovered(name), "recovered");
  say("ok");
}

// The commands both roles take; false when `w` is none of them.
bool common_command(const std::vector<std::string>& w, const node_switches& sw) {
  if (w[0] == "faults" && w.size() == 1) {
    say("faults " + std::to_string(sw.faults.applied()));
    return true;
  }
  return false;
}

// A node number or count of a command line or a command; false for any
// other text.
bool number_of(const std::string& text, uint32_t& n) {
  long long v = 0;
  if (!w_getopt::parse_number(text.c_str(), 0, UINT32_MAX, v)) return false;
  n = static_cast<uint32_t>(v);
  return true;
}

// The node numbers of words first .. end; false when one is not a number.
bool numbers_of(const std::vector<std::string>& w, size_t first, std::vector<uint32_t>& out) {
  out.clear();
  for (size_t i = first; i < w.size(); ++i) {
    uint32_t n = 0;
    if (!number_of(w[i], n)) return false;
    out.push_back(n);
  }
  return true;
}

// Peers given at the start: node numbers (checked by main) and endpoints.
void run_coord(node_switches& sw, const std::string& dir, int timeout, int resend,
               const std::vector<std::string>& peers) {
  node_sm sm(dir);
  node_comm comm;
  node_ep_map names;
  check(names.add(0, comm.me), "own name");
  for (size_t i = 0; i + 1 < peers.size(); i += 2) {
    uint32_t node = 0;
    (void)number_of(peers[i], node);
    check(names.add(node, comm.named(peers[i + 1])), "peer");
  }
  coordinator coord(sw.proto, &names, comm.me, sm.lvid, timeout, resend);
  check(coord.error(), "coordinator");
  comm.start(&coord, nullptr, &sw.faults);
  say("spec " + comm.spec());
  for (;;) {
    const std::vector<std::string> w = words(read_line());
    if (w.empty()) continue;
    if (w[0] == "quit") break;
    // A command whose node numbers are not numbers is answered as unknown.
    uint32_t node = 0;
    std::vector<uint32_t> nodes;
    if (w[0] == "peer" && w.size() >= 3 && number_of(w[1], node)) {
      register_peer(names, comm, coord, node, endpoint_of(w));
    } else if (w[0] == "died" && w.size() == 2 && number_of(w[1], node)) {
      server_handle_t name = node_ep_map::name_of(node);
      check(coord.died(name), "died");
      say("ok");
    } else if (w[0] == "commit" && w.size() >= 3 && numbers_of(w, 2, nodes)) {
      std::vector<server_handle_t> servers;
      for (const uint32_t n : nodes) servers.push_back(node_ep_map::name_of(n));
      const w_rc_t rc =
          coord.commit(gtid_of(w[1]), static_cast<int>(servers.size()), servers.data(), false);
      say("result " + w[1] + " " + std::to_string(rc.err_num()));
    } else if (w[0] == "logged") {
      int n = -1;
      check(coord.status(n), "status");
      say("logged " + std::to_string(n));
    } else if (!common_command(w, sw)) {
      say("? " + w[0]);
    }
  }
  comm.stop();
}

// The data role's store: a B+-tree of the keys the branches insert, found
// through the volume's root index.
stid_t data_store(const lvid_t& lvid) {
  stid_t root, data;
  check(os_m::begin_xct(), "begin");
  check(os_m::vol_root_index(lvid, root), "root index");
  uint8_t number[4];
  uint32_t len = sizeof number;
  bool found = false;
  const cvec_t key(kDataKey, std::strlen(kDataKey));
  check(os_m::find_assoc(root, key, number, len, found), "find data");
  if (found) {
    data = stid_t(root.vol, w_be::load32(number));
  } else {
    check(os_m::create_index(root.vol, sinfo_s::t_uni_btree, smlevel_3::t_regular, "b*1024",
                             smlevel_0::t_cc_kvl, data),
          "create data");
    w_be::store32(number, data.store);
    check(os_m::create_assoc(root, key, cvec_t(number, sizeof number)), "name data");
  }
  check(os_m::commit_xct(), "commit");
  return data;
}

void run_data(node_switches& sw, const std::string& dir, uint32_t node,
              const std::string& coord_spec) {
  node_sm sm(dir);
  node_comm comm;
  node_ep_map names;
  check(names.add(node, comm.me), "own name");
  if (!coord_spec.empty()) check(names.add(0, comm.named(coord_spec)), "coordinator");
  node_tid_map tids;
  const stid_t data = data_store(sm.lvid);
  subordinate sub(sw.proto, &names, &tids, comm.me, 200);
  comm.start(&sub, subord_fail_points, &sw.faults);
  say("spec " + comm.spec());
  for (;;) {
    const std::vector<std::string> w = words(read_line());
    if (w.empty()) continue;
    if (w[0] == "quit") break;
    if (w[0] == "peer" && w.size() >= 3) {
      register_peer(names, comm, sub, static_cast<uint32_t>(std::stoul(w[1])), endpoint_of(w));
    } else if (w[0] == "begin" && w.size() == 2) {
      const gtid_t g = gtid_of(w[1]);
      tid_t t;
      // Bounded lock waits: a branch that meets another's key lock is
      // refused rather than holding up this command loop for good.
      check(os_m::begin_xct(t, kBeginLockWait), "begin branch");
      check(os_m::enter_2pc(g), "enter 2pc");
      const w_rc_t rc = os_m::create_assoc(data, cvec_t(w[1].data(), w[1].size()), cvec_t("1", 1));
      if (rc.is_error()) {
        check(os_m::abort_xct(), "abort branch");
        say("refused");
        continue;
      }
      xct_t* x = xct_t::me();
      smthread_t::me()->detach_xct(x);
      check(tids.add(g, t), "map branch");
      say("begun");
    } else if (w[0] == "outcome" && w.size() == 2) {
      int prepared = 0;
      check(os_m::query_prepared_xct(prepared), "prepared");
      std::vector<gtid_t> ids(static_cast<size_t>(prepared));
      if (prepared > 0) check(os_m::query_prepared_xct(prepared, ids.data()), "prepared ids");
      bool in_doubt = false;
      for (const gtid_t& g : ids) in_doubt = in_doubt || g == gtid_of(w[1]);
      std::string what = "prepared";
      if (!in_doubt) {
        // Read without waiting: a lock still held by a branch shows.
        check(os_m::begin_xct(WAIT_IMMEDIATE), "begin read");
        char el[4];
        uint32_t len = sizeof el;
        bool found = false;
        const w_rc_t rc = os_m::find_assoc(data, cvec_t(w[1].data(), w[1].size()), el, len, found);
        if (rc.is_error()) {
          check(os_m::abort_xct(), "abort read");
          what = "locked";
        } else {
          check(os_m::commit_xct(), "commit read");
          what = found ? "committed" : "aborted";
        }
      }
      say("outcome " + w[1] + " " + what);
    } else if (w[0] == "asked" && w.size() == 1) {
      say("asked " + std::to_string(smlevel_0::stats->summary_2pc.s_status_sent));
    } else if (!common_command(w, sw)) {
      say("? " + w[0]);
    }
  }
  comm.stop();
}

// Takes the switches off the front of `args`; false on a bad one.
bool take_switches(std::vector<std::string>& args, node_switches& sw) {
  size_t i = 0;
  while (i < args.size() && args[i].rfind("--", 0) == 0) {
    if (args[i] == "--presumed-nothing") {
      sw.proto = presumed_nothing;
      ++i;
    } else if ((args[i] == "--drop" || args[i] == "--duplicate") && i + 1 < args.size()) {
      if (!sw.faults.add(args[i] == "--drop" ? fate::drop : fate::duplicate, args[i + 1])) {
        return false;
      }
      i += 2;
    } else {
      return false;
    }
  }
  args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const char* usage =
      "usage: twopc_node [--drop|--duplicate <message>:<n>] [--presumed-nothing] "
      "coord <dir> <timeout ms> <resend ms> [<node> <endpoint>]... | data <dir> <node> "
      "[<coordinator endpoint>]";
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << usage << std::endl;
    return 0;
  }
  node_switches sw;
  const bool switches_ok = take_switches(args, sw);
  // Numbers are checked before anything starts: a bad one is an error line.
  long long timeout = 0, resend = 0;
  uint32_t node = 0;
  bool numbers_ok = true;
  if (args.size() >= 4 && args.size() % 2 == 0 && args[0] == "coord") {
    numbers_ok = w_getopt::parse_number(args[2].c_str(), 0, INT32_MAX, timeout) &&
                 w_getopt::parse_number(args[3].c_str(), 0, INT32_MAX, resend);
    for (size_t i = 4; numbers_ok && i < args.size(); i += 2) {
      numbers_ok = number_of(args[i], node);
    }
  } else if ((args.size() == 3 || args.size() == 4) && args[0] == "data") {
    numbers_ok = number_of(args[2], node);
  }
  int status = 1;
  run_in_smthread([&] {
    if (!switches_ok) {
      std::cerr << "twopc_node: bad switch" << std::endl;
    } else if (!numbers_ok) {
      std::cerr << "twopc_node: bad number in the arguments" << std::endl
                << usage << std::endl;
    } else if (args.size() >= 4 && args.size() % 2 == 0 && args[0] == "coord") {
      run_coord(sw, args[1], static_cast<int>(timeout), static_cast<int>(resend),
                std::vector<std::string>(args.begin() + 4, args.end()));
      status = 0;
    } else if ((args.size() == 3 || args.size() == 4) && args[0] == "data") {
      run_data(sw, args[1], node, args.size() == 4 ? args[3] : "");
      status = 0;
    } else {
      std::cerr << usage << std::endl;
    }
  });
  return status;
}
