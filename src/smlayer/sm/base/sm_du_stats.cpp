// Clearing, summing, totalling, auditing and printing of the disk-usage
// records and the meta statistics (sm_du_stats.h).
#include "base/sm_du_stats.h"

#include <algorithm>
#include <ostream>
#include <string>

#include "base/sm_base.h"
#include "w_error.h"
#include "xct/xct.h"

namespace {

// Adds up disk-usage counters, turns them into byte totals, checks them against the page and
// extent geometry, and writes them as text. Records nest: the volume-wide record forwards add,
// total_bytes, audit and print to its members and then handles its own counters. An audit runs
// from the inside out, so by the time an outer record compares pages with bytes, its parts have
// already passed. The checks are linear in the counters, so records that pass can be added
// together and the sum audited again. The functions keep no state between calls; the one outside
// input is the calling thread's transaction, which the volume audit without an argument consults.
constexpr uint64_t kPageSize = smlevel_0::page_sz;
constexpr uint64_t kExtPages = smlevel_0::ext_sz;

// Zero passes, so a cleared record counts as whole pages. With 8192-byte pages, 16384 passes and
// 8191 fails.
w_rc_t whole_pages(uint64_t bytes) {
  if (bytes % kPageSize != 0) return RC(fcINTERNAL);
  return RCOK;
}

// Takes a count of pages, not bytes. With 8 pages per extent, 0 and 16 pass and 15 fails.
w_rc_t whole_extents(uint64_t pages) {
  if (pages % kExtPages != 0) return RC(fcINTERNAL);
  return RCOK;
}

// One counter line.
void line(std::ostream& o, const char* prefix, const char* name, uint64_t v) {
  // The number is written in whatever base the caller has left set on the stream.
  o << prefix << name << ' ' << v << '\n';
}

// The prefix of a member record: the outer prefix and the member's tag.
std::string member(const char* prefix, const char* tag) { return std::string(prefix) + tag; }

}  // namespace

void file_pg_stats_t::add(const file_pg_stats_t& o) {
  hdr_bs += o.hdr_bs;
  slots_unused_bs += o.slots_unused_bs;
  slots_used_bs += o.slots_used_bs;
  rec_tag_bs += o.rec_tag_bs;
  rec_hdr_bs += o.rec_hdr_bs;
  rec_hdr_align_bs += o.rec_hdr_align_bs;
  small_rec_cnt += o.small_rec_cnt;
  rec_body_bs += o.rec_body_bs;
  rec_body_align_bs += o.rec_body_align_bs;
  lg_rec_cnt += o.lg_rec_cnt;
  rec_lg_chunk_bs += o.rec_lg_chunk_bs;
  rec_lg_indirect_bs += o.rec_lg_indirect_bs;
  free_bs += o.free_bs;
}

uint64_t file_pg_stats_t::total_bytes() const {
  // The two record counts are items and stay out of the sum. A new byte counter must be added here
  // as well as in add and print; left out here, a full page would come to less than 8192 and fail
  // the audit.
  return hdr_bs + slots_unused_bs + slots_used_bs + rec_tag_bs + rec_hdr_bs + rec_hdr_align_bs +
         rec_body_bs + rec_body_align_bs + rec_lg_chunk_bs + rec_lg_indirect_bs + free_bs;
}

w_rc_t file_pg_stats_t::audit() const {
  W_DO(whole_pages(total_bytes()));
  // A large record leaves a chunk list or an indirect root on its page, so a nonzero count with no
  // descriptor bytes is inconsistent even when the total is whole pages. For example, 64 header, 4
  // slot and 8124 free bytes make 8192 and pass, but fail once lg_rec_cnt is 1, until 12 bytes
  // move from free_bs to rec_lg_indirect_bs.
  if (lg_rec_cnt != 0 && rec_lg_chunk_bs + rec_lg_indirect_bs == 0) return RC(fcINTERNAL);
  return RCOK;
}

