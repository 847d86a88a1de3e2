// The spatial join on a data server: both inputs cut into partition files
// over the local tile grid, each partition pair swept into a candidate
// file, the candidates sorted by record id and refined. Built without
// contraction: the partition count is single precision on every node.
#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

#include "bpthread.h"
#include "error.h"
#include "file_in_stream.h"
#include "file_io_stream.h"
#include "file_out_stream.h"
#include "framework/called.h"
#include "in_stream.h"
#include "interface/sm.h"
#include "join/spatial_join.h"
#include "out_stream.h"
#include "save_error.h"
#include "sort/sort.h"

namespace {

// The temporary files of one join: each is destroyed when the join is done
// with it, and whatever a failure leaves is destroyed with this object.
class TempFiles {
 public:
  explicit TempFiles(vid_t volume) : _volume(volume) {}
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;
  // A destructor has no way to return an error, so a failed destroy is dropped here; the success
  // path of execute destroys its files itself and reports failures.
  ~TempFiles() {
    for (const stid_t& s : _stores) (void)os_m::destroy_file(s);
  }
  int create(stid_t& fid, int line) {
    w_rc_t rc = os_m::create_file(_volume, fid, smlevel_3::t_temporary, serial_t::null, 0);
    if (rc.is_error()) return smFailed(rc, line);
    // Recorded only after the create succeeded, so the destructor never tries to destroy a file
    // that was not made.
    _stores.push_back(fid);
    return 0;
  }
  // A file made by another call (the sort's output) becomes one of them.
  void adopt(const stid_t& fid) { _stores.push_back(fid); }
  // The file is gone (destroyed by its stream) or to be destroyed now.
  void forget(const stid_t& fid) { std::erase(_stores, fid); }
  // The file leaves the list before it is destroyed, so a failure here is reported once and not
  // tried again by the destructor.
  int destroy(const stid_t& fid, int line) {
    forget(fid);
    w_rc_t rc = os_m::destroy_file(fid);
    if (rc.is_error()) return smFailed(rc, line);
    return 0;
  }

 private:
  vid_t _volume;
  std::vector<stid_t> _stores;
};

// A thread with no bpthread_t or no client descriptor counts as level 0, which prints nothing.
int verboseLevel() {
  const bpthread_t* me = bpthread_t::me();
  const BaseClientDesc* cd = me != nullptr ? me->GetCd() : nullptr;
  return cd != nullptr ? cd->verboseLevel : 0;
}

void printPartitionStats(const char* side,
                         const std::vector<std::unique_ptr<FileIOStream>>& parts) {
  std::cout << "Partition Stats for the " << side << " \n";
  uint64_t count = 0, bytes = 0;
  for (const auto& p : parts) {
    // A FileIOStream is both an output and an input stream; the reference picks the output side,
    // whose counters tell what was written.
    const FileOutputStream& o = *p;
    std::cout << "Count : " << o.tupleCount << " Size (in bytes) : " << o.byteCount << "\n";
    count += o.tupleCount;
    bytes += o.byteCount;
  }
  std::cout << "------- Total Count " << count << " ---- Size " << bytes << std::endl;
}

}  // namespace

// The element bytes times FudgeFactor, divided by the memory of the 8192-byte pages and rounded up
// by adding memory - 1 first. With size 10000000, 128 pages and a factor of 1.2: (12000000 +
// 1048576 - 1) / 1048576 is 12.4, so 12 partitions. Zero pages count as one.
unsigned SpatialJoin::partitionCount(float size, unsigned pages) {
  const uint64_t memory = uint64_t{pages == 0 ? 1u : pages} * 8192;
  const float sum = size * FudgeFactor + static_cast<float>(memory);
  const double n = (static_cast<double>(sum) - 1.0) / static_cast<double>(memory);
  // Written as a negation so that a NaN also gives one partition. The upper limit is tested before
  // the cast because converting a double too large for unsigned is undefined.
  if (!(n >= 1.0)) return 1;
  if (n >= static_cast<double>(kMaxPartitions)) return kMaxPartitions;
  return static_cast<unsigned>(n);
}

