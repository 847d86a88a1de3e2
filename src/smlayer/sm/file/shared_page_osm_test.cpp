// Pages a transaction adds to a file take other transactions' records at
// once; the rollback of the adding transaction leaves those records where
// they are, and its abort gives back the pages it left empty.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/fail_point.h"
#include "buffer/bf.h"
#include "file/histo.h"
#include "interface/pin.h"
#include "interface/scan.h"
#include "interface/sm.h"
#include "log/log.h"
#include "testing/crash_child.h"
#include "testing/sm_test_env.h"
#include "testing/sm_test_thread.h"
#include "vec_t.h"
#include "volume/io.h"
#include "volume/vol.h"
#include "xct/xct.h"

namespace {
namespace shared_page_osm_tests {

using std::string;

#define OK(expr)                                                 \
  do {                                                           \
    const w_rc_t rc_ = (expr);                                   \
    ASSERT_FALSE(rc_.is_error()) << #expr << " failed: " << rc_; \
  } while (0)

// A transaction adds a page to a file and is rolled back, by an abort or
// by restart after a crash, after another transaction put a record on that
// page and committed: the page stays the file's with the committed record
// on it, and the record's id is not given to a later record.
TEST(SharedNewPage, RecordCommittedOnAPageAnotherTransactionAddedSurvivesItsRollback) {
  for (const bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "rolled back by restart" : "aborted");
    sm_testing::sm_env env;
    env.start();
    env.make_volume();
    stid_t file;
    rid_t committed;
    const string body(300, 'a');
    const string mine = "committed by the second transaction";
    env.run([&] {
      OK(os_m::begin_xct());
      OK(os_m::create_file(env.vid, file, smlevel_3::t_regular, serial_t::null, 0));
      rid_t first;
      OK(os_m::create_rec(file, vec_t(), 0, vec_t(body.data(), body.size()), first,
                          serial_t::null));
      OK(os_m::commit_xct());

      // The first transaction fills the last page and adds one.
      OK(os_m::begin_xct());
      xct_t* adder = xct_t::me();
      rid_t on_new;
      do {
        OK(os_m::create_rec(file, vec_t(), 0, vec_t(body.data(), body.size()), on_new,
                            serial_t::null));
      } while (on_new.pid == first.pid);
      xct_t::detach_from_me(adder);

      OK(os_m::begin_xct());
      OK(os_m::create_rec(file, vec_t(), 0, vec_t(mine.data(), mine.size()), committed,
                          serial_t::null));
      OK(os_m::commit_xct());
      ASSERT_TRUE(committed.pid == on_new.pid)
          << "the second record went elsewhere: " << committed << ", the new page's " << on_new;
      if (crash) {
        OK(os_m::sync_log());
        return;  // the adder is left running for restart to roll back
      }
      xct_t::attach_to_me(adder);
      OK(os_m::abort_xct());
    });
    if (crash) env.crash_and_remount();
    env.run([&] {
      OK(os_m::begin_xct());
      for (int i = 0; i < 40; ++i) {
        // Records made after it get ids of their own.
        rid_t later;
        OK(os_m::create_rec(file, vec_t(), 0, vec_t(body.data(), body.size()), later,
                            serial_t::null));
        EXPECT_FALSE(later == committed) << "the committed record's id was given again";
      }
      {
        pin_i pin;
        const w_rc_t rc = pin.pin(committed, 0);
        EXPECT_FALSE(rc.is_error()) << "the committed record " << committed << ": " << rc;
        if (!rc.is_error()) {
          EXPECT_EQ(string(pin.body(), pin.length()), mine);
        }
      }
      // A scan returns every record: the first, the committed one and the
      // 40 (a record put in the header's slot of a page would be missed).
      int scanned = 0;
      {
        scan_file_i scan(file);
        for (;;) {
          pin_i* pin = nullptr;
          bool eof = false;
          OK(scan.next(pin, 0, eof));
          if (eof) break;
          ++scanned;
        }
      }
      EXPECT_EQ(scanned, 42);
      // The volume's map and the file's pages agree.
      sm_du_stats_t du;
      OK(os_m::get_du_statistics(env.vid, du, true));
      OK(os_m::commit_xct());
    });
  }
}

// A page whose allocation is rolled back before anything was written on it
// goes back free, whatever an earlier file under the same store number left
// on it: only a record written after the allocation keeps a page.
TEST(SharedNewPage, APageAllocatedAndRolledBackUnwrittenIsFreedWhateverAnEarlierFileLeftOnIt) {
  sm_testing::sm_env env;
  env.options["sm_backgroundflush"] = "no";
  env.start();
  env.make_volume();
  env.run([&] {
    const string body(1000, 'o');
    stid_t old;
    std::vector<lpid_t> old_pages;
    OK(os_m::begin_xct());
    OK(os_m::create_file(env.vid, old, smlevel_3::t_regular, serial_t::null, 0));
    for (int i = 0; i < 30; ++i) {
      rid_t rid;
      OK(os_m::create_rec(old, vec_t(), 0, vec_t(body.data(), body.size()), rid, serial_t::null));
      if (old_pages.empty() || !(old_pages.back() == rid.pid)) old_pages.push_back(rid.pid);
    }
    OK(os_m::commit_xct());
    // The pages reach the disk with their records, and the file goes.
    OK(bf_m::force_all());
    OK(os_m::begin_xct());
    OK(os_m::destroy_file(old));
    OK(os_m::commit_xct());

    stid_t file;
    OK(os_m::begin_xct());
    for (int i = 0; i < 8 && file.store != old.store; ++i) {
      OK(os_m::create_file(env.vid, file, smlevel_3::t_regular, serial_t::null, 0));
    }
    OK(os_m::commit_xct());
    ASSERT_EQ(file.store, old.store) << "no file took the dropped file's store number";

    // Pages allocated to the new file and rolled back before their format.
    OK(os_m::begin_xct());
    lpid_t pids[4];
    OK(io_m::alloc_pages(file, lpid_t(env.vid, file.store, 0), 4, pids, false, IX));
    bool on_old = false;
    for (const lpid_t& p : pids) {
      for (const lpid_t& o : old_pages) on_old |= p == o;
    }
    ASSERT_TRUE(on_old) << "the allocation took none of the dropped file's pages";
    OK(os_m::abort_xct());

    // Nothing stayed allocated: the new file holds no record of the old
    // one, and the volume's map and the file's pages agree.
    OK(os_m::begin_xct());
    int scanned = 0;
    {
      scan_file_i scan(file);
      for (;;) {
        pin_i* pin = nullptr;
        bool eof = false;
        OK(scan.next(pin, 0, eof));
        if (eof) break;
        ++scanned;
      }
    }
    EXPECT_EQ(scanned, 0) << "records of the dropped file came back in the new one";
    sm_du_stats_t du;
    OK(os_m::get_du_statistics(env.vid, du, true));
    EXPECT_EQ(du.file.file_pg_cnt, 1u) << "pages besides the new file's first stayed allocated";
    OK(os_m::commit_xct());
  });
}

// ---------------------------------------------------- pages given back

// One record a page.
const string kBig(7000, 'b');

w_rc_t insert(const stid_t& file, const string& body, rid_t& rid) {
  return os_m::create_rec(file, vec_t(), 0, vec_t(body.data(), body.size()), rid,
                          serial_t::null);
}

// The file's pages; in the caller's transaction.
uint64_t pages_of(const stid_t& file) {
  sm_du_stats_t du;
  EXPECT_FALSE(os_m::get_du_statistics(file, du, true).is_error());
  return du.file.file_pg_cnt;
}

// The bodies of the file's records, by a scan; in the caller's transaction.
std::multiset<string> scanned(const stid_t& file) {
  std::multiset<string> out;
  scan_file_i scan(file);
  for (;;) {
    pin_i* pin = nullptr;
    bool eof = false;
    const w_rc_t rc = scan.next(pin, 0, eof);
    EXPECT_FALSE(rc.is_error()) << rc;
    if (rc.is_error() || eof) break;
    out.emplace(pin->body(), pin->length());
  }
  return out;
}

// The volume's map audited, and every page the file's free-space heap
// offers still the file's.
void expect_consistent(const sm_testing::sm_env& env, const stid_t& file) {
  sm_du_stats_t du;
  EXPECT_FALSE(os_m::get_du_statistics(env.vid, du, true).is_error());
  histoid_t* h = histoid_t::acquire(file);
  for (int i = 0; i < h->heap_size(); ++i) {
    const lpid_t pid(file, h->heap_entry(i).page);
    EXPECT_TRUE(io_m::is_valid_page_of(pid, file.store))
        << "the histogram offers page " << pid << ", no longer the file's";
  }
  if (h->release()) delete h;
}

// Transactions add pages to a file and are aborted, again and again: each
// abort gives back the pages its rollback left empty, so the file does not
// grow. Inserts try only the file's last page, so a page left empty behind
// a later one took no record again (the crash soak's table grew to 62
// pages, 59 of them empty). A page another transaction filled stays.
TEST(SharedNewPage, FileUnderAbortedInsertsDoesNotGrow) {
  constexpr int kRounds = 12;
  const struct {
    const char* name;
    // Another transaction adds the next page and commits before the
    // abort: the aborted page is no longer the file's last.
    bool commit_after;
    uint64_t pages;  // the file's pages after the rounds
  } cases[] = {
      {"three pages a round, aborted", false, 1},
      {"a page a round, a committed page after it", true, 1 + kRounds},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sm_testing::sm_env env;
    env.start();
    env.make_volume();
    stid_t file;
    env.run([&] {
      OK(os_m::begin_xct());
      OK(os_m::create_file(env.vid, file, smlevel_3::t_regular, serial_t::null, 0));
      rid_t first;
      OK(insert(file, kBig, first));
      OK(os_m::commit_xct());
      for (int round = 0; round < kRounds; ++round) {
        OK(os_m::begin_xct());
        xct_t* adder = xct_t::me();
        rid_t added;
        for (int i = 0; i < (c.commit_after ? 1 : 3); ++i) OK(insert(file, kBig, added));
        // The page's free space goes into the file's free-space heap.
        OK(os_m::append_rec(added, vec_t("more", 4), false));
        if (c.commit_after) {
          xct_t::detach_from_me(adder);
          OK(os_m::begin_xct());
          rid_t next;
          OK(insert(file, kBig, next));
          ASSERT_FALSE(next.pid == added.pid) << "round " << round;
          OK(os_m::commit_xct());
          xct_t::attach_to_me(adder);
        }
        OK(os_m::abort_xct());
      }
      OK(os_m::begin_xct());
      EXPECT_EQ(pages_of(file), c.pages);
      expect_consistent(env, file);
      OK(os_m::commit_xct());
      // An abort does not force its frees, which follow its "freeing
      // space" record.
      OK(os_m::sync_log());
    });
    // The frees are redone from the log.
    env.crash_and_remount();
    env.run([&] {
      OK(os_m::begin_xct());
      EXPECT_EQ(pages_of(file), c.pages);
      EXPECT_EQ(scanned(file).size(), c.pages);
      expect_consistent(env, file);
      OK(os_m::commit_xct());
    });
  }
}

// The adder's page also holds another transaction's record, or another
// transaction holds the page locked, when the adder aborts: the page stays
// the file's, and the other's record, committed after the abort, is there
// after a crash. Rolled back, the other gives the page back: it put a
// record on it.
TEST(SharedNewPage, AddedPageAnotherTransactionHoldsIsKeptByTheAbort) {
  const struct {
    const char* name;
    bool record;     // the other puts a record on the page (else: a page lock)
    bool commit;     // the other commits after the abort (else: aborts)
    uint64_t pages;  // the file's pages once the other ended
  } cases[] = {
      {"a record, committed after the abort", true, true, 2},
      {"a record, rolled back after the abort", true, false, 1},
      {"a page lock", false, true, 2},
  };
  const string mine = "the other transaction's";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sm_testing::sm_env env;
    env.start();
    env.make_volume();
    stid_t file;
    rid_t other_rid;
    env.run([&] {
      OK(os_m::begin_xct());
      OK(os_m::create_file(env.vid, file, smlevel_3::t_regular, serial_t::null, 0));
      rid_t first;
      OK(insert(file, kBig, first));
      OK(os_m::commit_xct());

      OK(os_m::begin_xct());
      xct_t* adder = xct_t::me();
      rid_t added;
      OK(insert(file, kBig, added));
      ASSERT_FALSE(added.pid == first.pid);
      xct_t::detach_from_me(adder);
      OK(os_m::begin_xct());
      xct_t* other = xct_t::me();
      if (c.record) {
        OK(insert(file, mine, other_rid));
        ASSERT_TRUE(other_rid.pid == added.pid) << "the other's record went to " << other_rid;
      } else {
        OK(os_m::lock(lockid_t(added.pid), IX, t_long, WAIT_IMMEDIATE));
      }
      xct_t::detach_from_me(other);
      xct_t::attach_to_me(adder);
      OK(os_m::abort_xct());
      xct_t::attach_to_me(other);
      EXPECT_EQ(pages_of(file), 2u) << "the page the other holds went";
      OK(c.commit ? os_m::commit_xct() : os_m::abort_xct());
      OK(os_m::begin_xct());
      EXPECT_EQ(pages_of(file), c.pages);
      OK(os_m::commit_xct());
      OK(os_m::sync_log());
    });
    env.crash_and_remount();
    env.run([&] {
      OK(os_m::begin_xct());
      std::multiset<string> want = {kBig};
      if (c.record && c.commit) want.insert(mine);
      EXPECT_EQ(scanned(file), want);
      if (c.record && c.commit) {
        pin_i pin;
        OK(pin.pin(other_rid, 0));
        EXPECT_EQ(string(pin.body(), pin.length()), mine);
      }
      EXPECT_EQ(pages_of(file), c.pages);
      expect_consistent(env, file);
      OK(os_m::commit_xct());
    });
  }
}