void file_pg_stats_t::print(std::ostream& o, const char* p) const {
  // The order of the lines is part of the text form and differs from the declaration: used slots
  // precede unused ones, and the two record counts come last.
  line(o, p, "hdr_bs", hdr_bs);
  line(o, p, "slots_used_bs", slots_used_bs);
  line(o, p, "slots_unused_bs", slots_unused_bs);
  line(o, p, "rec_tag_bs", rec_tag_bs);
  line(o, p, "rec_hdr_bs", rec_hdr_bs);
  line(o, p, "rec_hdr_align_bs", rec_hdr_align_bs);
  line(o, p, "rec_body_bs", rec_body_bs);
  line(o, p, "rec_body_align_bs", rec_body_align_bs);
  line(o, p, "rec_lg_chunk_bs", rec_lg_chunk_bs);
  line(o, p, "rec_lg_indirect_bs", rec_lg_indirect_bs);
  line(o, p, "free_bs", free_bs);
  line(o, p, "small_rec_cnt", small_rec_cnt);
  line(o, p, "lg_rec_cnt", lg_rec_cnt);
}

void lgdata_pg_stats_t::add(const lgdata_pg_stats_t& o) {
  hdr_bs += o.hdr_bs;
  data_bs += o.data_bs;
  unused_bs += o.unused_bs;
}

w_rc_t lgdata_pg_stats_t::audit() const { return whole_pages(total_bytes()); }

void lgdata_pg_stats_t::print(std::ostream& o, const char* p) const {
  line(o, p, "hdr_bs", hdr_bs);
  line(o, p, "data_bs", data_bs);
  line(o, p, "unused_bs", unused_bs);
}

void lgindex_pg_stats_t::add(const lgindex_pg_stats_t& o) {
  used_bs += o.used_bs;
  unused_bs += o.unused_bs;
}

w_rc_t lgindex_pg_stats_t::audit() const { return whole_pages(total_bytes()); }

void lgindex_pg_stats_t::print(std::ostream& o, const char* p) const {
  line(o, p, "used_bs", used_bs);
  line(o, p, "unused_bs", unused_bs);
}

void file_stats_t::add(const file_stats_t& o) {
  file_pg.add(o.file_pg);
  lgdata_pg.add(o.lgdata_pg);
  lgindex_pg.add(o.lgindex_pg);
  file_pg_cnt += o.file_pg_cnt;
  lgdata_pg_cnt += o.lgdata_pg_cnt;
  lgindex_pg_cnt += o.lgindex_pg_cnt;
  unalloc_file_pg_cnt += o.unalloc_file_pg_cnt;
  unalloc_large_pg_cnt += o.unalloc_large_pg_cnt;
}

uint64_t file_stats_t::total_bytes() const {
  return file_pg.total_bytes() + lgdata_pg.total_bytes() + lgindex_pg.total_bytes();
}

w_rc_t file_stats_t::audit() const {
  // W_DO returns the first error at once, so later checks run only on members that have passed.
  W_DO(file_pg.audit());
  W_DO(lgdata_pg.audit());
  W_DO(lgindex_pg.audit());
  // The member audits show only that the bytes are some number of whole pages; this ties that
  // number to the page counts. An index page counted with no bytes behind it passes its member's
  // audit and fails here.
  if (alloc_pg_cnt() * kPageSize != total_bytes()) return RC(fcINTERNAL);
  // Small-record and large-record extents are checked as one sum: 2 pages in use with 7 + 7 free
  // make 16 and pass, while 7 + 6 free make 15 and fail.
  return whole_extents(alloc_pg_cnt() + unalloc_file_pg_cnt + unalloc_large_pg_cnt);
}

