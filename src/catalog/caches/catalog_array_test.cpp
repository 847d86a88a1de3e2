// Shared record storage and catalog record arrays: block counts and the
// order records die in, growth by need plus five, sharing against deep
// copies, appends to a shared block, rows molded from tuples and the
// printed form.
#include "caches/catalog_array.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "caches/ref_count_array.h"
#include "record_fixture.h"
#include "records/catalog_records.h"

namespace {

// A record that logs its own destruction, for the order a block dies in.
std::vector<int>* dieLog = nullptr;
struct Logged {
  int id = 0;
  ~Logged() {
    if (dieLog != nullptr) dieLog->push_back(id);
  }
};

Logged* loggedBlock(int n) {
  auto* b = new Logged[static_cast<size_t>(n)];
  for (int i = 0; i < n; ++i) b[i].id = i;
  return b;
}

std::string stdoutOf(void (*f)(void*), void* arg) {
  testing::internal::CaptureStdout();
  f(arg);
  return testing::internal::GetCapturedStdout();
}

TEST(RefCountArray, EmptyHandleCountsNothingAndPrintsNull) {
  RefCountArray<Logged> h;
  EXPECT_EQ(h.Count(), 0);
  EXPECT_EQ(static_cast<int>(h), 0);
  RefCountArray<Logged> copy(h);
  RefCountArray<Logged> assigned;
  assigned = h;
  EXPECT_EQ(copy.Count(), 0);
  EXPECT_EQ(assigned.Count(), 0);
  h.Unlink();
  const std::string out =
      stdoutOf([](void* p) { static_cast<RefCountArray<Logged>*>(p)->Statistics(); }, &h);
  std::ostringstream null;
  null << static_cast<const void*>(nullptr);
  EXPECT_EQ(out, "Reference to object at " + null.str() + "\n Ref count is 0\n");
}

TEST(RefCountArray, LastOfThreeHoldersDestroysEveryRecordLastFirst) {
  std::vector<int> log;
  dieLog = &log;
  {
    auto* a = new RefCountArray<Logged>(loggedBlock(4));
    auto* b = new RefCountArray<Logged>(*a);
    RefCountArray<Logged> c;
    c = *b;
    EXPECT_EQ(c.Count(), 3);
    delete a;
    delete b;
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(c.Count(), 1);
    EXPECT_EQ(c[3].id, 3);
  }
  dieLog = nullptr;
  EXPECT_EQ(log, (std::vector<int>{3, 2, 1, 0}));
}

TEST(RefCountArray, AssignmentReleasesTheSoleHoldersBlockFirst) {
  std::vector<int> log;
  dieLog = &log;
  RefCountArray<Logged> a(loggedBlock(2));
  RefCountArray<Logged> other(a);
  Logged* b = loggedBlock(3);
  for (int i = 0; i < 3; ++i) b[i].id = 10 + i;
  RefCountArray<Logged> onlyB(b);
  onlyB = a;
  EXPECT_EQ(log, (std::vector<int>{12, 11, 10}));
  EXPECT_EQ(a.Count(), 3);
  // Self-assignment and assignment within one block change nothing.
  auto& same = onlyB;
  onlyB = same;
  other = a;
  EXPECT_EQ(a.Count(), 3);
  EXPECT_EQ(onlyB[1].id, 1);
  // An empty handle over a holding one releases it.
  onlyB = RefCountArray<Logged>();
  EXPECT_EQ(a.Count(), 2);
  EXPECT_EQ(log.size(), 3u);
  a.Unlink();
  other.Unlink();
  dieLog = nullptr;
  EXPECT_EQ(log, (std::vector<int>{12, 11, 10, 1, 0}));
}

TEST(RefCountArray, BlockOfZeroRecordsIsCountedAndFreed) {
  RefCountArray<Logged> h(new Logged[0]);
  EXPECT_NE(static_cast<int>(h), 0);
  RefCountArray<Logged> g(h);
  EXPECT_EQ(g.Count(), 2);
}

// A record numbered in the order records are made, logging its
// destruction like Logged.
int nextNumber = 0;
struct Numbered : Logged {
  Numbered() { id = nextNumber++; }
};

// A reserved block holds its counter too: records of the strictest
// alignment a plain allocation gives stay aligned, fill their whole room and
// die with the last holder, whatever the room.
struct alignas(__STDCPP_DEFAULT_NEW_ALIGNMENT__) Wide {
  static inline int alive = 0;
  char bytes[24] = {};
  Wide() { ++alive; }
  ~Wide() { --alive; }
};

TEST(RefCountArray, ReservedRecordsAreAlignedBesideTheirCounter) {
  for (const int room : {1, 2, 7}) {
    {
      RefCountArray<Wide> h = RefCountArray<Wide>::Reserve(room);
      h.Extend(room);
      EXPECT_EQ(Wide::alive, room);
      for (int i = 0; i < room; ++i) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(&h[i]) % alignof(Wide), 0u) << room << " " << i;
        for (char& c : h[i].bytes) c = static_cast<char>(i + 1);
      }
      RefCountArray<Wide> other(h);
      h.Unlink();
      EXPECT_EQ(other.Count(), 1);
      EXPECT_EQ(Wide::alive, room);
      EXPECT_EQ(other[room - 1].bytes[23], static_cast<char>(room));
    }
    EXPECT_EQ(Wide::alive, 0) << room;
  }
}