// The thread whose page allocation the test below watches, and whether the
// pool's dirty count stands raised for it.
sthread_t* g_adder = nullptr;
bool g_dirty_raised = false;

// A transaction adds to a file the page the file gave back last (its image
// on disk still names the file) and, between the allocation and the format,
// waits in the pool: every frame dirty (the count raised here for the
// moment), the fix gives the cleaners their time before it takes a frame.
// Another transaction then finds the page as the file's last and wants it
// for a record; it must not put the record on the old image, which the
// format wipes: its committed record is there under its own record id,
// beside the adder's, also after a crash.
TEST(SharedNewPage, ARecordIsNotPutOnAnAddedPageBeforeItsFormat) {
  sm_testing::sm_env env;
  env.options["sm_backgroundflush"] = "yes";  // the fix waits for cleaners only
  env.start();
  env.make_volume();
  stid_t file;
  const string other_body(3000, 'o');  // more than the first page has left
  rid_t adder_rid, other_rid;
  lpid_t given_back;
  env.run([&] {
    OK(os_m::begin_xct());
    OK(os_m::create_file(env.vid, file, smlevel_3::t_regular, serial_t::null, 0));
    rid_t first, second;
    OK(insert(file, kBig, first));
    OK(insert(file, kBig, second));
    ASSERT_FALSE(second.pid == first.pid);
    OK(os_m::commit_xct());
    OK(os_m::begin_xct());
    OK(os_m::destroy_rec(second));
    OK(os_m::commit_xct());
    given_back = second.pid;
    ASSERT_FALSE(io_m::is_valid_page_of(given_back, file.store));
    // Written out and dropped: both fixes of it miss the pool.
    OK(bf_m::force_page(given_back, true));
    ASSERT_FALSE(bf_m::has_frame(given_back));

    const smutex_t& vol_mutex = io_m::_find(env.vid)->vol_mutex();
    const uint32_t waits_before = smlevel_0::stats->sm.bf_await_clean;
    w_rc_t adder_rc, other_rc;
    bool other_waited = true;
    fn_smthread other(
        [&] {
          // Once the adder waits in the pool outside the volume mutex.
          other_waited = eventually([&] {
            return g_dirty_raised && smlevel_0::stats->sm.bf_await_clean != waits_before &&
                   !vol_mutex.is_locked();
          });
          if (g_dirty_raised) {
            bf_m::_ndirty -= bf_m::npages();
            g_dirty_raised = false;
          }
          other_rc = os_m::begin_xct();
          if (!other_rc.is_error()) other_rc = insert(file, other_body, other_rid);
          if (!other_rc.is_error()) other_rc = os_m::commit_xct();
          if (other_rc.is_error()) (void)os_m::abort_xct();
        },
        "other");
    fn_smthread adder(
        [&] {
          adder_rc = os_m::begin_xct();
          if (!adder_rc.is_error()) adder_rc = insert(file, kBig, adder_rid);
          if (!adder_rc.is_error()) adder_rc = os_m::commit_xct();
          if (adder_rc.is_error()) (void)os_m::abort_xct();
        },
        "adder");
    w_rc_t (*const was_on_error)(const char*) = fail_point::on_error;
    g_adder = &adder;
    g_dirty_raised = false;
    fail_point::on_error = [](const char* name) {
      if (sthread_t::me() == g_adder && !g_dirty_raised && string(name) == "page_alloc") {
        bf_m::_ndirty += bf_m::npages();
        g_dirty_raised = true;
        g_adder = nullptr;
      }
      return w_rc_t();
    };
    W_COERCE(other.fork());
    W_COERCE(adder.fork());
    W_COERCE(adder.wait());
    W_COERCE(other.wait());
    fail_point::on_error = was_on_error;
    g_adder = nullptr;
    EXPECT_TRUE(other_waited) << "the adder never waited in the pool";
    OK(adder_rc);
    OK(other_rc);
    EXPECT_TRUE(adder_rid.pid == given_back) << "the adder took " << adder_rid;
    EXPECT_FALSE(other_rid == adder_rid) << "both records took " << adder_rid;
    OK(os_m::sync_log());
  });
  // Records told by their first byte and length (the bodies are long).
  const auto told = [](const std::multiset<string>& bodies) {
    std::multiset<string> out;
    for (const string& b : bodies) out.insert(b.substr(0, 1) + " x" + std::to_string(b.size()));
    return out;
  };
  const auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    OK(os_m::begin_xct());
    EXPECT_EQ(told(scanned(file)), told({kBig, kBig, other_body}));
    pin_i pin;
    const w_rc_t rc = pin.pin(other_rid, 0);
    EXPECT_FALSE(rc.is_error()) << "the other's committed record " << other_rid << ": " << rc;
    if (!rc.is_error()) {
      EXPECT_EQ(told({string(pin.body(), pin.length())}), told({other_body})) << other_rid;
      pin.unpin();
    }
    expect_consistent(env, file);
    OK(os_m::commit_xct());
  };
  env.run([&] { check("before a crash"); });
  env.crash_and_remount();
  env.run([&] { check("after a crash"); });
}


