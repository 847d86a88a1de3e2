// Tests of the spatial join's refinement over stored relations of every
// spatial type: the candidate pairs of overlapping boxes become exactly the
// pairs whose values overlap, in batches of any size, a repeated candidate
// once; the batch budget; NO_JOIN_RID's flag, an empty candidate stream, a
// missing record and the closing line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "ascii_stream.h"
#include "integer_adt.h"
#include "interface/sm.h"
#include "join/spatial_join.h"
#include "memory_streams.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "stream_fixture.h"
#include "tuple_fixture.h"
#include "tuple_processor.h"
#include "w_endian.h"

namespace {
namespace spatial_refine_tests {

using operators_testing::MemoryInput;
using operators_testing::MemoryOutput;
using operators_testing::Record;
using stream_testing::Bytes;
using stream_testing::StreamTest;
using T = AdtInfo;

// Each row is charged 1.2 times its width, 56 bytes for its tuple slot and 5 times 32 bytes for
// its candidate pairs. Width 10 on one page gives 8192 / 228 = 35.9, cut to 35 tuples, and five
// times as many pairs, 175.
TEST(RefineBudget, BatchesHoldWhatTheBudgetPaysFor) {
  const struct {
    int avgLen;
    unsigned pages;
    // The pair count is worked out in single precision, which shows in the capped row: 536870911
    // becomes 536870912 as a float, so five times it is 2684354560 and not 2684354555.
    uint32_t tuples, pairs;
  } cases[] = {
      {100, 1, 24, 120},                         // 8192 / (120 + 56 + 160)
      {1000, 1, 5, 25},                          // 8192 / 1416
      {10, 1, 35, 175},                          // short tuples no longer one pair a batch
      {0, 10, 379, 1895},                        // 81920 / 216
      {-5, 10, 379, 1895},                       // no width counts as none
      {100000, 1, 1, 5},                         // at least one tuple
      {100, 0, 1, 5},                            // no memory at all
      {1, 4000000000u, 536870911, 2684354560u},  // 64-bit budget, capped count
  };
  for (const auto& c : cases) {
    const RefineBudget b = RefineBudget::of(c.avgLen, c.pages);
    EXPECT_EQ(b.memory, uint64_t{c.pages} * 8192) << c.avgLen << " " << c.pages;
    EXPECT_EQ(b.maxTuples, c.tuples) << c.avgLen << " " << c.pages;
    EXPECT_EQ(b.maxPairs, c.pairs) << c.avgLen << " " << c.pages;
    // Slots are paid for in full before a batch holds anything: 24 tuples and 120 pairs take 1344
    // + 3840 = 5184 bytes, leaving 3008 of the page's 8192 for the copied outer tuples.
    EXPECT_EQ(b.fixed, uint64_t{b.maxTuples} * 56 + uint64_t{b.maxPairs} * 32);
  }
}

// Values of one spatial type on each side; boxes of some pairs overlap
// where the values do not.
struct TypeCase {
  T::_AttrType type;
  // Position gives the row its id: outer values count from 1, inner values from 101.
  std::vector<const char*> outer, inner;
};

// The first two polygons show a pair for the refinement to drop: the triangle 0 0,10 0,0 10 and
// the triangle 10 10,10 6,6 10 have boxes that meet, yet the first keeps x + y at most 10 and the
// second at least 16. The point 5 5 stands twice among the outer values, so (2, 101) and (4, 101)
// must both come out: repeats are dropped by record id, not by value.
const TypeCase kTypes[] = {
    {T::_PointAdt, {"0 0", "5 5", "10 10", "5 5"}, {"5 5", "0 0", "7 7"}},
    {T::_RectangleAdt,
     {"0 0 10 10", "20 20 30 30", "10 10 10 10"},
     {"10 10 15 15", "11 0 12 5", "25 25 26 26", "0 10 5 20"}},
    {T::_CircleAdt, {"0 0;10", "30 30;2"}, {"14 14;5", "5 5;1", "10 0;1", "31 31;1"}},
    {T::_PolyLineAdt, {"0 0,10 10", "0 20,10 20"}, {"0 10,10 0", "6 0,10 3", "5 20,5 30"}},
    {T::_ClosedPolygonAdt,
     {"0 0,10 0,0 10", "20 20,30 20,30 30,20 30"},
     {"10 10,10 6,6 10", "2 2,4 2,2 4", "10 0,12 0,12 2", "25 25,26 25,26 26"}},
    {T::_SCPolygonAdt,
     {"<0 0,10 0,10 10,0 10>, <2 2,8 2,8 8,2 8>"},
     {"<3 3,5 3,5 5>", "<-5 -5,15 -5,15 15>", "<9 9,12 9,12 12>"}},
};

std::unique_ptr<baseAdt> valueOf(T::_AttrType t, const char* text) {
  std::unique_ptr<baseAdt> v = TupleTest::make(t);
  AsciiReader r(text);
  r.set_delimiter_scheme(&AsciiStream::tarv_string);
  EXPECT_EQ(v->asciiToMem(r), 0) << text;
  return v;
}

// A relation (g <type>, id INT): g at 8 (its value, or a 4-byte offset for
// a type of no fixed size), id after it.
struct Shape {
  explicit Shape(T::_AttrType t) {
    const int32_t size = AdtInfo::AttrType(t).getSize();
    // A size of -1 marks a type of no fixed size.
    const int32_t slot = size == -1 ? 4 : size;
    attrs = {TupleTest::attr("g", t, size, 8, 0, true),
             TupleTest::attr("id", T::_Int4Adt, 4, 8 + slot, 1, true)};
    // Eight bytes before g, then the slot, then four bytes of id: 16 for a type of no fixed size,
    // with id at 12.
    fixed = 12 + slot;
  }
  Bytes row(baseAdt& g, int32_t id) const {
    Int4Adt v(id);
    baseAdt* values[2] = {&g, &v};
    Tuple t;
    EXPECT_EQ(t.buildTupleData(2, attrs.data(), values, static_cast<uint32_t>(fixed), true), 0);
    // The bytes are copied out, since the tuple that holds them ends with this call.
    return Bytes(t.body(), t.body() + t.length());
  }
  std::vector<AttrRec> attrs;
  int32_t fixed = 0;
};

// R.g OVERLAPS S.g, projecting (R.id, S.id).
struct Refinement {
  // Both sides are built from the same attributes; the flag given to attrExpr is what tells R's
  // from S's.
  explicit Refinement(const Shape& s) {
    PredTreeNode pred;
    EXPECT_EQ(pred.setPredicate(T::_overlap, TupleTest::attrExpr(s.attrs[0], true),
                                TupleTest::attrExpr(s.attrs[0], false)),
              0);
    ProjList proj;
    proj.initialize(2);
    EXPECT_EQ(proj.put("r", TupleTest::attrExpr(s.attrs[1], true).release(), ""), 0);
    EXPECT_EQ(proj.put("s", TupleTest::attrExpr(s.attrs[1], false).release(), ""), 0);
    ExtentRec left, right;
    for (ExtentRec* e : {&left, &right}) {
      e->attrCnt = 2;
      e->fixedObjLen = s.fixed;
    }
    left.setName("R");
    left.extentId = 1;
    right.setName("S");
    right.extentId = 2;
    EXPECT_EQ(proc.init(pred, proj, left, right), 0);
  }
  TupleProcessor proc;
};

// Writes the stored form that joinRidPairs reads back with join_elem_t::load.
Record candidate(const rid_t& outer, const rid_t& inner) {
  join_elem_t p;
  p.rid1 = outer;
  p.rid2 = inner;
  Record r(kJoinElemBytes);
  p.store(r.data());
  return r;
}

// Each flush sorts its own batch before joining it, so the order of results depends on where
// batches end. Sorting here makes runs with different budgets comparable, and a pair put out twice
// still shows as two entries.
std::vector<std::pair<int32_t, int32_t>> idPairs(const MemoryOutput& out) {
  std::vector<std::pair<int32_t, int32_t>> got;
  for (const Record& r : out.records)
    got.emplace_back(static_cast<int32_t>(w_be::load32(r.data() + 8)),
                     static_cast<int32_t>(w_be::load32(r.data() + 12)));
  std::sort(got.begin(), got.end());
  return got;
}

using SpatialRefine = StreamTest;

TEST_F(SpatialRefine, CandidatesOfEveryTypeBecomeTheOverlappingPairsInBatchesOfAnySize) {
  inXct([&] {
    for (const TypeCase& tc : kTypes) {
      SCOPED_TRACE(AdtInfo::AttrType(tc.type).getSize());
      const Shape shape(tc.type);
      Refinement ref(shape);
      std::vector<std::unique_ptr<baseAdt>> r, s;
      std::vector<Bytes> rRows, sRows;
      for (const char* text : tc.outer) {
        r.push_back(valueOf(tc.type, text));
        // The value is pushed before its row is built, so the size already counts it and the first
        // id is 1.
        rRows.push_back(shape.row(*r.back(), static_cast<int32_t>(r.size())));
      }
      for (const char* text : tc.inner) {
        s.push_back(valueOf(tc.type, text));
        sRows.push_back(shape.row(*s.back(), 100 + static_cast<int32_t>(s.size())));
      }
      const std::vector<rid_t> rRids = fill(newFile(), rRows), sRids = fill(newFile(), sRows);
      // Candidates: the pairs whose boxes meet, in stored-byte order; the
      // oracle: the pairs whose values overlap.
      std::vector<Record> cands;
      std::vector<std::pair<int32_t, int32_t>> want;
      size_t boxOnly = 0;
      for (size_t i = 0; i < r.size(); ++i)
        for (size_t j = 0; j < s.size(); ++j) {
          TarvRectangle a, b;
          ASSERT_EQ(r[i]->mbr(a), 0);
          ASSERT_EQ(s[j]->mbr(b), 0);
          const bool exact = r[i]->overlap(*s[j]);
          if (exact) want.emplace_back(static_cast<int32_t>(i + 1), static_cast<int32_t>(101 + j));
          // Candidates are chosen by box alone, so a value overlap outside the boxes would be a
          // result that no refinement could bring back.
          EXPECT_TRUE(!exact || (a || b)) << "values overlap only where their boxes do";
          if (!(a || b)) continue;
          cands.push_back(candidate(rRids[i], sRids[j]));
          if (!exact) ++boxOnly;
        }
      // Points and rectangles are left out because their boxes say as much as the values do, so no
      // candidate need be false.
      if (tc.type != T::_PointAdt && tc.type != T::_RectangleAdt) {
        EXPECT_GT(boxOnly, 0u) << "the case tests the refinement";
      }
      // Byte by byte: GCC 12 at -O3 reports a false bound in the memcmp the
      // vectors' own order compiles to.
      std::sort(cands.begin(), cands.end(), [](const Record& x, const Record& y) {
        return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                            [](unsigned char l, unsigned char r) { return l < r; });
      });
      ASSERT_FALSE(cands.empty());
      // The copy goes next to its twin, as a sorted stream would have it; want does not list it
      // twice, so refining it twice fails the comparison.
      cands.insert(cands.begin() + 1, cands[0]);  // one pair found twice
      std::sort(want.begin(), want.end());
      // With no pages the fixed charge of 216 bytes already exceeds the budget, so every batch
      // holds one pair, and an outer tuple with several candidates is copied again from the last
      // fetched record after each flush. Width 2000 on one page allows 3 outer tuples a batch,
      // width 40 allows 31, and 1000 pages take the whole stream in one batch.
      for (const auto& [avgLen, pages] : {std::pair{0, 0u}, {2000, 1u}, {40, 1u}, {10, 1000u}}) {
        MemoryInput in(cands);
        MemoryOutput out;
        ASSERT_EQ(SpatialJoin::joinRidPairs(in, out, avgLen, ref.proc, pages, false), 0)
            << errors();
        EXPECT_EQ(idPairs(out), want) << avgLen << " " << pages;
      }
    }
  });
}

TEST_F(SpatialRefine, NoJoinRidAnEmptyStreamAMissingRecordAndTheClosingLine) {
  inXct(
      [&] {
        const Shape shape(T::_RectangleAdt);
        Refinement ref(shape);
        std::unique_ptr<baseAdt> a = valueOf(T::_RectangleAdt, "0 0 10 10");
        std::unique_ptr<baseAdt> b = valueOf(T::_RectangleAdt, "5 5 6 6");
        // Two outer rows share one box, so both candidates hold and differ only in the outer id.
        const std::vector<rid_t> rr = fill(newFile(), {shape.row(*a, 1), shape.row(*a, 2)});
        const std::vector<rid_t> ss = fill(newFile(), {shape.row(*b, 101)});
        const std::vector<Record> cands = {candidate(rr[0], ss[0]), candidate(rr[1], ss[0])};
        {
          MemoryInput in(cands);
          MemoryOutput out;
          // The flag returns success before the stream is read, so even candidates that would hold
          // give nothing.
          ASSERT_EQ(SpatialJoin::joinRidPairs(in, out, 10, ref.proc, 10, true), 0);
          EXPECT_TRUE(out.records.empty());
        }
        {
          MemoryInput in({});
          MemoryOutput out;
          // The closing line is printed only when the thread's client descriptor has a
          // verboseLevel above 2. An empty stream has no batch to flush but still reaches it, with
          // both counts at 0.
          testing::internal::CaptureStdout();
          ASSERT_EQ(SpatialJoin::joinRidPairs(in, out, 10, ref.proc, 10, false), 0);
          EXPECT_EQ(testing::internal::GetCapturedStdout(),
                    "JoinRidPairs: Out of 0 Input Tuples, 0 are in the result\n");
          EXPECT_TRUE(out.records.empty());
        }
        {
          MemoryInput in(cands);
          MemoryOutput out;
          testing::internal::CaptureStdout();
          ASSERT_EQ(SpatialJoin::joinRidPairs(in, out, 10, ref.proc, 10, false), 0);
          EXPECT_EQ(testing::internal::GetCapturedStdout(),
                    "JoinRidPairs: Out of 2 Input Tuples, 2 are in the result\n");
          // Ten pages hold both outer tuples, so the single flush comes at the end of the stream.
          EXPECT_EQ(idPairs(out), (std::vector<std::pair<int32_t, int32_t>>{{1, 101}, {2, 101}}));
        }
        {
          // A candidate naming no record fails the call with the fetch's error.
          rid_t gone = ss[0];
          // The inner file was filled with one record, so this slot names none. The outer record
          // is found and copied first; the inner fetch fails later, inside the flush at the end of
          // the stream.
          gone.slot = 40;
          MemoryInput in({candidate(rr[0], gone)});
          MemoryOutput out;
          testing::internal::CaptureStdout();
          EXPECT_NE(SpatialJoin::joinRidPairs(in, out, 10, ref.proc, 10, false), 0);
          // The error returns before the closing line, so nothing is printed.
          EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
          EXPECT_TRUE(out.records.empty());
          clearErrors();
          // A record shorter than a stored pair is refused by its length before it is loaded, so
          // its contents do not matter.
          MemoryInput shortOne({Record(31, 0)});
          EXPECT_EQ(SpatialJoin::joinRidPairs(shortOne, out, 10, ref.proc, 10, false),
                    tarvCORRUPT_ARG_DATA);
          clearErrors();
        }
      },
      3);
}

}  // namespace spatial_refine_tests
}  // namespace
