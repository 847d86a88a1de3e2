// pcomm_node: a data server in miniature for the cluster tests and
// benchmarks: a process started with -l would run the same registration.
//
//   pcomm_node NODE NS_TEXT [greet] [quiet] [tick]
//
// It starts its communication object with the name service's endpoint
// text NS_TEXT, prints its own endpoint's text on a line, and reads lines
// "peer TEXT" (a port of another data server's process, which joins this
// process's cluster description) until "go". Then it registers as NODE and
// prints the configuration it was given ("config ...", "services ...", one
// "dev ..." per device, "deathmsg ..." per node, "ready"), greets the data servers above it when asked (greet),
// and serves its endpoint: each operator message is printed ("op TYPE to=
// first= vols=", unless quiet) and answered with a normal reply when its
// box names an endpoint to answer; a bare SHUTDOWN sends the down
// confirmation, prints "down" and ends the process with status 0. With
// tick a thread prints "tick" every 100 ms, so that a test can see the
// process go on while registration waits. Standard error goes to the
// standard output.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "bpthread.h"
#include "comm_system.h"
#include "config_info.h"
#include "error_manager.h"
#include "pcomm.h"
#include "save_error.h"
#include "server_msg.h"
#include "service_handles.h"
#include "sthread.h"
#include "valise.h"
#include "w_endian.h"
#include "w_getopt.h"

namespace {

constexpr const char* kUsage = "usage: pcomm_node NODE NS_TEXT [greet] [quiet] [tick]\n";

bool quiet = false;

class node_thread : public bpthread_t {
 public:
  node_thread(int node, const char* ns_text, bool greet, bool tick)
      : bpthread_t(0, new BaseClientDesc(0), t_regular, false, false, "lmain", WAIT_FOREVER),
        _node(node),
        _ns_text(ns_text),
        _greet(greet),
        _tick(tick) {}
  PComm* myPComm() const override { return LocalPComm; }
  thread_type_t myType() const override { return t_lmain; }
  int status = 2;

 protected:
  void run() override { status = serve(); }

 private:
  int serve();
  void answer(const Buffer& msg, EndpointBox& box);

  int _node;
  const char* _ns_text;
  bool _greet;
  bool _tick;
};

class ticker : public sthread_t {
 public:
  ticker() : sthread_t(t_regular, false, false, "ticker") {}

 protected:
  void run() override {
    for (;;) {
      std::cout << "tick" << std::endl;
      sleep(100);
    }
  }
};

void print_config(const config_info_t& cfg) {
  const config_node_t& n = cfg.node_info[0];
  std::cout << "config name=" << n.name << " node=" << n.node_id << " ip=" << n.ipaddr
            << " buf=" << n.buf_size << " devs=" << n.dev_count << " log=" << n.log_size
            << " logdir=" << n.log_dir << " bindir=" << n.bin_dir
            << " locals=" << PComm::node_count() << " mem=" << LocalPComm->myLocalMem
            << " num_devs=" << LocalPComm->num_devs << " master_node=" << PComm::master_node_id()
            << std::endl;
  // The commit and deadlock endpoints, and the service maps filled from them.
  std::cout << "services 2pc=" << LocalPComm->_ep_2pc.isValid()
            << " dlk=" << LocalPComm->_ep_dlk.isValid()
            << " commit_map=" << PComm::twopc_handle()->twopc_ep_map()->count()
            << " dlk_map=" << PComm::dlk_handle()->dlk_ep_map()->count() << std::endl;
  for (int32_t d = 0; d < n.dev_count && cfg.dev_info[0] != nullptr; ++d) {
    const config_dev_t& v = cfg.dev_info[0][d];
    std::cout << "dev " << v.volid << " " << v.name << " " << v.size << " " << v.type << " "
              << v.node_id << " " << v.offset << " " << (v.is_catalog ? 1 : 0) << std::endl;
  }
  // The death-notice message this process made for each data server.
  for (int node = 0; node < PComm::node_count(); ++node) {
    const Buffer* m = PComm::deathMsg(node);
    std::cout << "deathmsg " << node << " ";
    for (int32_t i = 0; m != nullptr && i < m->size(); ++i) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", m->start()[i]);
      std::cout << hex;
    }
    std::cout << std::endl;
  }
}