// Threads insert into one file side by side, most of their transactions
// aborted: every committed row is there, by a scan and by its record id,
// also after a crash, and few of the file's pages hold no committed row.
TEST(SharedNewPage, CommittedRowsBesideAbortedInsertsSurviveAndTheFileStaysSmall) {
  constexpr int kThreads = 4;
  constexpr int kXcts = 40;
  sm_testing::sm_env env;
  env.start();
  env.make_volume();
  stid_t file;
  std::map<string, rid_t> committed;  // body to record id; bodies are unique
  env.run([&] {
    OK(os_m::begin_xct());
    OK(os_m::create_file(env.vid, file, smlevel_3::t_regular, serial_t::null, 0));
    OK(os_m::commit_xct());
    std::vector<std::unique_ptr<fn_smthread>> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.push_back(std::make_unique<fn_smthread>(
          [&, t] {
            std::mt19937 rng(1000 + t);
            for (int x = 0; x < kXcts; ++x) {
              OK(os_m::begin_xct());
              std::map<string, rid_t> mine;
              const int n = 1 + static_cast<int>(rng() % 6);
              for (int i = 0; i < n; ++i) {
                string body = std::to_string(t) + "." + std::to_string(x) + "." +
                              std::to_string(i) + ":";
                body.resize(200 + rng() % 3000, 'r');
                rid_t rid;
                OK(insert(file, body, rid));
                mine.emplace(body, rid);
                sthread_t::me()->yield();
              }
              if (rng() % 3 == 0) {
                OK(os_m::commit_xct());
                committed.insert(mine.begin(), mine.end());
              } else {
                OK(os_m::abort_xct());
              }
            }
          },
          "inserter"));
    }
    for (auto& t : threads) W_COERCE(t->fork());
    for (auto& t : threads) W_COERCE(t->wait());
  });
  ASSERT_FALSE(committed.empty());
  const auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    OK(os_m::begin_xct());
    std::multiset<string> want;
    for (const auto& [b, r] : committed) want.insert(b);
    EXPECT_EQ(scanned(file), want);
    for (const auto& [b, r] : committed) {
      pin_i pin;
      OK(pin.pin(r, 0));
      EXPECT_EQ(string(pin.body(), pin.length()), b) << r;
    }
    // Pages holding no committed row: the first, and a few that two aborts
    // side by side each found the other holding (before the pages went
    // back, over half the file, 85 of 157 pages here).
    std::set<uint32_t> used;
    for (const auto& [b, r] : committed) used.insert(r.pid.page);
    const uint64_t pages = pages_of(file);
    EXPECT_LE(pages, used.size() + 4 * kThreads) << used.size() << " pages with committed rows";
    expect_consistent(env, file);
    OK(os_m::commit_xct());
  };
  env.run([&] {
    check("after the inserts");
    OK(os_m::sync_log());
  });
  env.crash_and_remount();
  env.run([&] { check("after a crash"); });
}

