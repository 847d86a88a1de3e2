// Values in tagged memory: made in the arena a ValueArenaScope names on the
// calling thread and from the general allocator otherwise, each released by
// delete wherever it lies, in any order, on any thread, also after its
// arena has gone; scopes nest. The sanitizers see a use after release or a
// block never freed.
#include "block_memory.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "test_adts.h"

namespace {

bool inArena(baseAdt* v) { return tagged_alloc::tagOf(v) != tagged_alloc::kGeneral; }

TEST(BlockMemory, ValuesComeFromTheScopesArenaAndGoWithDelete) {
  std::vector<baseAdt*> kept;
  {
    BlockArena arena;
    {
      ValueArenaScope scope(&arena);
      EXPECT_EQ(ValueArenaScope::arena(), &arena);
      // Enough for several blocks; made by new and by a prototype's copy.
      TestIntAdt proto(7);
      for (int i = 0; i < 3000; ++i) kept.push_back(i % 2 ? new TestIntAdt(i) : proto.clone());
      {
        ValueArenaScope none(nullptr);
        kept.push_back(new TestIntAdt(-1));
        EXPECT_FALSE(inArena(kept.back()));
      }
      EXPECT_EQ(ValueArenaScope::arena(), &arena);
    }
    EXPECT_EQ(ValueArenaScope::arena(), nullptr);
    kept.push_back(new (std::nothrow) TestIntAdt(-2));
    EXPECT_FALSE(inArena(kept.back()));
  }
  // The arena is gone; its values live on until each is deleted.
  for (int i = 0; i < 3000; ++i) {
    EXPECT_TRUE(inArena(kept[static_cast<size_t>(i)]));
    EXPECT_EQ(static_cast<TestIntAdt*>(kept[static_cast<size_t>(i)])->value, i % 2 ? i : 7) << i;
  }
  // Released out of order, half of them on another thread.
  std::vector<baseAdt*> odd, even;
  for (size_t i = 0; i < kept.size(); ++i) (i % 2 ? odd : even).push_back(kept[i]);
  std::thread other([&odd] {
    for (auto it = odd.rbegin(); it != odd.rend(); ++it) delete *it;
  });
  for (baseAdt* v : even) delete v;
  other.join();
}

TEST(BlockMemory, AValueLargerThanAnArenaServesIsGeneral) {
  struct Large : TestIntAdt {
    char room[BlockArena::kLargest] = {};
  };
  BlockArena arena;
  ValueArenaScope scope(&arena);
  std::unique_ptr<baseAdt> large(new Large);
  std::unique_ptr<baseAdt> small(new TestIntAdt(1));
  EXPECT_FALSE(inArena(large.get()));
  EXPECT_TRUE(inArena(small.get()));
}

}  // namespace
