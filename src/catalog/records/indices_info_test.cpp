// The record of SYS_INDICES: layout, tuples both ways, copies, nulls, the
// trace text and the load image.
#include "records/indices_info.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_catalog_session.h"
#include "record_fixture.h"
#include "records/catalog_records.h"
#include "w_endian.h"

namespace {

using IndicesTest = RecordTest;

// A null array gives {-99}, so that callers can tell it from an empty array, which gives {}. The
// cast drops const for the accessor calls; the helper stores only into its own vector.
std::vector<int> elements(const Int4OneDArray* a) {
  if (a == nullptr) return {-99};
  auto* m = const_cast<Int4OneDArray*>(a);
  std::vector<int> out(m->dim());
  for (unsigned i = 0; i < out.size(); ++i) EXPECT_EQ(m->getVal(i, out[i]), 0);
  return out;
}

// Gives all twelve columns a known value, with only the name and index id chosen by the caller.
// The tests below depend on the fixed ones: relation 994, one key column at position 2, unique but
// not clustered, key range "a" to "z", 7 distinct keys and the box 1, 2, 3, 4.
void fill(CindicesInfo& r, const char* name, int id) {
  const int key[] = {2};
  RectangleAdt box(TarvRectangle(1, 2, 3, 4));
  EXPECT_EQ(r.set(name, id, 994, BaseCatalogInfo::InitInt4OneDArray(1, key), 0, false, true, 1, "a",
                  "z", 7, box),
            0);
}

// The slots of the four columns of length -1 still advance the offset by 4, since they hold a
// reference to a value stored behind the fixed part. Those are the same columns for which chase()
// must be true.
TEST_F(IndicesTest, SchemaSlotsAndFixedLength) {
  CindicesInfo r;
  ASSERT_NE(r.schema(), nullptr);
  const int offsets[] = {8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52};
  const int lengths[] = {-1, 4, 4, -1, 4, 4, 4, 4, -1, -1, 4, 16};
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(r.schema()[i].isAttribute());
    EXPECT_EQ(r.schema()[i].attr()->offset(), offsets[i]) << i;
    EXPECT_EQ(r.schema()[i].attr()->chase(), lengths[i] == -1) << i;
    EXPECT_EQ(r.GetAttrTypeLength(i), lengths[i]) << i;
  }
  EXPECT_EQ(r.fixedLen(), 68);
  EXPECT_EQ(r.numattr(), 12);
  EXPECT_STREQ(r.relname(), "SYS_INDICES");
  EXPECT_STREQ(r.attrname(0), "NAME");
  EXPECT_STREQ(r.attrname(11), "UNIVERSE");
  EXPECT_FALSE(r.IsGlobal());
  // The column enumerators count from zero, so the last of the twelve is 11 and can index the
  // schema and attrname alike.
  EXPECT_EQ(CindicesInfo::e_universe, 11);
  // Records of a thread without a session share the class-wide schema.
  CindicesInfo other;
  EXPECT_EQ(other.schema(), r.schema());
}

// Checks the raw bytes before loading them back, because a write and a read that were wrong in the
// same way would still agree with each other.
TEST_F(IndicesTest, TupleRoundTripKeepsEveryColumn) {
  CindicesInfo r;
  fill(r, "SYS_X_NAME", 992);
  EXPECT_TRUE(r.wasSet());
  Tuple t;
  ASSERT_EQ(r.CreateTuple(t), 0) << internal();
  // The tuple opens with its column count as a big-endian 32-bit number.
  EXPECT_EQ(w_be::load32(t.body()), 12u);
  EXPECT_EQ(w_be::load32(t.body() + 12), 992u);  // INDEXID in its slot
  // No column is null.
  EXPECT_EQ(t.body()[4], 0);
  // Twelve columns need two bitmap bytes, right after the 4-byte count, so bytes 4 and 5 hold all
  // the null bits.
  EXPECT_EQ(t.body()[5], 0);
  CindicesInfo back;
  ASSERT_EQ(back.load(t), 0) << internal();
  EXPECT_STREQ(back.get_name(), "SYS_X_NAME");
  EXPECT_EQ(back.get_indexId(), 992);
  EXPECT_EQ(back.get_relId(), 994);
  EXPECT_EQ(elements(back.get_attrs()), std::vector<int>{2});
  EXPECT_TRUE(back.get_isUnique());
  EXPECT_FALSE(back.get_isClustered());
  EXPECT_EQ(back.get_indexKind(), 1);
  EXPECT_STREQ(back.get_minValue(), "a");
  EXPECT_STREQ(back.get_maxValue(), "z");
  EXPECT_EQ(back.get_uniqKeys(), 7);
  EXPECT_EQ(back.get_universe().box(), TarvRectangle(1, 2, 3, 4));
  // Setting values marks a record as set, but loading them from a tuple does not.
  EXPECT_FALSE(back.wasSet());
}

