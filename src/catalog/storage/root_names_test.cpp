// The root index's answers kept per transaction: every way a kept answer
// could go stale (the transaction's own changes taken back by a rollback, a
// lookup in a quark whose lock went with it, another transaction's change
// after the end of the one that kept it, another root index), each against
// what the root index itself holds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalog_fixture.h"
#include "kvl_t.h"

namespace {

using catalog_testing::internalText;

class RootNamesTest : public catalog_testing::CatalogTest {
 protected:
  // The store name is bound to now, or stid_t::null when it is not entered.
  stid_t bound(const char* name) {
    stid_t fid;
    if (ops.fnameToFid(name, fid) != 0) return stid_t::null;
    return fid;
  }

  // Makes "DB.A" (committed) and returns its store.
  stid_t commitA() {
    stid_t a;
    inXct([&] { ASSERT_EQ(ops.createFile("DB.A", a), 0) << internalText(); }, true);
    return a;
  }

  // In a transaction of its own on another thread, binds name to a new
  // store and commits; the new store.
  stid_t rebindElsewhere(const char* name) {
    stid_t now;
    run_in_bpthread([&](bpthread_t&) {
      SM_EXPECT_OK(os_m::begin_xct());
      CatalogOps other(session.get());
      stid_t fresh;
      SM_EXPECT_OK(os_m::create_file(vid, fresh, smlevel_3::t_regular, serial_t::null, 0));
      EXPECT_EQ(other.changeFidForFname(name, fresh), 0) << internalText();
      SM_EXPECT_OK(os_m::commit_xct());
      now = fresh;
    });
    return now;
  }

  // Whether another transaction gets the name's key lock in the root index
  // exclusively at once (what every change of the name needs).
  bool otherXctCanChange(const char* name) {
    bool granted = false;
    const std::string key = name;
    run_in_bpthread([&](bpthread_t&) {
      SM_EXPECT_OK(os_m::begin_xct());
      const lockid_t n(kvl_t(CatalogOps::GetRootIndex(), cvec_t(key.data(), key.size())));
      granted = !os_m::lock(n, EX, t_long, WAIT_IMMEDIATE).is_error();
      SM_EXPECT_OK(os_m::abort_xct());
    });
    return granted;
  }
};

// A kept answer stands because the lookup's key lock keeps every other
// transaction from changing the name until the end of this one.
TEST_F(RootNamesTest, AnAnswerKeptHoldsTheNamesLockToTheEnd) {
  const stid_t a = commitA();
  inXct([&] {
    EXPECT_TRUE(otherXctCanChange("DB.A"));
    EXPECT_EQ(bound("DB.A"), a);
    EXPECT_FALSE(otherXctCanChange("DB.A"));
    EXPECT_EQ(bound("DB.A"), a);  // served from what was kept
    EXPECT_FALSE(otherXctCanChange("DB.A"));
  });
}

// A lookup inside a quark loses its lock when the quark closes: another
// transaction may then rebind the name, and the next lookup must see it.
TEST_F(RootNamesTest, ALookupInAQuarkIsNotKept) {
  const stid_t a = commitA();
  inXct([&] {
    {
      sm_quark_t q;
      SM_EXPECT_OK(q.open());
      EXPECT_EQ(bound("DB.A"), a);
      SM_EXPECT_OK(q.close(true));
    }
    EXPECT_TRUE(otherXctCanChange("DB.A"));
    const stid_t b = rebindElsewhere("DB.A");
    ASSERT_NE(b, a);
    EXPECT_EQ(bound("DB.A"), b);
  });
}

// The transaction's own changes of the root index, and rollbacks to save
// points that take them back: every lookup answers what the root index
// holds at that moment.
TEST_F(RootNamesTest, OwnChangesAndRollbacksAreSeenAtOnce) {
  const stid_t a = commitA();
  inXct([&] {
    ASSERT_EQ(bound("DB.A"), a);  // kept before any change
    struct Step {
      const char* what;
      std::function<void()> change;
      const char* name;
    };
    stid_t b, c;
    const std::vector<Step> steps = {
        {"rebound", [&] { ASSERT_EQ(ops.changeFidForFname("DB.A", b), 0) << internalText(); },
         "DB.A"},
        {"removed", [&] { ASSERT_EQ(ops.removeAssociation("DB.A"), 0) << internalText(); }, "DB.A"},
        {"created", [&] { ASSERT_EQ(ops.createFile("DB.C", c), 0) << internalText(); }, "DB.C"},
    };
    SM_EXPECT_OK(os_m::create_file(vid, b, smlevel_3::t_regular, serial_t::null, 0));
    for (const Step& s : steps) {
      SCOPED_TRACE(s.what);
      const stid_t before = bound(s.name);
      sm_save_point_t sp;
      SM_EXPECT_OK(os_m::save_work(sp));
      s.change();
      const stid_t after = bound(s.name);
      EXPECT_NE(after, before);
      EXPECT_EQ(bound(s.name), after);  // asked twice: once more after a keep
      SM_EXPECT_OK(os_m::rollback_work(sp));
      EXPECT_EQ(bound(s.name), before);
      EXPECT_EQ(bound(s.name), before);
    }
    EXPECT_EQ(bound("DB.A"), a);
  });
}

// Names asked in turn each get their own answer, whichever was asked
// last, and a name that merely begins like a kept one, or that one
// begins like, is asked of the root index.
TEST_F(RootNamesTest, NamesAskedInTurnGetTheirOwnAnswers) {
  const stid_t a = commitA();
  stid_t b;
  inXct([&] { ASSERT_EQ(ops.createFile("DB.B", b), 0) << internalText(); }, true);
  inXct([&] {
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(bound("DB.A"), a);
      EXPECT_EQ(bound("DB.AB"), stid_t::null);
      EXPECT_EQ(bound("DB.A"), a);
      EXPECT_EQ(bound("DB."), stid_t::null);
      EXPECT_EQ(bound("DB.B"), b);
      EXPECT_EQ(bound("DB.B"), b);
    }
  });
}

// Answers end with their transaction: once it commits another may rebind
// the name, and the next transaction (often at the same address, with
// the same catalog object) must see the new store.
TEST_F(RootNamesTest, AnswersEndWithTheirTransaction) {
  const stid_t a = commitA();
  inXct([&] { EXPECT_EQ(bound("DB.A"), a); }, true);
  stid_t b;
  inXct(
      [&] {
        b = rebindElsewhere("DB.A");
        EXPECT_EQ(bound("DB.A"), b);
      },
      true);
  // And after an abort.
  inXct([&] { EXPECT_EQ(bound("DB.A"), b); });
}

// Answers belong to one root index: another one set in the middle of a
// transaction is asked itself.
TEST_F(RootNamesTest, AnotherRootIndexIsAskedItself) {
  const stid_t a = commitA();
  const stid_t first = CatalogOps::GetRootIndex();
  stid_t second;
  inXct(
      [&] {
        SM_EXPECT_OK(os_m::create_index(vid, os_m::t_uni_btree, smlevel_3::t_regular, "b*1000",
                                        smlevel_0::t_cc_modkvl, second, serial_t::null));
      },
      true);
  inXct(
      [&] {
        EXPECT_EQ(bound("DB.A"), a);
        CatalogOps::GetRootIndex() = second;
        EXPECT_EQ(bound("DB.A"), stid_t::null);
        CatalogOps::GetRootIndex() = first;
        EXPECT_EQ(bound("DB.A"), a);
      },
      true);
}

}  // namespace
