// The cluster configuration as an option file: "*.num_nodes", then per node
// its "node_<n>.<key>" lines and per device its "node_<n>_device_<k>.<key>"
// lines, each block followed by an empty line. The reader scans the file
// once per record with an option group of that record's class.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "config_info.h"
#include "option.h"
#include "option_file.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Writes "<cls>.<key>: <text>" and a line end. The reader trims blanks and
// takes one pair of double quotes off a value, and refuses an empty one: a
// text it would change goes between double quotes, which it then takes off.
// A line end cannot be in a value: false, nothing written.
bool put_text(std::ostream& out, const std::string& cls, const char* key, const char* text) {
  const size_t n = std::strlen(text);
  if (std::strchr(text, '\n') != nullptr) return false;
  const bool quote = n == 0 || text[0] == '"' || is_blank(text[0]) || is_blank(text[n - 1]);
  out << cls << "." << key << ": ";
  if (quote)
    out << '"' << text << '"';
  else
    out << text;
  out << "\n";
  return true;
}

void put_int(std::ostream& out, const std::string& cls, const char* key, int32_t v) {
  out << cls << "." << key << ": " << v << "\n";
}

std::string node_class(int node) { return "node_" + std::to_string(node); }
std::string device_class(int node, int offset) {
  return node_class(node) + "_device_" + std::to_string(offset);
}

// The options of one record class, read from the whole file.
class record_options {
 public:
  record_options(int levels, const std::string& cls) : cls_(cls), group_(levels) {
    w_rc_t rc = group_.add_class_level(cls_.c_str());
    if (rc.is_error()) rc.fatal();
  }

  option_t* add(const char* name, const char* possible, const char* def, const char* description,
                bool required, option_t::set_func_t set) {
    option_t* opt = nullptr;
    w_rc_t rc = group_.add_option(name, possible, def, description, required, set, opt, &std::cerr);
    if (rc.is_error()) rc.fatal();
    return opt;
  }

  // Values override, names match exactly, lines of other classes and of
  // options not declared here are passed over.
  bool scan(const char* path) {
    option_file_scan_t scanner(path, &group_);
    w_rc_t rc = scanner.scan(true, std::cerr, true, true);
    if (!rc.is_error()) return true;
    std::cerr << std::endl;
    return false;
  }

 private:
  std::string cls_;
  option_group_t group_;
};

// Takes the values of a record's options into its fields, reporting each
// missing or unusable one once; `where` ends the messages (" for node 0").
struct field_reader {
  std::string where;
  bool failed = false;

  const char* value(const option_t* o) {
    if (o->value() == nullptr) {
      std::cerr << "Missing " << o->name() << where << "\n";
      failed = true;
    }
    return o->value();
  }
  void text(const option_t* o, char (&field)[config_node_t::text_size]) {
    const char* v = value(o);
    if (v != nullptr && !config_copy_text(field, sizeof field, v)) {
      std::cerr << "Too long " << o->name() << where << "\n";
      failed = true;
    }
  }
  // The set function has checked that the value is a 32-bit decimal number.
  void integer(const option_t* o, int32_t& field) {
    if (const char* v = value(o)) field = static_cast<int32_t>(std::strtol(v, nullptr, 10));
  }
};

// Writes text to a new file beside path and renames it over path, so that a
// reader sees the old file or the new one whole. False, with the reason on
// the standard error stream, when any step fails.
bool replace_file(const char* path, const std::string& text) {
  std::string tmp = std::string(path) + ".XXXXXX";
  const int fd = mkstemp(tmp.data());
  auto fail = [&](const char* step) {
    std::cerr << "Could not " << step << " the option file " << path << ": " << std::strerror(errno)
              << "\n";
    return false;
  };
  if (fd < 0) return fail("create");
  auto fail_open = [&](const char* step) {
    const int e = errno;
    close(fd);
    unlink(tmp.c_str());
    errno = e;
    return fail(step);
  };
  // mkstemp makes the file 0600; the option file is for every reader.
  if (fchmod(fd, 0644) != 0) return fail_open("create");
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail_open("write");
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return fail_open("write");
  if (close(fd) != 0) {
    const int e = errno;
    unlink(tmp.c_str());
    errno = e;
    return fail("write");
  }
  if (rename(tmp.c_str(), path) != 0) {
    const int e = errno;
    unlink(tmp.c_str());
    errno = e;
    return fail("replace");
  }
  // The new name lasts once its folder is on disk.
  std::string dir(path);
  const size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    const int rc = fsync(dfd);
    close(dfd);
    if (rc != 0) return fail("write");
  }
  return true;
}

}  // namespace

int config_node_t::mem2opt(std::ostream& out) const {
  const std::string cls = node_class(node_id);
  std::ostringstream o;
  bool ok = put_text(o, cls, "host_name", name) && put_text(o, cls, "ip_addr", ipaddr);
  put_int(o, cls, "buf_size", buf_size);
  put_int(o, cls, "dev_count", dev_count);
  put_int(o, cls, "log_size", log_size);
  ok = ok && put_text(o, cls, "log_dir", log_dir) && put_text(o, cls, "bin_dir", bin_dir);
  if (processor_set > 0) put_int(o, cls, "processor_set", processor_set);
  if (!ok) return 1;
  out << o.str() << "\n";
  return 0;
}

