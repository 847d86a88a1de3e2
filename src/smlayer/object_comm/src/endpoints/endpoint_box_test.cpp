// Tests of endpoint boxes' slot bookkeeping: growth, size and count, reads of
// missing slots, clearing and copying. The handles are never followed here.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <sstream>

#include "comm_errors.h"
#include "endpoint.h"

namespace {

MetaEndpoint* tag(int i) {
  static char tags[16];
  return reinterpret_cast<MetaEndpoint*>(&tags[i]);
}

class EndpointBoxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(comm_register_errors()); }
};

TEST_F(EndpointBoxTest, SetGrowsPastTheSlotAndCounts) {
  EndpointBox box(0);
  EXPECT_EQ(box.capacity(), 0u);
  ASSERT_FALSE(box.set(5, Endpoint(tag(1))).is_error());
  EXPECT_EQ(box.capacity(), 21u);
  EXPECT_EQ(box.size(), 6u);
  EXPECT_EQ(box.count(), 1u);
  Endpoint ep;
  ASSERT_FALSE(box.get(5, ep).is_error());
  EXPECT_TRUE(ep == Endpoint(tag(1)));
}

TEST_F(EndpointBoxTest, SettingASlotTwiceCountsOnce) {
  EndpointBox box(16);
  ASSERT_FALSE(box.set(2, Endpoint(tag(1))).is_error());
  ASSERT_FALSE(box.set(2, Endpoint(tag(2))).is_error());
  EXPECT_EQ(box.count(), 1u);
  EXPECT_EQ(box.size(), 3u);
  ASSERT_FALSE(box.set(0, Endpoint(tag(3))).is_error());
  EXPECT_EQ(box.size(), 3u);
  EXPECT_EQ(box.count(), 2u);
  EXPECT_EQ(box.capacity(), 16u) << "a slot within capacity does not grow the box";
}

TEST_F(EndpointBoxTest, ReadsOfMissingSlotsLeaveTheHandleEmpty) {
  EndpointBox box(16);
  ASSERT_FALSE(box.set(0, Endpoint(tag(1))).is_error());
  ASSERT_FALSE(box.set(2, Endpoint(tag(2))).is_error());
  Endpoint ep(tag(9));
  EXPECT_EQ(box.get(3, ep).err_num(), ocommRANGE);
  EXPECT_FALSE(ep.isValid());
  ep = Endpoint(tag(9));
  EXPECT_EQ(box.get(1, ep).err_num(), fcNOTFOUND);
  EXPECT_FALSE(ep.isValid());
}

// A new box leaves its own slots as the memory had them: the slots a set
// adds must come empty, and count as empty, whatever that memory held.
TEST_F(EndpointBoxTest, SlotsASetAddsAreEmptyWhateverTheStorageHeld) {
  alignas(EndpointBox) unsigned char storage[sizeof(EndpointBox)];
  std::memset(storage, 0xAB, sizeof storage);
  auto* box = new (storage) EndpointBox(16);
  EXPECT_EQ(box->size(), 0u);
  EXPECT_EQ(box->count(), 0u);
  ASSERT_FALSE(box->set(5, Endpoint(tag(1))).is_error());
  EXPECT_EQ(box->count(), 1u);
  for (uint32_t i = 0; i < 5; ++i) {
    Endpoint ep(tag(9));
    EXPECT_EQ(box->get(i, ep).err_num(), fcNOTFOUND) << i;
    EXPECT_FALSE(ep.isValid()) << i;
  }
  ASSERT_FALSE(box->set(3, Endpoint(tag(2))).is_error());
  EXPECT_EQ(box->count(), 2u) << "a slot added empty counts once it is set";
  EndpointBox copy(*box);
  EXPECT_EQ(copy.count(), 2u);
  Endpoint ep(tag(9));
  EXPECT_EQ(copy.get(4, ep).err_num(), fcNOTFOUND);
  box->~EndpointBox();
}

TEST_F(EndpointBoxTest, ClearEmptiesEverySlot) {
  EndpointBox box(4);
  ASSERT_FALSE(box.set(1, Endpoint(tag(1))).is_error());
  ASSERT_FALSE(box.set(3, Endpoint(tag(2))).is_error());
  box.clear();
  EXPECT_EQ(box.size(), 0u);
  EXPECT_EQ(box.count(), 0u);
  ASSERT_FALSE(box.set(3, Endpoint(tag(3))).is_error());
  EXPECT_EQ(box.count(), 1u) << "a cleared slot counts again when set";
  Endpoint ep;
  EXPECT_EQ(box.get(1, ep).err_num(), fcNOTFOUND);
}

TEST_F(EndpointBoxTest, CopiesHoldTheSameHandles) {
  EndpointBox box(2);
  ASSERT_FALSE(box.set(0, Endpoint(tag(1))).is_error());
  ASSERT_FALSE(box.set(4, Endpoint(tag(2))).is_error());
  EndpointBox copy(box);
  EXPECT_EQ(copy.size(), 5u);
  EXPECT_EQ(copy.count(), 2u);
  Endpoint a, b;
  ASSERT_FALSE(copy.get(4, a).is_error());
  ASSERT_FALSE(box.get(4, b).is_error());
  EXPECT_TRUE(a == b);

  // Assignment into a larger box with older entries leaves none behind.
  EndpointBox big(32);
  ASSERT_FALSE(big.set(20, Endpoint(tag(5))).is_error());
  big = box;
  EXPECT_EQ(big.size(), 5u);
  ASSERT_FALSE(big.set(20, Endpoint(tag(6))).is_error());
  EXPECT_EQ(big.count(), 3u);
}

TEST_F(EndpointBoxTest, SlotsSurviveGrowthBeyondTheBoxesOwnStorage) {
  // A box within its own slots grown past them, and copies both ways
  // between a box in its own slots and one on the heap.
  EndpointBox box(4);
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(box.set(i, Endpoint(tag(i))).is_error());
  ASSERT_FALSE(box.set(40, Endpoint(tag(9))).is_error());
  EXPECT_EQ(box.capacity(), 56u);
  EXPECT_EQ(box.count(), 5u);
  for (int i = 0; i < 4; ++i) {
    Endpoint ep;
    ASSERT_FALSE(box.get(i, ep).is_error()) << i;
    EXPECT_TRUE(ep == Endpoint(tag(i))) << i;
  }
  EndpointBox small(2);
  small = box;
  EXPECT_EQ(small.size(), 41u);
  Endpoint far;
  ASSERT_FALSE(small.get(40, far).is_error());
  EXPECT_TRUE(far == Endpoint(tag(9)));
  // Back into a box of its own slots: only what the smaller one holds.
  EndpointBox few(3);
  ASSERT_FALSE(few.set(2, Endpoint(tag(7))).is_error());
  box = few;
  EXPECT_EQ(box.size(), 3u);
  EXPECT_EQ(box.count(), 1u);
  Endpoint ep;
  EXPECT_EQ(box.get(0, ep).err_num(), fcNOTFOUND);
  ASSERT_FALSE(box.get(2, ep).is_error());
  EXPECT_TRUE(ep == Endpoint(tag(7)));
}

TEST_F(EndpointBoxTest, NewEndpointBoxAndPrint) {
  EndpointBox* box = nullptr;
  ASSERT_FALSE(EndpointBox::newEndpointBox(box, 16).is_error());
  ASSERT_FALSE(box->set(3, Endpoint(tag(1))).is_error());
  std::ostringstream o;
  o << *box;
  EXPECT_EQ(o.str(), "EndpointBox(max 16, size 4, count 1)");
  delete box;
}

}  // namespace
