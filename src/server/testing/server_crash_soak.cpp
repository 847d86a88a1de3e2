// The server's crash soak under SQL load: one installation on a small
// catalog device, a table acc (k int not null, v int) with an index on k,
// and several clients committing inserts, updates and deletes of acc, each
// keeping what was acknowledged. Meanwhile a bulk statement on other tables
// sharing the device is refused for space or killed mid-way: a LOAD TABLE
// larger than the device, or a CREATE INDEX larger than what is left. The
// server is then killed (SIGKILL) at a seeded moment and started again, and
// every acknowledged row of acc is read back by a table scan, by an index
// scan and by an index lookup of its key: the three agree with one another
// and with the clients. A transaction whose commit was sent but not answered
// may be there whole or not at all, never in part.
//
//   server_crash_soak [--seed S] [--cycles N] [--clients C] [--minutes M]
//       N kill cycles (default 20) from seed S (default 1) with C clients
//       (default 4), stopping after M minutes (default 60) at the latest
//   server_crash_soak --help
//
// On a failure the data directory is kept, with the state the kill left
// beside it (".crashed"), and the seed and cycle are printed.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_adt.h"
#include "client_typed_adts.h"
#include "error_manager.h"
#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_text.h"
#include "server_process.h"
#include "tarv_connect.h"

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr int kReadyMs = 300000;
constexpr const char* kReady = "(QC) KEL Ready";
// The catalog device, the only one, in KB: the system and database catalogs
// leave some 40 MB of it to the tables.
constexpr const char* kDeviceKb = "60000";
// Each client's keys lie in a range of their own.
constexpr int kKeysPerClient = 1000000;
// The rows of the load: more than the device holds.
constexpr int kLoadRows = 60000;
constexpr int kLoadText = 900;
// The load is refused for space after some 40% of its file; a load to be
// killed while it runs is killed within that part.
constexpr double kLoadKillReach = 0.4;
// The table whose long text is indexed (some 19 MB), and the pieces that fill
// the device before an index build that must be refused for space.
constexpr int kWideRows = 16000;
constexpr int kWideText = 1200;
constexpr int kFillerRows = 1000;

void sleep_ms(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

long ms_since(clock_type::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t).count());
}

// A reply as the soak sees it: answered, refused with a text, or lost (the
// connection ended first).
struct reply_t {
  enum kind_t { answered, refused, lost } kind = lost;
  long count = -1;  // a statement's affected rows
  std::string text;
};

reply_t reply_of(std::unique_ptr<QV_Data_t> r) {
  reply_t out;
  if (r == nullptr) return out;
  if (r->GetPktType() == QV_ErrorMsg_t::kPktType) {
    out.kind = reply_t::refused;
    ClientErrorManager em;
    em.SetServerResponse(r.get());
    out.text = std::string(em.GetUserErrorString()) + " | " + em.GetInternalErrorString() + " | " +
               em.GetExplanation();
    std::replace(out.text.begin(), out.text.end(), '\n', ' ');
    return out;
  }
  out.kind = reply_t::answered;
  if (r->GetPktType() == QV_SqlReply_t::kPktType)
    out.count = static_cast<long>(static_cast<QV_SqlReply_t*>(r.get())->ResultCnt());
  return out;
}

reply_t run(TestClient& c, const std::string& statement) {
  return reply_of(c.sql(statement.c_str()));
}

template <typename Request>
reply_t run_request(TestClient& c) {
  Request m;
  return reply_of(c.request(m));
}

// A session of the administrator with the database open; null when the
// server did not let it in.
std::unique_ptr<TestClient> session(int port, std::string& why) {
  auto c = std::make_unique<TestClient>(port);
  if (!c->connected()) {
    why = "no connection";
    return nullptr;
  }
  reply_t r = reply_of(c->login("_SYSTEM", ServerProcess::kPassword));
  if (r.kind == reply_t::answered) r = run(*c, "open db d");
  if (r.kind != reply_t::answered) {
    why = "login or open db: " + (r.kind == reply_t::lost ? std::string("no answer") : r.text);
    return nullptr;
  }
  return c;
}

