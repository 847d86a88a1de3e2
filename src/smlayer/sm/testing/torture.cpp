// The fault-torture command: drives the whole storage manager through os_m
// in a child process (logical files with small and large records, B+-trees,
// R-trees, sorts, save points, commits, aborts and prepared transactions),
// kills it at a named fail point or at a random moment, or cuts its power
// through the fault layer (sdisk_fault.h: writes since the last sync lost,
// reordered or torn), restarts it in another child (itself killed now and
// then inside restart), and checks the data against a model replayed from
// the journal of what was acknowledged.
//
//   torture [--runs N] [--seed S] [--gens G] [--first R] [--power P]
//           [--restart-power Q] [--refuse F] [--log KB] [--pool KB]
//           [--device KB] [--damage D] [--damage-kind K] [--bulk B]
//       runs R (default 0) to N - 1, each of G crash cycles; P percent of
//       the cycles (default 25) end in a power loss instead of a kill; in Q
//       percent (default 0) the power fails once more while restart and
//       the check run; in F percent (default 20) the log or the volume
//       refuses truncations, appends (and the moves they make under
//       logical ids) and R-tree inserts part-way, which must fail and
//       change nothing while their transactions go on; the log, the
//       buffer pool and the device have the sizes given (default 16384,
//       1024 and 8192 KB): a small log or device is filled by the
//       workload, whose transactions then are refused for log space or
//       volume space and abort; in D percent of the runs (default 0) the
//       state the last cycle left is damaged (kind K, or one drawn: a
//       flipped byte before or behind the master checkpoint, a zeroed block,
//       a cut or removed partition, the marker removed, the device cut,
//       misdescribed or removed, the folder copied elsewhere) before the
//       restart that counts, which must recover or refuse to start; in B
//       percent of the cycles (default 30) bulk statements (a load of an
//       insert file, an index built from a sorted temporary file) run beside
//       the workload's committed transactions, to the full volume or
//       shorter, and are rolled back or cut off by the kill
//   torture --help
//       the usage
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/sm_du_stats.h"
#include "interface/pin.h"
#include "interface/scan.h"
#include "interface/scan_index.h"
#include "interface/sm.h"
#include "nbox.h"
#include "option.h"
#include "sdisk_fault.h"
#include "sort/sort.h"
#include "testing/bulk_table.h"
#include "testing/log_damage.h"
#include "testing/refusal_util.h"
#include "testing/sm_process.h"
#include "testing/sm_test_thread.h"
#include "vec_t.h"
#include "volume/io.h"
#include "w_endian.h"
#include "w_getopt.h"

extern char** environ;

namespace {

using std::string;
using std::vector;

[[noreturn]] void fail(const string& why) {
  std::cerr << "torture: " << why << std::endl;
  std::_Exit(1);
}

// Ends a child with status 2 and the error chain of what failed.
[[noreturn]] void die_of(const char* what, const w_rc_t& rc) {
  std::ostringstream o;
  o << what << " failed: " << rc;
  std::cerr << "torture: " << o.str() << std::endl;
  std::_Exit(2);
}

// Unexpected errors in a child end it with status 2 and the error chain.
#define T_DO(expr)                              \
  do {                                          \
    const w_rc_t t_rc_ = (expr);                \
    if (t_rc_.is_error()) die_of(#expr, t_rc_); \
  } while (0)

// A refusal a small log or a full device brings: the operation changed
// nothing, and the workload aborts its transaction.
struct refused_t {};

using bulk_testing::is_refusal;

// An operation of the workload: a refusal aborts its transaction, any other
// error ends the child as T_DO does.
#define T_OP(expr)                              \
  do {                                          \
    const w_rc_t t_rc_ = (expr);                \
    if (t_rc_.is_error()) {                     \
      if (is_refusal(t_rc_)) throw refused_t{}; \
      die_of(#expr, t_rc_);                     \
    }                                           \
  } while (0)

using bulk_testing::gen;

int32_t sort_key(const string& body) {
  return static_cast<int32_t>(w_be::load32(reinterpret_cast<const uint8_t*>(body.data())));
}

// ---------------------------------------------------------------- model

struct rec_t {
  string hdr, body;
  auto operator<=>(const rec_t&) const = default;
};

// A logical file. An anonymous one is a sort's output: its records' serials
// are unknown, its records are in key order and it is never changed.
struct file_t {
  std::map<uint32_t, rec_t> recs;
  bool anon = false;
  vector<rec_t> anon_recs;
  bool operator==(const file_t&) const = default;
};

struct box_t {
  int32_t c[4];
  auto operator<=>(const box_t&) const = default;
};

struct btree_t {
  bool unique = false;
  std::set<std::pair<string, string>> entries;
  bool operator==(const btree_t&) const = default;
};

struct model_t {
  std::map<uint32_t, file_t> files;
  std::map<uint32_t, btree_t> btrees;
  std::map<uint32_t, std::set<std::pair<box_t, string>>> rtrees;
  bool operator==(const model_t&) const = default;

  size_t bytes() const {
    size_t n = 0;
    for (const auto& [s, f] : files) {
      for (const auto& [r, rec] : f.recs) n += rec.body.size();
      for (const rec_t& rec : f.anon_recs) n += rec.body.size();
    }
    return n;
  }
};

using tokens_t = vector<string>;

tokens_t split(const string& line) {
  tokens_t t;
  std::istringstream in(line);
  for (string w; in >> w;) t.push_back(w);
  return t;
}

// A number of a command line, the journal or a power-loss spec, within
// [lo, hi]; anything else is an error line naming what, not an exception.
long long number(const string& what, const string& text, long long lo, long long hi) {
  long long v = 0;
  if (!w_getopt::parse_number(text.c_str(), lo, hi, v)) {
    fail("bad number for " + what + ": \"" + text + "\" (" + std::to_string(lo) + " to " +
         std::to_string(hi) + ")");
  }
  return v;
}

uint32_t num(const string& s) { return static_cast<uint32_t>(number("a count", s, 0, UINT32_MAX)); }

// Applies one acknowledged operation ("op" and its arguments, as the
// journal has them) to the model. Every step names things the model has:
// the workload chooses only operations that must succeed.
void apply(model_t& m, const tokens_t& t, size_t at) {
  const string& op = t[at];
  auto a = [&](size_t i) { return num(t[at + 1 + i]); };
  auto s = [&](size_t i) -> const string& { return t[at + 1 + i]; };
  if (op == "cf") {
    m.files[a(0)] = file_t();
  } else if (op == "df") {
    m.files.erase(a(0));
  } else if (op == "cr") {
    m.files[a(0)].recs[a(1)] = rec_t{gen(a(2), a(3)), gen(a(4), a(5))};
  } else if (op == "dr") {
    m.files[a(0)].recs.erase(a(1));
  } else if (op == "ur") {
    string& b = m.files[a(0)].recs[a(1)].body;
    const string d = gen(a(3), a(4));
    b.replace(a(2), d.size(), d);
  } else if (op == "uh") {
    string& h = m.files[a(0)].recs[a(1)].hdr;
    const string d = gen(a(3), a(4));
    h.replace(a(2), d.size(), d);
  } else if (op == "ar") {
    m.files[a(0)].recs[a(1)].body += gen(a(2), a(3));
  } else if (op == "tr") {
    string& b = m.files[a(0)].recs[a(1)].body;
    b.resize(b.size() - a(2));
  } else if (op == "so") {  // input, output, destructive
    file_t in = m.files[a(0)];
    file_t out;
    if (a(2)) {
      out.recs = in.recs;
      m.files.erase(a(0));
    } else {
      out.anon = true;
      for (const auto& [r, rec] : in.recs) out.anon_recs.push_back(rec);
      std::stable_sort(
          out.anon_recs.begin(), out.anon_recs.end(),
          [](const rec_t& x, const rec_t& y) { return sort_key(x.body) < sort_key(y.body); });
    }
    m.files[a(1)] = out;
  } else if (op == "bc") {
    m.btrees[a(0)].unique = a(1) != 0;
  } else if (op == "bi") {
    m.btrees[a(0)].entries.insert({s(1), s(2)});
  } else if (op == "bd") {
    m.btrees[a(0)].entries.erase({s(1), s(2)});
  } else if (op == "ba") {
    auto& e = m.btrees[a(0)].entries;
    for (auto it = e.begin(); it != e.end();) it = it->first == s(1) ? e.erase(it) : std::next(it);
  } else if (op == "bx") {
    m.btrees.erase(a(0));
  } else if (op == "rc") {
    m.rtrees[a(0)];
  } else if (op == "ri" || op == "rd") {
    box_t b;
    for (int i = 0; i < 4; ++i) {
      b.c[i] = static_cast<int32_t>(number("a coordinate", s(1 + i), INT32_MIN, INT32_MAX));
    }
    if (op == "ri") {
      m.rtrees[a(0)].insert({b, s(5)});
    } else {
      m.rtrees[a(0)].erase({b, s(5)});
    }
  } else if (op == "rx") {
    m.rtrees.erase(a(0));
  } else {
    fail("journal names an unknown operation " + op);
  }
}

// Whether transaction n, once prepared, is committed by whoever finishes
// it: the workload right after the prepare or a restart's resolution.
bool prepared_commits(uint32_t n) { return n % 3 != 0; }

// What the journal says. Lines: "V lvid.high lvid.low" (the volume is
// ready), "T n" (transaction n began), "O n op ..." (an operation returned),
// "S n" / "K n" (a save point taken / rolled back to), "P n" (prepared),
// "C n" / "L n" / "A n" (commit / lazy commit / abort returned), "Y n" (a
// log force returned), "R n C|A" (a check found how transaction n ended),
// "F n op" (an operation was refused part-way and changed nothing).
// A line without its newline was cut by a kill and is ignored.
//
// A lazy commit is durable once a later force returned (a commit, a
// prepare, a log force); the log keeps commits in order, so of the
// transactions in doubt (lazy commits after the last force, then the one
// cut off) a prefix made it: alternatives[i] holds the first i.
struct journal_view_t {
  bool volume_ready = false;
  lvid_t lvid;
  vector<uint32_t> doubt;
  vector<model_t> alternatives;  // doubt.size() + 1 of them
  uint32_t next_txn = 1;
  std::set<uint32_t> serials;  // every serial an operation named
};

journal_view_t read_journal(const string& path) {
  journal_view_t v;
  std::ifstream in(path);
  string line;
  struct txn_t {
    vector<tokens_t> ops;
    size_t saved = 0;
    bool prepared = false;
    char end = '?';
    size_t end_line = 0;
  };
  std::map<uint32_t, txn_t> txns;
  std::map<uint32_t, char> resolved;
  vector<uint32_t> order;
  size_t last_force = 0;
  for (size_t at = 1; std::getline(in, line); ++at) {
    if (in.eof()) break;
    tokens_t t = split(line);
    if (t.empty()) continue;
    if (t[0] == "V") {
      v.volume_ready = true;
      v.lvid = lvid_t(num(t[1]), num(t[2]));
      continue;
    }
    const uint32_t n = num(t[1]);
    v.next_txn = std::max(v.next_txn, n + 1);
    txn_t& x = txns[n];
    if (t[0] == "T") {
      order.push_back(n);
    } else if (t[0] == "O") {
      static const std::set<string> two = {"cr", "dr", "ur", "uh", "ar", "tr", "so"};
      v.serials.insert(num(t[3]));
      if (two.count(t[2])) v.serials.insert(num(t[4]));
      x.ops.push_back(t);
    } else if (t[0] == "S") {
      x.saved = x.ops.size();
    } else if (t[0] == "K") {
      x.ops.resize(x.saved);
    } else if (t[0] == "P") {
      x.prepared = true;
      last_force = at;
    } else if (t[0] == "C" || t[0] == "A" || t[0] == "L") {
      x.end = t[0][0];
      x.end_line = at;
      // A commit forces the log only when the transaction logged something:
      // one without operations wrote nothing and forced nothing.
      if (t[0] == "C" && !x.ops.empty()) last_force = at;
    } else if (t[0] == "Y") {
      // The cut-off transaction's force: it never commits.
      last_force = at;
      x.end = 'A';
    } else if (t[0] == "R") {
      resolved[n] = t[2][0];
    }
  }
  model_t m;
  for (uint32_t n : order) {
    const txn_t& x = txns[n];
    char end = x.end;
    if (end == 'L') end = x.end_line < last_force ? 'C' : '?';
    // A prepared transaction is finished as its number says, by the
    // workload or by the check after a restart.
    if (end == '?' && x.prepared) end = prepared_commits(n) ? 'C' : 'A';
    auto r = resolved.find(n);
    if (r != resolved.end()) end = r->second;
    // Nothing to apply, nothing forced: its place in the log does not matter.
    if (end == 'C' && x.ops.empty()) continue;
    if (end == 'C' && !v.doubt.empty()) fail("a commit after a transaction in doubt");
    if (end == 'C') {
      for (const tokens_t& t : x.ops) apply(m, t, 2);
    } else if (end == '?') {
      v.doubt.push_back(n);
    }
  }
  v.alternatives.push_back(m);
  for (uint32_t n : v.doubt) {
    for (const tokens_t& t : txns[n].ops) apply(m, t, 2);
    v.alternatives.push_back(m);
  }
  return v;
}

class journal_t {
 public:
  explicit journal_t(const string& path)
      : _fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600)) {
    if (_fd < 0) fail("cannot open the journal");
  }
  ~journal_t() { ::close(_fd); }
  // One write per line: a kill leaves at most the last line cut short.
  void line(const string& s) {
    const string l = s + "\n";
    if (::write(_fd, l.data(), l.size()) != static_cast<ssize_t>(l.size())) fail("journal write");
  }

 private:
  int _fd;
};

// ---------------------------------------------------------------- storage manager

// The sizes of one run, chosen by the parent and read by every child from
// the run's folder.
struct sizes_t {
  int64_t log_kb = 16384;
  int64_t pool_kb = 1024;
  int64_t device_kb = 8192;
};

void write_sizes(const string& dir, const sizes_t& z) {
  std::ofstream out(dir + "/sizes");
  out << z.log_kb << " " << z.pool_kb << " " << z.device_kb << "\n";
  if (!out) fail("cannot write the sizes of " + dir);
}

sizes_t read_sizes(const string& dir) {
  sizes_t z;
  std::ifstream in(dir + "/sizes");
  if (in && !(in >> z.log_kb >> z.pool_kb >> z.device_kb)) fail("bad sizes in " + dir);
  return z;
}

// The storage manager of one child process, started from its options in
// dir (the log, the error log and the device live there).
class sm_t : public sm_testing::sm_process_t {
 public:
  sm_t(const string& dir, bool background_flush)
      : sm_process_t(dir, options(dir, background_flush)) {}