void file_stats_t::print(std::ostream& o, const char* p) const {
  // Tags accumulate through the nesting: a prefix of "P:file." becomes "P:file.fipg." here. The
  // temporary string lives until the end of the full expression, so the pointer from c_str() stays
  // valid for the whole nested print.
  file_pg.print(o, member(p, "fipg.").c_str());
  lgdata_pg.print(o, member(p, "lgpg.").c_str());
  lgindex_pg.print(o, member(p, "lgix.").c_str());
  line(o, p, "file_pg_cnt", file_pg_cnt);
  line(o, p, "lgdata_pg_cnt", lgdata_pg_cnt);
  line(o, p, "lgindex_pg_cnt", lgindex_pg_cnt);
  line(o, p, "unalloc_file_pg_cnt", unalloc_file_pg_cnt);
  line(o, p, "unalloc_large_pg_cnt", unalloc_large_pg_cnt);
}

void btree_lf_stats_t::add(const btree_lf_stats_t& o) {
  hdr_bs += o.hdr_bs;
  key_bs += o.key_bs;
  data_bs += o.data_bs;
  entry_overhead_bs += o.entry_overhead_bs;
  unused_bs += o.unused_bs;
  entry_cnt += o.entry_cnt;
  unique_cnt += o.unique_cnt;
}

w_rc_t btree_lf_stats_t::audit() const { return whole_pages(total_bytes()); }

void btree_lf_stats_t::print(std::ostream& o, const char* p) const {
  line(o, p, "hdr_bs", hdr_bs);
  line(o, p, "key_bs", key_bs);
  line(o, p, "data_bs", data_bs);
  line(o, p, "entry_overhead_bs", entry_overhead_bs);
  line(o, p, "unused_bs", unused_bs);
  line(o, p, "entry_cnt", entry_cnt);
  line(o, p, "unique_cnt", unique_cnt);
}

void btree_int_stats_t::add(const btree_int_stats_t& o) {
  used_bs += o.used_bs;
  unused_bs += o.unused_bs;
}

w_rc_t btree_int_stats_t::audit() const { return whole_pages(total_bytes()); }

void btree_int_stats_t::print(std::ostream& o, const char* p) const {
  line(o, p, "used_bs", used_bs);
  line(o, p, "unused_bs", unused_bs);
}

void btree_stats_t::add(const btree_stats_t& o) {
  leaf_pg.add(o.leaf_pg);
  int_pg.add(o.int_pg);
  leaf_pg_cnt += o.leaf_pg_cnt;
  int_pg_cnt += o.int_pg_cnt;
  unlink_pg_cnt += o.unlink_pg_cnt;
  unalloc_pg_cnt += o.unalloc_pg_cnt;
  // Heights of separate trees do not add up: trees of 3 and 2 levels give 3, not 5.
  level_cnt = std::max(level_cnt, o.level_cnt);
}

w_rc_t btree_stats_t::audit() const {
  W_DO(leaf_pg.audit());
  W_DO(int_pg.audit());
  // Unlinked pages are not in alloc_pg_cnt(), so they must bring no bytes into the leaf or
  // interior records.
  if (alloc_pg_cnt() * kPageSize != total_bytes()) return RC(fcINTERNAL);
  // Unlinked pages still occupy their extent and so count here: 1 leaf, 1 unlinked and 6 free
  // pages fill 8, while 1 leaf and 6 free make 7 and fail.
  return whole_extents(leaf_pg_cnt + int_pg_cnt + unlink_pg_cnt + unalloc_pg_cnt);
}

void btree_stats_t::print(std::ostream& o, const char* p) const {
  leaf_pg.print(o, member(p, "lfpg.").c_str());
  int_pg.print(o, member(p, "inpg.").c_str());
  line(o, p, "leaf_pg_cnt", leaf_pg_cnt);
  line(o, p, "int_pg_cnt", int_pg_cnt);
  line(o, p, "unlink_pg_cnt", unlink_pg_cnt);
  line(o, p, "unalloc_pg_cnt", unalloc_pg_cnt);
  line(o, p, "level_cnt", level_cnt);
}