// The names look like escapes, null markers or quoted text, which would matter in a text form. A
// tuple must carry them unchanged, and the empty string must stay distinct from null.
TEST_F(IndicesTest, NamesAreStoredAsGivenNotReadAsText) {
  for (const char* name : {"back\\slash", "__NULL__", "__NULL__tail", "say \"hi\"", "NULL", ""}) {
    CindicesInfo r;
    fill(r, name, 1);
    Tuple t;
    ASSERT_EQ(r.CreateTuple(t), 0) << name;
    // The lowest bit of the first bitmap byte is the null bit of column 0, the name.
    EXPECT_EQ(t.body()[4] & 1, 0) << name << ": stored as null";
    CindicesInfo back;
    ASSERT_EQ(back.load(t), 0);
    EXPECT_STREQ(back.get_name(), name);
  }
}

TEST_F(IndicesTest, NullStringsAndArrayBecomeEmptyValues) {
  CindicesInfo r;  // every string and the array null
  EXPECT_EQ(r.get_name(), nullptr);
  const std::string before = written(r);
  EXPECT_NE(before.find("\tname: (null)\n"), std::string::npos);
  EXPECT_NE(before.find("\tattrs: (null)\n"), std::string::npos);
  Tuple t;
  ASSERT_EQ(r.CreateTuple(t), 0) << internal();
  CindicesInfo back;
  // Starts from a filled record, so that the empty strings and array seen below can only come from
  // the load and not from a fresh record's state.
  fill(back, "old", 5);
  ASSERT_EQ(back.load(t), 0);
  EXPECT_STREQ(back.get_name(), "");
  EXPECT_STREQ(back.get_minValue(), "");
  // An empty list here means that the array exists with no elements; a null one would have given
  // {-99}.
  EXPECT_EQ(elements(back.get_attrs()), std::vector<int>{});
  EXPECT_EQ(text(back.get_attrs()), "0;<>");

  // Gives null members empty values in place, without a trip through a tuple. The trace text then
  // changes from "(null)" to an empty string and "0;<>".
  r.InitNullFields();
  ASSERT_NE(r.get_name(), nullptr);
  EXPECT_STREQ(r.get_name(), "");
  const std::string after = written(r);
  EXPECT_NE(after.find("\tname: \n"), std::string::npos);
  EXPECT_NE(after.find("\tattrs: 0;<>\n"), std::string::npos);
  // Members already set stay.
  CindicesInfo set;
  fill(set, "kept", 3);
  set.InitNullFields();
  EXPECT_STREQ(set.get_name(), "kept");
  EXPECT_EQ(elements(set.get_attrs()), std::vector<int>{2});
}