// ------------------------------------------- a crash during those frees

// The child of the test below: the file "file" of the parent holds one
// committed row on its first page. The adder adds a page, another
// transaction puts a row on it and commits, the adder adds two pages more
// and aborts; the n-th change the abort logs ("step" in the directory) is
// forced to the log and the process killed there, as a crash right after
// that record reached the disk. Ends with 0 when the abort ended first.
TEST(SharedNewPageChild, AbortsAfterAddingPages) {
  const char* dir = crash_child::dir();
  if (dir == nullptr) GTEST_SKIP() << "the child of a crash test";
  sm_testing::sm_env env(dir);
  env.start();
  static long step = 0;
  std::ifstream(std::string(dir) + "/step") >> step;
  uint32_t store = 0;
  std::ifstream(std::string(dir) + "/file") >> store;
  env.run([&] {
    env.mount_device();
    env.vid = io_m::get_vid(env.lvid);
    const stid_t file(env.vid, store);
    OK(os_m::begin_xct());
    xct_t* adder = xct_t::me();
    rid_t added;
    OK(insert(file, kBig, added));
    xct_t::detach_from_me(adder);
    OK(os_m::begin_xct());
    rid_t row;
    OK(insert(file, "committed on the added page", row));
    ASSERT_TRUE(row.pid == added.pid);
    OK(os_m::commit_xct());
    xct_t::attach_to_me(adder);
    OK(insert(file, kBig, added));
    OK(insert(file, kBig, added));
    fail_point::on_hit = [](const char* name) {
      if (std::strcmp(name, "change_logged") != 0 || --step != 0) return;
      W_COERCE(smlevel_0::log->flush_all());
      ::kill(::getpid(), SIGKILL);
    };
    fail_point::armed = true;
    OK(os_m::abort_xct());
    fail_point::armed = false;
    // The abort forces none of its frees.
    OK(os_m::sync_log());
  });
  std::_Exit(::testing::Test::HasFailure() ? 3 : 0);
}