 private:
  static std::map<string, string> options(const string& dir, bool background_flush) {
    const sizes_t z = read_sizes(dir);
    return {
        {"sm_bufpoolsize", std::to_string(z.pool_kb)},
        {"sm_logdir", dir + "/log"},
        {"sm_logsize", std::to_string(z.log_kb)},
        {"sm_logbufsize", "128"},
        {"sm_errlog", dir + "/errlog"},
        {"sm_locktablesize", "1024"},
        {"sm_backgroundflush", background_flush ? "yes" : "no"},
        {"sm_vexlor", VEXLOR_PATH},
    };
  }
};

vid_t mount(const sm_t& sm, const lvid_t& lvid) {
  uint32_t count = 0;
  devid_t id;
  T_DO(os_m::mount_dev(sm.device().c_str(), count, id));
  const vid_t vid = io_m::get_vid(lvid);
  if (vid == vid_t::null) fail("the volume is not mounted after mount_dev");
  return vid;
}

gtid_t gtid_of(uint32_t n) { return gtid_t(("t" + std::to_string(n)).c_str()); }

// Finishes every prepared transaction as the workload meant to; returns
// the transaction numbers with their ends.
vector<std::pair<uint32_t, char>> resolve_prepared() {
  vector<std::pair<uint32_t, char>> out;
  int count = 0;
  T_DO(os_m::query_prepared_xct(count));
  if (count == 0) return out;
  vector<gtid_t> list(static_cast<size_t>(count));
  T_DO(os_m::query_prepared_xct(count, list.data()));
  for (gtid_t& g : list) {
    const string text(reinterpret_cast<const char*>(g.data_at_offset(0)), g.length());
    if (text.size() < 2 || text[0] != 't') fail("a prepared transaction of unknown name " + text);
    const uint32_t n = num(text.substr(1));
    tid_t tid;
    T_DO(os_m::recover_2pc(g, true, tid));
    const bool commit = prepared_commits(n);
    if (commit) {
      T_DO(os_m::commit_xct());
    } else {
      T_DO(os_m::abort_xct());
    }
    out.emplace_back(n, commit ? 'C' : 'A');
  }
  return out;
}

// ---------------------------------------------------------------- reading back

// Appends the pinned record's body to body; "" or why a part of it cannot
// be read (a large record's data page the storage manager refuses).
string read_body(pin_i& pin, string& body) {
  for (bool eof = false; !eof;) {
    const char* part = pin.body();
    if (!part) {
      std::ostringstream why;
      why << "record " << pin.rid() << ": body unreadable at byte " << pin.start_byte() << " of "
          << pin.body_size();
      return why.str();
    }
    body.append(part, pin.length());
    T_DO(pin.next_bytes(eof));
  }
  return "";
}

// A record's header and whole body by logical id; nullopt when the id
// names no record or its body cannot be read.
std::optional<rec_t> read_rec(const lvid_t& lvid, uint32_t serial) {
  pin_i pin;
  const w_rc_t rc = pin.pin(lvid, serial_t(serial_t_data{serial}), 0);
  if (rc.is_error()) return std::nullopt;
  rec_t r;
  r.hdr.assign(pin.hdr(), pin.hdr_size());
  if (!read_body(pin, r.body).empty()) return std::nullopt;
  return r;
}

// The entries of R-tree rs, read by a scan over all of it (twice an entry
// if the tree holds it twice); the scan's failure, if any.
w_rc_t rtree_entries(const lvid_t& lvid, uint32_t rs,
                     std::multiset<std::pair<box_t, string>>& have) {
  const int all[4] = {-10, -10, 2000, 2000};
  scan_rt_i scan(lvid, serial_t(serial_t_data{rs}), nbox_t::t_overlap, nbox_t(2, all), false,
                 smlevel_0::t_cc_none);
  for (;;) {
    nbox_t key(2);
    char el[64];
    uint32_t len = sizeof el;
    bool eof = false;
    W_DO(scan.next(key, el, len, eof));
    if (eof) break;
    box_t b;
    for (int i = 0; i < 4; ++i) b.c[i] = key.bound(i);
    have.insert({b, string(el, len)});
  }
  scan.finish();
  return RCOK;
}

// Returns "" when the storage manager holds exactly model m, else what
// differs first. Runs in a transaction.
string compare(const lvid_t& lvid, const model_t& m, const std::set<uint32_t>& serials) {
  std::ostringstream why;
  std::set<uint32_t> alive;
  for (const auto& [fs, f] : m.files) {
    alive.insert(fs);
    for (const auto& [rs, rec] : f.recs) alive.insert(rs);
  }
  for (const auto& [s, b] : m.btrees) alive.insert(s);
  for (const auto& [s, b] : m.rtrees) alive.insert(s);

  for (const auto& [fs, f] : m.files) {
    // The scan: every record once, in file order; for a sort's output the
    // keys ascend.
    scan_file_i scan(lvid, serial_t(serial_t_data{fs}));
    vector<std::pair<uint32_t, rec_t>> got;
    for (;;) {
      pin_i* pin = nullptr;
      bool eof = false;
      const w_rc_t rc = scan.next(pin, 0, eof);
      if (rc.is_error()) {
        why << "file " << fs << ": scan failed: " << rc;
        return why.str();
      }
      if (eof) break;
      rec_t r;
      r.hdr.assign(pin->hdr(), pin->hdr_size());
      const string unreadable = read_body(*pin, r.body);
      if (!unreadable.empty()) {
        why << "file " << fs << ": " << unreadable;
        return why.str();
      }
      got.emplace_back(pin->serial_no().data().high(), r);
    }
    scan.finish();
    if (f.anon) {
      vector<rec_t> want = f.anon_recs, have;
      for (size_t i = 0; i < got.size(); ++i) {
        have.push_back(got[i].second);
        if (i > 0 && sort_key(got[i - 1].second.body) > sort_key(got[i].second.body)) {
          why << "sorted file " << fs << ": keys out of order at " << i;
          return why.str();
        }
      }
      std::sort(want.begin(), want.end());
      std::sort(have.begin(), have.end());
      if (want != have) {
        why << "sorted file " << fs << ": " << have.size() << " records, " << want.size()
            << " expected";
        for (size_t i = 0; i < std::min(want.size(), have.size()); ++i) {
          if (want[i] != have[i]) {
            why << "; record " << i << " has " << have[i].hdr.size() << "+" << have[i].body.size()
                << " bytes (" << want[i].hdr.size() << "+" << want[i].body.size()
                << " expected), body starts " << have[i].body.substr(0, 12) << " ("
                << want[i].body.substr(0, 12) << ")";
            break;
          }
        }
        return why.str();
      }
      continue;
    }
    std::map<uint32_t, rec_t> have;
    for (const auto& [s, r] : got) {
      if (!have.emplace(s, r).second) {
        why << "file " << fs << ": serial " << s << " twice";
        return why.str();
      }
    }
    if (have.size() != f.recs.size()) {
      why << "file " << fs << ": " << have.size() << " records, " << f.recs.size() << " expected";
      int shown = 0;
      for (const auto& [rs, rec] : f.recs) {
        if (!have.count(rs) && shown++ < 8) why << (shown == 1 ? "; missing " : " ") << rs;
      }
      shown = 0;
      for (const auto& [rs, rec] : have) {
        if (!f.recs.count(rs) && shown++ < 8) why << (shown == 1 ? "; unknown " : " ") << rs;
      }
      return why.str();
    }
    for (const auto& [rs, rec] : f.recs) {
      auto it = have.find(rs);
      if (it == have.end()) {
        why << "file " << fs << ": record " << rs << " missing from the scan";
        return why.str();
      }
      if (it->second != rec) {
        why << "file " << fs << ": record " << rs << " differs (" << it->second.hdr.size() << "+"
            << it->second.body.size() << " bytes, " << rec.hdr.size() << "+" << rec.body.size()
            << " expected)";
        return why.str();
      }
      // The same record through its logical id.
      const std::optional<rec_t> pinned = read_rec(lvid, rs);
      if (!pinned || *pinned != rec) {
        why << "record " << rs
            << (pinned ? " reads differently by its logical id"
                       : " cannot be read by its logical id");
        return why.str();
      }
    }
  }

  for (const auto& [bs, b] : m.btrees) {
    scan_index_i scan(lvid, serial_t(serial_t_data{bs}), smlevel_0::ge, cvec_t::neg_inf,
                      smlevel_0::le, cvec_t::pos_inf, false, smlevel_0::t_cc_kvl);
    vector<std::pair<string, string>> got;
    for (;;) {
      bool eof = false;
      w_rc_t rc = scan.next(eof);
      if (!rc.is_error() && !eof) {
        char k[200], e[300];
        vec_t kv(k, sizeof k), ev(e, sizeof e);
        uint32_t kl = 0, el = 0;
        rc = scan.curr(&kv, kl, &ev, el);
        if (!rc.is_error()) got.emplace_back(string(k, kl), string(e, el));
      }
      if (rc.is_error()) {
        why << "index " << bs << ": scan failed: " << rc;
        return why.str();
      }
      if (eof) break;
    }
    scan.finish();
    for (size_t i = 1; i < got.size(); ++i) {
      if (got[i - 1].first > got[i].first) {
        why << "index " << bs << ": keys out of order at " << i;
        return why.str();
      }
    }
    std::set<std::pair<string, string>> have(got.begin(), got.end());
    if (have.size() != got.size() || have != b.entries) {
      why << "index " << bs << ": " << got.size() << " entries, " << b.entries.size()
          << " expected, or they differ";
      return why.str();
    }
    for (const auto& [k, e] : b.entries) {
      char buf[300];
      uint32_t len = sizeof buf;
      bool found = false;
      T_DO(os_m::find_assoc(lvid, serial_t(serial_t_data{bs}), cvec_t(k.data(), k.size()), buf, len,
                            found));
      if (!found) {
        why << "index " << bs << ": key " << k << " not found";
        return why.str();
      }
      if (b.unique && string(buf, len) != e) {
        why << "index " << bs << ": key " << k << " finds another element";
        return why.str();
      }
    }
  }

  for (const auto& [rs, entries] : m.rtrees) {
    std::multiset<std::pair<box_t, string>> have;
    const w_rc_t scanned = rtree_entries(lvid, rs, have);
    if (scanned.is_error()) {
      why << "R-tree " << rs << ": scan failed: " << scanned;
      return why.str();
    }
    if (have.size() != entries.size() ||
        !std::equal(have.begin(), have.end(), entries.begin(), entries.end())) {
      why << "R-tree " << rs << ": " << have.size() << " entries, " << entries.size()
          << " expected, or they differ";
      return why.str();
    }
    rtree_stats_t st;
    const w_rc_t rc = os_m::rtree_stats(lvid, serial_t(serial_t_data{rs}), st, 0, nullptr, true);
    if (rc.is_error()) {
      why << "R-tree " << rs << ": audit failed: " << rc;
      return why.str();
    }
  }

  // Serials that the model does not hold name nothing: no file, index or
  // record of an aborted, cut-off or destroyed piece of work survives.
  for (uint32_t s : serials) {
    if (alive.count(s)) continue;
    stid_t stid;
    rid_t rid;
    const serial_t serial(serial_t_data{s});
    if (!os_m::serial_to_stid(lvid, serial, stid).is_error() ||
        !os_m::serial_to_rid(lvid, serial, rid).is_error()) {
      why << "serial " << s << " still names something";
      return why.str();
    }
  }
  return "";
}

// The whole volume's disk usage, audited: the stores' pages fill exactly
// the extents they own. Counts stores of each kind.
void audit_volume(vid_t vid, const model_t& m, const string& dir) {
  sm_du_stats_t du;
  const w_rc_t rc = os_m::get_du_statistics(vid, du, true);
  if (rc.is_error()) {
    std::ostringstream o;
    o << "disk-usage audit failed in " << dir << ": " << rc;
    sm_du_stats_t plain;
    if (!os_m::get_du_statistics(vid, plain, false).is_error()) plain.print(o, "  ");
    (void)os_m::dump_stores(o, vid, 0, 200);
    (void)os_m::dump_exts(o, vid, 0, 0);
    fail(o.str());
  }
  // Fixed stores of every volume: none is a user file or R-tree.
  if (du.file_cnt != m.files.size()) {
    fail("the volume has " + std::to_string(du.file_cnt) + " files, the model " +
         std::to_string(m.files.size()) + " (" + dir + ")");
  }
  if (du.rtree_cnt != m.rtrees.size()) {
    fail("the volume has " + std::to_string(du.rtree_cnt) + " R-trees, the model " +
         std::to_string(m.rtrees.size()) + " (" + dir + ")");
  }
}

// ---------------------------------------------------------------- workload

class workload_t {
 public:
  workload_t(journal_t& j, const lvid_t& lvid, uint32_t seed, model_t m, uint32_t next_txn,
             bool refusals, bool bulk)
      : _j(j),
        _lvid(lvid),
        _rng(seed),
        _m(std::move(m)),
        _next_txn(next_txn),
        _refusals(refusals),
        _bulk(bulk) {}

