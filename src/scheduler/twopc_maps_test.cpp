// Tests of the commit and deadlock services' maps: numbers added in order,
// lookups both ways with their references, and the global-to-local id map's
// shared buckets.
#include "twopc_maps.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "comm_fixture.h"
#include "w_error.h"

namespace {

using EpMapTest = CommFixture;

// Exercises both maps through their public calls, checking reference counts as well as results.
// The endpoint tests make endpoints first and keep each map in an inner block, so that the map's
// destructor releases its references before the endpoints are destroyed. The id tests work on the
// static table, so entries left by one map would be seen by the next; the destructor's draining
// keeps them apart. One case leaves an entry behind on purpose to see it reported, and the death
// test makes its mismatch in a child process.
TEST_F(EpMapTest, NumbersAreAddedInOrderAndFoundBothWays) {
  Endpoint e = make(), f = make();
  {
    ep_map m;
    // The first number has to be 0; the count check after it shows that a refused add stores
    // nothing.
    EXPECT_EQ(m.add(1, e).err_num(), fcNOTFOUND);
    EXPECT_EQ(m.count(), 0);
    ASSERT_FALSE(m.add(0, e).is_error());
    ASSERT_FALSE(m.add(1, f).is_error());
    EXPECT_EQ(m.count(), 2);

    Endpoint got;
    EXPECT_EQ(m.name2endpoint(ep_map::name_of(2), got).err_num(), fcNOTFOUND);
    EXPECT_EQ(m.name2endpoint(ep_map::name_of(-1), got).err_num(), fcNOTFOUND);
    // This count already includes the map's own reference from add, which is why it falls to
    // before - 1 once the slot is replaced.
    const uint32_t before = f.refs();
    ASSERT_FALSE(m.name2endpoint(ep_map::name_of(1), got).is_error());
    EXPECT_EQ(got, f);
    EXPECT_EQ(f.refs(), before + 1);  // the caller's reference
    W_COERCE(got.release());

    // A name of another length holds no number.
    server_handle_t shortName = ep_map::name_of(1);
    shortName.set_length(2);
    EXPECT_EQ(m.name2endpoint(shortName, got).err_num(), fcNOTFOUND);

    server_handle_t name;
    ASSERT_FALSE(m.endpoint2name(f, name).is_error());
    EXPECT_EQ(name.length(), 4u);
    EXPECT_EQ(std::memcmp(name.data_at_offset(0), "\0\0\0\1", 4), 0);
    // Never added to the map, so the failed lookup must also wipe the name left by the successful
    // one.
    Endpoint stranger = make();
    EXPECT_EQ(m.endpoint2name(stranger, name).err_num(), fcNOTFOUND);
    EXPECT_EQ(name.length(), 0u);
    W_COERCE(stranger.destroy());

    // A data server that registers again.
    EXPECT_EQ(m.update(2, e).err_num(), fcNOTFOUND);
    // From here e fills slots 0 and 1, and the map holds two references on it.
    ASSERT_FALSE(m.update(1, e).is_error());
    ASSERT_FALSE(m.name2endpoint(ep_map::name_of(1), got).is_error());
    EXPECT_EQ(got, e);
    W_COERCE(got.release());
    EXPECT_EQ(f.refs(), before - 1);  // the map let go of f

    // Made before m is cleared: the lookup in copy at the end succeeds only if the copy has its
    // own slots and count.
    ep_map copy(m);
    EXPECT_EQ(copy.count(), 2);
    m.clear();
    EXPECT_EQ(m.count(), 0);
    EXPECT_EQ(m.name2endpoint(ep_map::name_of(0), got).err_num(), fcNOTFOUND);
    ASSERT_FALSE(copy.name2endpoint(ep_map::name_of(0), got).is_error());
    W_COERCE(got.release());
  }
  W_COERCE(e.destroy());
  W_COERCE(f.destroy());
}

TEST_F(EpMapTest, EndpointUnderTwoNumbersYieldsTheLowest) {
  Endpoint a = make(), b = make();
  {
    ep_map m;
    // Passing count() as the number meets add's ordering rule: a gets 0 and 2, b gets 1 and 3, so
    // b's name must hold 1.
    for (const Endpoint& ep : {a, b, a, b}) ASSERT_FALSE(m.add(m.count(), ep).is_error());
    server_handle_t name;
    ASSERT_FALSE(m.endpoint2name(b, name).is_error());
    EXPECT_EQ(w_be::load32(name.data_at_offset(0)), 1u);
  }
  W_COERCE(a.destroy());
  W_COERCE(b.destroy());
}

gtid_t gtid_of(std::initializer_list<uint8_t> b) {
  gtid_t g;
  // Appending byte by byte takes the length from the list, so a zero byte, as in {3, 0}, counts as
  // part of the id.
  for (uint8_t c : b) g.append(&c, 1);
  return g;
}

TEST(TidMap, AddFindRemove) {
  // Capture starts before the map exists because the text checked at the end is written by its
  // destructor, when the block closes.
  testing::internal::CaptureStderr();
  {
    tid_map m;
    const gtid_t g = gtid_of({'g', '1'});
    tid_t t;
    EXPECT_EQ(m.gtid2tid(g, t).err_num(), fcNOTFOUND);
    ASSERT_FALSE(m.add(g, tid_t(1, 0)).is_error());
    ASSERT_FALSE(m.add(g, tid_t(2, 0)).is_error());  // the first stays
    ASSERT_FALSE(m.gtid2tid(g, t).is_error());
    EXPECT_EQ(t, tid_t(1, 0));
    ASSERT_FALSE(m.remove(g, tid_t(1, 0)).is_error());
    // A marker value: a lookup that misses must leave t as it was.
    t = tid_t(9, 9);
    EXPECT_EQ(m.gtid2tid(g, t).err_num(), fcNOTFOUND);
    EXPECT_EQ(t, tid_t(9, 9));
    EXPECT_FALSE(m.remove(g, tid_t(1, 0)).is_error());  // gone already: no error

    // Same exclusive-or, other bytes: one bucket, both found.
    const gtid_t x = gtid_of({1, 2});
    // 1 ^ 2 and 3 ^ 0 are both 3, so both ids land in bucket 3.
    const gtid_t y = gtid_of({3, 0});
    ASSERT_EQ(tid_map::hash(x), tid_map::hash(y));
    ASSERT_FALSE(m.add(x, tid_t(10, 0)).is_error());
    // add links at the head, so y now precedes x and finding x has to step past an entry with the
    // same hash.
    ASSERT_FALSE(m.add(y, tid_t(11, 0)).is_error());
    ASSERT_FALSE(m.gtid2tid(x, t).is_error());
    EXPECT_EQ(t, tid_t(10, 0));
    ASSERT_FALSE(m.gtid2tid(y, t).is_error());
    EXPECT_EQ(t, tid_t(11, 0));
    // A prefix of the same bytes is another id.
    EXPECT_EQ(m.gtid2tid(gtid_of({1}), t).err_num(), fcNOTFOUND);

    std::ostringstream o;
    m.dump(o);
    // dump writes high before low, so tid_t(10, 0), whose first argument is the low part, appears
    // as 0.10.
    EXPECT_NE(o.str().find(" <--> 0.10\n"), std::string::npos) << o.str();
    EXPECT_NE(o.str().find(" <--> 0.11\n"), std::string::npos) << o.str();
    ASSERT_FALSE(m.remove(x, tid_t(10, 0)).is_error());
  }
  // y was left: the map's end reports it.
  EXPECT_NE(testing::internal::GetCapturedStderr().find(" unexpected remaining entry opaque[2]"),
            std::string::npos);
}

TEST(TidMapDeathTest, RemovingUnderAnotherLocalIdStops) {
  // The threadsafe style runs the statement in a freshly started copy of the test program, so the
  // parent's table never gets the entry.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        tid_map m;
        const gtid_t g = gtid_of({'z'});
        W_COERCE(m.add(g, tid_t(1, 0)));
        W_COERCE(m.remove(g, tid_t(2, 0)));
      },
      "assertion failed in \"[^\"]*twopc_maps.cpp:[0-9]+\"");
}

}  // namespace