// An abort that gives back two pages is cut by a crash after each of its
// log records in turn: restart ends it, and the committed rows are there.
// Before the abort's "freeing space" record reached the log, restart rolls
// the transaction back and keeps both pages; after it, each free whose top
// action the log holds whole stands, and the one the crash came inside of
// is undone. The volume's map agrees with the files, also after one more
// crash.
TEST(SharedNewPage, CrashDuringTheAbortsFreesRecovers) {
  const string first_row = "the first page's";
  // Runs by the file's pages after the restart: 4, both kept; 3, the crash
  // came between the frees; 2, both given back.
  std::map<uint64_t, int> runs;
  bool finished = false;
  for (long step = 1; !finished && step < 64; ++step) {
    SCOPED_TRACE("crash after the abort's change " + std::to_string(step));
    sm_testing::sm_env env;
    env.start();
    env.make_volume();
    ASSERT_EQ(env.device, env.path("dev1"));
    stid_t file;
    env.run([&] {
      OK(os_m::begin_xct());
      OK(os_m::create_file(env.vid, file, smlevel_3::t_regular, serial_t::null, 0));
      rid_t first;
      OK(insert(file, first_row + string(7000, 'f'), first));
      OK(os_m::commit_xct());
    });
    env.stop(true);
    std::ofstream(env.path("step")) << step;
    std::ofstream(env.path("file")) << file.store;
    const int status = crash_child::run("SharedNewPageChild.AbortsAfterAddingPages",
                                        std::filesystem::path(env.path("dev1")).parent_path().string(),
                                        "");
    finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    ASSERT_TRUE(finished || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) << status;
    for (int restart = 0; restart < 2; ++restart) {
      env.start();
      env.run([&] {
        env.mount_device();
        EXPECT_EQ(xct_t::num_active_xcts(), 0u);
        OK(os_m::begin_xct());
        const std::multiset<string> want = {first_row + string(7000, 'f'),
                                            "committed on the added page"};
        EXPECT_EQ(scanned(file), want);
        const uint64_t pages = pages_of(file);
        EXPECT_TRUE(pages >= 2 && pages <= 4) << pages << " pages";
        if (restart == 0) ++runs[pages];
        if (finished) {
          EXPECT_EQ(pages, 2u) << "the abort ended: its frees stand";
        }
        expect_consistent(env, file);
        OK(os_m::commit_xct());
      });
      env.stop(false);
    }
    if (HasFailure()) break;
  }
  EXPECT_TRUE(finished) << "the abort never ended";
  EXPECT_GT(runs[4], 0) << "no crash came in the rollback";
  EXPECT_GT(runs[3], 0) << "no crash came between the frees";
  EXPECT_GT(runs[2], 1) << "no crash came after them";
}

// ------------------------------------------ a page added before its format

// Where the adding transaction waits after its allocation made the page the
// file's, before the format.
enum class adder_wait {
  store_node,   // for the store's node page, latched by another thread
  buffer_pool,  // in the page's fix (a frame to be found, all of them dirty)
};

// The state the hooks below share with the test (cooperative threads: no
// lock needed).
struct added_page_hooks {
  sthread_t* adder = nullptr;  // the adding transaction's thread
  adder_wait wait = adder_wait::store_node;
  vol_t* vol = nullptr;
  bool allocating = false;  // the adder is in its allocation
  bool allocated = false;   // and past it, stopped
  bool node_held = false;   // the test holds the store's node page
  bool other_done = false;  // the other transaction committed
};
added_page_hooks g_added;

w_rc_t added_page_on_error(const char* name) {
  if (std::strcmp(name, "page_alloc") == 0 && sthread_t::me() == g_added.adder) {
    g_added.allocating = true;
  }
  return RCOK;
}

void added_page_on_hit(const char* name) {
  if (sthread_t::me() != g_added.adder || !g_added.allocating || g_added.allocated) return;
  if (g_added.wait == adder_wait::store_node) {
    // The allocation logged, in the volume's mutex: the adder goes on once
    // the node page is taken, and the store's flags read after the
    // allocation wait for it.
    if (std::strcmp(name, "change_logged") != 0) return;
    g_added.allocated = true;
    (void)eventually([] { return g_added.node_held; });
  } else {
    if (std::strcmp(name, "file_page_format") != 0) return;
    g_added.allocated = true;
    (void)eventually([] { return g_added.other_done; });
  }
}