void rtree_stats_t::add(const rtree_stats_t& o) {
  entry_cnt += o.entry_cnt;
  unique_cnt += o.unique_cnt;
  leaf_pg_cnt += o.leaf_pg_cnt;
  int_pg_cnt += o.int_pg_cnt;
  unalloc_pg_cnt += o.unalloc_pg_cnt;
  // A percentage cannot be summed: 40 and 70 give 70, not 110.
  fill_percent = std::max(fill_percent, o.fill_percent);
  level_cnt = std::max(level_cnt, o.level_cnt);
}

// Derived from the page counts, so 2 leaf and 1 interior pages give 24576 bytes whatever entry_cnt
// says.
uint64_t rtree_stats_t::total_bytes() const { return (leaf_pg_cnt + int_pg_cnt) * kPageSize; }

w_rc_t rtree_stats_t::audit() const {
  // The bytes come from these same page counts, which leaves only the extents to check: 3 leaf, 1
  // interior and 4 free pages make 8 and pass.
  return whole_extents(leaf_pg_cnt + int_pg_cnt + unalloc_pg_cnt);
}

void rtree_stats_t::print(std::ostream& o, const char* p) const {
  line(o, p, "entry_cnt", entry_cnt);
  line(o, p, "unique_cnt", unique_cnt);
  line(o, p, "leaf_pg_cnt", leaf_pg_cnt);
  line(o, p, "int_pg_cnt", int_pg_cnt);
  line(o, p, "unalloc_pg_cnt", unalloc_pg_cnt);
  line(o, p, "fill_percent", fill_percent);
  line(o, p, "level_cnt", level_cnt);
}

void volume_hdr_stats_t::add(const volume_hdr_stats_t& o) {
  hdr_ext_cnt += o.hdr_ext_cnt;
  alloc_ext_cnt += o.alloc_ext_cnt;
  unalloc_ext_cnt += o.unalloc_ext_cnt;
  // Summing two volumes would give 16 and fail the audit, while the maximum stays at 8. It also
  // lets a cleared record, whose size is 0, take over the size of the first one added.
  extent_size = std::max(extent_size, o.extent_size);
}

// Counts the header extents alone, because the pages in store extents are reported by the records
// of their owners and would otherwise be counted twice. Two header extents give 2 * 8 * 8192 =
// 131072 bytes, whatever alloc_ext_cnt is.
uint64_t volume_hdr_stats_t::total_bytes() const { return hdr_ext_cnt * kExtPages * kPageSize; }

w_rc_t volume_hdr_stats_t::audit() const {
  // A cleared record has size 0 and fails, so a cleared volume-wide record fails too, unlike the
  // other cleared records.
  if (extent_size != kExtPages) return RC(fcINTERNAL);
  return RCOK;
}

void volume_hdr_stats_t::print(std::ostream& o, const char* p) const {
  line(o, p, "hdr_ext_cnt", hdr_ext_cnt);
  line(o, p, "alloc_ext_cnt", alloc_ext_cnt);
  line(o, p, "unalloc_ext_cnt", unalloc_ext_cnt);
  line(o, p, "extent_size", extent_size);
}

void volume_map_stats_t::add(const volume_map_stats_t& o) {
  store_directory.add(o.store_directory);
  root_index.add(o.root_index);
  lid_map.add(o.lid_map);
  lid_remote_map.add(o.lid_remote_map);
}

uint64_t volume_map_stats_t::total_bytes() const {
  return store_directory.total_bytes() + root_index.total_bytes() + lid_map.total_bytes() +
         lid_remote_map.total_bytes();
}

uint64_t volume_map_stats_t::alloc_pg_cnt() const {
  return store_directory.alloc_pg_cnt() + root_index.alloc_pg_cnt() + lid_map.alloc_pg_cnt() +
         lid_remote_map.alloc_pg_cnt();
}