int config_dev_t::mem2opt(std::ostream& out) const {
  const std::string cls = device_class(node_id, offset);
  std::ostringstream o;
  put_int(o, cls, "vol_id", volid);
  if (!put_text(o, cls, "dev_name", name)) return 1;
  put_int(o, cls, "size", size);
  put_int(o, cls, "type", type);
  o << cls << ".is_catalog: " << (is_catalog ? "true" : "false") << "\n";
  out << o.str() << "\n";
  return 0;
}

int config_info_t::mem2opt(const char* path) const {
  std::ostringstream o;
  o << "*.num_nodes: " << num_nodes << "\n\n";
  for (int32_t i = 0; node_info != nullptr && i < num_nodes; ++i) {
    bool ok = node_info[i].mem2opt(o) == 0;
    for (int32_t k = 0; ok && k < device_count(i); ++k) ok = dev_info[i][k].mem2opt(o) == 0;
    if (!ok) {
      std::cerr << "Could not write the option file " << path << ": a text of node " << i
                << " holds a line end\n";
      return 1;
    }
  }
  return replace_file(path, o.str()) ? 0 : 1;
}

int config_node_t::opt2mem(const char* path, int node) {
  reset();
  node_id = node;
  record_options o(1, node_class(node));
  using set = option_t;
  const option_t* host =
      o.add("host_name", "string", nullptr, "host name", true, set::set_value_charstr);
  const option_t* ip =
      o.add("ip_addr", "net addr", nullptr, "ip address", true, set::set_value_charstr);
  const option_t* buf =
      o.add("buf_size", ">#1024", nullptr, "buffer pool size", true, set::set_value_long);
  const option_t* devs =
      o.add("dev_count", ">#0", nullptr, "device count", true, set::set_value_long);
  const option_t* log = o.add("log_size", ">#2000", nullptr, "log size", true, set::set_value_long);
  const option_t* ldir =
      o.add("log_dir", "string", nullptr, "log directory", true, set::set_value_charstr);
  const option_t* bdir =
      o.add("bin_dir", "string", nullptr, "directory for binary", true, set::set_value_charstr);
  const option_t* pset = o.add("processor_set", "psetid_t (Solaris 2.6+ only)", nullptr,
                               "processor set", true, set::set_value_long);
  if (!o.scan(path)) return 1;

  field_reader r{" for node " + std::to_string(node)};
  r.text(host, name);
  r.text(ip, ipaddr);
  r.integer(buf, buf_size);
  r.integer(devs, dev_count);
  r.integer(log, log_size);
  r.text(ldir, log_dir);
  r.text(bdir, bin_dir);
  // A device count beyond a node's volumes is not allocated.
  if (dev_count < 0 || dev_count > max_devices) {
    std::cerr << "Bad dev_count " << dev_count << r.where << " (0 to " << max_devices << ")\n";
    dev_count = 0;
    r.failed = true;
  }
  if (pset->value() != nullptr)
    std::cout << "\nWARNING: ignoring processor_set option (wrong platform)\n\n";
  return r.failed ? 1 : 0;
}

int config_dev_t::opt2mem(const char* path, int node, int off) {
  reset();
  node_id = node;
  offset = off;
  record_options o(3, device_class(node, off));
  using set = option_t;
  const option_t* vol = o.add("vol_id", ">#0", nullptr, "volume id", true, set::set_value_long);
  const option_t* dev =
      o.add("dev_name", "string", nullptr, "device path", true, set::set_value_charstr);
  const option_t* sz = o.add("size", ">#0", "0", "volume size", true, set::set_value_long);
  const option_t* ty = o.add("type", ">#0", "0", "volume type", false, set::set_value_long);
  const option_t* cat =
      o.add("is_catalog", "true/false", "false", "catalog device", false, set::set_value_charstr);
  if (!o.scan(path)) return 1;

  field_reader r{" for node " + std::to_string(node) + " device " + std::to_string(off)};
  r.text(dev, name);
  r.integer(vol, volid);
  r.integer(ty, type);
  r.integer(sz, size);
  if (const char* v = r.value(cat)) is_catalog = std::strcmp(v, "true") == 0;
  return r.failed ? 1 : 0;
}

int config_info_t::opt2mem(const char* path, int& master_node, int& catalog_dev) {
  clear();
  master_node = -1;
  catalog_dev = -1;
  record_options o(1, "*");
  const option_t* count =
      o.add("num_nodes", ">#0", nullptr, "number of nodes", true, option_t::set_value_long);
  if (!o.scan(path)) return 1;
  if (count->value() == nullptr) {
    std::cerr << "Missing num_nodes in " << path << "\n";
    return 1;
  }
  const long n = std::strtol(count->value(), nullptr, 10);
  if (n < 0 || n > max_nodes) {
    std::cerr << "Bad num_nodes " << n << " in " << path << " (0 to " << max_nodes << ")\n";
    return 1;
  }

  num_nodes = static_cast<int32_t>(n);
  node_info = new config_node_t[n];
  dev_info = new config_dev_t*[n]();
  bool failed = false;
  for (int32_t i = 0; i < num_nodes; ++i) {
    failed |= node_info[i].opt2mem(path, i) != 0;
    const int32_t k = node_info[i].dev_count;
    dev_info[i] = new config_dev_t[k];
    for (int32_t j = 0; j < k; ++j) failed |= dev_info[i][j].opt2mem(path, i, j) != 0;
  }
  failed |= audit(master_node, catalog_dev) != 0;
  return failed ? 1 : 0;
}