// The file's record bodies by a scan, each told by its first byte and
// length; in the caller's transaction.
std::multiset<string> scanned_shapes(const stid_t& file) {
  std::multiset<string> out;
  for (const string& b : scanned(file)) out.insert(b.substr(0, 1) + std::to_string(b.size()));
  return out;
}

// A transaction adds to a file the page the file gave back last (its image
// still the file's, emptied) and waits between the allocation, from which
// on the page is the file's last, and the page's format; another
// transaction finds the page as the file's last, puts a record on it and
// commits meanwhile. The committed record keeps its place and its id: the
// format does not wipe it, nor does the adder's record take its slot.
TEST(SharedNewPage, ARecordCommittedOnAPageBeingAddedIsNotWipedByItsFormat) {
  for (const adder_wait wait : {adder_wait::store_node, adder_wait::buffer_pool}) {
    SCOPED_TRACE(wait == adder_wait::store_node ? "waiting for the store's node page"
                                                : "waiting in the buffer pool");
    sm_testing::sm_env env;
    env.start();
    env.make_volume();
    stid_t file;
    const string first(3000, 'f'), adders(6000, 'a');
    const string mine = "m: committed beside the page's addition";
    rid_t mine_rid, adder_rid;
    env.run([&] {
      OK(os_m::begin_xct());
      OK(os_m::create_file(env.vid, file, smlevel_3::t_regular, serial_t::null, 0));
      rid_t rid, gone;
      OK(insert(file, first, rid));
      OK(insert(file, string(6000, 'g'), gone));
      ASSERT_FALSE(gone.pid == rid.pid);
      OK(os_m::commit_xct());
      // Emptied, the last page goes back; its frame keeps the file's image.
      const lpid_t page = gone.pid;
      OK(os_m::begin_xct());
      OK(os_m::destroy_rec(gone));
      OK(os_m::commit_xct());
      ASSERT_FALSE(io_m::is_valid_page_of(page, file.store));

      g_added = added_page_hooks{};
      g_added.wait = wait;
      g_added.vol = io_m::_find(env.vid);
      ASSERT_NE(g_added.vol, nullptr);
      fail_point::on_error = added_page_on_error;
      fail_point::on_hit = added_page_on_hit;
      fail_point::armed = true;

      // The other transaction inserts when let through the gate.
      smutex_t gate("gate");
      W_COERCE(gate.acquire());
      bool other_waits = false;
      w_rc_t other_rc;
      fn_smthread other([&] {
        W_COERCE(os_m::begin_xct());
        other_waits = true;
        W_COERCE(gate.acquire());
        gate.release();
        other_rc = insert(file, mine, mine_rid);
        if (!other_rc.is_error()) other_rc = os_m::commit_xct();
        if (other_rc.is_error()) W_COERCE(os_m::abort_xct());
        g_added.other_done = true;
      });
      W_COERCE(other.fork());
      ASSERT_TRUE(eventually([&] { return other_waits; }));

      // The adder's record fits on no page the file has.
      w_rc_t adder_rc;
      fn_smthread adder([&] {
        W_COERCE(os_m::begin_xct());
        adder_rc = insert(file, adders, adder_rid);
        if (!adder_rc.is_error()) adder_rc = os_m::commit_xct();
        if (adder_rc.is_error()) W_COERCE(os_m::abort_xct());
      });
      g_added.adder = &adder;
      W_COERCE(adder.fork());
      stnode_p node;
      EXPECT_TRUE(eventually([] { return g_added.allocated; })) << "the adder allocated no page";
      if (wait == adder_wait::store_node) {
        lpid_t pid = g_added.vol->first_stnode_page();
        pid.page += file.store / vol_layout_t::stores_on_page;
        OK(node.fix(pid, LATCH_EX));
        g_added.node_held = true;
      }
      EXPECT_TRUE(eventually([&] { return io_m::is_valid_page_of(page, file.store); }))
          << "the adder did not take the page back";
      // The other transaction runs before the adder goes on (the threads
      // take turns in the order they were let go).
      gate.release();
      if (node.is_fixed()) node.unfix();
      EXPECT_TRUE(eventually([] { return g_added.other_done; }))
          << "the other transaction did not commit";
      W_COERCE(other.wait());
      W_COERCE(adder.wait());
      fail_point::armed = false;
      fail_point::on_hit = nullptr;
      fail_point::on_error = nullptr;
      OK(other_rc);
      OK(adder_rc);
      EXPECT_TRUE(adder_rid.pid == page) << "the adder's record went to " << adder_rid;
      EXPECT_FALSE(adder_rid == mine_rid) << "the adder took the committed record's id";
    });
    for (const bool crashed : {false, true}) {
      SCOPED_TRACE(crashed ? "after a crash" : "before a crash");
      if (crashed) env.crash_and_remount();
      env.run([&] {
        OK(os_m::begin_xct());
        for (const auto& [rid, body] : {std::pair{mine_rid, mine}, std::pair{adder_rid, adders}}) {
          pin_i pin;
          const w_rc_t rc = pin.pin(rid, 0);
          EXPECT_FALSE(rc.is_error()) << "the committed record " << rid << ": " << rc;
          if (!rc.is_error()) {
            EXPECT_EQ(string(pin.body(), pin.length()).substr(0, 1) +
                          std::to_string(pin.length()),
                      body.substr(0, 1) + std::to_string(body.size()))
                << rid;
          }
        }
        EXPECT_EQ(scanned_shapes(file),
                  (std::multiset<string>{"f3000", "a6000", "m" + std::to_string(mine.size())}));
        expect_consistent(env, file);
        OK(os_m::commit_xct());
      });
    }
    if (HasFailure()) break;
  }
}