uint64_t volume_map_stats_t::unalloc_pg_cnt() const {
  uint64_t n = 0;
  for (const btree_stats_t* t : {&store_directory, &root_index, &lid_map, &lid_remote_map}) {
    // Unlinked pages are added because alloc_pg_cnt() leaves them out; without them the extents
    // would not come out whole. Trees with 7 free, and with 6 free and 1 unlinked, give 14.
    n += t->unalloc_pg_cnt + t->unlink_pg_cnt;
  }
  return n;
}

w_rc_t volume_map_stats_t::audit() const {
  W_DO(store_directory.audit());
  W_DO(root_index.audit());
  W_DO(lid_map.audit());
  W_DO(lid_remote_map.audit());
  return whole_extents(alloc_pg_cnt() + unalloc_pg_cnt());
}

void volume_map_stats_t::print(std::ostream& o, const char* p) const {
  store_directory.print(o, member(p, "sdir.").c_str());
  root_index.print(o, member(p, "rind.").c_str());
  lid_map.print(o, member(p, "lidm.").c_str());
  lid_remote_map.print(o, member(p, "remm.").c_str());
}

void small_store_stats_t::add(const small_store_stats_t& o) {
  btree_pg.add(o.btree_pg);
  btree_cnt += o.btree_cnt;
  unalloc_pg_cnt += o.unalloc_pg_cnt;
}

w_rc_t small_store_stats_t::audit() const {
  W_DO(btree_pg.audit());
  // Each tree has one page, so the tree count serves as the page count. Two trees with only 8192
  // bytes between them fail here, even if 6 free pages complete the extent.
  if (btree_cnt * kPageSize != total_bytes()) return RC(fcINTERNAL);
  return whole_extents(btree_cnt + unalloc_pg_cnt);
}

void small_store_stats_t::print(std::ostream& o, const char* p) const {
  btree_pg.print(o, member(p, "leaf.").c_str());
  line(o, p, "btree_cnt", btree_cnt);
  line(o, p, "unalloc_pg_cnt", unalloc_pg_cnt);
}

void sm_du_stats_t::add(const sm_du_stats_t& o) {
  file.add(o.file);
  btree.add(o.btree);
  rtree.add(o.rtree);
  rd_tree.add(o.rd_tree);
  volume_hdr.add(o.volume_hdr);
  volume_map.add(o.volume_map);
  small_store.add(o.small_store);
  file_cnt += o.file_cnt;
  btree_cnt += o.btree_cnt;
  rtree_cnt += o.rtree_cnt;
  rdtree_cnt += o.rdtree_cnt;
}

uint64_t sm_du_stats_t::total_bytes() const {
  // The volume header brings in only its own extents, so this covers header extents plus pages in
  // use; free and unlinked pages add nothing.
  return file.total_bytes() + btree.total_bytes() + rtree.total_bytes() + rd_tree.total_bytes() +
         volume_hdr.total_bytes() + volume_map.total_bytes() + small_store.total_bytes();
}

w_rc_t sm_du_stats_t::audit() const {
  uint64_t marked = 0;
  // With no transaction attached to the thread, marked stays 0 and the full extent count is used.
  if (xct_t* x = xct()) x->num_extents_marked_for_deletion(marked);
  return audit(marked);
}