  // Runs transactions; the last one is left running (cut off by the exit).
  // With bulk statements, some transactions are preceded by one, during
  // which the workload's own transactions run and commit.
  void run(int txns) {
    for (int i = 0; i < txns; ++i) {
      if (_bulk && chance(25)) bulk_statement(i + 1 == txns);
      one_txn(i + 1 == txns);
    }
  }

 private:
  uint32_t r(uint32_t n) { return n == 0 ? 0 : _rng() % n; }
  bool chance(int pct) { return static_cast<int>(r(100)) < pct; }
  uint32_t seed() { return _rng(); }

  void op(const string& text) { _j.line("O " + std::to_string(_txn) + " " + text); }

  // With refusals on, most of these calls meet a full log (one of their
  // first records refused, mostly past the first) or a full volume (one of
  // their first allocations) part-way. Returns true when that refusal
  // came: the call must have failed with it, and the caller checks that
  // nothing changed and goes on in the same transaction. Otherwise the
  // call's result is handled as T_OP does.
  template <class Call>
  bool refused_part_way(const string& what, Call call) {
    w_rc_t rc;
    bool fired = false;
    if (_refusals && chance(70)) {
      const bool log = chance(60);
      const uint32_t n = log ? (chance(70) ? 2 + r(5) : 1 + r(14)) : 1 + r(3);
      refusal_testing::scoped_t refusal(
          log ? refusal_testing::log_full : refusal_testing::volume_full, static_cast<int>(n));
      rc = call();
      fired = refusal.fired();
    } else {
      rc = call();
    }
    if (fired) {
      if (!is_refusal(rc)) die_of(("a refused " + what).c_str(), rc);
      _j.line("F " + std::to_string(_txn) + " " + what);
      return true;
    }
    T_OP(rc);
    return false;
  }
  // After a refused change of record s: it reads back as it was, through
  // its logical id.
  void same_record(uint32_t f, uint32_t s, const char* what) {
    const std::optional<rec_t> now = read_rec(_lvid, s);
    if (!now || *now != _m.files[f].recs[s]) {
      fail(string("a refused ") + what + " changed record " + str(s) +
           (now ? "" : " (it cannot be read)"));
    }
  }
  static string str(uint32_t v) { return std::to_string(v); }
  static serial_t ser(uint32_t v) { return serial_t(serial_t_data{v}); }