HashHints SpatialJoin::localGrid(const TarvRectangle& universe) {
  HashHints grid;
  const bool usable = universe.dimension() == 2 && universe.xlo() < universe.xhi() &&
                      universe.ylo() < universe.yhi();
  // A universe that is null, not two-dimensional or without width or height cannot be cut into
  // tiles, so the grid becomes a single tile and the join still runs.
  if (!usable) {
    grid.set(TarvRectangle(0, 0, 0, 0), 1, 1);
    return grid;
  }
  // Tile length rounded up, so DefTiles tiles cover the whole side: with 100 tiles, 0 to 1000
  // gives (1000 + 99) / 100 = 10. The difference is taken in 64 bits because hi - lo can exceed
  // int32_t.
  const auto side = [](int32_t lo, int32_t hi) {
    const int64_t len = (int64_t{hi} - lo + HashHints::DefTiles - 1) / HashHints::DefTiles;
    return static_cast<int32_t>(std::max<int64_t>(len, 1));
  };
  grid.set(universe, side(universe.xlo(), universe.xhi()), side(universe.ylo(), universe.yhi()));
  return grid;
}

int SpatialJoin::execute(InputStream& outerIn, InputStream& innerIn, OutputStream& out,
                         PredExpr& outerExpr, PredExpr& innerExpr, TupleProcessor& tp, float size,
                         const TarvRectangle& universe, int avgLen, unsigned pages,
                         const SpatialJoinSetting& setting) {
  // Checked before any temporary file is made. The elements carry record ids, and the refinement
  // goes back to the records through them, so both inputs must be stored files.
  if (outerIn.isAfileStream() != 1 || innerIn.isAfileStream() != 1) {
    IntError(tarvFAILURE) << "a spatial join input that is not a stored file "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  const unsigned nParts = partitionCount(size, pages);
  const HashHints grid = localGrid(universe);
  const int verbose = verboseLevel();
  // Declared before the streams, so on an early return it is destructed after them and their files
  // are destroyed last.
  TempFiles temps(setting.volume);

  // Partition i of each input: a file written, then read back.
  std::vector<std::unique_ptr<FileIOStream>> innerParts, outerParts;
  // Borrowed pointers to the output sides of the streams in innerParts and outerParts. They stay
  // valid while the vectors grow because the streams themselves are on the heap.
  std::vector<OutputStream*> innerOuts, outerOuts;
  for (unsigned i = 0; i < nParts; ++i) {
    for (auto [parts, outs] :
         {std::pair{&innerParts, &innerOuts}, std::pair{&outerParts, &outerOuts}}) {
      stid_t fid;
      if (int e = temps.create(fid, __LINE__)) return e;
      auto s = std::make_unique<FileIOStream>();
      if (int e = s->open(fid)) return called(e, __LINE__);
      outs->push_back(static_cast<FileOutputStream*>(s.get()));
      parts->push_back(std::move(s));
    }
  }
  // Both inputs go through the same grid, hash function and partition count. Boxes that meet in a
  // tile therefore land in partitions of the same number, and only partition i against partition i
  // has to be swept.
  if (int e = spPartition(outerIn, outerOuts.data(), genericSpHashFunc, nParts, outerExpr, grid))
    return called(e, __LINE__);
  if (int e = outerIn.close()) return called(e, __LINE__);
  if (int e = spPartition(innerIn, innerOuts.data(), genericSpHashFunc, nParts, innerExpr, grid))
    return called(e, __LINE__);
  if (int e = innerIn.close()) return called(e, __LINE__);
  if (verbose > 1) {
    printPartitionStats("inner", innerParts);
    printPartitionStats("outer", outerParts);
  }

  stid_t candFile;
  if (int e = temps.create(candFile, __LINE__)) return e;
  w_rc_t rc = os_m::lock(lockid_t(candFile), EX, t_long, WAIT_SPECIFIED_BY_XCT);
  if (rc.is_error()) return smFailed(rc, __LINE__);
  FileOutputStream candidates;
  if (int e = candidates.open(candFile)) return called(e, __LINE__);

  // Sized once to the largest partition of each side.
  uint32_t innerMost = 0, outerMost = 0;
  for (unsigned i = 0; i < nParts; ++i) {
    innerMost = std::max(innerMost, static_cast<FileOutputStream&>(*innerParts[i]).tupleCount);
    outerMost = std::max(outerMost, static_cast<FileOutputStream&>(*outerParts[i]).tupleCount);
  }
  {
    // The two arrays serve every partition in turn and are freed at the end of this block, before
    // the sort and the refinement start.
    w_array_t<KPelem> innerElems(innerMost), outerElems(outerMost);
    // One or two owners: the caller's routing first when there is one, then the local grid. A pair
    // of boxes that spans several tiles can meet in several partitions, so the sweep is told which
    // one it is working on.
    PairOwner owners[2];
    int nOwners = 0;
    if (setting.routing != nullptr) owners[nOwners++] = *setting.routing;
    PairOwner& local = owners[nOwners++];
    local.grid = &grid;
    local.count = nParts;
    for (unsigned i = 0; i < nParts; ++i) {
      if (int e = scanPart(static_cast<FileInputStream&>(*innerParts[i]), innerElems))
        return called(e, __LINE__);
      // Both arrays are sorted before the sweep; scanPart refills them in file order for each
      // partition.
      innerElems.sort();
      if (int e = scanPart(static_cast<FileInputStream&>(*outerParts[i]), outerElems))
        return called(e, __LINE__);
      outerElems.sort();
      local.index = i;
      if (int e = array_spatial_join(outerElems, innerElems, candidates,
                                     std::span<const PairOwner>(owners, nOwners)))
        return called(e, __LINE__);
    }
  }
  if (verbose > 1)
    std::cout << "Oid Stream Statistics : ObjCnt = " << candidates.tupleCount
              << " Bytes loaded = " << candidates.byteCount << std::endl;
  for (unsigned i = 0; i < nParts; ++i) {
    for (auto* parts : {&innerParts, &outerParts}) {
      FileInputStream& s = *(*parts)[i];
      // The id is copied before the stream destroys its file. It is forgotten only after success,
      // so a failed destroy leaves the file to the destructor of temps.
      const stid_t fid = s.store();
      if (int e = s.destroy()) return called(e, __LINE__);
      temps.forget(fid);
    }
  }
  // Frees the streams; the pointers in innerOuts and outerOuts dangle from here on and must not be
  // used.
  innerParts.clear();
  outerParts.clear();

  const uint32_t found = candidates.tupleCount;
  if (int e = candidates.close()) return called(e, __LINE__);
  // With no candidates the sort and the refinement are skipped and nothing is written to out.
  if (found != 0) {
    // As bytes, a stored candidate orders by its outer record id, then by
    // its inner one: the refinement reads the outer relation in order.
    key_info_t key;
    key.type = sortorder::kt_b;
    key.derived = false;
    key.where = key_info_t::t_body;
    key.offset = 0;
    key.length = kJoinElemBytes;
    key.rec_len_estimate = 0;
    // One page more than the grant, held between 3 and 65535: 0 pages give 3, 10 give 11. The
    // upper case is tested before adding, so the largest unsigned value does not wrap to 0.
    const int run = static_cast<int>(pages <= 2 ? 3u : pages >= 65535u ? 65535u : pages + 1);
    stid_t sortedFile;
    rc = os_m::sort_file(candFile, setting.volume, sortedFile, smlevel_3::t_temporary, key, run,
                         false, false, serial_t::null, false);
    if (rc.is_error()) return smFailed(rc, __LINE__);
    // The sort made this file, not create, so it has to be adopted for a later failure to destroy
    // it.
    temps.adopt(sortedFile);
    FileInputStream sorted;
    if (int e = sorted.open(sortedFile)) return called(e, __LINE__);
    if (int e = joinRidPairs(sorted, out, avgLen, tp, pages, setting.noJoinRid))
      return called(e, __LINE__);
    if (int e = sorted.close()) return called(e, __LINE__);
    if (int e = temps.destroy(sortedFile, __LINE__)) return e;
  }
  if (int e = temps.destroy(candFile, __LINE__)) return e;
  return 0;
}
