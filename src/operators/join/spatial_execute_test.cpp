// Tests of a whole spatial join on a data server's volume: stored inputs
// of boxes, some NULL and some outside the universe, joined in one
// partition and in many, against a nested loop; the partition count and
// the local grid; empty inputs, NO_JOIN_RID's flag, an input that is no
// file, the verbose lines, and no temporary file left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/sm_du_stats.h"
#include "file_in_stream.h"
#include "integer_adt.h"
#include "interface/sm.h"
#include "join/spatial_join.h"
#include "memory_streams.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "rectangle_adt.h"
#include "stream_fixture.h"
#include "tuple_fixture.h"
#include "tuple_processor.h"
#include "w_endian.h"

namespace {

using operators_testing::MemoryInput;
using operators_testing::MemoryOutput;
using operators_testing::Record;
using stream_testing::Bytes;
using stream_testing::StreamTest;
using T = AdtInfo;

// With the factor 1.2, 8192 bytes on one page give (9830.4 + 8191) / 8192 = 2.2, so 2, while 6826
// bytes give just under 2, so 1. The 1.0e12 case runs into kMaxPartitions, and 0 pages must give
// the same 147 as 1 page.
TEST(SpatialJoinSizing, PartitionCountFollowsTheElementBytesOverTheGrant) {
  const struct {
    float size;
    unsigned pages, parts;
  } cases[] = {
      {10000000.0f, 128, 12}, {0.0f, 128, 1},   {8192.0f, 1, 2},  {6826.0f, 1, 1},
      {1.0e12f, 1, 832},      {1.0e6f, 0, 147}, {1.0e6f, 1, 147},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SpatialJoin::partitionCount(c.size, c.pages), c.parts) << c.size << " " << c.pages;
}

TEST(SpatialJoinSizing, TheLocalGridHasAHundredTilesAlongEachAxis) {
  const HashHints g = SpatialJoin::localGrid(TarvRectangle(0, 0, 1000, 1000));
  EXPECT_EQ(g._xlen, 10);
  EXPECT_EQ(g._ylen, 10);
  const HashHints small = SpatialJoin::localGrid(TarvRectangle(0, 0, 50, 1000));
  EXPECT_EQ(small._xlen, 1) << "a tile is at least 1 wide";
  // A null universe, one without width and one without height: each must fall back to a single
  // tile.
  for (const TarvRectangle& u :
       {TarvRectangle(), TarvRectangle(5, 0, 5, 1000), TarvRectangle(0, 7, 1000, 7)}) {
    const HashHints one = SpatialJoin::localGrid(u);
    EXPECT_EQ(one._numRows * one._numCols, 1) << static_cast<char*>(u);
  }
}

// R (g RECTANGLE, id INT) and S alike: g at 8, id at 24.
const std::vector<AttrRec>& attrs() {
  // The box takes bytes 8 to 23 and the id 24 to 27, which gives the length of 28 used in row, in
  // fixedObjLen and as the average length passed to execute.
  static const std::vector<AttrRec> a = {TupleTest::attr("g", T::_RectangleAdt, 16, 8, 0),
                                         TupleTest::attr("id", T::_Int4Adt, 4, 24, 1, true)};
  return a;
}

// A null box pointer makes a NULL attribute: the value still holds a zero rectangle, but the null
// flag is set. The bytes are copied out because the tuple ends with this function.
Bytes row(const TarvRectangle* box, int32_t id) {
  RectangleAdt g(box != nullptr ? *box : TarvRectangle(0, 0, 0, 0));
  g.setNullFlag(box == nullptr);
  Int4Adt v(id);
  baseAdt* values[2] = {&g, &v};
  Tuple t;
  EXPECT_EQ(t.buildTupleData(2, attrs().data(), values, 28, true), 0);
  return Bytes(t.body(), t.body() + t.length());
}

// One stored input, where nullopt stands for a NULL box. A row's id is firstId plus its position,
// and NULL rows use up an id too, so ids map straight back to positions in boxes.
struct Side {
  std::vector<std::optional<TarvRectangle>> boxes;
  std::vector<Bytes> rows(int32_t firstId) const {
    std::vector<Bytes> r;
    for (size_t i = 0; i < boxes.size(); ++i)
      r.push_back(row(boxes[i] ? &*boxes[i] : nullptr, firstId + static_cast<int32_t>(i)));
    return r;
  }
};

// The expected answer. Between two rectangles || is their overlap test, not a logical or; a NULL
// box on either side matches nothing. Outer ids start at 0 and inner ids at 100000, as join stores
// them.
std::vector<std::pair<int32_t, int32_t>> nestedLoop(const Side& r, const Side& s) {
  std::vector<std::pair<int32_t, int32_t>> want;
  for (size_t i = 0; i < r.boxes.size(); ++i)
    for (size_t j = 0; j < s.boxes.size(); ++j)
      if (r.boxes[i] && s.boxes[j] && (*r.boxes[i] || *s.boxes[j]))
        want.emplace_back(static_cast<int32_t>(i), 100000 + static_cast<int32_t>(j));
  std::sort(want.begin(), want.end());
  return want;
}

// Reads the two projected ids, big-endian at offsets 8 and 12 of each result record. Sorting
// removes the dependence on output order but keeps duplicates, so a pair that the join emits twice
// makes the comparison fail.
std::vector<std::pair<int32_t, int32_t>> idPairs(const MemoryOutput& out) {
  std::vector<std::pair<int32_t, int32_t>> got;
  for (const Record& r : out.records)
    got.emplace_back(static_cast<int32_t>(w_be::load32(r.data() + 8)),
                     static_cast<int32_t>(w_be::load32(r.data() + 12)));
  std::sort(got.begin(), got.end());
  return got;
}

Side randomSide(std::mt19937& rng, int n) {
  // Boxes over -100 .. 1200 on a universe of 0 .. 1000: some lie outside
  // it, many touch; every seventh is NULL.
  std::uniform_int_distribution<int> at(-100, 1200), len(0, 40);
  Side s;
  for (int k = 0; k < n; ++k) {
    // Positions 3, 10, 17 and so on; of 250 boxes, 36 are NULL.
    if (k % 7 == 3) {
      s.boxes.emplace_back();
      continue;
    }
    const int x = at(rng), y = at(rng);
    s.boxes.emplace_back(TarvRectangle(x, y, x + len(rng), y + len(rng)));
  }
  return s;
}

class SpatialExecute : public StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    // A volume of 48 MB for the temporary files: a partition file takes
    // an extent of its own.
    env.run([&] {
      const std::string device = env.path("scratch");
      SM_EXPECT_OK(os_m::format_dev(device.c_str(), kScratchKB, true));
      uint32_t count = 0;
      devid_t id;
      SM_EXPECT_OK(os_m::mount_dev(device.c_str(), count, id));
      // The volume is created under this logical id on the mounted device, and the same id is then
      // used to look up the vid_t that the join takes.
      const lvid_t lvid(0x7f000001, 1151);
      SM_EXPECT_OK(os_m::create_vol(device.c_str(), lvid, kScratchKB));
      scratch = io_m::get_vid(lvid);
    });
    PredTreeNode pred;
    // In attrExpr, true picks the outer relation and false the inner one.
    EXPECT_EQ(pred.setPredicate(T::_overlap, TupleTest::attrExpr(attrs()[0], true),
                                TupleTest::attrExpr(attrs()[0], false)),
              0);
    // Only the two ids are projected, outer first, which puts them where idPairs reads them.
    ProjList proj;
    proj.initialize(2);
    EXPECT_EQ(proj.put("r", TupleTest::attrExpr(attrs()[1], true).release(), ""), 0);
    EXPECT_EQ(proj.put("s", TupleTest::attrExpr(attrs()[1], false).release(), ""), 0);
    ExtentRec left, right;
    for (ExtentRec* e : {&left, &right}) {
      e->attrCnt = 2;
      e->fixedObjLen = 28;
    }
    left.setName("R");
    left.extentId = 1;
    right.setName("S");
    right.extentId = 2;
    EXPECT_EQ(proc.init(pred, proj, left, right), 0);
  }

  // Counts over both volumes, so a file left on either one shows up.
  uint64_t files() {
    uint64_t n = 0;
    for (const vid_t& v : {env.vid, scratch}) {
      sm_du_stats_t du;
      SM_EXPECT_OK(os_m::get_du_statistics(v, du, false));
      n += du.file_cnt;
    }
    return n;
  }

  // Joins the two stored sides into out; the files on the volume are
  // counted before and after.
  int join(const Side& r, const Side& s, MemoryOutput& out, float size, unsigned pages,
           const TarvRectangle& universe, bool noJoinRid = false) {
    const stid_t rf = newFile(), sf = newFile();
    fill(rf, r.rows(0));
    fill(sf, s.rows(100000));
    // Taken after both inputs are stored, so only files that the join leaves behind can change the
    // count.
    const uint64_t before = files();
    FileInputStream outerIn(rf), innerIn(sf);
    PredExpr outerExpr, innerExpr;
    EXPECT_EQ(outerExpr.initAttrExpr(attrs()[0]), 0);
    EXPECT_EQ(innerExpr.initAttrExpr(attrs()[0]), 0);
    SpatialJoinSetting setting;
    setting.volume = scratch;
    setting.noJoinRid = noJoinRid;
    const int rc = SpatialJoin::execute(outerIn, innerIn, out, outerExpr, innerExpr, proc, size,
                                        universe, 28, pages, setting);
    // Checked before the return code is handed back, so a join that fails must clean up as well.
    EXPECT_EQ(files(), before) << "every temporary file is gone";
    return rc;
  }

  static constexpr int64_t kScratchKB = 48 * 1024;
  TupleProcessor proc;
  vid_t scratch;
};