// A normal reply from this node to the endpoint in slot 0.
void node_thread::answer(const Buffer& msg, EndpointBox& box) {
  Endpoint to;
  if (box.get(0, to).is_error() || msg.size() < static_cast<int32_t>(server_msg_t::fixed_size))
    return;
  svr_msg_header_t h;
  h._from_node = static_cast<uint16_t>(_node);
  Valise v;
  reply_msg_t reply;
  reply.prepare(v, static_cast<int32_t>(w_be::load32(msg.start() + server_msg_t::off_op_id)), 0, 0,
                nullptr);
  EndpointBox none(16);
  (void)reply.send(v, h, to, none);
}

int node_thread::serve() {
  LocalPComm = new PComm;
  MasterPComm = LocalPComm;
  if (LocalPComm->start(_ns_text) != 0) {
    printError("start");
    return 1;
  }
  std::cout << LocalPComm->my_ep << std::endl;
  if (_tick) W_COERCE((new ticker)->fork());  // runs as long as the process
  for (std::string line; std::getline(std::cin, line) && line != "go";) {
    if (line.rfind("peer ", 0) != 0) continue;
    std::istringstream text(line.substr(5));
    Endpoint peer;
    if (PComm::getCommSystem()->make_endpoint(text, peer).is_error()) {
      std::cout << "bad peer " << line << std::endl;
      return 1;
    }
  }
  config_info_t cfg;
  if (int r = LocalPComm->local_init(_node, cfg); r != 0) {
    std::cout << "local_init " << r << std::endl;
    printError("local_init");
    return 1;
  }
  print_config(cfg);
  std::cout << "ready" << std::endl;
  if (_greet) (void)LocalPComm->greetings(_node);
  for (;;) {
    Buffer* buf = nullptr;
    EndpointBox box(16);
    if (LocalPComm->receiveMyBuffer(buf, box) != 0) {
      printError("receive");
      return 1;
    }
    const uint32_t type = buf->size() >= 4 ? w_be::load32(buf->start()) : 0;
    if (buf->size() == 4 && type == tarv_op_t::SHUTDOWN) {
      delete buf;
      (void)box.release();
      uint8_t down[4];
      w_be::store32(down, static_cast<uint32_t>(-1));
      Buffer msg(down, 4, false);
      EndpointBox me(16);
      (void)me.set(0, LocalPComm->my_ep);
      if (LocalPComm->master_ep.send(msg, me).is_error()) std::cout << "no down sent" << std::endl;
      std::cout << "down" << std::endl;
      delete LocalPComm;
      LocalPComm = MasterPComm = nullptr;
      return 0;
    }
    if (server_msg_t::check(buf->start(), static_cast<uint32_t>(buf->size())) == 0 &&
        type >= tarv_op_t::first_op) {
      if (!quiet) {
        const svr_msg_header_t h = svr_msg_header_t::from_wire(buf->start());
        server_msg_t m(buf, &box, nullptr);
        char vols[16];
        std::snprintf(vols, sizeof vols, "%08x", m.getVids().word());
        std::cout << "op " << tarv_op_t::name(type) << " to=" << h._to
                  << " first=" << m.getLogicalThreadIdFromTail() << " vols=" << vols << std::endl;
      }
      answer(*buf, box);
    } else {
      std::cout << "message of " << buf->size() << " bytes" << std::endl;
    }
    delete buf;
    (void)box.release();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const int node = static_cast<int>(w_getopt::number_or_exit("pcomm_node", argv[1], -1, 1000));
  bool greet = false;
  bool tick = false;
  for (int i = 3; i < argc; ++i) {
    greet = greet || std::strcmp(argv[i], "greet") == 0;
    quiet = quiet || std::strcmp(argv[i], "quiet") == 0;
    tick = tick || std::strcmp(argv[i], "tick") == 0;
  }
  ::dup2(1, 2);
  BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
  node_thread main_thread(node, argv[2], greet, tick);
  W_COERCE(main_thread.fork());
  W_COERCE(main_thread.wait());
  std::cout << std::flush;
  // The ticker never ends: the process does.
  std::_Exit(main_thread.status);
}