// Covers who owns the strings and arrays: copies get their own, while set_attrs keeps the very
// pointer it is given.
TEST_F(IndicesTest, CopyAndSettersHandleNulls) {
  CindicesInfo src;
  fill(src, "src", 9);
  CindicesInfo dst;
  ASSERT_EQ(dst.copy(src), 0);
  EXPECT_STREQ(dst.get_name(), "src");
  EXPECT_NE(dst.get_name(), src.get_name());  // duplicated, not shared
  EXPECT_NE(dst.get_attrs(), src.get_attrs());
  EXPECT_EQ(elements(dst.get_attrs()), std::vector<int>{2});
  EXPECT_FALSE(dst.wasSet());

  CindicesInfo nulls;
  // Copying from a record with null members must clear what the target held from the earlier copy,
  // not skip those members.
  ASSERT_EQ(dst.copy(nulls), 0);
  EXPECT_EQ(dst.get_name(), nullptr);
  EXPECT_EQ(dst.get_attrs(), nullptr);

  EXPECT_EQ(src.set_name(nullptr), 0);
  EXPECT_EQ(src.get_name(), nullptr);
  EXPECT_EQ(src.set_attrs(nullptr), 0);
  EXPECT_EQ(src.get_attrs(), nullptr);
  // Ownership passes to the record with set_attrs, so the test must not delete this array itself.
  Int4OneDArray* mine = BaseCatalogInfo::InitInt4OneDArray(0, nullptr);
  EXPECT_EQ(src.set_attrs(mine), 0);
  EXPECT_EQ(src.get_attrs(), mine);  // taken over
  CindicesInfo assigned;
  assigned = src;
  // Assignment must duplicate the array; if both records held the same pointer, each would take
  // itself for the owner.
  EXPECT_NE(assigned.get_attrs(), mine);
  CindicesInfo constructed(src);
  EXPECT_EQ(text(constructed.get_attrs()), "0;<>");
}

// Loading is not all or nothing. Columns are taken in order, so those before the failing one are
// already replaced when the error comes back, and the rest keep their old values.
TEST_F(IndicesTest, FailingThirdColumnLeavesLaterMembersAlone) {
  CindicesInfo r;
  fill(r, "new", 42);
  Tuple t;
  ASSERT_EQ(r.CreateTuple(t), 0);
  // The record claims two columns: the third cannot be read.
  std::vector<unsigned char> bytes(t.body(), t.body() + t.length());
  // Only the count changes, from 12 to 2; the remaining bytes stay as they were. Name and index id
  // can therefore still be read, and relId is the first column beyond the count.
  w_be::store32(bytes.data(), 2);
  Tuple cut;
  cut.setData(bytes.data(), static_cast<uint32_t>(bytes.size()));
  CindicesInfo target;
  fill(target, "old", 1);
  // The tuple holds 994 here, so 555 surviving the load proves that the third member was not
  // written.
  ASSERT_EQ(target.set_relId(555), 0);
  const int rc = target.load(cut);
  EXPECT_NE(rc, 0);
  EXPECT_NE(internal().find("called"), std::string::npos) << internal();
  EXPECT_STREQ(target.get_name(), "new");
  EXPECT_EQ(target.get_indexId(), 42);
  EXPECT_EQ(target.get_relId(), 555);
  EXPECT_STREQ(target.get_minValue(), "a");
}

// Pins the whole text, including the order of the columns. Booleans appear as 0 or 1, and the
// array as its element count followed by the elements, so one key column at position 2 reads
// "1;<2>".
TEST_F(IndicesTest, WriteListsEveryColumnUnderItsMemberName) {
  CindicesInfo r;
  fill(r, "SYS_X", 980);
  EXPECT_EQ(
      written(r),
      "Class CindicesInfo\n"
      "\tname: SYS_X\n"
      "\tindexId: 980\n"
      "\trelId: 994\n"
      "\tattrs: 1;<2>\n"
      "\tfuncId: 0\n"
      "\tisClustered: 0\n"
      "\tisUnique: 1\n"
      "\tindexKind: 1\n"
      "\tminValue: a\n"
      "\tmaxValue: z\n"
      "\tuniqKeys: 7\n"
      "\tuniverse: " +
          [] {
            // The box's text comes from the same writer the record uses, so this test does not fix
            // how a rectangle is formatted, only where it stands.
            RectangleAdt b(TarvRectangle(1, 2, 3, 4));
            std::ostringstream o;
            catalog_record::writeValue(o, b);
            return o.str();
          }() +
          "\n");
}

