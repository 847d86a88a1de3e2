// RemoveFile and RemoveIndex through the factory of a data server of this
// process: every name of the message removed from each disk that holds it
// and skipped where it is not, the messages as packed, and messages that do
// not hold together.
#include "load/remove_stores.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adt_info.h"
#include "interface/sm.h"
#include "local.h"
#include "local/local_ops.h"
#include "probe_operators.h"
#include "relation_world.h"
#include "session_fakes.h"
#include "store_lookup.h"
#include "tuple_fixture.h"
#include "valise.h"

namespace {

using operators_testing::placementOf;
using operators_testing::RelationWorld;

using operators_testing::NamedCatalog;

// Gives only the status of the store lookup: 0 when the disk holds the name, tarvFILE_NOT_FOUND
// when it does not. The name is the full one, database prefix included.
int lookUp(RelationWorld& w, int disk, const char* name) {
  return operators_testing::lookUpStore(w, disk, name).first;
}

// Creates an index store on one disk inside a transaction. A failed creation is recorded by EXPECT
// and does not stop the calling test.
void makeIndex(RelationWorld& w, int disk, const char* name) {
  w.inXct([&](bpthread_t&) {
    stid_t store;
    EXPECT_EQ(LocalOps(w.harness.world.rt, static_cast<uint16_t>(disk))
                  .createIndex(name, AdtInfo::AttrType(AdtInfo::_Int4Adt), store),
              0);
  });
}

// The types registered, as a data server has them.
class RemoveFileTest : public TupleTest {};
class RemoveIndexTest : public TupleTest {};
class RemoveStoresTest : public TupleTest {};

TEST_F(RemoveFileTest, EachDiskRemovesTheNamesItHoldsAndSkipsTheOthers) {
  RelationWorld w(4, 4);
  NamedCatalog cat;
  w.session.catObj = &cat;
  // A on disks 0 and 1 with a further store and an index; B on 2 and 3; a
  // store of another relation on disk 0 that no name of the message names.
  for (int d : {0, 1}) {
    // Stores are made under their full names, while the operator's lists below carry bare ones:
    // start joins "db" from the message with "A" to reach "db.A".
    w.makeFile(d, "db.A", {{1, 2, 3, 4}});
    w.makeFile(d, "db.A_S", {});
    makeIndex(w, d, "db.A_I");
  }
  for (int d : {2, 3}) w.makeFile(d, "db.B", {});
  w.makeFile(0, "db.BASE_L", {});
  RemoveFile op;
  // The lists are filled by hand in place of initialize, so no catalog lookup decides them.
  // spatial needs one entry per index name, because pack reads both by the same position.
  op.relationNames = {char_array_t("A", ""), char_array_t("B", "")};
  op.storeNames = {char_array_t("A_S", "")};
  op.indexNames = {char_array_t("A_I", "")};
  op.spatial = {false};
  // One message goes to all four disks. Disk 2, for example, holds none of A's three names, passes
  // over them and still removes db.B.
  op.setPlacement(placementOf({{0, 1, 2, 3}}));
  const auto r = w.run(op);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  EXPECT_EQ(r.collected, (std::vector<int>{0, 0, 0, 0})) << "four instances, all 0";
  for (int d = 0; d < 4; ++d) {
    SCOPED_TRACE(d);
    for (const char* n : {"db.A", "db.A_S", "db.A_I", "db.B"})
      EXPECT_EQ(lookUp(w, d, n), tarvFILE_NOT_FOUND) << n;
  }
  EXPECT_EQ(lookUp(w, 0, "db.BASE_L"), 0) << "a store the message does not name stays";
}

TEST_F(RemoveFileTest, ThePackedMessageListsRelationsStoresAndIndexesWithTheirFlags) {
  RelationWorld w(1, 1);
  NamedCatalog cat;
  w.session.catObj = &cat;
  RemoveFile op;
  op.relationNames = {char_array_t("T", "")};
  op.storeNames = {char_array_t("T_S", "")};
  op.indexNames = {char_array_t("T_B", ""), char_array_t("T_R", "")};
  op.spatial = {false, true};
  Valise v;
  // pack writes the database name into the head and fails without an open database, so it runs
  // inside the session that has the catalog set.
  session_testing::run_session(w.session, [&](tarvthread_t&) { EXPECT_EQ(op.pack(v), 0); });
  Valise in(v.data(), v.size(), Valise::Source::received);
  int32_t i = -1;
  const char* s = nullptr;
  auto word = [&] {
    in.unpackAnInt(i);
    return i;
  };
  auto text = [&] {
    in.unpackAString(s);
    return std::string(s != nullptr ? s : "<null>");
  };
  // The opcode comes first and is consumed before start, which begins reading at the database
  // name.
  EXPECT_EQ(word(), tarv_op_t::REMOVEFILE);
  EXPECT_EQ(text(), "db");
  EXPECT_EQ(word(), 1);
  EXPECT_EQ(text(), "T");
  EXPECT_EQ(word(), 1);
  EXPECT_EQ(text(), "T_S");
  EXPECT_EQ(word(), 2);
  EXPECT_EQ(text(), "T_B");
  EXPECT_EQ(word(), 0);
  EXPECT_EQ(text(), "T_R");
  // A flag fills a 4-byte slot with its value in the first byte, so true read as a big-endian int
  // is 0x01000000 and not 1.
  EXPECT_EQ(word(), 0x01000000);
  // pack itself ends with the last index pair; the common part is not its work.
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_EQ(in.error(), 0);
}

TEST_F(RemoveIndexTest, TheIndexStoresGoFromEveryDiskOfTheRelation) {
  RelationWorld w(2, 2);
  NamedCatalog cat;
  w.session.catObj = &cat;
  for (int d : {0, 1}) makeIndex(w, d, "db.I");
  w.makeFile(0, "db.T", {});
  RemoveIndex op;
  const char_array_t stores[] = {char_array_t("I", "")};
  const bool rtree[] = {false};
  ASSERT_EQ(op.initialize(char_array_t("T", ""), char_array_t("I", ""), stores, 1, rtree), 0);
  op.setPlacement(placementOf({{0, 1}}));
  const auto r = w.run(op);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  for (int d : {0, 1}) EXPECT_EQ(lookUp(w, d, "db.I"), tarvFILE_NOT_FOUND) << d;
  EXPECT_EQ(lookUp(w, 0, "db.T"), 0) << "the relation's file stays";
}

// What a peer could send: refused with 45 before anything is removed.
TEST_F(RemoveStoresTest, AMessageThatDoesNotHoldTogetherIsRefused) {
  struct Case {
    const char* what;
    bool index;  // a RemoveIndex message
    std::vector<uint32_t> words;
  };
  // Builds a body as start sees it, without the opcode. Zero relations and zero stores bring a
  // RemoveFile message to its index list, so both kinds end in the same count and pair. One pair
  // is written whatever count claims.
  auto msg = [](bool index, uint32_t flag, int32_t count) {
    Valise v;
    v.packAString("db");
    if (!index) {
      v.packAnInt(0);
      v.packAnInt(0);
    }
    v.packAnInt(count);
    v.packAString("I");
    // Packed as a raw word so that a value packABool would not write can be sent: 0x02000000 puts
    // 2 in the flag's byte.
    v.packAUInt(flag);
    return std::vector<uint8_t>(v.data(), v.data() + v.size());
  };
  // Counts 1000 and -1 fail in unpackCount, 1000 because it would need at least 4000 bytes. Count
  // 2 passes there, since a name and a flag take at least two words, and fails when the second
  // name is read.
  const struct {
    const char* what;
    bool index;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"RemoveFile: index flag 2", false, msg(false, 0x02000000u, 1)},
      {"RemoveIndex: index flag 2", true, msg(true, 0x02000000u, 1)},
      {"RemoveFile: count beyond the bytes", false, msg(false, 0, 1000)},
      {"RemoveIndex: negative count", true, msg(true, 0, -1)},
      {"RemoveFile: message cut", false, msg(false, 0, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Opened as received, the bytes are read in checked mode, where a bad flag or a short message
    // sets the error that start returns.
    Valise v(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), Valise::Source::received);
    if (c.index) {
      RemoveIndex op;
      // No disk or session is set up here: the refusal comes while names are still being read,
      // before removeAll asks for this disk's LocalOps.
      EXPECT_EQ(op.start(v), tarvCORRUPT_ARG_DATA);
    } else {
      RemoveFile op;
      EXPECT_EQ(op.start(v), tarvCORRUPT_ARG_DATA);
    }
  }
}

}  // namespace
