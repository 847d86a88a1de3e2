// CreateExtent and CreateIndex through the factory of a data server of this
// process: the store made under "<database>.<name>" on every disk of the
// placement, the messages as packed (the index type's argument text), a
// session without an open database, and messages that do not hold together.
#include "load/create_stores.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interface/sm.h"
#include "local.h"
#include "local/local_ops.h"
#include "probe_operators.h"
#include "relation_world.h"
#include "session_fakes.h"
#include "store_lookup.h"
#include "string_array.h"
#include "tuple_fixture.h"
#include "valise.h"
#include "w_endian.h"

namespace {

using operators_testing::placementOf;
using operators_testing::RelationWorld;

using operators_testing::NamedCatalog;

// Whether disk d of the world holds a store named name, and its property.
struct Held {
  int found = -1;
  int property = -1;
};
Held heldOn(RelationWorld& w, int disk, const char* name) {
  const auto [found, property] = operators_testing::lookUpStore(w, disk, name);
  return {found, property};
}

// The Valise items of a packed body: 4-byte words and strings.
struct Reader {
  explicit Reader(const Valise& v) : v(v.data(), v.size(), Valise::Source::received) {}
  int32_t word() {
    int32_t i = -1;
    v.unpackAnInt(i);
    return i;
  }
  std::string text() {
    const char* s = nullptr;
    v.unpackAString(s);
    return s == nullptr ? "<null>" : s;
  }
  Valise v;
};

// The types registered, as a data server has them.
class CreateExtentTest : public TupleTest {};
class CreateIndexTest : public TupleTest {};
class CreateStoresTest : public TupleTest {};

TEST_F(CreateExtentTest, EveryDiskOfThePlacementGetsTheStoreUnderTheSameName) {
  RelationWorld w(3, 3);
  NamedCatalog cat("db");
  w.session.catObj = &cat;
  // The temporary flag travels and is checked but makes no other store.
  for (const auto& [relation, temporary] : {std::pair{"T", false}, std::pair{"U", true}}) {
    SCOPED_TRACE(relation);
    CreateExtent op;
    ASSERT_EQ(op.initialize(char_array_t(relation, ""), temporary), 0);
    op.setPlacement(placementOf({{0, 1, 2}}));
    const auto r = w.run(op);
    ASSERT_EQ(r.send, 0) << r.errorText;
    ASSERT_EQ(r.wait, 0) << r.errorText;
    EXPECT_EQ(r.collected, (std::vector<int>{0, 0, 0}));
    const std::string full = std::string("db.") + relation;
    for (int d = 0; d < 3; ++d) {
      const Held h = heldOn(w, d, full.c_str());
      EXPECT_EQ(h.found, 0) << "disk " << d;
      EXPECT_EQ(h.property, smlevel_3::t_insert_file) << "disk " << d;
    }
  }
}

TEST_F(CreateExtentTest, ThePackedMessageCarriesDatabaseRelationAndFlag) {
  RelationWorld w(1, 1);
  NamedCatalog cat("db");
  w.session.catObj = &cat;
  CreateExtent op;
  ASSERT_EQ(op.initialize(char_array_t("T", ""), true), 0);
  Valise v;
  session_testing::run_session(w.session, [&](tarvthread_t&) { EXPECT_EQ(op.pack(v), 0); });
  Reader r(v);
  EXPECT_EQ(r.word(), tarv_op_t::CREATEFILE);
  EXPECT_EQ(r.text(), "db");
  EXPECT_EQ(r.text(), "T");
  EXPECT_EQ(r.word(), 0x01000000) << "flag 1 in the first byte of its slot";
  EXPECT_EQ(r.v.remaining(), 0u);
  EXPECT_EQ(op.statsEntry()->opcode, tarv_op_t::CREATEFILE);
}

TEST_F(CreateIndexTest, TheTypeArgumentsTravelAsTheirPackedTextAndTheIndexIsMade) {
  RelationWorld w(2, 2);
  NamedCatalog cat("db");
  w.session.catObj = &cat;
  struct Case {
    const char* index;
    AdtInfo::AttrType type;
    const char* text;  // item 5
  };
  const Case cases[] = {
      {"I_DEC", AdtInfo::AttrType(AdtInfo::_DecAdt, StringArray("[2][2]10[1]2")), "[2][2]10[1]2"},
      {"I_INT", AdtInfo::AttrType(AdtInfo::_Int4Adt), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    CreateIndex op;
    ASSERT_EQ(op.initialize(char_array_t(c.index, ""), char_array_t("T", ""), c.type), 0);
    Valise v;
    session_testing::run_session(w.session, [&](tarvthread_t&) { EXPECT_EQ(op.pack(v), 0); });
    Reader r(v);
    EXPECT_EQ(r.word(), tarv_op_t::CREATEINDEX);
    EXPECT_EQ(r.text(), "db");
    EXPECT_EQ(r.text(), c.index);
    EXPECT_EQ(r.word(), c.type.baseType());
    if (c.text == nullptr) {
      EXPECT_EQ(r.word(), 0) << "an empty block";
    } else {
      EXPECT_EQ(r.text(), c.text);
    }
    EXPECT_EQ(r.v.remaining(), 0u);

    op.setPlacement(placementOf({{0, 1}}));
    const auto run = w.run(op);
    ASSERT_EQ(run.wait, 0) << run.errorText;
    const std::string full = std::string("db.") + c.index;
    for (int d = 0; d < 2; ++d) EXPECT_EQ(heldOn(w, d, full.c_str()).found, 0) << "disk " << d;
  }
}

// A peer's message may name any type id: one outside the registry, or one
// whose values have no index form, gets an error reply and no index; it
// never reaches a type class that is not there.
TEST_F(CreateIndexTest, ATypeWithoutAnIndexFormIsAnErrorReplyAndNoIndex) {
  RelationWorld w(1, 1);
  NamedCatalog cat("db");
  w.session.catObj = &cat;
  struct Case {
    const char* index;
    int type;
  };
  const Case cases[] = {
      {"I_99", 99},
      {"I_MINUS", -5},
      {"I_STORES", AdtInfo::_LargeStoresAdt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    CreateIndex op;
    ASSERT_EQ(op.initialize(char_array_t(c.index, ""), char_array_t("T", ""),
                            AdtInfo::AttrType(static_cast<AdtInfo::_AttrType>(c.type))),
              0);
    op.setPlacement(placementOf({{0}}));
    const auto run = w.run(op);
    EXPECT_NE(run.wait, 0);
    EXPECT_EQ(heldOn(w, 0, (std::string("db.") + c.index).c_str()).found, tarvFILE_NOT_FOUND);
  }
}

TEST_F(CreateStoresTest, WithoutAnOpenDatabaseNothingIsSentOrMade) {
  RelationWorld w(1, 1);
  NamedCatalog cat("");
  w.session.catObj = &cat;
  CreateExtent op;
  ASSERT_EQ(op.initialize(char_array_t("T", ""), false), 0);
  op.setPlacement(placementOf({{0}}));
  const auto r = w.run(op);
  EXPECT_EQ(r.send, tarvDB_NOT_OPEN);
  EXPECT_EQ(w.harness.port.sent, 0);
  EXPECT_EQ(heldOn(w, 0, ".T").found, tarvFILE_NOT_FOUND);
  EXPECT_EQ(heldOn(w, 0, "T").found, tarvFILE_NOT_FOUND);

  CreateIndex idx;
  ASSERT_EQ(idx.initialize(char_array_t("I", ""), char_array_t("T", ""),
                           AdtInfo::AttrType(AdtInfo::_Int4Adt)),
            0);
  Valise v;
  session_testing::run_session(w.session,
                               [&](tarvthread_t&) { EXPECT_EQ(idx.pack(v), tarvDB_NOT_OPEN); });
  EXPECT_EQ(v.size(), 0u) << "nothing packed";
}

// Messages a peer could send that do not hold together: each refused with
// 45 before any store is looked at, never a stop.
TEST_F(CreateStoresTest, AMessageThatDoesNotHoldTogetherIsRefused) {
  auto body = [](uint32_t flag, bool truncate) {
    Valise v;
    v.packAString("db");
    v.packAString("T");
    if (!truncate) v.packAUInt(flag);
    return std::vector<uint8_t>(v.data(), v.data() + v.size());
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"flag byte 2", body(0x02000000u, false)},
      {"no flag", body(0, true)},
  };
  std::string long_name(80, 'x');
  {
    Valise v;
    v.packAString("db");
    v.packAString(long_name.c_str());
    v.packABool(false);
    cases.push_back({"a name of 80 characters", {v.data(), v.data() + v.size()}});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Valise v(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), Valise::Source::received);
    CreateExtent op;
    EXPECT_EQ(op.start(v), tarvCORRUPT_ARG_DATA);
  }
  Valise v;
  v.packAString("db");
  v.packAString("I");
  v.packAnInt(AdtInfo::_DecAdt);
  v.packAString("[2][2]10");  // the second argument missing
  Valise in(v.data(), v.size(), Valise::Source::received);
  CreateIndex idx;
  EXPECT_EQ(idx.start(in), tarvCORRUPT_ARG_DATA);
}

}  // namespace