TEST_F(IndicesTest, LoadImageHoldsTheTwentyOneIndexesInThreePieces) {
  CindicesInfo r;
  int pieces = 0;
  while (r.GetLoadImage(pieces) != nullptr) ++pieces;
  // The loop stops at the first null, so this also shows that the pieces are numbered from 0
  // without a gap.
  EXPECT_EQ(pieces, 3);
  // An index well past the end must give null too, not just the one right after the last piece.
  EXPECT_EQ(r.GetLoadImage(7), nullptr);
  // The second piece ends with the name line of a row.
  const std::string second = r.GetLoadImage(1);
  const std::string nameLine = "\"SYS_STORES_NAME\"\n";
  ASSERT_GT(second.size(), nameLine.size());
  EXPECT_EQ(second.substr(second.size() - nameLine.size()), nameLine);
  const std::string third = r.GetLoadImage(2);
  // The row begun by the name line at the end of the second piece continues here with its next
  // value. Pieces may split a row, so a reader has to treat them as one continuous text.
  EXPECT_EQ(third.substr(0, 4), "987\n");

  FakeCatalogSession s;  // reads the image through the record's schema
  const auto& rows = s.indexes();
  ASSERT_EQ(rows.size(), 21u);
  EXPECT_EQ(rows[0].name, "SYS_TRIGGERS_TABLE_NAME");
  EXPECT_EQ(rows[0].relId, 974);
  // Positions count from zero: 1 is the second column of the relation.
  EXPECT_EQ(rows[0].position, 1);
  EXPECT_FALSE(rows[0].unique);
  EXPECT_EQ(rows[20].name, "SYS_RELATIONS_RELID");
  EXPECT_TRUE(rows[20].unique);
  // Every index is named after its relation and column.
  for (const auto& x : rows) {
    const CatalogRelation* rel = nullptr;
    for (const CatalogRelation& c : catalogRelations())
      if (c.relId == x.relId) rel = &c;
    ASSERT_NE(rel, nullptr) << x.name;
    ASSERT_GE(x.position, 0);
    // For the first row this joins SYS_TRIGGERS, the relation with id 974, and TABLE_NAME, its
    // column at position 1. A wrong relation id or position in the image would show up as a name
    // that does not match.
    EXPECT_EQ(x.name, std::string(rel->name) + "_" + rel->columns[x.position].name);
  }
}

TEST_F(IndicesTest, LiveRecordsAreCounted) {
  // Compares with the count at the start rather than with zero, so records alive elsewhere do not
  // disturb the test. The inner scope destroys both records before the last check.
  const int before = BaseCatalogInfo::liveCount();
  {
    CindicesInfo a, b;
    EXPECT_EQ(BaseCatalogInfo::liveCount(), before + 2);
  }
  EXPECT_EQ(BaseCatalogInfo::liveCount(), before);
}

}  // namespace

#include "catalog_fixture.h"
#include "session_fakes.h"