// --- the clients ---

using changes_t = std::map<int, std::optional<int>>;  // key -> value, none for deleted

void apply_changes(std::map<int, int>& rows, const changes_t& changes) {
  for (const auto& [k, v] : changes) {
    if (v) {
      rows[k] = *v;
    } else {
      rows.erase(k);
    }
  }
}

struct client_t {
  int id = 0;
  std::map<int, int> acked;  // the rows of this client's keys, as acknowledged
  int next_key = 0;          // keys are never used twice
  // The transaction whose commit was sent but not answered.
  bool in_doubt = false;
  changes_t doubt;
  long commits = 0, refusals = 0;
  std::string fault;         // an acknowledged statement that found what was not there
  std::string last_refusal;  // for the summary
};

int first_key(int id) { return id * kKeysPerClient; }

// One client's work until its connection ends: transactions of one to four
// statements, explicit (begin, ..., commit) or a statement alone.
void client_work(client_t& c, int port, uint32_t seed, const std::atomic<bool>& stop) {
  std::mt19937 rng(seed);
  std::string why;
  auto s = session(port, why);
  if (s == nullptr) return;
  while (!stop.load()) {
    const int n = 1 + static_cast<int>(rng() % 4);
    const bool explicit_tx = n > 1 || rng() % 2 == 0;
    if (explicit_tx) {
      const reply_t b = run_request<QV_BeginXct_t>(*s);
      if (b.kind == reply_t::lost) return;
      if (b.kind == reply_t::refused) {
        ++c.refusals;
        c.last_refusal = "begin: " + b.text;
        continue;
      }
    }
    changes_t pending;
    bool failed = false;
    for (int i = 0; i < n && !failed; ++i) {
      std::map<int, int> view = c.acked;
      apply_changes(view, pending);
      const int value = static_cast<int>(rng() % 1000000000);
      const unsigned what = rng() % 10;
      std::string statement;
      int key = 0;
      // Mostly inserts while few rows are there, mostly deletes past 300.
      const bool insert = view.size() < 40 || (view.size() < 300 ? what < 4 : what < 2);
      if (insert) {
        key = first_key(c.id) + c.next_key++;
        statement =
            "insert into acc values (" + std::to_string(key) + ", " + std::to_string(value) + ")";
      } else {
        auto it = view.begin();
        std::advance(it, static_cast<long>(rng() % view.size()));
        key = it->first;
        if (what < 7) {
          statement =
              "update acc set v = " + std::to_string(value) + " where k = " + std::to_string(key);
        } else {
          statement = "delete from acc where k = " + std::to_string(key);
        }
      }
      const bool is_delete = statement.rfind("delete", 0) == 0;
      const reply_t r = run(*s, statement);
      if (r.kind == reply_t::lost) {
        // A statement alone may have been committed; in a transaction
        // nothing was, the commit was never sent.
        if (!explicit_tx) {
          c.in_doubt = true;
          c.doubt = {{key, is_delete ? std::nullopt : std::optional<int>(value)}};
        }
        return;
      }
      if (r.kind == reply_t::refused) {
        ++c.refusals;
        c.last_refusal = statement + ": " + r.text;
        failed = true;
        break;
      }
      if (r.count != 1 && c.fault.empty()) {
        c.fault = "\"" + statement + "\" affected " + std::to_string(r.count) + " rows, (" +
                  std::to_string(key) + ", " + std::to_string(view[key]) + ") being there (" +
                  (c.acked.count(key) != 0 ? "acknowledged" : "of this transaction") + ")";
      }
      pending[key] = is_delete ? std::nullopt : std::optional<int>(value);
    }
    if (!explicit_tx) {
      if (!failed) {
        apply_changes(c.acked, pending);
        ++c.commits;
      }
      continue;
    }
    if (failed) {
      if (run_request<QV_AbortXct_t>(*s).kind == reply_t::lost) return;
      continue;
    }
    const reply_t r = run_request<QV_CommitXct_t>(*s);
    if (r.kind == reply_t::lost) {
      c.in_doubt = true;
      c.doubt = pending;
      return;
    }
    if (r.kind == reply_t::refused) {
      ++c.refusals;
      c.last_refusal = "commit: " + r.text;
      continue;
    }
    apply_changes(c.acked, pending);
    ++c.commits;
  }
}

