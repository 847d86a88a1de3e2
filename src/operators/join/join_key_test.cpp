// Tests of the hash join's typed key: which predicates it takes (and the
// residual it leaves), the keys it reads from records (nulls, texts without
// an end, the text reader's fail point) and its equality of texts.
#include "join/join_key.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "adt_error.h"
#include "fail_point.h"
#include "pred_expr.h"
#include "pred_tree.h"
#include "string_adt.h"
#include "tuple.h"
#include "tuple_fixture.h"

namespace {
namespace join_key_tests {

using T = AdtInfo;

// A size of -1 also sets the chase flag, which JoinKey requires of a STRING key and refuses for a
// number.
std::unique_ptr<PredExpr> attribute(AdtInfo::_AttrType type, int32_t offset, int32_t size,
                                    uint32_t num, bool left) {
  auto e = std::make_unique<PredExpr>();
  EXPECT_EQ(e->put(AdtInfo::AttrType(type), offset, size, num, size == -1, left, false), 0);
  return e;
}

std::unique_ptr<PredTreeNode> comparison(AdtInfo::Operators op, std::unique_ptr<PredExpr> l,
                                         std::unique_ptr<PredExpr> r) {
  auto n = std::make_unique<PredTreeNode>();
  EXPECT_EQ(n->setPredicate(op, std::move(l), std::move(r)), 0);
  return n;
}

std::unique_ptr<PredTreeNode> boolean(bool isAnd, std::unique_ptr<PredTreeNode> l,
                                      std::unique_ptr<PredTreeNode> r) {
  auto n = std::make_unique<PredTreeNode>();
  EXPECT_EQ(isAnd ? n->setAnd(std::move(l), std::move(r)) : n->setOr(std::move(l), std::move(r)),
            0);
  return n;
}

class JoinKeyTest : public TupleTest {};

// The keys are attribute 0 of each side at 8 (inner: type a, outer: type
// b); attribute 1 at 12 is an INT of each side.
TEST_F(JoinKeyTest, TakesTheKeysEqualityAloneOrBeforeAResidual) {
  struct Key {
    AdtInfo::_AttrType type;
    int32_t size;
  };
  // REAL and DECIMAL get the same 8-byte slot as BIGINT, so their refusal below comes from the
  // type and not from the width.
  const Key int4{T::_Int4Adt, 4}, int8{T::_Int8Adt, 8}, text{T::_StringAdt, -1},
      real{T::_RealAdt, 8}, dec{T::_DecAdt, 8}, small{T::_Int2Adt, 2}, tiny{T::_Int1Adt, 1};
  enum Shape { alone, swapped, withResidual, residualFirst, other, either, lessThan, nonKeys };
  const struct {
    const char* name;
    Key inner, outer;
    Shape shape;
    JoinKey::Kind want;
  } cases[] = {
      {"INT = INT", int4, int4, alone, JoinKey::Kind::fixed},
      {"SMALLINT = SMALLINT", small, small, alone, JoinKey::Kind::fixed},
      {"TINYINT = TINYINT", tiny, tiny, alone, JoinKey::Kind::fixed},
      {"BIGINT = BIGINT", int8, int8, alone, JoinKey::Kind::fixed},
      {"STRING = STRING", text, text, alone, JoinKey::Kind::string},
      {"outer key first", int4, int4, swapped, JoinKey::Kind::fixed},
      {"and a residual", text, text, withResidual, JoinKey::Kind::string},
      {"the residual first", int4, int4, residualFirst, JoinKey::Kind::none},
      {"or", int4, int4, either, JoinKey::Kind::none},
      {"INT = BIGINT", int4, int8, alone, JoinKey::Kind::none},
      {"REAL = REAL", real, real, alone, JoinKey::Kind::none},
      {"DECIMAL = DECIMAL", dec, dec, alone, JoinKey::Kind::none},
      {"less than", int4, int4, lessThan, JoinKey::Kind::none},
      {"other attributes", int4, int4, nonKeys, JoinKey::Kind::none},
      {"an INT of a slot not its width", {T::_Int4Adt, 8}, {T::_Int4Adt, 8}, alone,
       JoinKey::Kind::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both key expressions carry the left flag, even the outer one. JoinKey compares only their
    // slots and types with the predicate's references, and takes the side from those references
    // alone.
    auto inner = attribute(c.inner.type, 8, c.inner.size, 0, true);
    auto outer = attribute(c.outer.type, 8, c.outer.size, 0, true);
    // The operands are built afresh with the keys' slots, so a match has to come from equal
    // locations and not from shared objects. Swapping changes the operand order but leaves each
    // reference's side flag as it was.
    auto eq = [&](bool swap) {
      auto l = attribute(c.inner.type, 8, c.inner.size, 0, true);
      auto r = attribute(c.outer.type, 8, c.outer.size, 0, false);
      return swap ? comparison(T::_eq, std::move(r), std::move(l))
                  : comparison(T::_eq, std::move(l), std::move(r));
    };
    // This compares the INT attributes at 12, which are not the keys, so it can only ever be a
    // residual.
    auto rest = [] {
      return comparison(T::_le, attribute(T::_Int4Adt, 12, 4, 1, true),
                        attribute(T::_Int4Adt, 12, 4, 1, false));
    };
    std::unique_ptr<PredTreeNode> pred;
    switch (c.shape) {
      case alone:
        pred = eq(false);
        break;
      case swapped:
        pred = eq(true);
        break;
      case withResidual:
      case other:
        pred = boolean(true, eq(false), rest());
        break;
      case residualFirst:
        // JoinKey looks for the equality only in the left branch of an and. Here it finds the
        // less-or-equal comparison there and gives up, although the right branch would do.
        pred = boolean(true, rest(), eq(false));
        break;
      case either:
        // An or cannot be split into a key test and a remainder: a pair of rows may satisfy it
        // with unequal keys.
        pred = boolean(false, eq(false), rest());
        break;
      case lessThan:
        // The slots, types and sides are those of the accepted case, so the operator alone causes
        // the refusal.
        pred = comparison(T::_lt, attribute(c.inner.type, 8, c.inner.size, 0, true),
                          attribute(c.outer.type, 8, c.outer.size, 0, false));
        break;
      case nonKeys:
        // The operator, type and sides all fit, but the references are to attribute 1 at 12 while
        // the keys are attribute 0 at 8.
        pred = comparison(T::_eq, attribute(T::_Int4Adt, 12, 4, 1, true),
                          attribute(T::_Int4Adt, 12, 4, 1, false));
        break;
    }
    // The key holds pointers to both expressions and into the predicate tree, so all three must
    // outlive it.
    const JoinKey k(*inner, *outer, pred.get());
    EXPECT_EQ(k.kind(), c.want);
    const bool hasResidual = c.want != JoinKey::Kind::none && c.shape == withResidual;
    // The residual is compared by address: it is the predicate's own right branch, still owned by
    // pred. A refused predicate must give null even when it has a right branch, because the
    // constructor sets the residual only once everything has matched.
    EXPECT_EQ(k.residual(), hasResidual ? pred->rightTree() : nullptr);
  }
  auto inner = attribute(T::_Int4Adt, 8, 4, 0, true);
  // Without a predicate the constructor returns at once and the key stays untyped.
  EXPECT_FALSE(JoinKey(*inner, *inner, nullptr).typed());
}

// A record of the worked relation (a INT at 8, b STRING at 12, ...) with
// the given text for b (null: a null).
Bytes workedRow(const char* text, int32_t a = 1) {
  Int4Adt av(a);
  StringAdt bv(text != nullptr ? text : "");
  // A null still needs a value object, so an empty text is flagged null. That keeps it distinct
  // from the empty text itself, which is a real key of length 0.
  bv.setNullFlag(text == nullptr);
  Int2Adt cv(3);
  RealAdt dv(1.0);
  Tuple t;
  EXPECT_EQ(TupleTest::buildWorked(t, &av, &bv, &cv, &dv), 0);
  // The bytes are copied out because the tuple ends with this function; tests can then also
  // shorten them freely.
  return Bytes(t.body(), t.body() + t.length());
}

class JoinKeyTextTest : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    // Both sides read the same attribute of the worked row, so one kind of record serves for
    // either key.
    keys[0] = attribute(T::_StringAdt, 12, -1, 1, true);
    keys[1] = attribute(T::_StringAdt, 12, -1, 1, true);
    pred = comparison(T::_eq, attribute(T::_StringAdt, 12, -1, 1, true),
                      attribute(T::_StringAdt, 12, -1, 1, false));
    key = std::make_unique<JoinKey>(*keys[0], *keys[1], pred.get());
    ASSERT_EQ(key->kind(), JoinKey::Kind::string);
  }
  // The key of record b into k.
  JoinKey::Got extract(Bytes& b, JoinKeyBytes& k, int expect = 0) {
    Tuple t;
    t.setData(b.data(), static_cast<uint32_t>(b.size()));
    // A failing extract returns without setting got, so it needs a starting value.
    JoinKey::Got got = JoinKey::Got::other;
    // The caller uses k after t is gone, so it must keep b alive and unchanged for as long as it
    // reads the key.
    EXPECT_EQ(key->extract(1, t, k, got), expect);
    return got;
  }
  // The key points into the two expressions and the predicate. Declared last, it is destroyed
  // first.
  std::unique_ptr<PredExpr> keys[2];
  std::unique_ptr<PredTreeNode> pred;
  std::unique_ptr<JoinKey> key;
};

TEST_F(JoinKeyTextTest, TextsAreEqualAsTheCollationHasThem) {
  // Only trailing blanks are ignored: the empty text equals three blanks, while a trailing byte 1
  // still makes a difference.
  const struct {
    const char *a, *b;
    bool equal;
  } cases[] = {
      {"a", "a", true},      {"a", "a  ", true},       {"", "   ", true},
      {"a", "ab", false},    {"a", "A", false},        {"abcdefghij", "abcdefghij ", true},
      {"a\x01", "a", false}, {"\xc3\xa9", "\xc3\xa9", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + "|" + c.b);
    Bytes ra = workedRow(c.a), rb = workedRow(c.b);
    JoinKeyBytes ka, kb;
    ASSERT_EQ(extract(ra, ka), JoinKey::Got::value);
    ASSERT_EQ(extract(rb, kb), JoinKey::Got::value);
    // Extraction drops the zero byte but keeps trailing blanks, so "a  " yields 3 bytes. It is the
    // comparison that disregards them.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ka.at), ka.len), c.a);
    EXPECT_EQ(key->equal(ka, kb), c.equal);
    // Equality must not depend on which side holds the longer text.
    EXPECT_EQ(key->equal(kb, ka), c.equal);
  }
}

TEST_F(JoinKeyTextTest, NullsRecordsItCannotReadAndTheFailPoint) {
  JoinKeyBytes k;
  Bytes null = workedRow(nullptr);
  EXPECT_EQ(extract(null, k), JoinKey::Got::null);
  // The text's ending zero byte cut off: the value's reader reports it.
  Bytes cut = workedRow("abc");
  // The search for a zero byte now runs to the end of the record without finding one. Extract
  // returns 0 with other, leaving the report to the value's own reader.
  cut.pop_back();
  EXPECT_EQ(extract(cut, k), JoinKey::Got::other);
  // Too short for the slot.
  Bytes shortRow = workedRow("abc");
  // The slot starts at 12, so 13 bytes leave just one byte of it.
  shortRow.resize(13);
  EXPECT_EQ(extract(shortRow, k), JoinKey::Got::other);
  // The text reader's fail point fails the read as it fails the reader.
  FailPoint& fp = StringAdt::corruptStringFailPoint();
  // Armed with 1, the point fires at its next check. The row built below must not use up that
  // count, or the extraction would succeed.
  fp.Set(1);
  Bytes ok = workedRow("abc");
  extract(ok, k, adtCORRUPT_ADT_DATA);
  EXPECT_EQ(fp.countdown(), 0);
  // The failure must leave an error text as well as a code.
  EXPECT_NE(internal() + user(), "");
  em.Reset();
  // The same bytes now read normally, which shows that the point fired once and that the record
  // was not at fault.
  EXPECT_EQ(extract(ok, k), JoinKey::Got::value);
}

}  // namespace join_key_tests
}  // namespace
