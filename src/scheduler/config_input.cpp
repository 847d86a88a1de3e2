// The configuration dialogue: a person at the terminal describes the
// cluster node by node and device by device, each question offering the
// answer of the node or device before as its default. Questions go to the
// standard output, complaints to the standard error stream, one per line;
// answers are lines of the standard input. One thread runs it: the answer
// and address buffers are the process's own.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "config_info.h"

namespace {

// An answer holds at most 255 characters; the line end is not kept.
char lineBuf[256];
char ipBuf[64];

constexpr const char* kEmptyField = "configuration error: field cannot be empty";
constexpr const char* kExampleHost = "node1.example.com";
constexpr const char* kExampleBinDir = "/usr/local/tarvenal/bin";

void complain(const char* message) { std::cerr << message << "\n"; }

// Asks question and reads one answer into lineBuf; false at the end of the
// input, which leaves no answer. A line longer than an answer is refused as
// a whole (the rest of it is read and dropped) and the question asked
// again, so that no part of it is taken for this answer or the next one.
bool ask(const std::string& question) {
  for (;;) {
    std::cout << question << std::flush;
    lineBuf[0] = '\0';
    size_t n = 0;
    bool any = false;
    bool too_long = false;
    for (int c; (c = std::cin.get()) != std::char_traits<char>::eof();) {
      any = true;
      if (c == '\n') break;
      if (n + 1 < sizeof lineBuf)
        lineBuf[n++] = static_cast<char>(c);
      else
        too_long = true;
    }
    lineBuf[n] = '\0';
    if (!any) return false;
    if (!too_long) return true;
    std::cerr << "configuration error: answer longer than " << sizeof lineBuf - 1
              << " characters\n";
  }
}

bool empty_answer() { return lineBuf[0] == '\0'; }

// The answer's leading decimal number with an optional sign; 0 without
// digits. Numbers beyond 32 bits are held at the nearest bound.
int32_t number() {
  const long v = std::strtol(lineBuf, nullptr, 10);
  return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

// Asks for a number with a default; false at the end of the input.
bool ask_number(const std::string& question, int32_t fallback, int32_t& out) {
  if (!ask(question)) return false;
  out = empty_answer() ? fallback : number();
  return true;
}

// Asks for a text until one is given, or the default taken (null: none, an
// empty answer is refused); false at the end of the input.
bool ask_text(const std::string& question, const char* fallback,
              char (&field)[config_node_t::text_size]) {
  for (;;) {
    if (!ask(question)) return false;
    const char* answer = lineBuf;
    if (empty_answer()) {
      if (fallback == nullptr) {
        complain(kEmptyField);
        continue;
      }
      answer = fallback;
    }
    // An answer or a field always fits a field.
    config_copy_text(field, sizeof field, answer);
    return true;
  }
}

std::string with_default(const char* what, const std::string& value, const char* end = "): ") {
  return std::string(what) + " (default: " + value + end;
}

}  // namespace

const char* get_ipaddr(const char* host) {
  ipBuf[0] = '\0';
  if (host == nullptr || host[0] == '\0') return ipBuf;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0) return ipBuf;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, ipBuf, sizeof ipBuf) == nullptr) ipBuf[0] = '\0';
    break;
  }
  freeaddrinfo(found);
  return ipBuf;
}