TEST_F(SpatialExecute, StoredBoxesJoinAsANestedLoopInOneAndInManyPartitions) {
  std::mt19937 rng(31);
  const struct {
    const char* what;
    float size;
    unsigned pages;
    TarvRectangle universe;
  } cases[] = {
      {"one partition", 30000.0f, 100, TarvRectangle(0, 0, 1000, 1000)},
      {"many partitions", 1.0e6f, 1, TarvRectangle(0, 0, 1000, 1000)},
      {"no pages", 1.0e5f, 0, TarvRectangle(0, 0, 1000, 1000)},
      {"a smaller universe", 1.0e5f, 1, TarvRectangle(400, 400, 600, 600)},
      {"a null universe", 1.0e5f, 1, TarvRectangle()},
      {"a universe of no width", 1.0e5f, 1, TarvRectangle(5, 0, 5, 1000)},
  };
  for (int round = 0; round < 3; ++round) {
    const Side r = randomSide(rng, 250), s = randomSide(rng, 250);
    const std::vector<std::pair<int32_t, int32_t>> want = nestedLoop(r, s);
    // Guards against random boxes that hardly overlap, with which the comparisons below would
    // prove little.
    ASSERT_GT(want.size(), 30u);
    // A transaction each: the extents of the files a join destroys are
    // free again only once its transaction ends.
    for (const auto& c : cases)
      inXct([&] {
        MemoryOutput out;
        testing::internal::CaptureStdout();  // boxes outside the grid are reported
        const int rc = join(r, s, out, c.size, c.pages, c.universe);
        // The capture ends before the first ASSERT, which returns from the lambda at once; a
        // capture still open would break the next CaptureStdout.
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(rc, 0) << c.what << errors();
        EXPECT_EQ(idPairs(out), want) << c.what;
      });
  }
}

