// Space a transaction frees on a record page stays reserved for its
// rollback; a rollback to a save point takes it back and gives up the
// reservation with it, as an abort does.
#include <gtest/gtest.h>

#include <string>

#include "file/file.h"
#include "interface/sm.h"
#include "testing/sm_test_env.h"
#include "vec_t.h"
#include "xct/xct.h"

namespace {

using std::string;

#define OK(expr)                                                 \
  do {                                                           \
    const w_rc_t rc_ = (expr);                                   \
    ASSERT_FALSE(rc_.is_error()) << #expr << " failed: " << rc_; \
  } while (0)

// The page's free and reserved byte counts.
std::pair<int, int> space_of(const lpid_t& pid) {
  file_p page;
  W_COERCE(page.fix(pid, LATCH_SH));
  page_s::space_t s = page.persistent_part().space();
  return {s.nfree(), s.nrsvd()};
}

// A transaction older than the page's reservation holder truncates a record
// and rolls back to a save point, again and again: its freed bytes were
// reserved for everybody, and each rollback's taking them back leaves the
// reserved count where it was before the truncation. Counted as still
// reserved, they grew past the free bytes, and a later rollback found no
// room for the record it put back (the process stopped).
TEST(FreedSpace, ARollbackToASavePointTakesBackTheReservationOfWhatItFreed) {
  sm_testing::sm_env env;
  env.start();
  env.make_volume();
  env.run([&] {
    const string body(400, 'r');
    stid_t file;
    rid_t older_rec, newer_rec;
    OK(os_m::begin_xct());
    OK(os_m::create_file(env.vid, file, smlevel_3::t_regular, serial_t::null, 0));
    OK(os_m::create_rec(file, vec_t(), 0, vec_t(body.data(), body.size()), older_rec,
                        serial_t::null));
    OK(os_m::create_rec(file, vec_t(), 0, vec_t(body.data(), body.size()), newer_rec,
                        serial_t::null));
    OK(os_m::commit_xct());
    ASSERT_TRUE(older_rec.pid == newer_rec.pid);

    OK(os_m::begin_xct());
    xct_t* older = xct_t::me();
    xct_t::detach_from_me(older);
    // A newer transaction frees bytes on the page: it holds its reservation.
    OK(os_m::begin_xct());
    xct_t* newer = xct_t::me();
    OK(os_m::truncate_rec(newer_rec, 100));
    xct_t::detach_from_me(newer);

    xct_t::attach_to_me(older);
    const std::pair<int, int> before = space_of(older_rec.pid);
    for (int i = 0; i < 120; ++i) {
      sm_save_point_t sp;
      OK(os_m::save_work(sp));
      OK(os_m::truncate_rec(older_rec, 100));
      OK(os_m::rollback_work(sp));
      const std::pair<int, int> now = space_of(older_rec.pid);
      EXPECT_EQ(now, before) << "free and reserved bytes after rollback " << i;
      if (now != before) break;
    }
    OK(os_m::commit_xct());
    xct_t::attach_to_me(newer);
    OK(os_m::commit_xct());
  });
}

}  // namespace