  template <class M>
  static uint32_t pick(const M& map, std::mt19937& rng) {
    auto it = map.begin();
    std::advance(it, rng() % map.size());
    return it->first;
  }

  // A file with named records.
  std::optional<uint32_t> plain_file() {
    vector<uint32_t> v;
    for (const auto& [s, f] : _m.files) {
      if (!f.anon) v.push_back(s);
    }
    if (v.empty()) return std::nullopt;
    return v[r(v.size())];
  }

  void create_file() {
    serial_t lfid;
    T_OP(os_m::create_file(_lvid, lfid, smlevel_3::t_regular, 0));
    const uint32_t s = lfid.data().high();
    op("cf " + str(s));
    _m.files[s];
  }

  void create_rec(uint32_t f) {
    const bool large = chance(25) && _m.bytes() < 1500000;
    const uint32_t hs = seed(), hl = r(4) == 0 ? 0 : 1 + r(30);
    const uint32_t bs = seed(), bl = large ? 9000 + r(30000) : 4 + r(400);
    const string hdr = gen(hs, hl), body = gen(bs, bl);
    const uint32_t hint = chance(10) ? bl + r(20000) : bl;
    serial_t lrid;
    T_OP(os_m::create_rec(_lvid, ser(f), vec_t(hdr.data(), hdr.size()), hint,
                          vec_t(body.data(), body.size()), lrid));
    const uint32_t s = lrid.data().high();
    op("cr " + str(f) + " " + str(s) + " " + str(hs) + " " + str(hl) + " " + str(bs) + " " +
       str(bl));
    _m.files[f].recs[s] = rec_t{hdr, body};
  }

  void change_rec(uint32_t f) {
    auto& recs = _m.files[f].recs;
    const uint32_t s = pick(recs, _rng);
    rec_t& rec = recs[s];
    const string fs = str(f) + " " + str(s) + " ";
    // With refusals on, appends and truncations come more often.
    switch (_refusals && chance(60) ? 3 + r(2) : r(5)) {
      case 0: {
        T_OP(os_m::destroy_rec(_lvid, ser(s)));
        op("dr " + fs);
        recs.erase(s);
        break;
      }
      case 1: {
        const uint32_t start = r(static_cast<uint32_t>(rec.body.size()));
        const uint32_t len = 1 + r(static_cast<uint32_t>(rec.body.size()) - start);
        const uint32_t ds = seed();
        const string d = gen(ds, std::min<uint32_t>(len, 3000));
        T_OP(os_m::update_rec(_lvid, ser(s), start, vec_t(d.data(), d.size())));
        op("ur " + fs + str(start) + " " + str(ds) + " " + str(d.size()));
        rec.body.replace(start, d.size(), d);
        break;
      }
      case 2: {
        if (rec.hdr.empty()) return;
        const uint32_t start = r(static_cast<uint32_t>(rec.hdr.size()));
        const uint32_t len = 1 + r(static_cast<uint32_t>(rec.hdr.size()) - start);
        const uint32_t ds = seed();
        const string d = gen(ds, len);
        T_OP(os_m::update_rec_hdr(_lvid, ser(s), start, vec_t(d.data(), d.size())));
        op("uh " + fs + str(start) + " " + str(ds) + " " + str(len));
        rec.hdr.replace(start, len, d);
        break;
      }
      case 3: {
        if (_m.bytes() > 2000000) return;
        const uint32_t ds = seed(), len = chance(20) ? 2000 + r(12000) : 1 + r(300);
        const string d = gen(ds, len);
        if (refused_part_way(
                "ar", [&] { return os_m::append_rec(_lvid, ser(s), vec_t(d.data(), d.size())); })) {
          return same_record(f, s, "append");
        }
        op("ar " + fs + str(ds) + " " + str(len));
        rec.body += d;
        break;
      }
      case 4: {
        if (rec.body.size() <= 4) return;  // the sort key stays
        const uint32_t amount = 1 + r(static_cast<uint32_t>(rec.body.size()) - 4);
        if (refused_part_way("tr", [&] { return os_m::truncate_rec(_lvid, ser(s), amount); })) {
          return same_record(f, s, "truncation");
        }
        op("tr " + fs + str(amount));
        rec.body.resize(rec.body.size() - amount);
        break;
      }
    }
  }

  void sort(uint32_t f) {
    key_info_t k;  // a signed 4-byte integer at the start of the body
    serial_t out;
    const bool destructive = chance(40);
    T_OP(
        os_m::sort_file(_lvid, ser(f), _lvid, out, smlevel_3::t_regular, k, 3, false, destructive));
    const uint32_t o = out.data().high();
    tokens_t t = {"so", str(f), str(o), destructive ? "1" : "0"};
    op("so " + str(f) + " " + str(o) + " " + t[3]);
    apply(_m, t, 0);
  }

  void btree_work() {
    if (_m.btrees.empty() || (_m.btrees.size() < 3 && chance(10))) {
      const bool unique = chance(50);
      serial_t s;
      T_OP(os_m::create_index(_lvid, unique ? os_m::t_uni_btree : os_m::t_btree,
                              smlevel_3::t_regular, "b*100", chance(50) ? 1 : 100, s));
      op("bc " + str(s.data().high()) + (unique ? " 1" : " 0"));
      _m.btrees[s.data().high()].unique = unique;
      return;
    }
    const uint32_t b = pick(_m.btrees, _rng);
    btree_t& t = _m.btrees[b];
    const int what = static_cast<int>(r(100));
    if (what < 2) {
      T_OP(os_m::destroy_index(_lvid, ser(b)));
      op("bx " + str(b));
      _m.btrees.erase(b);
    } else if (what < 70 || t.entries.empty()) {
      const int n = 1 + static_cast<int>(r(40));
      for (int i = 0; i < n; ++i) {
        const string k = "k" + str(r(5000));
        const string e = "e" + gen(seed(), 1 + r(120));
        bool taken = false;
        for (const auto& [ek, ee] : t.entries) taken |= ek == k && (t.unique || ee == e);
        if (taken) continue;
        T_OP(os_m::create_assoc(_lvid, ser(b), cvec_t(k.data(), k.size()),
                                cvec_t(e.data(), e.size())));
        op("bi " + str(b) + " " + k + " " + e);
        t.entries.insert({k, e});
      }
    } else if (what < 95) {
      const int n = 1 + static_cast<int>(r(20));
      for (int i = 0; i < n && !t.entries.empty(); ++i) {
        auto it = t.entries.begin();
        std::advance(it, r(static_cast<uint32_t>(t.entries.size())));
        const auto [k, e] = *it;
        T_OP(os_m::destroy_assoc(_lvid, ser(b), cvec_t(k.data(), k.size()),
                                 cvec_t(e.data(), e.size())));
        op("bd " + str(b) + " " + k + " " + e);
        t.entries.erase(it);
      }
    } else {
      auto it = t.entries.begin();
      std::advance(it, r(static_cast<uint32_t>(t.entries.size())));
      const string k = it->first;
      int removed = 0;
      T_OP(os_m::destroy_all_assoc(_lvid, ser(b), cvec_t(k.data(), k.size()), removed));
      int want = 0;
      for (auto e = t.entries.begin(); e != t.entries.end();) {
        if (e->first == k) {
          e = t.entries.erase(e);
          ++want;
        } else {
          ++e;
        }
      }
      if (removed != want) fail("destroy_all_assoc removed " + str(removed) + " of " + str(want));
      op("ba " + str(b) + " " + k);
    }
  }

