// Our storage manager side by side with LMDB, SQLite and PostgreSQL on one
// data set (16-byte keys, 100-byte values, the same orders), measured in one
// run and printed as one table with the targets our figures are held to.
//
//   bench_sidebyside [--keys N] [--commits N] [--clients N] [--commits-each N]
//                    [--dir D] [--no-pg] [--only tarvenal|lmdb|sqlite|pg]
//
// Files go to a fresh folder under D (default: $TMPDIR, else /tmp),
// removed at the end. Each workload runs from one client thread except the
// many-client commits.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "sidebyside.h"
#include "scratch_root.h"
#include "table_text.h"

namespace sidebyside {

namespace {

// Measures each chosen engine on one shared description of the work and prints a table with a
// verdict per target. main_ turns the command line into options, builds a single data_set, and
// passes it to three runners, each with a folder of its own; PostgreSQL goes through pgbench and
// gets just the client counts. Raw fdatasync probes run before and after the engines, and the
// faster in-place rate sets the single-client commit target. Verdicts treat only positive figures
// as measured. The scratch folder is gone before the table is printed, so the table depends on
// nothing left on disk.
uint64_t mix64(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Most significant byte first, so comparing the bytes as unsigned gives the numeric order: 258 is
// stored as six zero bytes, then 1 and 2. The caller provides eight bytes, with no alignment
// needed.
void put_be64(uint64_t v, char* out) {
  for (int b = 7; b >= 0; --b) {
    out[b] = static_cast<char>(v & 0xff);
    v >>= 8;
  }
}

uint64_t get_be64(const char* in) {
  uint64_t v = 0;
  // The cast matters where char is signed: a byte of 0xff would otherwise widen to all ones and
  // overwrite the bytes already gathered.
  for (int b = 0; b < 8; ++b) v = (v << 8) | static_cast<unsigned char>(in[b]);
  return v;
}

}  // namespace

data_set::data_set(int64_t n_, int commits_one_, int clients_, int commits_each_)
    : n(n_), commits_one(commits_one_), clients(clients_), commits_each(commits_each_) {
  lookup_order.resize(static_cast<size_t>(n));
  std::iota(lookup_order.begin(), lookup_order.end(), int64_t{0});
  // The fixed seed gives every engine and every run of the same build the same order; being a
  // permutation, it holds each record index exactly once.
  std::shuffle(lookup_order.begin(), lookup_order.end(), std::mt19937_64(42));
}

// Fills 16 bytes. The mixed first half scatters consecutive indexes over the key space, so key
// order is not index order; the second half is the index itself, which makes keys distinct on its
// own.
void data_set::key(int64_t i, char* out) {
  put_be64(mix64(static_cast<uint64_t>(i)), out);
  put_be64(static_cast<uint64_t>(i), out + 8);
}

void data_set::value(int64_t i, char* out) {
  // The fill must come first, since the index then overwrites the leading eight bytes. Record 300
  // gets fill byte 44 (300 & 0xff), with 300 itself at the front.
  std::memset(out, static_cast<int>(i & 0xff), kValueLen);
  put_be64(static_cast<uint64_t>(i), out);
}

int64_t data_set::value_id(const char* v) { return static_cast<int64_t>(get_be64(v)); }

// The sum a complete scan reaches by adding one fill byte per record, read as unsigned, in
// whatever order records arrive. For n = 258 it is 32640 for indexes 0 to 255, plus 0 and 1, so
// 32641.
int64_t data_set::scan_checksum() const {
  int64_t sum = 0;
  for (int64_t i = 0; i < n; ++i) sum += i & 0xff;
  return sum;
}

// Returns synced 4 KB writes per second, or -1 if opening, writing or syncing fails.
double raw_fdatasync_rate(const std::string& dir, int count, bool append) {
  const std::string path = dir + "/fdatasync.probe";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return -1;
  std::vector<char> block(4096, 'x');
  bool ok = true;
  // For the in-place rate the blocks are written beforehand, so the timed loop does not change the
  // file's length. When appending, each timed write extends the file, and fdatasync must then also
  // make the new length durable.
  for (int i = 0; i < count && ok && !append; ++i) {
    ok = ::pwrite(fd, block.data(), block.size(), off_t{i} * 4096) == 4096;
  }
  // Flushes the prepared blocks before the clock starts; otherwise the first timed sync would pay
  // for them.
  ok = ok && ::fsync(fd) == 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < count && ok; ++i) {
    ok = ::pwrite(fd, block.data(), block.size(), off_t{i} * 4096) == 4096 && ::fdatasync(fd) == 0;
  }
  const double s = seconds_since(t0);
  ::close(fd);
  ::unlink(path.c_str());
  return ok ? count / s : -1;
}

namespace {

struct options {
  int64_t keys = 1000000;
  int commits = 2000;
  int clients = 32;
  int commits_each = 200;
  std::string dir = scratch_root().string();
  bool pg = true;
  std::string only;  // one engine's name: run it alone (for profiling)
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: bench_sidebyside [--keys N] [--commits N] [--clients N] "
               "[--commits-each N] [--dir D] [--no-pg] [--only ENGINE]\n");
  // Status 2 sets a bad command line apart from the 1 that main_ returns for a failed run.
  std::exit(2);
}

options parse(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Consumes the argument after the option by advancing the loop's own i. Trailing characters as
    // in "12k" are refused, an empty argument reads as 0 and falls below the lower bound of 1, and
    // the upper bound keeps the casts to int below from losing digits.
    auto number = [&](int64_t lo) {
      if (i + 1 >= argc) usage();
      char* end = nullptr;
      const long long v = std::strtoll(argv[++i], &end, 10);
      if (*end != '\0' || v < lo || v > 100000000) usage();
      return static_cast<int64_t>(v);
    };
    if (a == "--keys") {
      o.keys = number(1);
    } else if (a == "--commits") {
      o.commits = static_cast<int>(number(1));
    } else if (a == "--clients") {
      o.clients = static_cast<int>(number(1));
    } else if (a == "--commits-each") {
      o.commits_each = static_cast<int>(number(1));
    } else if (a == "--dir") {
      if (i + 1 >= argc) usage();
      o.dir = argv[++i];
    } else if (a == "--only") {
      if (i + 1 >= argc) usage();
      o.only = argv[++i];
    } else if (a == "--no-pg") {
      o.pg = false;
    } else {
      usage();
    }
  }
  return o;
}