// The state the hooks of the test below share with it.
struct refused_format_hooks {
  sthread_t* adder = nullptr;  // the adding transaction's thread
  sthread_t* other = nullptr;  // the inserting transaction's thread
  bool allocated = false;      // the adder is past its allocation
  bool other_waits = false;    // the insert waits before its fix
  bool go = false;             // the insert goes on
};
refused_format_hooks g_refused;

void refused_format_on_hit(const char* name) {
  if (sthread_t::me() == g_refused.adder && std::strcmp(name, "file_page_format") == 0) {
    g_refused.allocated = true;
    (void)eventually([] { return g_refused.other_waits; });
  } else if (sthread_t::me() == g_refused.other && std::strcmp(name, "file_page_fix") == 0) {
    g_refused.other = nullptr;
    g_refused.other_waits = true;
    (void)eventually([] { return g_refused.go; });
  }
}

w_rc_t refused_format_on_error(const char* name) {
  // The format's log record, refused as a full log would.
  if (sthread_t::me() != g_refused.adder || !g_refused.allocated ||
      std::strcmp(name, "log_room") != 0) {
    return RCOK;
  }
  g_refused.adder = nullptr;
  return RC(eOUTOFLOGSPACE);
}

// The committed record mine is on a page of the file under its own id, and
// the file holds it beside its first 3 000-byte record: before a crash and
// after one.
void expect_record_kept_beside_the_first(sm_testing::sm_env& env, const stid_t& file,
                                         const rid_t& mine_rid, const string& mine) {
  for (const bool crashed : {false, true}) {
    SCOPED_TRACE(crashed ? "after a crash" : "before a crash");
    if (crashed) env.crash_and_remount();
    env.run([&] {
      OK(os_m::begin_xct());
      EXPECT_TRUE(io_m::is_valid_page_of(mine_rid.pid, file.store))
          << "the committed record " << mine_rid << " is on no page of the file";
      {
        pin_i pin;
        const w_rc_t rc = pin.pin(mine_rid, 0);
        EXPECT_FALSE(rc.is_error()) << "the committed record " << mine_rid << ": " << rc;
        if (!rc.is_error()) {
          EXPECT_EQ(string(pin.body(), pin.length()), mine);
        }
      }
      EXPECT_EQ(scanned_shapes(file),
                (std::multiset<string>{"f3000", "m" + std::to_string(mine.size())}));
      expect_consistent(env, file);
      OK(os_m::commit_xct());
    });
  }
}

// A transaction adds a page to a file, and the log refuses the page's
// format: the allocation is taken back, the page freed. Another
// transaction found the page as the file's last meanwhile and waited before
// it latched it (a frame to be found): its record goes to a page of the
// file (the scan and its id find it), not onto the freed page.
TEST(SharedNewPage, AnInsertDoesNotPutItsRecordOnAnAddedPageWhoseFormatWasRefused) {
  sm_testing::sm_env env;
  env.start();
  env.make_volume();
  stid_t file;
  const string mine = "m: committed while the page was given back";
  rid_t mine_rid;
  env.run([&] {
    OK(os_m::begin_xct());
    OK(os_m::create_file(env.vid, file, smlevel_3::t_regular, serial_t::null, 0));
    rid_t first;
    OK(insert(file, string(3000, 'f'), first));
    OK(os_m::commit_xct());

    g_refused = refused_format_hooks{};
    fail_point::on_hit = refused_format_on_hit;
    fail_point::on_error = refused_format_on_error;
    fail_point::armed = true;
    w_rc_t adder_rc;
    fn_smthread adder([&] {
      W_COERCE(os_m::begin_xct());
      rid_t none;
      adder_rc = insert(file, string(6000, 'a'), none);
      W_COERCE(os_m::abort_xct());
    });
    w_rc_t other_rc;
    fn_smthread other([&] {
      W_COERCE(os_m::begin_xct());
      other_rc = insert(file, mine, mine_rid);
      if (!other_rc.is_error()) other_rc = os_m::commit_xct();
      if (other_rc.is_error()) W_COERCE(os_m::abort_xct());
    });
    g_refused.adder = &adder;
    g_refused.other = &other;
    W_COERCE(adder.fork());
    EXPECT_TRUE(eventually([] { return g_refused.allocated; })) << "the adder allocated no page";
    W_COERCE(other.fork());
    W_COERCE(adder.wait());
    EXPECT_EQ(adder_rc.err_num(), eOUTOFLOGSPACE) << adder_rc;
    EXPECT_TRUE(g_refused.other_waits) << "the insert did not wait";
    g_refused.go = true;
    W_COERCE(other.wait());
    fail_point::armed = false;
    fail_point::on_hit = nullptr;
    fail_point::on_error = nullptr;
    OK(other_rc);
  });
  expect_record_kept_beside_the_first(env, file, mine_rid, mine);
}

// The state the hooks of the test below share with it.
struct undo_wait_hooks {
  sthread_t* adder = nullptr;  // the adding transaction's thread
  sthread_t* other = nullptr;  // the inserting transaction's thread
  bool allocated = false;      // the adder is past its allocation, stopped
  bool go = false;             // the adder goes on to the format
  bool refused = false;        // the log refused the format
  bool other_waits = false;    // the insert waits before its fix
  bool other_go = false;       // the insert goes on
};
undo_wait_hooks g_undo;

void undo_wait_on_hit(const char* name) {
  if (sthread_t::me() == g_undo.adder && !g_undo.allocated &&
      std::strcmp(name, "file_page_format") == 0) {
    g_undo.allocated = true;
    (void)eventually([] { return g_undo.go; });
  } else if (sthread_t::me() == g_undo.other && std::strcmp(name, "file_page_fix") == 0) {
    g_undo.other = nullptr;
    g_undo.other_waits = true;
    (void)eventually([] { return g_undo.other_go; });
  }
}