TEST(RefCountArray, ReservedBlockMakesRecordsInOrderAndDestroysOnlyThoseMade) {
  std::vector<int> log;
  dieLog = &log;
  nextNumber = 0;
  {
    RefCountArray<Numbered> h = RefCountArray<Numbered>::Reserve(5);
    EXPECT_EQ(h.Room(), 5);
    EXPECT_EQ(h.Count(), 1);
    h.Extend(2);
    h.Extend(1);  // never unmakes
    EXPECT_EQ(nextNumber, 2);
    Numbered* first = &h[0];
    h.Extend(4);
    EXPECT_EQ(&h[0], first);  // made in place
    EXPECT_EQ(h[3].id, 3);
    RefCountArray<Numbered> other(h);
    EXPECT_EQ(other.Room(), 5);
    h.Unlink();
    EXPECT_TRUE(log.empty());
  }
  dieLog = nullptr;
  EXPECT_EQ(log, (std::vector<int>{3, 2, 1, 0}));
  RefCountArray<Logged> made(loggedBlock(2));
  EXPECT_EQ(made.Room(), 0);
  EXPECT_EQ(RefCountArray<Logged>().Room(), 0);
}

class CatalogArrays : public RecordTest {
 protected:
  static void fill(CatalogArray<CstoresInfo>& a, int n, int from = 0) {
    for (int i = 0; i < n; ++i) {
      CstoresInfo& r = a.addNewRec();
      char name[16];
      std::snprintf(name, sizeof(name), "S%d", from + i);
      r.set_name(name);
      r.set_storeId(from + i);
    }
  }
  static std::vector<int> ids(CatalogArray<CstoresInfo>& a) {
    std::vector<int> out;
    for (int i = 0; i < a.GetNumberElements(); ++i) out.push_back(a[i].get_storeId());
    return out;
  }
};

TEST_F(CatalogArrays, NewArrayIsEmptyAndHasItsPrototype) {
  CatalogArray<CstoresInfo> a;
  EXPECT_EQ(a.GetNumberElements(), 0);
  EXPECT_EQ(a.capacity(), 0);
  EXPECT_EQ(a.holders(), 0);
  std::ostringstream o;
  a.write(o);
  EXPECT_EQ(o.str(), "");
  a.flush();
  EXPECT_EQ(a.GetType(), &a.type());
  EXPECT_STREQ(a.GetType()->relname(), "SYS_STORES");
}

TEST_F(CatalogArrays, GrowsByNeedPlusFiveKeepingItsRecords) {
  CatalogArray<CstoresInfo> a;
  const int live = BaseCatalogInfo::liveCount();
  struct Step {
    int appended;
    int capacity;
  };
  for (const Step& s : {Step{1, 6}, Step{6, 6}, Step{7, 12}, Step{13, 18}}) {
    fill(a, s.appended - a.GetNumberElements(), a.GetNumberElements());
    EXPECT_EQ(a.capacity(), s.capacity) << s.appended;
    // Only the block's records are alive beside the prototype: the old
    // block died with the growth.
    EXPECT_EQ(BaseCatalogInfo::liveCount() - live, s.capacity) << s.appended;
  }
  std::vector<int> want;
  for (int i = 0; i < 13; ++i) want.push_back(i);
  EXPECT_EQ(ids(a), want);
  EXPECT_STREQ(a[12].get_name(), "S12");
  a.flush();
  EXPECT_EQ(BaseCatalogInfo::liveCount(), live);
}