int config_node_t::input(int node, const config_node_t* model) {
  reset();
  node_id = node;
  std::cout << "\n";
  const std::string prefix = "node " + std::to_string(node) + ":\t";

  // The host name, until one resolves.
  for (;;) {
    const std::string q = model != nullptr ? prefix + with_default("host name", model->name)
                                           : prefix + "host name (e.g. " + kExampleHost + "): ";
    if (!ask(q)) return 1;
    const char* answer = lineBuf;
    if (empty_answer()) {
      if (model == nullptr) {
        complain(kEmptyField);
        continue;
      }
      answer = model->name;
    }
    const char* address = get_ipaddr(answer);
    if (address[0] == '\0') {
      complain("configuration error: host name invalid");
      continue;
    }
    config_copy_text(name, sizeof name, answer);
    config_copy_text(ipaddr, sizeof ipaddr, address);
    break;
  }

  const int32_t buf_model = model != nullptr ? model->buf_size : 8192;
  if (!ask_number(prefix + with_default("buffer pool size in KB", std::to_string(buf_model)),
                  buf_model, buf_size))
    return 1;
  // A device count the node's volume map cannot hold is asked again.
  const int32_t dev_model = model != nullptr ? model->dev_count : 1;
  for (;;) {
    if (!ask_number(prefix + with_default("number of devices", std::to_string(dev_model)),
                    dev_model, dev_count))
      return 1;
    if (dev_count >= 0 && dev_count <= max_devices) break;
    std::cerr << "configuration error: number of devices from 0 to " << max_devices << "\n";
  }
  const int32_t log_model = model != nullptr ? model->log_size : 20000;
  if (!ask_number(prefix + with_default("log size in KB", std::to_string(log_model)), log_model,
                  log_size))
    return 1;

  if (!ask_text(model != nullptr ? prefix + with_default("log directory", model->log_dir, ") : ")
                                 : prefix + "log directory (e.g. /tmp/log) : ",
                model != nullptr ? model->log_dir : nullptr, log_dir))
    return 1;

  // The program directory defaults to the model's, else to the current
  // directory as the shell names it (one too long for a field is no default).
  const char* pwd = std::getenv("PWD");
  if (pwd != nullptr && std::strlen(pwd) >= text_size) pwd = nullptr;
  const char* bin_default = model != nullptr ? model->bin_dir : pwd;
  const std::string bin_q = bin_default != nullptr
                                ? prefix + with_default("bin directory", bin_default, ") : ")
                                : prefix + "bin directory (e.g. " + kExampleBinDir + ") : ";
  if (!ask_text(bin_q, bin_default, bin_dir)) return 1;
  return 0;
}

int config_dev_t::input(int node, int off, const config_dev_t* model) {
  reset();
  node_id = node;
  offset = off;
  std::cout << "\n";
  const std::string prefix =
      "node " + std::to_string(node) + ", device " + std::to_string(off) + ": ";

  // The volume identifier, 1 or more. The counter stays a valid identifier
  // or one past the largest: it never overflows.
  for (;;) {
    if (!ask(prefix + with_default("global unique device id", std::to_string(next_volid))))
      return 1;
    const int32_t id = empty_answer() ? next_volid : number();
    if (id < 1) {
      complain("configuration error: device id starts from 1");
      continue;
    }
    if (id == INT32_MAX) {
      complain("configuration error: device id too large");
      continue;
    }
    volid = id;
    if (volid >= next_volid) next_volid = volid + 1;
    break;
  }

  if (!ask_text(model != nullptr ? prefix + with_default("device path name", model->name)
                                 : prefix + "device path name (e.g. /tmp/disk0): ",
                model != nullptr ? model->name : nullptr, name))
    return 1;
  const int32_t size_model = model != nullptr ? model->size : 50000;
  if (!ask_number(prefix + with_default("device size in KB", std::to_string(size_model)),
                  size_model, size))
    return 1;
  const int32_t type_model = model != nullptr ? model->type : 0;
  if (!ask_number(prefix + "device type (e.g. 0: disk, 1: tape, default: " +
                      std::to_string(type_model) + "): ",
                  type_model, type))
    return 1;
  is_catalog = false;
  return 0;
}

namespace {

// Asks for a number from 0 to n - 1 (default 0) until one is given, with
// wrong as the complaint; false at the end of the input. ok may refuse a
// number in range with its own complaint.
template <typename Ok>
bool ask_choice(const std::string& question, int32_t n, const char* wrong, Ok ok, int32_t& out) {
  for (;;) {
    if (!ask(question)) return false;
    out = empty_answer() ? 0 : number();
    if (out < 0 || out >= n) {
      complain(wrong);
      continue;
    }
    if (ok(out)) return true;
  }
}

}  // namespace