// --- reading rows back ---

using row_t = std::vector<std::optional<long long>>;

// The client library's connection for the checks, on the main thread alone.
struct reader_t {
  explicit reader_t(int port) : conn("127.0.0.1", port) {
    status.UseAsDefault(true);
    conn.open();
    if (conn.authenticate("_SYSTEM", ServerProcess::kPassword) != 0) {
      why = "login: " + std::string(status.GetSimpleErrorString());
      return;
    }
    TarvCursor c(conn, TarvErrorStatus::kExtended);
    ok = c.declare("open db d", false) == 0 && c.exec() == 0;
    if (!ok) why = "open db: " + said(c);
  }
  ~reader_t() { status.UseAsDefault(false); }

  // The rows of a query of integer columns; false with why when it failed.
  bool rows(const std::string& query, std::vector<row_t>& out, std::string& why) {
    out.clear();
    TarvCursor c(conn, TarvErrorStatus::kExtended);
    if (c.declare(query.c_str(), false) != 0 || c.open() != 0) {
      why = said(c);
      return false;
    }
    int attrs = 0;
    c.numAttrs(attrs);
    int rc = 0;
    while ((rc = c.fetch()) == 0) {
      row_t row;
      for (int i = 0; i < attrs; ++i) {
        ClientBaseAdt* v = nullptr;
        BaseAdtInfo::BaseAttrType t{};
        if (c.getObj(v, t, i) != 0 || v == nullptr) {
          why = "attribute " + std::to_string(i) + " unreadable: " + said(c);
          return false;
        }
        if (v->isNull()) {
          row.emplace_back();
        } else if (auto* i4 = dynamic_cast<ClientInt4Adt*>(v)) {
          row.emplace_back(i4->getIntVal());
        } else if (auto* i8 = dynamic_cast<ClientInt8Adt*>(v)) {
          row.emplace_back(i8->getIntVal());
        } else {
          why = "attribute " + std::to_string(i) + " is not an integer";
          return false;
        }
      }
      out.push_back(std::move(row));
    }
    if (rc != 11) {
      why = "fetch: " + said(c);
      return false;
    }
    c.close();
    return true;
  }

  // The error's internal text (the data server's reason in it) on one line.
  static std::string said(TarvCursor& c) {
    std::string s = std::string(c.ErrorStatus().GetExtendedErrorString()) + " " +
                    c.ErrorStatus().GetErrorExplanationString();
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s.substr(0, 600);
  }

  TarvErrorStatus status{TarvErrorStatus::kExtended};
  TarvConnect conn;
  bool ok = false;
  std::string why;  // when not ok
};

std::string describe(const std::map<int, int>& expected, const std::map<int, int>& seen,
                     size_t at_most = 12) {
  std::ostringstream o;
  size_t n = 0;
  for (const auto& [k, v] : expected) {
    auto it = seen.find(k);
    if (it == seen.end()) {
      if (n++ < at_most) o << " missing (" << k << ", " << v << ");";
    } else if (it->second != v) {
      if (n++ < at_most) o << " (" << k << ", " << v << ") reads v = " << it->second << ";";
    }
  }
  for (const auto& [k, v] : seen) {
    if (expected.count(k) == 0 && n++ < at_most) o << " extra (" << k << ", " << v << ");";
  }
  if (n > at_most) o << " ... " << n << " differences in all";
  return o.str();
}