TEST_F(CatalogArrays, FillingRowByRowMovesTheRecordsOnlyLogarithmicallyOften) {
  CatalogArray<CstoresInfo> a;
  const int live = BaseCatalogInfo::liveCount();
  int moves = 0;
  const CstoresInfo* first = nullptr;
  constexpr int kRows = 5000;
  for (int i = 0; i < kRows; ++i) {
    fill(a, 1, i);
    if (&a[0] != first) ++moves;
    first = &a[0];
  }
  // Each growth still asks for need + 5 (6, 12, ..., 5004) and makes
  // exactly that many records, but the block doubles its room: 6, 12, 24,
  // ... up to 6144.
  EXPECT_EQ(a.capacity(), 5004);
  EXPECT_EQ(BaseCatalogInfo::liveCount() - live, 5004);
  EXPECT_LE(moves, 11);
  for (int i = 0; i < kRows; i += 997) EXPECT_EQ(a[i].get_storeId(), i) << i;
  EXPECT_STREQ(a[kRows - 1].get_name(), "S4999");
}

TEST_F(CatalogArrays, GrowingASharedBlockWithRoomLeavesTheOtherHolderItsBlock) {
  CatalogArray<CstoresInfo> cached;
  fill(cached, 13);  // capacity 18 in a block with room for 24
  ASSERT_EQ(cached.capacity(), 18);
  CatalogArray<CstoresInfo> caller;
  caller.share(cached);
  caller.SetMinSize(24);
  EXPECT_EQ(caller.capacity(), 24);  // 13 in use + 6 more + 5: the room
  EXPECT_EQ(caller.holders(), 1);
  EXPECT_EQ(cached.holders(), 1);
  EXPECT_EQ(cached.capacity(), 18);
  fill(caller, 1, 100);
  fill(cached, 6, 200);  // past its capacity, within its block's room
  EXPECT_EQ(caller[13].get_storeId(), 100);
  EXPECT_EQ(cached[13].get_storeId(), 200);
  EXPECT_STREQ(caller[12].get_name(), "S12");
  EXPECT_STREQ(cached[12].get_name(), "S12");
  EXPECT_EQ(cached.capacity(), 24);
}

// clearRows keeps a small block the array holds alone, its records
// destroyed and the next ones made fresh in it; a shared or a large block
// is let go as flush lets it go.
TEST_F(CatalogArrays, ClearRowsKeepsOnlyASmallBlockHeldAlone) {
  CatalogArray<CstoresInfo> a, other;
  const int live = BaseCatalogInfo::liveCount();
  fill(a, 2, 7);  // capacity 6 in a block with room for 6
  const CstoresInfo* block = &a[0];
  a.clearRows();
  EXPECT_EQ(a.GetNumberElements(), 0);
  EXPECT_EQ(a.capacity(), 0);
  EXPECT_EQ(a.holders(), 1);
  EXPECT_EQ(BaseCatalogInfo::liveCount(), live);
  a.roomFor(1);
  EXPECT_EQ(a.capacity(), 1);
  EXPECT_EQ(BaseCatalogInfo::liveCount() - live, 1);
  CstoresInfo& r = a.addNewRec();
  EXPECT_EQ(&r, block);
  EXPECT_EQ(r.get_storeId(), 0);
  EXPECT_TRUE(r.get_name() == nullptr || *r.get_name() == '\0');
  EXPECT_FALSE(r.wasSet());
  fill(a, 3, 20);  // past the capacity: grown again as usual
  EXPECT_EQ(ids(a), (std::vector<int>{0, 20, 21, 22}));

  other.share(a);
  a.clearRows();
  EXPECT_EQ(a.holders(), 0);
  EXPECT_EQ(other.holders(), 1);
  EXPECT_EQ(ids(other), (std::vector<int>{0, 20, 21, 22}));

  fill(other, 9, 30);  // 13 rows, in a block with room for 24
  other.clearRows();
  EXPECT_EQ(other.holders(), 0);
  EXPECT_EQ(other.capacity(), 0);
  EXPECT_EQ(BaseCatalogInfo::liveCount(), live);
}