namespace {

using SessionSchemas = catalog_testing::CatalogTest;
using session_testing::run_session;

// Two records in one session share a schema and two sessions do not, while records on threads
// without a session use a single one apart from both.
TEST_F(SessionSchemas, EachSessionBuildsItsOwnAndOtherThreadsShareOne) {
  ClientDesc a(-1), b(-1);
  PredExpr *a1 = nullptr, *a2 = nullptr, *b1 = nullptr, *plain1 = nullptr, *plain2 = nullptr;
  run_session(a, [&](tarvthread_t&) {
    CindicesInfo r1, r2;
    a1 = r1.schema();
    a2 = r2.schema();
  });
  run_session(b, [&](tarvthread_t&) { b1 = CindicesInfo().schema(); });
  run_in_bpthread([&](bpthread_t&) {
    plain1 = CindicesInfo().schema();
    plain2 = CindicesInfo().schema();
  });
  ASSERT_NE(a1, nullptr);
  EXPECT_EQ(a1, a2);
  EXPECT_NE(a1, b1);
  EXPECT_EQ(plain1, plain2);
  EXPECT_NE(plain1, a1);
  EXPECT_NE(plain1, b1);
  // The descriptor holds the session's schema and frees it with itself.
  const int slot = static_cast<int>(findCatalogRelation("SYS_INDICES") - catalogRelations().data());
  // A cache slot is the relation's position in catalogRelations(). With ids running from 960 in
  // order, SYS_INDICES at 994 has slot 34.
  EXPECT_EQ(a.schemaCache.getExprs(slot), a1);
  EXPECT_EQ(b.schemaCache.getExprs(slot), b1);
  // Only index records were made in this session, so the neighbouring slot must still be empty.
  EXPECT_EQ(a.schemaCache.getExprs(slot + 1), nullptr);
  // A session's schema lays the columns out as the class-wide one does.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(a1[i].attr()->offset(), plain1[i].attr()->offset());
}

// Threads of different classes in turn: what a record learns of one
// thread's class never decides for the next thread's.
TEST_F(SessionSchemas, ThreadsOfEachClassInTurnGetTheirOwnSchema) {
  // Alternates session and plain threads, returning to the first session at the end, so that a
  // choice remembered from an earlier thread would yield the wrong pointer in a later one.
  ClientDesc a(-1), b(-1);
  PredExpr *a1 = nullptr, *plain1 = nullptr, *b1 = nullptr, *plain2 = nullptr, *a2 = nullptr;
  run_session(a, [&](tarvthread_t&) { a1 = CindicesInfo().schema(); });
  run_in_bpthread([&](bpthread_t&) { plain1 = CindicesInfo().schema(); });
  run_session(b, [&](tarvthread_t&) { b1 = CindicesInfo().schema(); });
  run_in_bpthread([&](bpthread_t&) { plain2 = CindicesInfo().schema(); });
  run_session(a, [&](tarvthread_t&) { a2 = CindicesInfo().schema(); });
  const int slot = static_cast<int>(findCatalogRelation("SYS_INDICES") - catalogRelations().data());
  ASSERT_NE(a1, nullptr);
  ASSERT_NE(b1, nullptr);
  EXPECT_EQ(a.schemaCache.getExprs(slot), a1);
  EXPECT_EQ(b.schemaCache.getExprs(slot), b1);
  // The first session finds its old schema again although three other threads made records in
  // between.
  EXPECT_EQ(a2, a1);
  EXPECT_NE(a1, b1);
  EXPECT_EQ(plain1, plain2);
  EXPECT_NE(plain1, a1);
  EXPECT_NE(plain1, b1);
}

// Goes through all relations in one session, so that two record classes using the same slot would
// be noticed.
TEST_F(SessionSchemas, EveryClassKeepsItsOwnSlotForTheSession) {
  ClientDesc d(-1);
  std::set<PredExpr*> seen;
  run_session(d, [&](tarvthread_t&) {
    for (const CatalogRelation& r : catalogRelations()) {
      SCOPED_TRACE(r.name);
      auto first = makeCatalogRecord(r.name);
      ASSERT_NE(first, nullptr);
      PredExpr* s = first->schema();
      first.reset();  // the schema outlives the record that built it
      auto second = makeCatalogRecord(r.name);
      // The first record is gone by now, so an equal pointer means that the schema came from the
      // session's cache.
      EXPECT_EQ(second->schema(), s);
      const int slot = static_cast<int>(&r - catalogRelations().data());
      EXPECT_EQ(d.schemaCache.getExprs(slot), s);
      // The insert fails if a schema was already seen, that is, if two classes shared one.
      EXPECT_TRUE(seen.insert(s).second);
      for (int i = 0; i < second->numattr(); ++i)
        EXPECT_EQ(s[i].attr()->offset(), columnOffset(r, i)) << i;
    }
  });
  // A fatal assertion inside the lambda leaves only the lambda; this count confirms that the loop
  // reached all 41 relations.
  EXPECT_EQ(seen.size(), 41u);
}

}  // namespace