  void rtree_work() {
    if (_m.rtrees.empty() || (_m.rtrees.size() < 2 && chance(10))) {
      serial_t s;
      T_OP(os_m::create_md_index(_lvid, os_m::t_rtree, smlevel_3::t_regular, s, 2));
      op("rc " + str(s.data().high()));
      _m.rtrees[s.data().high()];
      return;
    }
    const uint32_t t = pick(_m.rtrees, _rng);
    auto& entries = _m.rtrees[t];
    const int what = static_cast<int>(r(100));
    if (what < 2) {
      T_OP(os_m::destroy_md_index(_lvid, ser(t)));
      op("rx " + str(t));
      _m.rtrees.erase(t);
    } else if (what < 70 || entries.empty()) {
      const int n = 1 + static_cast<int>(r(40));
      for (int i = 0; i < n; ++i) {
        box_t b;
        b.c[0] = static_cast<int32_t>(r(1000));
        b.c[1] = static_cast<int32_t>(r(1000));
        b.c[2] = b.c[0] + static_cast<int32_t>(r(50));
        b.c[3] = b.c[1] + static_cast<int32_t>(r(50));
        const string e = "r" + str(r(100000));
        if (entries.count({b, e})) continue;
        if (refused_part_way("ri", [&] {
              return os_m::create_md_assoc(_lvid, ser(t), nbox_t(2, b.c),
                                           cvec_t(e.data(), e.size()));
            })) {
          same_rtree(t);
          continue;
        }
        op("ri " + str(t) + " " + str(b.c[0]) + " " + str(b.c[1]) + " " + str(b.c[2]) + " " +
           str(b.c[3]) + " " + e);
        entries.insert({b, e});
      }
    } else {
      const int n = 1 + static_cast<int>(r(20));
      for (int i = 0; i < n && !entries.empty(); ++i) {
        auto it = entries.begin();
        std::advance(it, r(static_cast<uint32_t>(entries.size())));
        const auto [b, e] = *it;
        T_OP(os_m::destroy_md_assoc(_lvid, ser(t), nbox_t(2, b.c), cvec_t(e.data(), e.size())));
        op("rd " + str(t) + " " + str(b.c[0]) + " " + str(b.c[1]) + " " + str(b.c[2]) + " " +
           str(b.c[3]) + " " + e);
        entries.erase(it);
      }
    }
  }

  // After a refused insert into R-tree t: it holds what the model says.
  void same_rtree(uint32_t t) {
    std::multiset<std::pair<box_t, string>> have;
    T_DO(rtree_entries(_lvid, t, have));
    const auto& want = _m.rtrees[t];
    if (!std::equal(have.begin(), have.end(), want.begin(), want.end())) {
      fail("a refused R-tree insert changed R-tree " + str(t));
    }
  }

  void one_op() {
    const int what = static_cast<int>(r(100));
    const std::optional<uint32_t> f = plain_file();
    if (!f || (what < 5 && _m.files.size() < 6)) return create_file();
    if (what < 7 && _m.files.size() > 2) {
      const uint32_t d = pick(_m.files, _rng);
      T_OP(os_m::destroy_file(_lvid, ser(d)));
      op("df " + str(d));
      _m.files.erase(d);
      return;
    }
    if (what < 40 || _m.files[*f].recs.empty()) {
      const int n = 1 + static_cast<int>(r(8));
      for (int i = 0; i < n; ++i) create_rec(*f);
      return;
    }
    if (what < 60 || (_refusals && what < 75)) return change_rec(*f);
    if (what < 62) return sort(*f);
    if (what < 84) return btree_work();
    rtree_work();
  }

  void one_txn(bool last) {
    _txn = _next_txn++;
    const model_t before = _m;
    T_DO(os_m::begin_xct());
    _j.line("T " + str(_txn));
    std::optional<model_t> saved;
    const int ops = 1 + static_cast<int>(r(6));
    try {
      for (int i = 0; i < ops; ++i) {
        if (!saved && chance(8)) {
          sm_save_point_t sp;
          T_DO(os_m::save_work(sp));
          _j.line("S " + str(_txn));
          saved = _m;
          _sp = sp;
        }
        one_op();
        if (saved && chance(10)) {
          T_DO(os_m::rollback_work(_sp));
          _j.line("K " + str(_txn));
          _m = *saved;
          saved.reset();
        }
      }
    } catch (const refused_t&) {
      T_DO(os_m::abort_xct());
      _j.line("A " + str(_txn));
      _m = before;
      return;
    }
    if (chance(5)) T_DO(os_m::checkpoint());
    if (last) {
      // Cut off: its records reach the log, so restart has to undo them.
      T_DO(os_m::sync_log());
      _j.line("Y " + str(_txn));
      xct_t::detach_from_me(xct_t::me());
      return;
    }
    const int end = static_cast<int>(r(100));
    if (end < 70) {
      const bool lazy = chance(10);
      const w_rc_t rc = os_m::commit_xct(lazy);
      if (rc.is_error() && is_refusal(rc)) {
        // A commit that cannot log its end aborts the transaction.
        _j.line("A " + str(_txn));
        _m = before;
        return;
      }
      T_DO(rc);
      _j.line((lazy ? "L " : "C ") + str(_txn));
    } else if (end < 88) {
      T_DO(os_m::abort_xct());
      _j.line("A " + str(_txn));
      _m = before;
    } else {
      T_DO(os_m::enter_2pc(gtid_of(_txn)));
      T_DO(os_m::set_coordinator(server_handle_t("coord")));
      vote_t vote = vote_bad;
      const w_rc_t rc = os_m::prepare_xct(vote);
      if (rc.is_error() && is_refusal(rc)) {
        T_DO(os_m::abort_xct());
        _j.line("A " + str(_txn));
        _m = before;
        return;
      }
      T_DO(rc);
      if (vote == vote_readonly && _m == before) {
        // Nothing to commit (its work was rolled back to the save point):
        // the vote ended it, with a commit that forced nothing.
        _j.line("L " + str(_txn));
        return;
      }
      if (vote != vote_commit) fail("a prepared transaction with updates voted " + str(vote));
      _j.line("P " + str(_txn));
      if (prepared_commits(_txn)) {
        T_DO(os_m::commit_xct());
        _j.line("C " + str(_txn));
      } else {
        T_DO(os_m::abort_xct());
        _j.line("A " + str(_txn));
        _m = before;
      }
    }
  }

  // A bulk statement in a transaction of its own, acknowledged never: a
  // load of a new insert file, or an index built from a temporary file of
  // keys (sorted, then loaded), made until the volume or the log is full or
  // shorter (bulk_table.h). Between its steps the workload's transactions
  // run and commit, taking pages next to its own. Then it is rolled back,
  // giving its space to the transactions after it, or, before the
  // workload's last transaction, left running for the end of the workload
  // (or a kill before) to cut off; restart rolls it back. Nothing of it may
  // be found after restart (the check counts the volume's files).
  void bulk_statement(bool left_running) {
    const w_rc_t rc = bulk_testing::bulk_statement(io_m::get_vid(_lvid), _rng, left_running, 100,
                                                   [&] { one_txn(false); });
    if (rc.is_error()) die_of("a bulk statement", rc);
  }