// Rows of (k, v) into a map; false with why on a null, a duplicate key or a
// row of another shape (the first such; the other rows are still taken).
bool as_map(const std::vector<row_t>& rows, std::map<int, int>& out, std::string& why) {
  out.clear();
  for (const row_t& r : rows) {
    if (r.size() != 2 || !r[0] || !r[1]) {
      if (why.empty()) why = "a row with a null or of " + std::to_string(r.size()) + " columns";
    } else if (!out.emplace(static_cast<int>(*r[0]), static_cast<int>(*r[1])).second) {
      if (why.empty()) why = "key " + std::to_string(*r[0]) + " twice";
    }
  }
  return why.empty();
}

// --- the soak ---

enum class bulk_t { load_refused, load_killed, index_refused, index_killed, none, kinds };

const char* bulk_name(bulk_t b) {
  switch (b) {
    case bulk_t::load_refused:
      return "load refused for space";
    case bulk_t::load_killed:
      return "load killed";
    case bulk_t::index_refused:
      return "create index refused for space";
    case bulk_t::index_killed:
      return "create index killed";
    default:
      return "no bulk statement";
  }
}

std::string long_text(int n, int i) {
  std::string s = std::to_string(i) + "-";
  while (static_cast<int>(s.size()) < n) s += static_cast<char>('a' + (i + s.size()) % 26);
  return s;
}

void write_load_file(const std::string& path, int rows, int text) {
  std::ofstream out(path);
  for (int i = 0; i < rows; ++i) out << i << "\n\"" << long_text(text, i) << "\"\n\n";
}

struct totals_t {
  int cycles = 0;
  int bulk[static_cast<int>(bulk_t::kinds)] = {};
  int shape_met[static_cast<int>(bulk_t::kinds)] =
      {};  // refused for space, or killed while running
  long commits = 0, refusals = 0, in_doubt = 0, in_doubt_present = 0;
  size_t rows_checked = 0;
  long longest_restart_ms = 0;
};

class soak_t {
 public:
  soak_t(uint32_t seed, int clients) : _seed(seed), _clients(clients) {
    for (int i = 0; i < clients; ++i) _c.emplace_back().id = i;
  }

  // "" or why the installation could not be made.
  std::string make() {
    _s.start(args(true));
    if (!_s.waitForOutput(kReady, kReadyMs)) return "the first start failed: " + _s.err();
    TestClient c(_s.port());
    if (reply_of(c.login("_SYSTEM", ServerProcess::kPassword)).kind != reply_t::answered)
      return "the login failed";
    fs::create_directories(_s.file("files"));
    write_load_file(_s.file("files/big.load"), kLoadRows, kLoadText);
    write_load_file(_s.file("files/wide.load"), kWideRows, kWideText);
    write_load_file(_s.file("files/filler.load"), kFillerRows, kWideText);
    for (const char* st :
         {"create db d", "open db d", "create table acc (k int not null, v int)",
          "create index acc_k on acc (k)", "create table big (a int, b string)",
          "create table wide (a int, b string not null)", "load table wide from 'wide.load'"}) {
      const reply_t r = run(c, st);
      if (r.kind != reply_t::answered) return std::string(st) + ": " + r.text;
    }
    return "";
  }