// A refill after clearRows molds each text whole, whatever the length of
// the text the record before it held; a block another array shares keeps
// its records' texts; a row that does not mold leaves the next one whole.
TEST_F(CatalogArrays, RefillAfterClearRowsMoldsEachTextWhole) {
  const auto rowOf = [](const char* name, Tuple& t) {
    CstoresInfo r;
    r.set(name, 1, 2, 3);
    ASSERT_EQ(r.CreateTuple(t), 0) << catalog_testing::internalText();
  };
  const struct {
    const char* before;
    const char* after;
  } cases[] = {
      {"A_RATHER_LONG_STORE_NAME", "SHORT"},
      {"ABCD", "ABCDE"},
      {"ABCDE", "VWXYZ"},
      {"", "NOT_EMPTY"},
      {"NOT_EMPTY", ""},
  };
  const int live = BaseCatalogInfo::liveCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " then " + c.after);
    Tuple before, after;
    rowOf(c.before, before);
    rowOf(c.after, after);
    CatalogArray<CstoresInfo> a;
    a.roomFor(1);
    ASSERT_EQ(a.add(before), 0);
    // By a lookup, and by a caller that set the text itself.
    for (int round = 0; round < 3; ++round) {
      a.clearRows();
      a.roomFor(1);
      ASSERT_EQ(a.add(round == 1 ? before : after), 0);
      ASSERT_EQ(a.GetNumberElements(), 1);
      EXPECT_STREQ(a[0].get_name(), round == 1 ? c.before : c.after);
      EXPECT_EQ(a[0].get_storeId(), 2);
    }
    a.clearRows();
    a.addNewRec().set_name(c.before);
    a.clearRows();
    a.roomFor(1);
    ASSERT_EQ(a.add(after), 0);
    EXPECT_STREQ(a[0].get_name(), c.after);

    CatalogArray<CstoresInfo> other;
    other.share(a);
    a.clearRows();
    a.roomFor(1);
    ASSERT_EQ(a.add(before), 0);
    EXPECT_STREQ(a[0].get_name(), c.before);
    ASSERT_EQ(other.GetNumberElements(), 1);
    EXPECT_STREQ(other[0].get_name(), c.after);
  }
  EXPECT_EQ(BaseCatalogInfo::liveCount(), live);

  // The text is molded before the column that refuses the row.
  CusersInfo user;
  user.set("SOMEONE_WITH_A_LONG_NAME");
  Tuple u, t;
  ASSERT_EQ(user.CreateTuple(u), 0) << catalog_testing::internalText();
  rowOf("A_STORE_NAME_LONGER_STILL", t);
  CatalogArray<CstoresInfo> a;
  ASSERT_EQ(a.add(t), 0);
  a.clearRows();
  a.roomFor(1);
  EXPECT_NE(a.add(u), 0);
  catalog_testing::resetErrors();
  EXPECT_EQ(a.GetNumberElements(), 0);
  ASSERT_EQ(a.add(t), 0);
  EXPECT_STREQ(a[0].get_name(), "A_STORE_NAME_LONGER_STILL");
}

TEST_F(CatalogArrays, SetMinSizeGrowsOnlyBelowTheWantedCapacity) {
  CatalogArray<CstoresInfo> a;
  fill(a, 3);
  a.SetMinSize(6);
  EXPECT_EQ(a.capacity(), 6);
  a.SetMinSize(10);
  EXPECT_EQ(a.capacity(), 12);  // 3 in use + 7 more + 5
  EXPECT_EQ(ids(a), (std::vector<int>{0, 1, 2}));
}

TEST_F(CatalogArrays, ShareCountsOneBlockAndFlushOnlyDropsOneHolder) {
  CatalogArray<CstoresInfo> a;
  fill(a, 4);
  CatalogArray<CstoresInfo> b;
  b.share(a);
  EXPECT_EQ(a.holders(), 2);
  EXPECT_EQ(b.GetNumberElements(), 4);
  EXPECT_EQ(b.capacity(), 6);
  b[2].set_storeId(99);  // seen by both: one block
  EXPECT_EQ(a[2].get_storeId(), 99);
  const int live = BaseCatalogInfo::liveCount();
  a.flush();
  EXPECT_EQ(BaseCatalogInfo::liveCount(), live);
  EXPECT_EQ(b.holders(), 1);
  EXPECT_EQ(a.GetNumberElements(), 0);
  EXPECT_EQ(a.capacity(), 0);
  b.flush();
  EXPECT_EQ(BaseCatalogInfo::liveCount(), live - 6);
}