  journal_t& _j;
  lvid_t _lvid;
  std::mt19937 _rng;
  model_t _m;
  uint32_t _next_txn;
  uint32_t _txn = 0;
  sm_save_point_t _sp;
  bool _refusals;
  bool _bulk;
};

// ---------------------------------------------------------------- children

// Lays down the device and the volume with its logical-id indexes.
void setup_child(const string& dir) {
  run_in_smthread([&] {
    sm_t sm(dir, false);
    const int64_t device_kb = read_sizes(dir).device_kb;
    T_DO(os_m::format_dev(sm.device().c_str(), device_kb, true));
    uint32_t count = 0;
    devid_t id;
    T_DO(os_m::mount_dev(sm.device().c_str(), count, id));
    const lvid_t lvid(0x7f000001, 1);
    T_DO(os_m::create_vol(sm.device().c_str(), lvid, device_kb));
    T_DO(os_m::add_logical_id_index(lvid, 10, 10));
    sm.stop(true);
    journal_t(dir + "/journal")
        .line("V " + std::to_string(lvid.high) + " " + std::to_string(lvid.low));
  });
  std::_Exit(0);
}

// After restart: finishes prepared transactions, then checks the data
// against the journal's models (the first that matches when some
// transactions' ends are not known) and records how those ended. Returns
// the model that matched.
model_t check(sm_t& sm, const string& dir, journal_view_t& v, journal_t& j) {
  const vid_t vid = mount(sm, v.lvid);
  for (const auto& [n, end] : resolve_prepared()) {
    j.line("R " + std::to_string(n) + " " + end);
    auto it = std::find(v.doubt.begin(), v.doubt.end(), n);
    if (it == v.doubt.end()) continue;
    // Its prepare forced the log: what came before it is durable.
    const size_t i = static_cast<size_t>(it - v.doubt.begin());
    for (size_t k = 0; k < i; ++k) j.line("R " + std::to_string(v.doubt[k]) + " C");
    const model_t m = v.alternatives[end == 'C' ? i + 1 : i];
    v.alternatives = {m};
    v.doubt.clear();
  }
  T_DO(os_m::begin_xct());
  string why;
  size_t match = v.alternatives.size();
  for (size_t i = 0; i < v.alternatives.size() && match == v.alternatives.size(); ++i) {
    const string w = compare(v.lvid, v.alternatives[i], v.serials);
    if (w.empty()) {
      match = i;
    } else {
      why += (why.empty() ? "" : "; with " + std::to_string(i) + " in doubt committed: ") + w;
    }
  }
  if (match == v.alternatives.size()) fail(why + " (" + dir + ")");
  audit_volume(vid, v.alternatives[match], dir);
  T_DO(os_m::commit_xct());
  for (size_t k = 0; k < v.doubt.size(); ++k) {
    j.line("R " + std::to_string(v.doubt[k]) + (k < match ? " C" : " A"));
  }
  return v.alternatives[match];
}

// A power loss: at the nth operation of its kind from the start of the
// workload, the writes since each file's last sync are treated as the model
// says. Written "op:nth:loss:unit:seed" with op "write" or "sync" and loss
// "drop", "prefix" or "reorder".
struct power_loss_t {
  sdisk_fault::op_t op = sdisk_fault::op_sync;
  int nth = 1;
  sdisk_fault::loss_model_t model;
};

const char* const kLossNames[] = {"drop", "prefix", "reorder"};

string to_string(const power_loss_t& p) {
  return string(p.op == sdisk_fault::op_write ? "write" : "sync") + ":" + std::to_string(p.nth) +
         ":" + kLossNames[p.model.loss] + ":" + std::to_string(p.model.unit) + ":" +
         std::to_string(p.model.seed);
}

power_loss_t parse_power_loss(const string& spec) {
  vector<string> f;
  std::istringstream in(spec);
  for (string part; std::getline(in, part, ':');) f.push_back(part);
  if (f.size() != 5) fail("bad power-loss spec " + spec);
  power_loss_t p;
  p.op = f[0] == "write" ? sdisk_fault::op_write : sdisk_fault::op_sync;
  p.nth = static_cast<int>(number("the power loss's write", f[1], 1, INT32_MAX));
  const auto* name = std::find(std::begin(kLossNames), std::end(kLossNames), f[2]);
  if (name == std::end(kLossNames)) fail("bad loss model " + f[2]);
  p.model.loss = static_cast<sdisk_fault::loss_t>(name - std::begin(kLossNames));
  p.model.unit = static_cast<int>(number("the power loss's unit", f[3], 1, INT32_MAX));
  p.model.seed = static_cast<uint64_t>(number("the power loss's seed", f[4], 0, INT64_MAX));
  return p;
}

void verify_child(const string& dir, uint32_t seed, const string& power) {
  if (!power.empty()) {
    // The power fails while restart or the check runs.
    sdisk_fault::install(std::filesystem::absolute(dir).string());
    const power_loss_t p = parse_power_loss(power);
    sdisk_fault::crash_at(p.op, p.nth, p.model);
  }
  run_in_smthread([&] {
    journal_view_t v = read_journal(dir + "/journal");
    std::mt19937 rng(seed);
    sm_t sm(dir, rng() % 2 == 0);
    if (!v.volume_ready) {
      sm.stop(false);
      return;
    }
    journal_t j(dir + "/journal");
    check(sm, dir, v, j);
    sm.stop(rng() % 2 == 0);
  });
  std::_Exit(0);
}

// With a power-loss spec the fault layer watches the child's files from
// before the storage manager opens them; the rule is armed once restart
// and the check are over, so the power fails inside the workload. With
// refusals, calls of the workload meet a full log or volume part-way.
void workload_child(const string& dir, uint32_t seed, const string& power, bool refusals,
                    bool bulk) {
  if (!power.empty()) sdisk_fault::install(std::filesystem::absolute(dir).string());
  run_in_smthread([&] {
    journal_view_t v = read_journal(dir + "/journal");
    if (!v.volume_ready) fail("workload without a volume");
    std::mt19937 rng(seed);
    sm_t sm(dir, rng() % 2 == 0);
    journal_t j(dir + "/journal");
    // Whatever the last cycle left: restart ran in the constructor.
    model_t m = check(sm, dir, v, j);
    if (!power.empty()) {
      const power_loss_t p = parse_power_loss(power);
      sdisk_fault::crash_at(p.op, p.nth, p.model);
    }
    workload_t w(j, v.lvid, rng(), std::move(m), v.next_txn, refusals, bulk);
    w.run(10 + static_cast<int>(rng() % 30));
  });
  std::_Exit(0);  // no shutdown: the end of the workload is a crash too
}

// ---------------------------------------------------------------- damage

// The damage cases of a run's last cycle: after the workload, the log (or
// the device the log names, or the folder's place) is damaged, and the
// restart that follows must recover every committed change (the check
// passes) or refuse to start with its one message (status 1); never a
// signal, never data the check finds wrong. A refused start is then
// recovered from the copy taken before the damage, as the message says.
// The kinds are those of the log (log_damage_t, its numbers first), then:
enum damage_t {
  device_cut = static_cast<int>(log_damage_t::kinds),  // the device cut to half its length
  device_header,                                       // the device header naming 2 extents
  device_gone,                                         // the device removed
  moved,  // the whole folder copied elsewhere and started there
  damage_kinds
};

const char* damage_name(int kind) {
  static const char* const others[] = {"device-cut", "device-header", "device-gone", "moved"};
  return kind < device_cut ? log_damage_name(static_cast<log_damage_t>(kind))
                           : others[kind - device_cut];
}

string read_file(const string& path) { return read_whole_file(path); }

// Damages the state in dir as kind says; false when the log offers no place
// for it (what then names why). what receives what was done.
bool apply_damage(int kind, const string& dir, std::mt19937& rng, string& what) {
  namespace fs = std::filesystem;
  if (kind < device_cut)
    return damage_log(static_cast<log_damage_t>(kind), dir + "/log", rng, what);
  const string dev = dir + "/dev1";
  switch (static_cast<damage_t>(kind)) {
    case device_cut:
      fs::resize_file(dev, fs::file_size(dev) / 2);
      what = "the device cut to half";
      return true;
    case device_header:
      // Both copies of the header block: at 0 and at 512.
      for (const int64_t block : {int64_t{0}, int64_t{512}}) {
        const string h = read_file(dev).substr(static_cast<size_t>(block), 4096);
        const size_t line = h.find("%% num_exts          : ");
        if (line == string::npos) fail("no extent count in the header of " + dev);
        const size_t value = line + std::strlen("%% num_exts          : ");
        string patched = h.substr(0, value) + "2" + h.substr(h.find('\n', value));
        patched.resize(4096, '\0');
        if (!write_file_at(dev, block, patched)) fail("cannot damage " + dev);
      }
      what = "the device header names 2 extents";
      return true;
    case device_gone:
      fs::remove(dev);
      what = "the device removed";
      return true;
    case moved:
      fs::copy(dir, dir + ".moved", fs::copy_options::recursive);
      what = "the folder copied to " + dir + ".moved";
      return true;
    case damage_kinds:
      break;
  }
  fail("no such damage");
}

// ---------------------------------------------------------------- parent

// Runs this program again with args and TARV_FAIL_POINT=point (or none);
// kill_after_us > 0 kills it after that long; with err_file, its standard
// error goes to that file. Waits for it and for every helper process it
// left (this process is their subreaper), so that no write of a killed
// child lands after the next one has started. Returns the child's wait
// status; a child that runs past the time limit is killed and reported as
// hung.
int spawn(const vector<string>& args, const string& point, int kill_after_us, bool& hung,
          const string& err_file = "") {
  vector<string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "TARV_FAIL_POINT=", 16) != 0) env.emplace_back(*e);
  }
  if (!point.empty()) env.push_back("TARV_FAIL_POINT=" + point);
  static string self = std::filesystem::read_symlink("/proc/self/exe").string();
  vector<string> a = args;
  vector<char*> argv, envp;
  argv.push_back(self.data());
  for (string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!err_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  pid_t pid;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) fail("cannot start a child");
  const auto start = std::chrono::steady_clock::now();
  bool sent = false;
  hung = false;
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    if (!sent && kill_after_us > 0 && us >= kill_after_us) {
      ::kill(pid, SIGKILL);
      sent = true;
    }
    if (!sent && us > 120'000'000) {
      hung = true;
      ::kill(pid, SIGKILL);
      sent = true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // The helpers of the child end with it; reap them.
  for (;;) {
    int s = 0;
    if (::waitpid(-1, &s, 0) < 0) break;
  }
  return status;
}

bool killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
bool powered_off(int status) {
  return WIFEXITED(status) && WEXITSTATUS(status) == sdisk_fault::crash_exit_code;
}
bool ok(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
// How a child ended, for a failure's report.
string ended(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  }
  return "status " + std::to_string(status);
}

struct point_t {
  const char* name;
  int max_count;
};

// Points the workload passes, with how many passes a cycle makes at most;
// "random" is a kill after a random time.
constexpr point_t kPoints[] = {
    {"log_append", 3000},  {"commit_forced", 30}, {"log_force", 60},   {"rollback", 40},
    {"chkpt", 4},          {"btree_split", 12},   {"page_alloc", 150}, {"lid_assign", 40},
    {"sort_run_write", 4}, {"lgrec_write", 60},   {"random", 0},       {"random", 0},
};
constexpr point_t kRestartPoints[] = {
    {"restart_analysis", 200}, {"restart_redo", 400}, {"restart_undo", 20}};

