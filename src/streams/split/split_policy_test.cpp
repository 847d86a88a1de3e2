// Tests of split policies: the packed form, copies, matching, the policies
// within one node and of stored relations, and forms a peer could send.
#include "split_policy.h"

#include <gtest/gtest.h>

#include "pred_catalog_fake.h"
#include "tuple_fixture.h"
#include "valise.h"

namespace {
namespace split_policy_tests {

using Op = tarv_op_t;

// Fixes the bytes, the refusals and the conversions of SplitPolicy. The fixture's on builds a
// policy from a code and an optional attribute; the tests pack such policies, edit the bytes at
// known offsets and unpack them again, or compare and convert them directly. Lookups by name need
// a FakePredCatalog alive on the calling thread.
class SplitPolicyTest : public TupleTest {
 protected:
  // A null attr leaves the expression empty, as in a policy without a partitioning attribute.
  static SplitPolicy on(Op::part_flag_t code, const AttrRec* attr) {
    SplitPolicy p;
    p.code = code;
    if (attr != nullptr) {
      auto e = attrExpr(*attr);
      p.expr.copy(*e);
    }
    return p;
  }
};

TEST_F(SplitPolicyTest, AFreshPolicyPacksAsCodeEmptyNameKindAndGrid) {
  SplitPolicy p;
  EXPECT_EQ(p.code, Op::DONT_CARE_PARTITIONING);
  EXPECT_EQ(p.expr.kind(), PredExpr::_unknown);
  Valise v;
  ASSERT_EQ(p.pack(v), 0);
  // The code takes 4, the empty name 8 (its length, then its NUL padded to 4), the kind 4 and the
  // grid 40, so the kind lies at 12 and the grid begins at 16.
  ASSERT_EQ(v.size(), 4u + 8u + 4u + 40u);
  EXPECT_EQ(w_be::load32(v.data()), 13u);
  EXPECT_EQ(w_be::load32(v.data() + 4), 1u) << "the empty name: a block of its NUL";
  EXPECT_EQ(v.data()[8], 0);
  EXPECT_EQ(w_be::load32(v.data() + 12), 0u) << "kind 0";
  EXPECT_EQ(w_be::load32(v.data() + 16), 0u) << "no rows";
}

TEST_F(SplitPolicyTest, PackThenUnpackGivesTheSamePolicy) {
  const std::vector<AttrRec> w = worked();
  SplitPolicy p = on(Op::REPLICATE, &w[1]);
  p.hints.set(TarvRectangle(0, 0, 999, 499));
  Valise v;
  ASSERT_EQ(p.pack(v), 0);
  v.packAnInt(0x5EED);  // what follows the policy stays readable
  Valise in(v.data(), v.size(), Valise::Source::received);
  SplitPolicy back;
  ASSERT_EQ(back.unpack(in), 0);
  EXPECT_EQ(back.code, Op::REPLICATE);
  EXPECT_TRUE(back.expr.equals(p.expr));
  EXPECT_STREQ(back.expr.attrName(), "b");
  EXPECT_TRUE(back.hints == p.hints);
  // Reading the sentinel shows that unpack took exactly the policy's bytes, neither more nor
  // fewer.
  int32_t sentinel = 0;
  in.unpackAnInt(sentinel);
  EXPECT_EQ(sentinel, 0x5EED);
}

TEST_F(SplitPolicyTest, FormsAPeerCouldSendAreRefused) {
  const std::vector<AttrRec> w = worked();
  Valise good;
  ASSERT_EQ(on(Op::HASH, &w[0]).pack(good), 0);
  std::vector<uint8_t> bytes(good.data(), good.data() + good.size());
  struct Case {
    const char* what;
    std::vector<uint8_t> form;
  };
  std::vector<Case> cases;
  // A cut at 2 ends inside the code and one at 10 inside the name block; leaving off the last 4
  // bytes loses only the grid's last coordinate.
  for (uint32_t cut : {2u, 10u, 20u, 40u, static_cast<uint32_t>(bytes.size()) - 4})
    cases.push_back({"cut", std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut)});
  std::vector<uint8_t> flag = bytes;
  w_be::store32(flag.data() + 40, 0x02000000);  // the chase flag
  cases.push_back({"flag 2", flag});
  std::vector<uint8_t> locator = bytes;
  w_be::store32(locator.data() + 24, static_cast<uint32_t>(-7));  // offset
  cases.push_back({"offset -7", locator});
  for (const Case& c : cases) {
    Valise in(c.form.data(), static_cast<uint32_t>(c.form.size()), Valise::Source::received);
    SplitPolicy p;
    EXPECT_NE(p.unpack(in), 0) << c.what << " " << c.form.size();
  }
}

// A code is one of the policies, from HASH to DONT_CARE_PARTITIONING; any
// other is corrupt data, refused before the code is taken, whatever follows.
TEST_F(SplitPolicyTest, CodesOutsideThePoliciesAreRefused) {
  Valise good;
  ASSERT_EQ(SplitPolicy().pack(good), 0);
  // 14 is the first code past DONT_CARE_PARTITIONING, which is 13. Read as int32_t, 0xffffffff is
  // -1 and 0x80000000 the smallest value, so these two test the lower bound.
  for (const uint32_t code : {14u, 99u, 0x7fffffffu, 0xffffffffu, 0x80000000u}) {
    std::vector<uint8_t> form(good.data(), good.data() + good.size());
    w_be::store32(form.data(), code);
    Valise in(form.data(), static_cast<uint32_t>(form.size()), Valise::Source::received);
    SplitPolicy p;
    // RR differs from the default code, so a refused form that still overwrote code would be
    // noticed.
    p.code = Op::RR;
    EXPECT_EQ(p.unpack(in), tarvCORRUPT_ARG_DATA) << code;
    EXPECT_EQ(p.code, Op::RR) << code;
  }
  for (const Op::part_flag_t code : {Op::HASH, Op::ONE2ONE, Op::DONT_CARE_PARTITIONING}) {
    std::vector<uint8_t> form(good.data(), good.data() + good.size());
    w_be::store32(form.data(), static_cast<uint32_t>(code));
    Valise in(form.data(), static_cast<uint32_t>(form.size()), Valise::Source::received);
    SplitPolicy p;
    EXPECT_EQ(p.unpack(in), 0) << code;
    EXPECT_EQ(p.code, code);
  }
}

// RR matches across different expressions and HASH only on equal ones, while REPLICATE and
// SELF_HASH do not match even an identical policy.
TEST_F(SplitPolicyTest, MatchTable) {
  const std::vector<AttrRec> w = worked();
  const struct {
    const char* what;
    SplitPolicy a, b;
    bool match;
  } cases[] = {
      {"RR, other expressions", on(Op::RR, &w[0]), on(Op::RR, &w[1]), true},
      {"HASH, same attribute", on(Op::HASH, &w[0]), on(Op::HASH, &w[0]), true},
      {"HASH, other attributes", on(Op::HASH, &w[0]), on(Op::HASH, &w[1]), false},
      {"REPLICATE, identical", on(Op::REPLICATE, nullptr), on(Op::REPLICATE, nullptr), false},
      {"SELF_HASH, identical", on(Op::SELF_HASH, &w[0]), on(Op::SELF_HASH, &w[0]), false},
      {"IN_PLACE", on(Op::IN_PLACE, nullptr), on(Op::IN_PLACE, nullptr), true},
      {"codes differ", on(Op::RR, nullptr), on(Op::SELF_RR, nullptr), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a.match(c.b), c.match) << c.what;
}

TEST_F(SplitPolicyTest, WithinOneNode) {
  const std::vector<AttrRec> w = worked();
  SplitPolicy target = on(Op::ONE2ONE, &w[1]);
  // REPLICATE is neither HASH nor RR, so the target keeps both its code and its attribute b.
  target.intraNodeInit(on(Op::REPLICATE, &w[0]));
  EXPECT_EQ(target.code, Op::ONE2ONE);
  EXPECT_STREQ(target.expr.attrName(), "b");
  target.intraNodeInit(on(Op::HASH, &w[0]));
  EXPECT_EQ(target.code, Op::SELF_HASH);
  EXPECT_STREQ(target.expr.attrName(), "a");
  // Starting with HASH on b shows that only the code moves to SELF_RR and that the other policy's
  // attribute a is not taken.
  SplitPolicy rr = on(Op::HASH, &w[1]);
  rr.intraNodeInit(on(Op::RR, &w[0]));
  EXPECT_EQ(rr.code, Op::SELF_RR);
  EXPECT_STREQ(rr.expr.attrName(), "b") << "the expression stays";
}

TEST_F(SplitPolicyTest, TheStoredPartitioningOfARelation) {
  PartRec none;
  none.partStrategy = Op::RR;
  SplitPolicy p;
  // No catalog exists yet; an empty partAttrName returns before one is asked for.
  ASSERT_EQ(p.init(none, "R"), 0);
  EXPECT_EQ(p.code, Op::RR);
  EXPECT_EQ(p.expr.kind(), PredExpr::_unknown);

  PartRec byA;
  byA.partStrategy = Op::HASH;
  std::strcpy(byA.partAttrName, "a");
  {
    FakePredCatalog catalog;  // the calling thread's while it lives
    catalog.add("R", {attr("a", T::_Int4Adt, 4, 8, 0)});
    ASSERT_EQ(p.init(byA, "R"), 0);
    EXPECT_EQ(catalog.lookups, 1);
    EXPECT_EQ(p.code, Op::HASH);
    EXPECT_EQ(p.expr.kind(), PredExpr::_attribute);
    EXPECT_EQ(p.expr.attr()->offset(), 8);
    // A fresh policy is used because p already holds a reference and could not show that a failed
    // lookup leaves the expression empty.
    SplitPolicy unknown;
    std::strcpy(byA.partAttrName, "zz");
    EXPECT_EQ(unknown.init(byA, "R"), tarvATTR_NOT_FOUND);
    EXPECT_EQ(unknown.expr.kind(), PredExpr::_unknown) << "the expression stays";
    // The valid name comes back so that the missing catalog is the only cause of the next failure.
    std::strcpy(byA.partAttrName, "a");
  }
  // Without a catalog the name cannot be looked up.
  SplitPolicy q;
  EXPECT_EQ(q.init(byA, "R"), tarvDB_NOT_OPEN);
  EXPECT_EQ(q.expr.kind(), PredExpr::_unknown);
}

}  // namespace split_policy_tests
}  // namespace