w_rc_t undo_wait_on_error(const char* name) {
  if (sthread_t::me() != g_undo.adder || !g_undo.allocated || g_undo.refused ||
      std::strcmp(name, "log_room") != 0) {
    return RCOK;
  }
  g_undo.refused = true;
  return RC(eOUTOFLOGSPACE);
}

bool blocked(const sthread_t& t) { return t.status() == sthread_t::t_blocked; }

// The log refuses the format of a page a transaction takes back from the
// file (its image still the file's), and the rollback of the allocation
// looks at the page, finds no record and frees it. Here the look waits for
// the page's latch and the free for the volume's mutex, both held by
// another thread; meanwhile an insert latches the page, found as the
// file's last before, and asks whether it is still the file's. The answer
// waits behind the free: the insert's committed record goes to a page of
// the file, not onto the page the free takes away.
TEST(SharedNewPage, AnInsertDoesNotPutItsRecordOnAPageWhoseAllocationsRollbackWaitsToFreeIt) {
  sm_testing::sm_env env;
  env.start();
  env.make_volume();
  stid_t file;
  const string mine = "m: committed while the page's free waited";
  rid_t mine_rid;
  env.run([&] {
    OK(os_m::begin_xct());
    OK(os_m::create_file(env.vid, file, smlevel_3::t_regular, serial_t::null, 0));
    rid_t first, gone;
    OK(insert(file, string(3000, 'f'), first));
    OK(insert(file, string(6000, 'g'), gone));
    ASSERT_FALSE(gone.pid == first.pid);
    OK(os_m::commit_xct());
    const lpid_t page = gone.pid;
    OK(os_m::begin_xct());
    OK(os_m::destroy_rec(gone));
    OK(os_m::commit_xct());
    ASSERT_FALSE(io_m::is_valid_page_of(page, file.store));
    vol_t* vol = io_m::_find(env.vid);
    ASSERT_NE(vol, nullptr);

    g_undo = undo_wait_hooks{};
    fail_point::on_hit = undo_wait_on_hit;
    fail_point::on_error = undo_wait_on_error;
    fail_point::armed = true;
    w_rc_t adder_rc;
    fn_smthread adder([&] {
      W_COERCE(os_m::begin_xct());
      rid_t none;
      adder_rc = insert(file, string(6000, 'a'), none);
      W_COERCE(os_m::abort_xct());
    });
    w_rc_t other_rc;
    bool other_done = false;
    fn_smthread other([&] {
      W_COERCE(os_m::begin_xct());
      other_rc = insert(file, mine, mine_rid);
      if (!other_rc.is_error()) other_rc = os_m::commit_xct();
      if (other_rc.is_error()) W_COERCE(os_m::abort_xct());
      other_done = true;
    });
    g_undo.adder = &adder;
    g_undo.other = &other;
    W_COERCE(adder.fork());
    EXPECT_TRUE(eventually([] { return g_undo.allocated; })) << "the adder allocated no page";
    EXPECT_TRUE(io_m::is_valid_page_of(page, file.store)) << "the adder took another page";
    // The insert finds the page as the file's last and stops before its fix.
    W_COERCE(other.fork());
    EXPECT_TRUE(eventually([] { return g_undo.other_waits; })) << "the insert did not wait";

    // The format is refused; the rollback waits for the volume's mutex
    // before it looks at the page, and the page is latched meanwhile.
    W_COERCE(vol->vol_mutex().acquire());
    g_undo.go = true;
    EXPECT_TRUE(eventually([&] { return g_undo.refused && blocked(adder); }))
        << "the rollback did not wait for the volume's mutex";
    page_p latched;
    smlevel_0::store_flag_t flags = smlevel_0::st_bad;
    const w_rc_t fixed = latched.fix(page, page_p::t_any_p, LATCH_EX, 0, flags, true);
    EXPECT_FALSE(fixed.is_error()) << fixed;
    vol->release_mutex();
    // The rollback's look waits for the latch; once it looked, its free
    // waits for the volume's mutex.
    EXPECT_TRUE(eventually([&] { return blocked(adder); })) << "the look did not wait";
    W_COERCE(vol->vol_mutex().acquire());
    latched.unfix();
    EXPECT_TRUE(eventually([&] { return blocked(adder); })) << "the free did not wait";
    // The insert latches the page and asks whether it is the file's.
    g_undo.other_go = true;
    EXPECT_TRUE(eventually([&] { return other_done || blocked(other); }));
    EXPECT_FALSE(other_done) << "the insert's check did not wait for the volume's mutex";
    vol->release_mutex();
    W_COERCE(adder.wait());
    W_COERCE(other.wait());
    fail_point::armed = false;
    fail_point::on_hit = nullptr;
    fail_point::on_error = nullptr;
    EXPECT_EQ(adder_rc.err_num(), eOUTOFLOGSPACE) << adder_rc;
    OK(other_rc);
    // The free and the insert's check both wait for the volume's mutex,
    // and it goes to them in the order they queued, which the test cannot
    // steer (a thread seen blocked may wait on something else first). The
    // free first: the page leaves the file and the record goes elsewhere.
    // The check first: the record lands on the page, and the give-back,
    // finding it, keeps the page. Never a record on a freed page.
    if (mine_rid.pid == page) {
      EXPECT_TRUE(io_m::is_valid_page_of(page, file.store)) << "the record's page was freed";
    } else {
      EXPECT_FALSE(io_m::is_valid_page_of(page, file.store)) << "the rollback kept the page";
    }
  });
  expect_record_kept_beside_the_first(env, file, mine_rid, mine);
}

}  // namespace shared_page_osm_tests
}  // namespace