const char* verdict(bool measured, bool met) {
  if (!measured) return "n/a";
  return met ? "met" : "MISSED";
}

}  // namespace

int main_(int argc, char** argv) {
  const options o = parse(argc, argv);
  std::string templ = (std::filesystem::path(o.dir) / "sidebyside.XXXXXX").string();
  // mkdtemp replaces the X's in place, so templ holds the real folder name from here on.
  if (::mkdtemp(templ.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  // Absolute: PostgreSQL's socket folder must be.
  const std::filesystem::path root = std::filesystem::absolute(templ);
  // These names must match the ones given to run and to run_pgbench below, which build their paths
  // from them.
  for (const char* sub : {"tarvenal", "lmdb", "sqlite", "pg"}) {
    std::filesystem::create_directory(root / sub);
  }

  const data_set d(o.keys, o.commits, o.clients, o.commits_each);
  std::fprintf(stderr, "keys %" PRId64 ", %d single-client commits, %d clients x %d commits\n", d.n,
               d.commits_one, d.clients, d.commits_each);

  const auto wanted = [&](const char* name) { return o.only.empty() || o.only == name; };
  const auto run = [&](const char* name, figures (*runner)(const data_set&, const std::string&)) {
    if (!wanted(name)) return figures{};
    const figures f = runner(d, (root / name).string());
    std::fprintf(stderr, "%s done%s%s\n", name, f.error.empty() ? "" : ": ", f.error.c_str());
    return f;
  };
  // The disk is shared: its sync rate is probed before and after the engines
  // and the faster probe is the one our commits are held to.
  const double raw_before = raw_fdatasync_rate(root.string(), o.commits, false);
  // Shown for comparison only; the commit target uses the two in-place probes.
  const double raw_append = raw_fdatasync_rate(root.string(), o.commits, true);
  std::fprintf(stderr, "raw fdatasync: %.0f/s in place, %.0f/s appending\n", raw_before,
               raw_append);
  const figures ours = run("tarvenal", run_tarvenal);
  const figures lmdb = run("lmdb", run_lmdb);
  const figures sqlite = run("sqlite", run_sqlite);
  std::string pg_note;
  // -1 stands for not measured: it drops PostgreSQL from the many-client target and verdict.
  const double pg = o.pg && wanted("pg")
                        ? run_pgbench(o.clients, o.commits_each, (root / "pg").string(), pg_note)
                        : -1;
  if (!pg_note.empty()) std::fprintf(stderr, "postgres: %s\n", pg_note.c_str());

  const double raw_after = raw_fdatasync_rate(root.string(), o.commits, false);
  std::fprintf(stderr, "raw fdatasync: %.0f/s\n", raw_after);
  // A probe that failed with -1 loses to one that worked; if both failed, raw stays negative and
  // the commit verdict is n/a.
  const double raw = std::max(raw_before, raw_after);
  std::error_code ec;
  // The error_code overload does not throw on a filesystem error, so a failed cleanup does not
  // cost the results.
  std::filesystem::remove_all(root, ec);

  std::printf("%s\n", bench_table::machine_line().c_str());
  std::printf("keys %" PRId64
              " (16-byte keys, 100-byte values); raw fdatasync of 4 KB in place %s/s before,"
              " %s/s after; appending to a file %s/s\n\n",
              d.n, bench_table::figure(raw_before, "%.0f").c_str(),
              bench_table::figure(raw_after, "%.0f").c_str(),
              bench_table::figure(raw_append, "%.0f").c_str());

  const auto& T = ours;
  const bool many_ok = T.commits_per_sync > 1 && (pg < 0 || T.commits_many_per_s > pg);
  struct row {
    const char* what;
    double ours, lmdb, sqlite, pg;
    // The printf format for all four figures of the row.
    const char* spec;
    std::string target;
    const char* verdict;
  };
  // Scaling by 1e3 is for display; verdicts compare the unscaled rates. With lookups of 400000/s
  // against 700000 for LMDB and 300000 for SQLite, the bounds are 350000 and 390000, so the target
  // is met.
  const row rows[] = {
      {"point lookups (K/s)", T.lookups_per_s / 1e3, lmdb.lookups_per_s / 1e3,
       sqlite.lookups_per_s / 1e3, -1, "%.0f", ">= 0.5 x LMDB, >= 1.3 x SQLite",
       verdict(T.lookups_per_s > 0 && lmdb.lookups_per_s > 0 && sqlite.lookups_per_s > 0,
               T.lookups_per_s >= 0.5 * lmdb.lookups_per_s &&
                   T.lookups_per_s >= 1.3 * sqlite.lookups_per_s)},
      {"inserts, one xct (K/s)", T.inserts_per_s / 1e3, lmdb.inserts_per_s / 1e3,
       sqlite.inserts_per_s / 1e3, -1, "%.0f", ">= SQLite",
       verdict(T.inserts_per_s > 0 && sqlite.inserts_per_s > 0,
               T.inserts_per_s >= sqlite.inserts_per_s)},
      {"full scan (MB/s)", T.scan_mb_per_s, lmdb.scan_mb_per_s, sqlite.scan_mb_per_s, -1, "%.0f",
       ">= 1000", verdict(T.scan_mb_per_s > 0, T.scan_mb_per_s >= 1000)},
      {"durable commits, 1 client (/s)", T.commits_one_per_s, lmdb.commits_one_per_s,
       sqlite.commits_one_per_s, -1, "%.0f",
       ">= 0.8 x raw fdatasync (" + bench_table::figure(raw, "%.0f") + ")",
       verdict(T.commits_one_per_s > 0 && raw > 0, T.commits_one_per_s >= 0.8 * raw)},
      {"durable commits, many clients (/s)", T.commits_many_per_s, lmdb.commits_many_per_s,
       sqlite.commits_many_per_s, pg, "%.0f",
       std::string("> 1 commit per sync") + (pg >= 0 ? ", > PostgreSQL" : ""),
       verdict(T.commits_many_per_s > 0 && T.commits_per_sync > 0, many_ok)},
      {"  commits per log sync", T.commits_per_sync, -1, -1, -1, "%.2f", "", ""},
  };
  // Ours over LMDB's of the same run, where both were measured.
  const auto ratio = [](double ours, double peer) {
    // Requiring a positive peer also rules out division by zero. 150 against 200 gives 0.75; a row
    // with -1 for LMDB gives "-".
    return ours > 0 && peer > 0 ? bench_table::figure(ours / peer, "%.2f") : std::string("-");
  };
  std::printf("%-36s %10s %10s %10s %10s %7s  %-34s %s\n", "workload", "Tarvenal", "LMDB", "SQLite",
              "Postgres", "x LMDB", "target", "");
  for (const row& r : rows) {
    // The strings behind these c_str() calls are temporaries that live until the printf call ends,
    // so they have to be built inside it.
    std::printf(
        "%-36s %10s %10s %10s %10s %7s  %-34s %s\n", r.what,
        bench_table::figure(r.ours, r.spec).c_str(), bench_table::figure(r.lmdb, r.spec).c_str(),
        bench_table::figure(r.sqlite, r.spec).c_str(), bench_table::figure(r.pg, r.spec).c_str(),
        ratio(r.ours, r.lmdb).c_str(), r.target.c_str(), r.verdict);
  }
  std::printf(
      "(many clients: %d, each %d commits; Postgres through pgbench. Tarvenal: a B+-tree\n"
      " through os_m with key-value locking, log on, background flushing on; LMDB: default\n"
      " durable commits; SQLite: WAL, synchronous=FULL, WITHOUT ROWID; PostgreSQL: fsync on,\n"
      " synchronous_commit on. Lookups in transactions of %d; scans the best of %d.)\n",
      d.clients, d.commits_each, kLookupsPerXct, kScanPasses);
  bool failed = false;
  // Only these three engines' errors decide the exit status; a missed target or a PostgreSQL note
  // leaves it at 0.
  for (const figures* f : {&ours, &lmdb, &sqlite}) failed |= !f->error.empty();
  return failed ? 1 : 0;
}

}  // namespace sidebyside

int main(int argc, char** argv) { return sidebyside::main_(argc, argv); }