  // One cycle: load, bulk statement, kill, restart, checks. "" or the fault.
  std::string cycle(int n, totals_t& t) {
    std::mt19937 rng(_seed * 1000003u + static_cast<uint32_t>(n));
    const auto kind = static_cast<bulk_t>(rng() % static_cast<unsigned>(bulk_t::kinds));
    _what = bulk_name(kind);
    ++t.bulk[static_cast<int>(kind)];
    std::string why;
    {
      // What the last cycle left of the bulk statements goes first.
      auto c = session(_s.port(), why);
      if (c == nullptr) return "cycle set-up: " + why;
      if (run(*c, "drop index wide_b").kind == reply_t::answered)
        _what += ", after the drop of the last cycle's index";
      run(*c, "drop table filler");
      for (const char* st : {"drop table big", "create table big (a int, b string)"}) {
        const reply_t r = run(*c, st);
        if (r.kind != reply_t::answered) return std::string("cycle set-up: ") + st + ": " + r.text;
      }
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (client_t& c : _c) {
      const uint32_t s = rng();
      workers.emplace_back([&c, s, &stop, port = _s.port()] { client_work(c, port, s, stop); });
    }
    sleep_ms(200 + rng() % 1300);
    reply_t bulk;
    std::atomic<bool> bulk_done{false};
    std::thread bulk_thread;
    const auto bulk_start = clock_type::now();
    long bulk_ms = -1;
    if (kind != bulk_t::none) {
      const bool load = kind == bulk_t::load_refused || kind == bulk_t::load_killed;
      bulk_thread = std::thread([&, load, port = _s.port()] {
        std::string w;
        auto c = session(port, w);
        if (c != nullptr && kind == bulk_t::index_refused) _filler_made = fill_device(*c);
        if (c != nullptr) {
          const auto at = clock_type::now();
          bulk =
              run(*c, load ? "load table big from 'big.load'" : "create index wide_b on wide (b)");
          bulk_ms = ms_since(at);
        } else {
          bulk.text = w;
        }
        bulk_done = true;
      });
    }
    const double fraction = static_cast<double>(rng() % 1000) / 1000.0;
    const long after_ms = static_cast<long>(rng() % 3001);
    switch (kind) {
      case bulk_t::load_refused:
      case bulk_t::index_refused:
        while (!bulk_done && ms_since(bulk_start) < 600000) sleep_ms(10);
        sleep_ms(after_ms);
        _what += ", killed " + std::to_string(after_ms) + " ms after its answer";
        break;
      case bulk_t::load_killed: {
        const std::string file = _s.file("files/big.load");
        const auto size = static_cast<double>(fs::file_size(file));
        while (!bulk_done && ms_since(bulk_start) < 600000 &&
               static_cast<double>(readOffset(_s.pid(), file)) < kLoadKillReach * fraction * size)
          sleep_ms(2);
        _what += ", killed at " +
                 std::to_string(static_cast<int>(kLoadKillReach * fraction * 100)) +
                 "% of the file";
        break;
      }
      case bulk_t::index_killed: {
        const long at = static_cast<long>(fraction * static_cast<double>(_index_ms));
        while (!bulk_done && ms_since(bulk_start) < at) sleep_ms(2);
        _what += ", killed after " + std::to_string(at) + " ms";
        break;
      }
      default:
        sleep_ms(500 + after_ms);
        _what += ", killed after " + std::to_string(500 + after_ms) + " ms";
        break;
    }
    const bool killed_running = !bulk_done;
    _s.signal(SIGKILL);
    _s.wait();
    stop = true;
    if (bulk_thread.joinable()) bulk_thread.join();
    for (std::thread& w : workers) w.join();
    if (kind != bulk_t::none) {
      const std::string answer = bulk.kind == reply_t::lost       ? "no answer"
                                 : bulk.kind == reply_t::answered ? "done"
                                                                  : bulk.text.substr(0, 400);
      _what += " (the statement: " + answer + ")";
    }
    const bool refused_for_space =
        bulk.kind == reply_t::refused && bulk.text.find("out of disk space") != std::string::npos;
    if ((kind == bulk_t::index_refused || kind == bulk_t::index_killed) &&
        bulk.kind != reply_t::lost && bulk_ms > 0)
      _index_ms = bulk_ms;
    if (((kind == bulk_t::load_refused || kind == bulk_t::index_refused) && refused_for_space) ||
        ((kind == bulk_t::load_killed || kind == bulk_t::index_killed) && killed_running) ||
        kind == bulk_t::none)
      ++t.shape_met[static_cast<int>(kind)];
    long commits = 0, refusals = 0;
    std::string refusal, running_fault;
    for (client_t& c : _c) {
      commits += c.commits;
      refusals += c.refusals;
      if (!c.last_refusal.empty()) refusal = c.last_refusal;
      c.commits = c.refusals = 0;
      c.last_refusal.clear();
      if (!c.fault.empty() && running_fault.empty())
        running_fault = "before the kill, client " + std::to_string(c.id) + ": " + c.fault;
      c.fault.clear();
    }
    t.commits += commits;
    t.refusals += refusals;
    std::cout << "cycle " << n << ": " << _what << "; " << commits << " commits, " << refusals
              << " refused" << (refusal.empty() ? "" : " (last: " + refusal.substr(0, 600) + ")")
              << std::endl;
    // The state the kill left, for a look at the recovery.
    keep_crashed();
    const auto restart = clock_type::now();
    _s.start(args(false));
    if (!_s.waitForOutput(kReady, kReadyMs))
      return "the restart did not come up, status " + std::to_string(_s.wait(1000)) + ": " +
             _s.err().substr(0, 600);
    t.longest_restart_ms = std::max(t.longest_restart_ms, ms_since(restart));
    const std::string checked = check(t, kind, bulk);
    if (running_fault.empty()) return checked;
    // What the restart shows of a row the running server had lost already.
    return running_fault + "; after the restart: " +
           (checked.empty() ? std::string("every check agrees") : checked);
  }

  // Every acknowledged row by scan, by index scan and by index lookup; ""
  // or every finding, separated by "; ".
  std::string check(totals_t& t, bulk_t kind, const reply_t& bulk) {
    TestClient probe(_s.port());
    if (!probe.connected()) return "the restarted server takes no connection";
    // The filler of a refused index build is committed and leaves the device
    // full; every query below needs room for its temporary results.
    if (_filler_made) {
      std::string why;
      auto c = session(_s.port(), why);
      if (c == nullptr) return "the drop of filler after the restart: " + why;
      const reply_t r = run(*c, "drop table filler");
      if (r.kind != reply_t::answered)
        return "the drop of filler after the restart: " + (r.text.empty() ? "no answer" : r.text);
      _filler_made = false;
    }
    reader_t r(_s.port());
    if (!r.ok) return "the checks' session: " + r.why;
    std::vector<std::string> found;
    std::vector<row_t> rows;
    std::string why;
    std::map<int, int> scan, index;
    if (!r.rows("select k, v from acc", rows, why)) return "table scan: " + why;
    if (!as_map(rows, scan, why)) found.push_back("table scan: " + why);
    // Each client's rows: what was acknowledged, with or without the
    // transaction in doubt.
    std::map<int, int> expected;
    for (client_t& c : _c) {
      std::map<int, int> seen(scan.lower_bound(first_key(c.id)),
                              scan.lower_bound(first_key(c.id + 1)));
      std::map<int, int> with = c.acked;
      apply_changes(with, c.doubt);
      if (c.in_doubt) ++t.in_doubt;
      if (c.in_doubt && seen == with && seen != c.acked) {
        ++t.in_doubt_present;
        c.acked = with;
      } else if (seen != c.acked) {
        std::string s =
            "client " + std::to_string(c.id) + "'s rows by table scan:" + describe(c.acked, seen);
        if (c.in_doubt) s += " (the transaction in doubt:" + describe(c.acked, with) + ")";
        found.push_back(s);
      }
      c.in_doubt = false;
      c.doubt.clear();
      expected.insert(c.acked.begin(), c.acked.end());
    }
    if (found.empty() && expected.size() != scan.size())
      found.push_back("rows of no client:" + describe(expected, scan));
    if (!r.rows("select k, v from acc where k >= 0 hint '{ algorithm indexscan }'", rows, why)) {
      found.push_back("index scan: " + why);
    } else {
      // An entry that leads to another key's record shows as a row out of
      // key order, and as that record twice.
      std::string disorder;
      for (size_t i = 1; i < rows.size() && disorder.empty(); ++i) {
        if (rows[i][0] && rows[i - 1][0] && *rows[i][0] < *rows[i - 1][0])
          disorder = "; out of key order: " + std::to_string(*rows[i - 1][0]) + " before " +
                     std::to_string(*rows[i][0]);
      }
      why.clear();
      as_map(rows, index, why);
      if (!why.empty() || index != scan || rows.size() != scan.size()) {
        found.push_back("the index scan (" + std::to_string(rows.size()) +
                        " rows) and the table scan (" + std::to_string(scan.size()) + ") differ:" +
                        (why.empty() ? "" : " " + why + ";") + describe(scan, index) + disorder);
      } else if (!disorder.empty()) {
        found.push_back("the index scan is not in key order (no index read?)" + disorder);
      }
    }
    int lookups_wrong = 0;
    for (const auto& [k, v] : expected) {
      std::string f;
      if (!r.rows("select k, v from acc where k = " + std::to_string(k), rows, why)) {
        f = "index lookup of " + std::to_string(k) + ": " + why;
      } else if (rows.size() != 1 || rows[0].size() != 2 ||
                 rows[0][1] != std::optional<long long>(v)) {
        f = "index lookup of " + std::to_string(k) + " gives " + std::to_string(rows.size()) +
            " rows, not (" + std::to_string(k) + ", " + std::to_string(v) + ")";
        if (rows.size() == 1 && rows[0].size() == 2 && rows[0][0] && rows[0][1])
          f += " but (" + std::to_string(*rows[0][0]) + ", " + std::to_string(*rows[0][1]) + ")";
      }
      if (!f.empty() && lookups_wrong++ < 5) found.push_back(f);
    }
    if (lookups_wrong > 5) found.push_back(std::to_string(lookups_wrong) + " lookups wrong");
    t.rows_checked += expected.size();
    // The bulk statement's table: empty unless its load was acknowledged.
    const long long loaded = kind == bulk_t::load_refused || kind == bulk_t::load_killed
                                 ? (bulk.kind == reply_t::answered ? bulk.count : 0)
                                 : 0;
    if (!r.rows("select count(*) from big", rows, why)) {
      found.push_back("count of big: " + why);
    } else if (rows.size() != 1 || rows[0].size() != 1 ||
               rows[0][0] != std::optional<long long>(loaded)) {
      found.push_back("big holds " +
                      (rows.size() == 1 && rows[0].size() == 1 && rows[0][0]
                           ? std::to_string(*rows[0][0])
                           : std::string("?")) +
                      " rows, not " + std::to_string(loaded));
    }
    std::string all;
    for (const std::string& f : found) all += (all.empty() ? "" : "; ") + f;
    return all;
  }

  // Stops the server and keeps its directory; the kept path.
  std::string keep() {
    _s.signal(SIGKILL);
    _s.wait();
    const std::string kept = _s.dir() + ".kept";
    std::error_code ec;
    fs::rename(_s.dir(), kept, ec);
    if (ec) return _s.dir() + " (not moved: " + ec.message() + ")";
    fs::create_directories(_s.dir(), ec);  // for the destructor to remove
    return kept;
  }

  void stop() {
    _s.signal(SIGTERM);
    _s.wait(120000);
    std::error_code ec;
    fs::remove_all(crashed(), ec);
  }

  const std::string& what() const { return _what; }
  std::string crashed() const { return _s.dir() + ".crashed"; }

 private:
  std::vector<std::string> args(bool format) const {
    // As scripts/start.sh runs it: a 128 MB buffer pool and a log of 1 GB.
    std::vector<std::string> a = _s.standardArgs(format, kDeviceKb);
    for (size_t i = 0; i + 1 < a.size(); ++i) {
      if (a[i] == "-sm_bufpoolsize") a[i + 1] = "131072";
    }
    a.insert(a.end(), {"-sm_logsize", "1048576"});
    return a;
  }

  // Loads filler in small committed pieces until the device is full: the index
  // of wide needs less room than its table and would fit otherwise.
  // Whether filler was made.
  static bool fill_device(TestClient& c) {
    if (run(c, "create table filler (a int, b string)").kind != reply_t::answered) return false;
    for (int i = 0; i < 200; ++i) {
      if (run(c, "load table filler from 'filler.load'").kind != reply_t::answered) break;
    }
    return true;
  }

  void keep_crashed() {
    std::error_code ec;
    fs::remove_all(crashed(), ec);
    fs::copy(_s.dir(), crashed(), fs::copy_options::recursive, ec);
  }

  uint32_t _seed;
  int _clients;
  ServerProcess _s;
  std::vector<client_t> _c;
  std::string _what;
  long _index_ms = 3000;  // how long the last index build that ended took
  bool _filler_made = false;  // filler is there, full, until the checks drop it
};

void usage(std::ostream& o) {
  o << "usage: server_crash_soak [--seed S] [--cycles N] [--clients C] [--minutes M]\n"
       "  N cycles (default 20) from seed S (default 1): C clients (default 4) commit\n"
       "  changes of acc while a load or an index build on the same small device is\n"
       "  refused for space or killed; the server is killed, started again, and every\n"
       "  acknowledged row is read by scan and by index. Stops after M minutes\n"
       "  (default 60) at the latest.\n";
}

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "server_crash_soak: " << why << std::endl;
  std::exit(2);
}