TEST_F(SpatialExecute, EmptyInputsNoJoinRidAndAnInputThatIsNoFile) {
  inXct([&] {
    MemoryOutput out;
    ASSERT_EQ(join(Side(), Side(), out, 0.0f, 10, TarvRectangle(0, 0, 1000, 1000)), 0);
    EXPECT_TRUE(out.records.empty());
    // The point (5,5) lies in the first outer box. The second outer box and the last inner one
    // share just the corner (20,10), which counts because boxes are closed. The NULL row holds id
    // 100001 and appears in no pair.
    const Side r{{TarvRectangle(0, 0, 10, 10), TarvRectangle(10, 10, 20, 20)}};
    const Side s{{TarvRectangle(5, 5, 5, 5), std::nullopt, TarvRectangle(20, 0, 30, 10)}};
    // With noJoinRid set the join succeeds but yields no records. As out stays empty, the plain
    // join after it can use the same output.
    ASSERT_EQ(join(r, s, out, 300.0f, 10, TarvRectangle(0, 0, 1000, 1000), true), 0);
    EXPECT_TRUE(out.records.empty());
    ASSERT_EQ(join(r, s, out, 300.0f, 10, TarvRectangle(0, 0, 1000, 1000)), 0);
    EXPECT_EQ(idPairs(out), (std::vector<std::pair<int32_t, int32_t>>{{0, 100000}, {1, 100002}}));

    // A stream in memory has no record ids to go back to, so execute refuses it even though the
    // other input is a stored file.
    MemoryInput notAFile({});
    FileInputStream stored(newFile());
    PredExpr e0, e1;
    ASSERT_EQ(e0.initAttrExpr(attrs()[0]), 0);
    ASSERT_EQ(e1.initAttrExpr(attrs()[0]), 0);
    SpatialJoinSetting setting;
    setting.volume = scratch;
    EXPECT_EQ(SpatialJoin::execute(notAFile, stored, out, e0, e1, proc, 0.0f,
                                   TarvRectangle(0, 0, 10, 10), 28, 10, setting),
              tarvFAILURE);
    // The refused join has reported an error, which is cleared here because it was expected.
    clearErrors();
  });
}