int config_info_t::input(int& master_node, int& catalog_dev) {
  master_node = -1;
  catalog_dev = -1;
  clear();
  // At the end of the input nothing half asked is kept.
  auto ended = [&] {
    clear();
    master_node = -1;
    catalog_dev = -1;
    return 1;
  };

  int32_t n = 0;
  for (;;) {
    if (!ask_number("Enter number of nodes in system (default: 1): ", 1, n)) return ended();
    if (n >= 1 && n <= max_nodes) break;
    std::cerr << "configuration error: number of nodes from 1 to " << max_nodes << "\n";
  }
  node_info = new config_node_t[n];
  dev_info = new config_dev_t*[n]();
  num_nodes = n;

  for (int32_t i = 0; i < n; ++i) {
    if (i == 1) {
      std::cout << "\n"
                << "do you want to auto config nodes from " << 1 << " to " << n - 1
                << " based on node 0 ?"
                << " (yes/no): ";
      if (!ask("")) return ended();
      if (std::strcmp(lineBuf, "yes") == 0) {
        // Every further node is node 0 on another host, with fresh volume
        // identifiers; the host name is taken as given.
        for (int32_t j = i; j < n; ++j) {
          node_info[0].config_sibling(j, node_info[j]);
          std::cout << "\n"
                    << "node " << j << ": host name: ";
          if (!ask("")) return ended();
          config_copy_text(node_info[j].name, sizeof node_info[j].name, lineBuf);
          config_copy_text(node_info[j].ipaddr, sizeof node_info[j].ipaddr, get_ipaddr(lineBuf));
          const int32_t k = device_count(0);
          node_info[j].dev_count = k;
          dev_info[j] = new config_dev_t[k];
          for (int32_t d = 0; d < k; ++d) {
            dev_info[0][d].config_sibling(dev_info[j][d]);
            dev_info[j][d].node_id = j;
          }
        }
        break;
      }
    }
    std::cout << "\n"
              << "enter config info for node " << i << "\n";
    if (node_info[i].input(i, i > 0 ? &node_info[i - 1] : nullptr) != 0) return ended();
    std::cout << "\n"
              << "enter config info for devices on node " << i << "\n";
    const int32_t k = node_info[i].dev_count;
    dev_info[i] = new config_dev_t[k];
    for (int32_t d = 0; d < k; ++d) {
      std::cout << "\n"
                << "enter config info for device " << d << "\n";
      if (dev_info[i][d].input(i, d, d > 0 ? &dev_info[i][d - 1] : nullptr) != 0) return ended();
    }
  }

  // Without any device no answer can name a catalog device: the audit says so.
  bool any_device = false;
  for (int32_t i = 0; i < n; ++i) any_device |= device_count(i) > 0;
  if (any_device) {
    std::cout << "\n";
    int32_t qc = 0;
    const std::string qc_q =
        "Enter the node for the QC node (0-" + std::to_string(n - 1) + ", default: 0): ";
    auto has_devices = [&](int32_t node) {
      if (device_count(node) > 0) return true;
      complain("configuration error: the QC node has no device for the catalog");
      return false;
    };
    if (!ask_choice(qc_q, n, "Wrong node id picked for master", has_devices, qc)) return ended();
    master_node = qc;

    std::cout << "\n";
    const int32_t k = device_count(qc);
    int32_t cat = 0;
    const std::string cat_q = std::string("Enter local device offset on QC node ") +
                              "for catalog device (0-" + std::to_string(k - 1) + ", default: 0): ";
    if (!ask_choice(
            cat_q, k, "Wrong local device picked for catalog", [](int32_t) { return true; }, cat))
      return ended();
    dev_info[qc][cat].is_catalog = true;
    catalog_dev = cat;
  }
  return audit(master_node, catalog_dev);
}