// A power loss drawn from rng: at the nth write (up to max_writes) or sync
// (up to max_syncs), the one a quarter of the time, the other the rest.
power_loss_t draw_loss(std::mt19937& rng, sdisk_fault::op_t rare, int max_writes, int max_syncs) {
  power_loss_t p;
  const sdisk_fault::op_t common =
      rare == sdisk_fault::op_sync ? sdisk_fault::op_write : sdisk_fault::op_sync;
  p.op = rng() % 4 == 0 ? rare : common;
  p.nth = 1 + static_cast<int>(rng() % (p.op == sdisk_fault::op_write ? max_writes : max_syncs));
  p.model.loss = static_cast<sdisk_fault::loss_t>(rng() % 3);
  p.model.unit = rng() % 2 == 0 ? 512 : 4096;
  p.model.seed = rng();
  return p;
}

// In the workload: mostly at a sync (a commit's or a checkpoint's), else at
// a write, which may be a page write of the pool.
power_loss_t draw_power_loss(std::mt19937& rng) {
  return draw_loss(rng, sdisk_fault::op_write, 600, 60);
}

// While restart and the check run: mostly at a write (restart's redo and
// undo write pages, its checkpoint the log), else at a sync.
power_loss_t draw_restart_power_loss(std::mt19937& rng) {
  return draw_loss(rng, sdisk_fault::op_sync, 24, 6);
}

// The operations the journal of dir says were refused part-way.
int refused_in(const string& dir) {
  std::ifstream in(dir + "/journal");
  int n = 0;
  for (string line; std::getline(in, line);) n += line.rfind("F ", 0) == 0;
  return n;
}

// The counts of the damage cases, by kind.
struct damage_counts_t {
  int placed[damage_kinds] = {}, recovered[damage_kinds] = {}, refused[damage_kinds] = {};
  // Restarts that needed nothing of a damaged device, whose mount by the
  // check was then refused.
  int mount_refused[damage_kinds] = {};
  int not_placed = 0;
};

// Copies of what damage touches, taken before it.
void save_state(const string& dir) {
  namespace fs = std::filesystem;
  const string saved = dir + ".saved";
  fs::remove_all(saved);
  fs::create_directories(saved);
  fs::copy(dir + "/log", saved + "/log", fs::copy_options::recursive);
  if (fs::exists(dir + "/dev1")) fs::copy_file(dir + "/dev1", saved + "/dev1");
}

void restore_state(const string& dir) {
  namespace fs = std::filesystem;
  const string saved = dir + ".saved";
  fs::remove_all(dir + "/log");
  fs::copy(saved + "/log", dir + "/log", fs::copy_options::recursive);
  fs::remove(dir + "/dev1");
  if (fs::exists(saved + "/dev1")) fs::copy_file(saved + "/dev1", dir + "/dev1");
}

// The damaged last cycle of a run: damages the state, restarts on it and
// judges the outcome; a refused start is recovered from the copy. Returns
// "" or why the run failed.
string damaged_cycle(const string& dir, int kind, std::mt19937& rng, damage_counts_t& counts,
                     string& what) {
  namespace fs = std::filesystem;
  save_state(dir);
  string done;
  if (!apply_damage(kind, dir, rng, done)) {
    ++counts.not_placed;
    what += ", no " + string(damage_name(kind)) + " (" + done + ")";
    fs::remove_all(dir + ".saved");
    bool hung = false;
    const int v = spawn({"--verify", dir, std::to_string(rng())}, "", 0, hung);
    return ok(v) ? "" : "check failed, " + ended(v);
  }
  ++counts.placed[kind];
  what += ", " + done;
  const string target = kind == moved ? dir + ".moved" : dir;
  const string err = dir + ".err";
  bool hung = false;
  const int v = spawn({"--verify", target, std::to_string(rng())}, "", 0, hung, err);
  const string text = read_file(err);
  string why;
  if (hung) {
    why = "the restart hung";
  } else if (ok(v)) {
    ++counts.recovered[kind];
  } else if (WIFEXITED(v) && WEXITSTATUS(v) == 1 &&
             text.find("The storage manager cannot start: ") != string::npos &&
             text.find("torture: ") == string::npos) {
    ++counts.refused[kind];
    // As the message says: the copy made while it was stopped is put back.
    restore_state(dir);
    const int again = spawn({"--verify", dir, std::to_string(rng())}, "", 0, hung);
    if (!ok(again)) why = "the check after putting the copy back failed, " + ended(again);
  } else if ((kind == device_cut || kind == device_header || kind == device_gone) && WIFEXITED(v) &&
             WEXITSTATUS(v) == 2 && text.find("torture: os_m::mount_dev(") == 0) {
    // Restart needed nothing of the device; the check's mount of it failed
    // with the error it met.
    ++counts.mount_refused[kind];
    restore_state(dir);
    const int again = spawn({"--verify", dir, std::to_string(rng())}, "", 0, hung);
    if (!ok(again)) why = "the check after putting the copy back failed, " + ended(again);
  } else {
    why = "restart on the damage " + ended(v) + ": " + text.substr(0, 600);
  }
  if (kind == moved) {
    // The copy started on its own files: the original's are as they were.
    const string saved = dir + ".saved";
    if (why.empty() && fs::exists(dir + "/dev1") &&
        read_file(dir + "/dev1") != read_file(saved + "/dev1")) {
      why = "the restart of the copy changed the original's device";
    }
    fs::remove_all(dir + ".moved");
  }
  if (why.empty()) {
    fs::remove_all(dir + ".saved");
    fs::remove(err);
  }
  return why;
}