long long number(const std::string& what, const std::string& text, long long lo, long long hi) {
  long long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi)
    fail("bad number for " + what + ": \"" + text + "\"");
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 1 && (a[0] == "--help" || a[0] == "-h")) {
    usage(std::cout);
    return 0;
  }
  int cycles = 20, clients = 4;
  long minutes = 60;
  uint32_t seed = 1;
  for (size_t i = 0; i < a.size(); i += 2) {
    if (i + 1 == a.size()) {
      usage(std::cerr);
      fail("bad arguments");
    }
    if (a[i] == "--cycles") {
      cycles = static_cast<int>(number(a[i], a[i + 1], 0, INT32_MAX));
    } else if (a[i] == "--clients") {
      clients = static_cast<int>(number(a[i], a[i + 1], 1, 64));
    } else if (a[i] == "--minutes") {
      minutes = static_cast<long>(number(a[i], a[i + 1], 1, 100000));
    } else if (a[i] == "--seed") {
      seed = static_cast<uint32_t>(number(a[i], a[i + 1], 0, UINT32_MAX));
    } else {
      usage(std::cerr);
      fail("bad arguments");
    }
  }
  // The client's values of every type, as tarvql has them.
  ClientAdtInfo::initTypes();
  const auto start = clock_type::now();
  soak_t soak(seed, clients);
  if (std::string why = soak.make(); !why.empty()) {
    std::cerr << "seed " << seed << ": " << why << "; kept in " << soak.keep() << std::endl;
    return 1;
  }
  totals_t t;
  std::string fault;
  for (int n = 0; n < cycles; ++n) {
    if (ms_since(start) > minutes * 60000) {
      std::cout << "stopped after " << minutes << " minutes\n";
      break;
    }
    fault = soak.cycle(n, t);
    ++t.cycles;
    if (!fault.empty()) {
      std::cerr << "seed " << seed << " cycle " << n << " (" << soak.what() << "): " << fault
                << "\n  kept in " << soak.keep() << ", the state the kill left in "
                << soak.crashed() << std::endl;
      break;
    }
  }
  if (fault.empty()) soak.stop();
  std::cout << "seed " << seed << ": " << t.cycles << " cycles, " << t.commits
            << " acknowledged transactions, " << t.refusals << " refused, " << t.in_doubt
            << " in doubt at the kill (" << t.in_doubt_present << " found committed), "
            << t.rows_checked << " rows checked, longest restart " << t.longest_restart_ms
            << " ms; " << (fault.empty() ? "no fault" : "a fault") << "\n";
  for (int k = 0; k < static_cast<int>(bulk_t::kinds); ++k) {
    std::cout << "  " << bulk_name(static_cast<bulk_t>(k)) << ": " << t.bulk[k] << " ("
              << t.shape_met[k] << " as meant)\n";
  }
  return fault.empty() ? 0 : 1;
}
