// The node-name map over real ports (references taken and given back, the
// 4-byte names), the global-to-local transaction-id map, and the checks
// that stop the process when a two-phase-commit role is built wrongly.
#include "dist/twopc_map.h"

#include <gtest/gtest.h>

#include "comm_test_util.h"
#include "dist/subord.h"
#include "w_endian.h"

namespace {

TEST(TwoPcNames, ANodesNameIsItsNumberInFourBigEndianBytes) {
  const server_handle_t name = node_ep_map::name_of(0x01020304);
  ASSERT_EQ(name.length(), 4u);
  EXPECT_EQ(*name.data_at_offset(0), 0x01);
  EXPECT_EQ(*name.data_at_offset(3), 0x04);
  uint32_t n = 0;
  EXPECT_TRUE(node_ep_map::node_of(name, n));
  EXPECT_EQ(n, 0x01020304u);
  for (const char* bad : {"", "abc", "abcde"})
    EXPECT_FALSE(node_ep_map::node_of(server_handle_t(bad), n));
}

TEST(TwoPcNames, TheMapLendsReferencesAndFindsNamesBothWays) {
  CommSystem* cs = nullptr;
  ASSERT_FALSE(comm_test::start_comm(cs).is_error());
  Endpoint a, b;
  W_COERCE(cs->make_endpoint(a));
  W_COERCE(cs->make_endpoint(b));
  {
    node_ep_map map;
    {
      EXPECT_FALSE(map.add(7, a).is_error());
      EXPECT_EQ(a.refs(), 2u);  // ours and the map's
      Endpoint got;
      EXPECT_FALSE(map.name2endpoint(node_ep_map::name_of(7), got).is_error());
      EXPECT_EQ(got, a);
      EXPECT_EQ(a.refs(), 3u);  // one more for the caller
      W_COERCE(got.release());
      server_handle_t name;
      EXPECT_FALSE(map.endpoint2name(a, name).is_error());
      EXPECT_EQ(name, node_ep_map::name_of(7));
      EXPECT_EQ(map.endpoint2name(b, name).err_num(), uint32_t{fcNOTFOUND});
      EXPECT_EQ(map.name2endpoint(node_ep_map::name_of(8), got).err_num(), uint32_t{fcNOTFOUND});
      EXPECT_EQ(map.name2endpoint(server_handle_t("node7"), got).err_num(), uint32_t{fcNOTFOUND});
    }
    // Replacing gives back the reference on what was there.
    EXPECT_FALSE(map.add(7, b).is_error());
    EXPECT_EQ(a.refs(), 1u);
    EXPECT_EQ(b.refs(), 2u);
    EXPECT_FALSE(map.add(9, a).is_error());
    EXPECT_FALSE(map.remove(9).is_error());
    EXPECT_EQ(a.refs(), 1u);
    EXPECT_EQ(map.remove(9).err_num(), uint32_t{fcNOTFOUND});
  }
  // The map's end gives back what it held.
  EXPECT_EQ(b.refs(), 1u);
  W_COERCE(cs->shutdown());
}

TEST(TwoPcTids, AMappingIsAddedOnceAndRemovedOnlyForItsOwnTransaction) {
  node_tid_map map;
  const gtid_t g("global-1");
  tid_t t;
  EXPECT_EQ(map.gtid2tid(g, t).err_num(), uint32_t{fcNOTFOUND});
  EXPECT_FALSE(map.add(g, tid_t(5, 0)).is_error());
  EXPECT_FALSE(map.add(g, tid_t(6, 0)).is_error());  // no change
  EXPECT_FALSE(map.gtid2tid(g, t).is_error());
  EXPECT_EQ(t, tid_t(5, 0));
  // Ids differing only past a shorter one's length are different ids.
  gtid_t longer = g;
  longer.append("x", 1);
  EXPECT_EQ(map.gtid2tid(longer, t).err_num(), uint32_t{fcNOTFOUND});
  EXPECT_EQ(map.remove(g, tid_t(6, 0)).err_num(), uint32_t{fcINTERNAL});
  EXPECT_FALSE(map.gtid2tid(g, t).is_error());
  EXPECT_FALSE(map.remove(g, tid_t(5, 0)).is_error());
  EXPECT_EQ(map.gtid2tid(g, t).err_num(), uint32_t{fcNOTFOUND});
  EXPECT_FALSE(map.remove(g, tid_t(5, 0)).is_error());  // nothing to drop
  EXPECT_EQ(map.size(), 0u);
}

}  // namespace

// A role that only exists to be built.
class bare_role : public participant {
 public:
  bare_role(commit_protocol proto, name_ep_map* names) : participant(proto, names) {}
  void dump(std::ostream&) const override {}
  w_rc_t received(Buffer&, EndpointBox&, EndpointBox&, const Origin&) override { return RCOK; }
  w_rc_t died(server_handle_t&) override { return RCOK; }
  w_rc_t recovered(server_handle_t&) override { return RCOK; }

 protected:
  w_rc_t handle_message(coord_thread_kind, message_t&, Endpoint&, server_handle_t&,
                        EndpointBox&) override {
    return RCOK;
  }
};

TEST(TwoPcParticipantDeathTest, AnUnknownProtocolOrNoNameMapStopsTheProcess) {
  node_ep_map names;
  { bare_role fine(presumed_nothing, &names); }
  EXPECT_DEATH(bare_role(static_cast<commit_protocol>(2), &names), "assertion failed");
  EXPECT_DEATH(bare_role(presumed_abort, nullptr), "assertion failed");
}

TEST(TwoPcParticipantDeathTest, TheSubordinateHasNoThreadOfACoordinatorsPurpose) {
  EXPECT_DEATH(subord_thread_t(nullptr, coord_reaper), "Internal error");
}