w_rc_t sm_du_stats_t::audit(uint64_t marked) const {
  // The members go first because the equations below rely on their page counts agreeing with their
  // bytes.
  W_DO(file.audit());
  W_DO(btree.audit());
  W_DO(rtree.audit());
  W_DO(rd_tree.audit());
  W_DO(volume_hdr.audit());
  W_DO(volume_map.audit());
  W_DO(small_store.audit());

  // R-tree pages are added by field, since that record has no alloc_pg_cnt(). Header extents are
  // left out here and enter only in the byte equation.
  const uint64_t allocated = file.alloc_pg_cnt() + btree.alloc_pg_cnt() +
                             volume_map.alloc_pg_cnt() + rtree.leaf_pg_cnt + rtree.int_pg_cnt +
                             rd_tree.leaf_pg_cnt + rd_tree.int_pg_cnt + small_store.btree_cnt;
  // Every page of a store extent must fall in exactly one of the two sums, so a new kind of page
  // has to be added to one of them. Unlinked pages belong here; the volume maps already include
  // theirs in unalloc_pg_cnt().
  const uint64_t unallocated = file.unalloc_file_pg_cnt + file.unalloc_large_pg_cnt +
                               btree.unlink_pg_cnt + btree.unalloc_pg_cnt + rtree.unalloc_pg_cnt +
                               rd_tree.unalloc_pg_cnt + small_store.unalloc_pg_cnt +
                               volume_map.unalloc_pg_cnt();
  // Unsigned throughout: a count larger than the extents it should fit
  // wraps and fails the comparison as any other mismatch does.
  const uint64_t owned_ext = volume_hdr.alloc_ext_cnt - marked;
  // For two store extents, each with one leaf page and 7 free, 2 + 14 equals 2 * 8.
  if (allocated + unallocated != owned_ext * kExtPages) return RC(fcINTERNAL);
  // Continuing that example with one header extent: (1 + 2) * 8 - 14 = 10 pages, or 81920 bytes,
  // which matches 8 header pages and 2 leaf pages.
  const uint64_t bytes =
      ((volume_hdr.hdr_ext_cnt + owned_ext) * kExtPages - unallocated) * kPageSize;
  if (total_bytes() != bytes) return RC(fcINTERNAL);
  return RCOK;
}

void sm_du_stats_t::print(std::ostream& o, const char* p) const {
  file.print(o, member(p, "file.").c_str());
  btree.print(o, member(p, "btre.").c_str());
  rtree.print(o, member(p, "rtre.").c_str());
  rd_tree.print(o, member(p, "rdtr.").c_str());
  volume_hdr.print(o, member(p, "volh.").c_str());
  volume_map.print(o, member(p, "volm.").c_str());
  small_store.print(o, member(p, "smst.").c_str());
  line(o, p, "file_cnt", file_cnt);
  line(o, p, "btree_cnt", btree_cnt);
  line(o, p, "rtree_cnt", rtree_cnt);
  line(o, p, "rdtree_cnt", rdtree_cnt);
}

// Gives a record the same text as print with an empty prefix, so the outermost counters appear
// without a tag; returning the stream allows chaining.
#define DU_STATS_OUTPUT(T)                                \
  std::ostream& operator<<(std::ostream& o, const T& s) { \
    s.print(o, "");                                       \
    return o;                                             \
  }
DU_STATS_OUTPUT(file_pg_stats_t)
DU_STATS_OUTPUT(lgdata_pg_stats_t)
DU_STATS_OUTPUT(lgindex_pg_stats_t)
DU_STATS_OUTPUT(file_stats_t)
DU_STATS_OUTPUT(btree_lf_stats_t)
DU_STATS_OUTPUT(btree_int_stats_t)
DU_STATS_OUTPUT(btree_stats_t)
DU_STATS_OUTPUT(rtree_stats_t)
DU_STATS_OUTPUT(volume_hdr_stats_t)
DU_STATS_OUTPUT(volume_map_stats_t)
DU_STATS_OUTPUT(small_store_stats_t)
DU_STATS_OUTPUT(sm_du_stats_t)
#undef DU_STATS_OUTPUT

SmVolumeMetaStats& SmVolumeMetaStats::operator+=(const SmVolumeMetaStats& o) {
  // Plain sums throughout, with no field kept as a maximum, so the result reads as the combined
  // capacity and use of the volumes added.
  numPages += o.numPages;
  numSystemPages += o.numSystemPages;
  numReservedPages += o.numReservedPages;
  numAllocatedPages += o.numAllocatedPages;
  numStores += o.numStores;
  numAllocatedStores += o.numAllocatedStores;
  return *this;
}