int torture(int first, int runs, uint32_t seed, int gens, int power_pct, int restart_power_pct,
            int refuse_pct, int bulk_pct, int damage_pct, int damage_kind, const sizes_t& sizes) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  string templ = (std::filesystem::temp_directory_path() / "tarv_torture.XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) fail("cannot make a folder for the runs");
  const std::filesystem::path base = templ;
  int failures = 0, cycles = 0, kills = 0, restart_kills = 0, power_losses = 0;
  int restart_power_losses = 0, refused = 0;
  damage_counts_t damaged;
  // Random kills fall within the first half second, about as long as a
  // workload runs (fixed, so that a run repeats with its number).
  constexpr uint32_t kill_window_us = 500000;
  std::map<string, int> by_point;
  for (int r = first; r < runs; ++r) {
    // Each run draws from its own generator: "--first R" repeats run R.
    std::mt19937 rng(seed * 1000003u + static_cast<uint32_t>(r));
    const string dir = (base / std::to_string(r)).string();
    std::filesystem::create_directories(dir);
    write_sizes(dir, sizes);
    bool hung = false;
    if (!ok(spawn({"--setup", dir}, "", 0, hung))) {
      std::cerr << "run " << r << ": set-up failed; kept in " << dir << std::endl;
      ++failures;
      continue;
    }
    bool failed = false;
    for (int g = 0; g < gens && !failed; ++g) {
      // Drawn only when asked for: the last cycle of a run may end damaged.
      const bool damage =
          damage_pct > 0 && g + 1 == gens && static_cast<int>(rng() % 100) < damage_pct;
      // Drawn only when asked for, so that runs without power losses repeat
      // those of earlier versions.
      const bool power = !damage && power_pct > 0 && static_cast<int>(rng() % 100) < power_pct;
      // Drawn only when asked for too.
      const bool refuse = refuse_pct > 0 && static_cast<int>(rng() % 100) < refuse_pct;
      // And so are cycles with bulk statements.
      const bool bulk = bulk_pct > 0 && static_cast<int>(rng() % 100) < bulk_pct;
      string point, what;
      int w = 0;
      if (power) {
        const string spec = to_string(draw_power_loss(rng));
        what = "power loss " + spec;
        vector<string> args = {"--workload", dir, std::to_string(rng()), spec};
        if (refuse) args.push_back("--refuse");
        if (bulk) args.push_back("--bulk");
        w = spawn(args, "", 0, hung);
        power_losses += powered_off(w);
        if (powered_off(w)) ++by_point[string("power loss, ") + spec.substr(0, spec.find(':'))];
      } else if (damage) {
        // Killed late, when the log holds much of the workload past its
        // master (and the device is mounted), or at the workload's end.
        point = "log_append:" + std::to_string(300 + rng() % 2700);
        what = point;
        vector<string> args = {"--workload", dir, std::to_string(rng())};
        if (refuse) args.push_back("--refuse");
        if (bulk) args.push_back("--bulk");
        w = spawn(args, point, 0, hung);
        kills += killed(w);
        if (killed(w)) ++by_point["log_append"];
      } else {
        const point_t& p = kPoints[rng() % std::size(kPoints)];
        int kill_after = 0;
        if (p.max_count > 0) {
          point = string(p.name) + ":" + std::to_string(1 + rng() % p.max_count);
        } else {
          kill_after = 1 + static_cast<int>(rng() % kill_window_us);
        }
        what = point.empty() ? "random " + std::to_string(kill_after) + "us" : point;
        vector<string> args = {"--workload", dir, std::to_string(rng())};
        if (refuse) args.push_back("--refuse");
        if (bulk) args.push_back("--bulk");
        w = spawn(args, point, kill_after, hung);
        kills += killed(w);
        if (killed(w)) ++by_point[p.name];
      }
      if (refuse) what += ", refusals part-way";
      if (bulk) what += ", bulk statements";
      if (hung || (!killed(w) && !powered_off(w) && !ok(w))) {
        std::cerr << "run " << r << " cycle " << g << " (" << what
                  << (hung ? "): the workload hung" : "): the workload failed, " + ended(w))
                  << "; kept in " << dir << std::endl;
        failed = true;
        break;
      }
      // Drawn only when asked for, as the power losses of the workload.
      if (!damage && restart_power_pct > 0 && static_cast<int>(rng() % 100) < restart_power_pct) {
        const string spec = to_string(draw_restart_power_loss(rng));
        const int k = spawn({"--verify", dir, std::to_string(rng()), spec}, "", 0, hung);
        restart_power_losses += powered_off(k);
        if (hung || (!powered_off(k) && !ok(k))) {
          std::cerr << "run " << r << " cycle " << g << " (" << what
                    << ", restart under power loss " << spec << "): restart failed, " << ended(k)
                    << "; kept in " << dir << std::endl;
          failed = true;
          break;
        }
        what += ", restart power loss " + spec;
      }
      // Every third cycle restart itself is killed inside one of its passes
      // first; every fifth a kill comes at a random moment of the check.
      string rpoint;
      if (damage) {
        // Restarts before the damaged one would move the master on.
      } else if (g % 3 == 2 || rng() % 4 == 0) {
        const point_t& q = kRestartPoints[rng() % std::size(kRestartPoints)];
        rpoint = string(q.name) + ":" + std::to_string(1 + rng() % q.max_count);
        const int k = spawn({"--verify", dir, std::to_string(rng())}, rpoint, 0, hung);
        restart_kills += killed(k);
        if (hung || (!killed(k) && !ok(k))) {
          std::cerr << "run " << r << " cycle " << g << " (" << what << ", " << rpoint
                    << "): restart failed, " << ended(k) << "; kept in " << dir << std::endl;
          failed = true;
          break;
        }
      } else if (rng() % 5 == 0) {
        const int k = spawn({"--verify", dir, std::to_string(rng())}, "",
                            1 + static_cast<int>(rng() % 300000), hung);
        restart_kills += killed(k);
        if (hung || (!killed(k) && !ok(k))) {
          std::cerr << "run " << r << " cycle " << g << " (" << what
                    << ", killed check): restart failed, " << ended(k) << "; kept in " << dir
                    << std::endl;
          failed = true;
          break;
        }
      }
      if (!rpoint.empty()) what += ", " + rpoint;
      if (damage) {
        const int kind = damage_kind >= 0 ? damage_kind : static_cast<int>(rng() % damage_kinds);
        const string why = damaged_cycle(dir, kind, rng, damaged, what);
        ++cycles;
        if (!why.empty()) {
          std::cerr << "run " << r << " cycle " << g << " (" << what << "): " << why << "; kept in "
                    << dir << std::endl;
          failed = true;
        }
        continue;
      }
      const int v = spawn({"--verify", dir, std::to_string(rng())}, "", 0, hung);
      ++cycles;
      if (!ok(v)) {
        std::cerr << "run " << r << " cycle " << g << " (" << what << "): check failed, "
                  << ended(v) << "; kept in " << dir << std::endl;
        failed = true;
      }
    }
    refused += refused_in(dir);
    if (failed) {
      ++failures;
      continue;
    }
    std::filesystem::remove_all(dir);
  }
  std::error_code ec;
  if (failures == 0) std::filesystem::remove_all(base, ec);
  std::cout << runs - first << " runs, " << cycles << " crash-restart cycles (" << kills
            << " workloads killed, " << power_losses << " power losses, " << restart_kills
            << " restarts killed";
  if (restart_power_pct > 0) std::cout << ", " << restart_power_losses << " restarts cut by power";
  if (refuse_pct > 0) std::cout << ", " << refused << " calls refused part-way";
  std::cout << "), " << failures << " failed" << std::endl;
  for (const auto& [name, n] : by_point) std::cout << "  killed at " << name << ": " << n << "\n";
  if (damage_pct > 0) {
    int placed = 0, recovered = 0, refused_starts = 0, mounts = 0;
    for (int k = 0; k < damage_kinds; ++k) {
      placed += damaged.placed[k];
      recovered += damaged.recovered[k];
      refused_starts += damaged.refused[k];
      mounts += damaged.mount_refused[k];
    }
    std::cout << placed << " damaged starts (" << recovered << " recovered, " << refused_starts
              << " refused, " << mounts << " started with the device's mount refused), "
              << damaged.not_placed << " damage cases with no place\n";
    for (int k = 0; k < damage_kinds; ++k) {
      if (damaged.placed[k] == 0) continue;
      std::cout << "  " << damage_name(k) << ": " << damaged.placed[k] << " ("
                << damaged.recovered[k] << " recovered, " << damaged.refused[k] << " refused";
      if (damaged.mount_refused[k] > 0)
        std::cout << ", " << damaged.mount_refused[k] << " mounts refused";
      std::cout << ")\n";
    }
  }
  return failures == 0 ? 0 : 1;
}

void usage(std::ostream& o) {
  o << "usage: torture [--runs N] [--seed S] [--gens G] [--first R] [--power P]\n"
       "               [--restart-power Q] [--refuse F] [--log KB] [--pool KB]\n"
       "               [--device KB] [--damage D] [--damage-kind K] [--bulk B]\n"
       "  runs R (default 0) to N - 1 (default 10) from seed S (default 1), each of G\n"
       "  crash cycles (default 3); P percent of the cycles (default 25) end in a power\n"
       "  loss instead of a kill, and in Q percent (default 0) the power fails once more\n"
       "  while restart and the check run; in F percent (default 20) the log or the\n"
       "  volume refuses truncations, appends and R-tree inserts part-way; the log, the\n"
       "  pool and the device have the sizes given (default 16384, 1024 and 8192 KB);\n"
       "  in D percent of the runs (default 0) the state of the last cycle is damaged\n"
       "  before its restart, which must recover or refuse to start: K is one of\n"
       "  flip-before, flip-behind, zero-block, truncate, no-marker, no-partition,\n"
       "  device-cut, device-header, device-gone, moved (default: any); in B percent of\n"
       "  the cycles (default 30) bulk statements (a load, an index build) run beside\n"
       "  the workload's transactions and are rolled back or cut off.\n";
}

}  // namespace

int main(int argc, char** argv) {
  vector<string> a(argv + 1, argv + argc);
  if (a.size() == 1 && (a[0] == "--help" || a[0] == "-h")) {
    usage(std::cout);
    return 0;
  }
  if (a.size() == 2 && a[0] == "--setup") setup_child(a[1]);
  if (a.size() >= 3 && a.size() <= 6 && a[0] == "--workload") {
    // --workload dir seed [power-loss spec] [--refuse] [--bulk]
    size_t n = a.size();
    const bool bulk = a[n - 1] == "--bulk";
    if (bulk) --n;
    const bool refusals = a[n - 1] == "--refuse";
    if (refusals) --n;
    workload_child(a[1], num(a[2]), n == 4 ? a[3] : "", refusals, bulk);
  }
  if (a.size() == 3 && a[0] == "--verify") verify_child(a[1], num(a[2]), "");
  if (a.size() == 4 && a[0] == "--verify") verify_child(a[1], num(a[2]), a[3]);
  int first = 0, runs = 10, gens = 3, power = 25, restart_power = 0, refuse = 20, bulk = 30;
  int damage = 0, damage_kind = -1;
  sizes_t sizes;
  uint32_t seed = 1;
  for (size_t i = 0; i < a.size(); i += 2) {
    const bool known = a[i] == "--runs" || a[i] == "--seed" || a[i] == "--first" ||
                       a[i] == "--gens" || a[i] == "--power" || a[i] == "--restart-power" ||
                       a[i] == "--refuse" || a[i] == "--log" || a[i] == "--pool" ||
                       a[i] == "--device" || a[i] == "--damage" || a[i] == "--damage-kind" ||
                       a[i] == "--bulk";
    if (!known) {
      usage(std::cerr);
      fail("unknown option " + a[i]);
    }
    if (i + 1 == a.size()) fail(a[i] + " needs a value");
    const string& v = a[i + 1];
    if (a[i] == "--runs") {
      runs = static_cast<int>(number(a[i], v, 0, INT32_MAX));
    } else if (a[i] == "--seed") {
      seed = static_cast<uint32_t>(number(a[i], v, 0, UINT32_MAX));
    } else if (a[i] == "--first") {
      first = static_cast<int>(number(a[i], v, 0, INT32_MAX));
    } else if (a[i] == "--gens") {
      gens = static_cast<int>(number(a[i], v, 1, INT32_MAX));
    } else if (a[i] == "--power") {
      power = static_cast<int>(number(a[i], v, 0, 100));
    } else if (a[i] == "--restart-power") {
      restart_power = static_cast<int>(number(a[i], v, 0, 100));
    } else if (a[i] == "--refuse") {
      refuse = static_cast<int>(number(a[i], v, 0, 100));
    } else if (a[i] == "--bulk") {
      bulk = static_cast<int>(number(a[i], v, 0, 100));
    } else if (a[i] == "--log") {
      sizes.log_kb = number(a[i], v, 1, INT32_MAX);
    } else if (a[i] == "--pool") {
      sizes.pool_kb = number(a[i], v, 1, INT32_MAX);
    } else if (a[i] == "--damage") {
      damage = static_cast<int>(number(a[i], v, 0, 100));
    } else if (a[i] == "--damage-kind") {
      for (int k = 0; k < damage_kinds && damage_kind < 0; ++k) {
        if (v == damage_name(k)) damage_kind = k;
      }
      if (damage_kind < 0) fail("unknown damage " + v);
      if (damage == 0) damage = 100;
    } else {
      sizes.device_kb = number(a[i], v, 1, INT32_MAX);
    }
  }
  return torture(first, runs, seed, gens, power, restart_power, refuse, bulk, damage, damage_kind,
                 sizes);
}