TEST_F(CatalogArrays, AppendToAFullSharedBlockLeavesTheOtherHolderUnchanged) {
  CatalogArray<CstoresInfo> cached;
  fill(cached, 6);
  CatalogArray<CstoresInfo> caller;
  caller.share(cached);
  fill(caller, 1, 6);
  EXPECT_EQ(caller.capacity(), 12);
  EXPECT_EQ(ids(caller), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(cached.holders(), 1);
  EXPECT_EQ(ids(cached), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  // Copies, not moves: the other holder keeps its fields.
  EXPECT_STREQ(cached[5].get_name(), "S5");
  EXPECT_STREQ(caller[5].get_name(), "S5");
}

TEST_F(CatalogArrays, AppendToASharedBlockWithRoomTakesAPrivateCopy) {
  CatalogArray<CstoresInfo> cached;
  fill(cached, 2);
  CatalogArray<CstoresInfo> a;
  CatalogArray<CstoresInfo> b;
  a.share(cached);
  b.share(cached);
  fill(a, 1, 100);
  fill(b, 1, 200);
  // Each holder's new record is its own; neither lands in the cached block.
  EXPECT_EQ(ids(a), (std::vector<int>{0, 1, 100}));
  EXPECT_EQ(ids(b), (std::vector<int>{0, 1, 200}));
  EXPECT_EQ(cached.holders(), 1);
  EXPECT_EQ(a.holders(), 1);
  EXPECT_EQ(a.capacity(), 6);
  // The cached block's spare slot still holds a default record.
  cached.SetMinSize(6);
  EXPECT_EQ(cached.addNewRec().get_storeId(), 0);
  EXPECT_EQ(cached.addNewRec().get_name(), nullptr);
}

TEST_F(CatalogArrays, CopyIsDeepAndSizedToTheSource) {
  CatalogArray<CstoresInfo> empty;
  CatalogArray<CstoresInfo> target;
  fill(target, 2);
  target.copy(empty);
  EXPECT_EQ(target.GetNumberElements(), 0);
  EXPECT_EQ(target.capacity(), 0);
  EXPECT_EQ(target.holders(), 0);

  CatalogArray<CstoresInfo> src;
  fill(src, 3);
  target.copy(src);
  EXPECT_EQ(target.capacity(), 3);
  EXPECT_EQ(target.holders(), 1);
  target[0].set_name("changed");
  EXPECT_STREQ(src[0].get_name(), "S0");
  fill(target, 1, 3);
  EXPECT_EQ(target.capacity(), 9);
  EXPECT_EQ(ids(target), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(CatalogArrays, ShareKeepsThePrototypeAssignmentCopiesIt) {
  CatalogArray<CstoresInfo> src;
  src.type().set_name("proto");
  fill(src, 1);
  CatalogArray<CstoresInfo> shared;
  shared.share(src);
  EXPECT_EQ(shared.type().get_name(), nullptr);
  CatalogArray<CstoresInfo> assigned;
  assigned = src;
  EXPECT_STREQ(assigned.type().get_name(), "proto");
  EXPECT_NE(assigned.type().get_name(), src.type().get_name());
  EXPECT_EQ(src.holders(), 3);
}

TEST_F(CatalogArrays, SelfShareAssignAndCopyKeepTheRecords) {
  CatalogArray<CstoresInfo> a;
  fill(a, 2);
  a.share(a);
  a = a;
  a.copy(a);
  EXPECT_EQ(a.holders(), 1);
  EXPECT_EQ(ids(a), (std::vector<int>{0, 1}));
  EXPECT_STREQ(a[1].get_name(), "S1");
}

TEST_F(CatalogArrays, AddMoldsRowsAndRefusesOneThatDoesNotMold) {
  CstoresInfo row;
  row.set("T1_STORE", 1001, 1002, 1);
  Tuple t;
  ASSERT_EQ(row.CreateTuple(t), 0) << catalog_testing::internalText();
  CatalogArray<CstoresInfo> a;
  EXPECT_EQ(a.add(t), 0);
  ASSERT_EQ(a.GetNumberElements(), 1);
  EXPECT_STREQ(a[0].get_name(), "T1_STORE");
  EXPECT_EQ(a[0].get_storeId(), 1002);

  // A SYS_USERS row has one string column: it does not mold as a store.
  CusersInfo user;
  user.set("SOMEONE");
  Tuple u;
  ASSERT_EQ(user.CreateTuple(u), 0) << catalog_testing::internalText();
  EXPECT_NE(a.add(u), 0);
  EXPECT_EQ(a.GetNumberElements(), 1);
  catalog_testing::resetErrors();
  // The refused slot is fresh for the next row.
  EXPECT_EQ(a.add(t), 0);
  EXPECT_EQ(a.GetNumberElements(), 2);
  EXPECT_STREQ(a[1].get_name(), "T1_STORE");
}

TEST_F(CatalogArrays, WriteEndsEachRecordWithAnEmptyLine) {
  CatalogArray<CstoresInfo> a;
  fill(a, 2);
  std::ostringstream o;
  a.write(o);
  std::ostringstream want;
  a[0].write(want);
  want << "\n";
  a[1].write(want);
  want << "\n";
  EXPECT_EQ(o.str(), want.str());
  EXPECT_NE(o.str().find("Class CstoresInfo\n"), std::string::npos);
}

}  // namespace