// Level 1 prints nothing, level 2 adds the partition and candidate counts, and level 3 adds the
// line of the refinement. Only the first box of each side overlaps, so there is one candidate and
// one result.
TEST_F(SpatialExecute, TheVerboseLinesByLevel) {
  const Side r{{TarvRectangle(0, 0, 10, 10), TarvRectangle(10, 10, 20, 20)}};
  const Side s{{TarvRectangle(5, 5, 5, 5), TarvRectangle(900, 900, 901, 901)}};
  for (int level : {1, 2, 3}) {
    std::string printed;
    inXct(
        [&] {
          MemoryOutput out;
          testing::internal::CaptureStdout();
          // 8000 x 1.2 bytes over 8192: two partitions.
          const int rc = join(r, s, out, 8000.0f, 1, TarvRectangle(0, 0, 1000, 1000));
          printed = testing::internal::GetCapturedStdout();
          ASSERT_EQ(rc, 0) << errors();
          EXPECT_EQ(out.records.size(), 1u);
        },
        level);
    std::string want;
    if (level >= 2) {
      // Elements land in the partitions of their tiles; counted, not assumed.
      const HashHints g = SpatialJoin::localGrid(TarvRectangle(0, 0, 1000, 1000));
      // Inner before outer, in the order in which execute prints them.
      for (const auto& [side, heading] : {std::pair{&s, "inner"}, std::pair{&r, "outer"}}) {
        uint32_t count[2] = {0, 0};
        for (const auto& b : side->boxes) {
          // Bit p is set when the box belongs to partition p, so one byte is enough for two
          // partitions. A box whose tiles fall in both is counted in both, and the total can
          // exceed the number of boxes. Neither side holds a NULL here, so *b is valid.
          unsigned char bits[1];
          ASSERT_EQ(genericSpHashFunc(*b, g, bits, 2), 0);
          for (int p = 0; p < 2; ++p) count[p] += (bits[0] >> p) & 1;
        }
        want += std::string("Partition Stats for the ") + heading + " \n";
        for (uint32_t c : count)
          want += "Count : " + std::to_string(c) + " Size (in bytes) : " + std::to_string(c * 60) +
                  "\n";
        const uint32_t total = count[0] + count[1];
        want += "------- Total Count " + std::to_string(total) + " ---- Size " +
                std::to_string(total * 60) + "\n";
      }
      // One candidate pair takes 32 bytes, two record ids of 16 each.
      want += "Oid Stream Statistics : ObjCnt = 1 Bytes loaded = 32\n";
    }
    if (level >= 3) want += "JoinRidPairs: Out of 1 Input Tuples, 1 are in the result\n";
    EXPECT_EQ(printed, want) << "level " << level;
  }
}

}  // namespace
