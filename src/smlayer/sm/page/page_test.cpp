// Slotted pages: the stored layout, slot operations with their log records,
// compaction, the space reservations of record-file pages, buckets and the
// fix protocol. The buffer manager, transactions, log and histograms are
// small stand-ins here with the interfaces of page_env.h.
#include "page/page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vec_t.h"
#include "w_check.h"

namespace {

// ---------------------------------------------------------------- stand-ins

struct FakeXct : page_xct_i {
  bool has = false;
  page_xct_t xct;
  tid_t oldest;
  bool in_redo = false;
  tid_t redo;
  bool current(page_xct_t& x) override {
    if (has) x = xct;
    return has;
  }
  tid_t oldest_tid() override { return oldest; }
  const tid_t* redo_tid() override { return in_redo ? &redo : nullptr; }
  // Transactions that have ended though not older than the oldest.
  std::vector<tid_t> ended;
  bool active(const tid_t& t) override {
    return !(t < oldest) && std::find(ended.begin(), ended.end(), t) == ended.end();
  }
  // Each notice of a change to come: whether the page is fresh, and its
  // bytes as they stood then.
  std::vector<std::pair<bool, std::string>> changing;
  void tmp_page_changing(const page_p& p, bool fresh) override {
    changing.emplace_back(fresh,
                          std::string(reinterpret_cast<const char*>(p._pp_ptr()), page_s::page_sz));
  }
};

// Records each call as text; fails every call while `fail` is set.
struct RecordingLog : page_log_i {
  std::vector<std::string> calls;
  bool fail = false;
  w_rc_t note(std::string s) {
    if (fail) return RC(fcFULL);
    calls.push_back(std::move(s));
    return RCOK;
  }
  static std::string n(int v) { return std::to_string(v); }
  w_rc_t page_init(page_p&) override { return note("init"); }
  w_rc_t page_link(page_p&, uint32_t p, uint32_t x) override {
    return note("link " + n(p) + " " + n(x));
  }
  w_rc_t page_insert(page_p&, int idx, int cnt, const cvec_t*) override {
    return note("insert " + n(idx) + " " + n(cnt));
  }
  w_rc_t page_remove(page_p&, int idx, int cnt) override {
    return note("remove " + n(idx) + " " + n(cnt));
  }
  w_rc_t page_mark(page_p&, int idx) override { return note("mark " + n(idx)); }
  w_rc_t page_reclaim(page_p&, int idx, const cvec_t& v) override {
    return note("reclaim " + n(idx) + " " + n(static_cast<int>(v.size())));
  }
  w_rc_t page_splice(page_p&, int idx, int start, int len, const cvec_t& v) override {
    return note("splice " + n(idx) + " " + n(start) + " " + n(len) + " " +
                n(static_cast<int>(v.size())));
  }
  w_rc_t page_splicez(page_p&, int idx, int start, int len, int osave, int nsave,
                      const cvec_t&) override {
    return note("splicez " + n(idx) + " " + n(start) + " " + n(len) + " " + n(osave) + " " +
                n(nsave));
  }
  w_rc_t page_shift(page_p&, int i1, int o1, int len, int i2, int o2) override {
    return note("shift " + n(i1) + " " + n(o1) + " " + n(len) + " " + n(i2) + " " + n(o2));
  }
  w_rc_t page_set_byte(page_p&, int idx, uint8_t old, uint8_t bits, int op) override {
    return note("set_byte " + n(idx) + " " + n(old) + " " + n(bits) + " " + n(op));
  }
  w_rc_t page_set_bit(page_p&, int idx, int bit) override {
    return note("set_bit " + n(idx) + " " + n(bit));
  }
  w_rc_t page_clr_bit(page_p&, int idx, int bit) override {
    return note("clr_bit " + n(idx) + " " + n(bit));
  }
  w_rc_t page_read_back(page_p&) override { return note("read_back"); }
};

// A pool of pages keyed by page number; tracks fixes, latch modes and dirt.
struct FakeBf : page_bf_i {
  std::map<uint32_t, std::unique_ptr<page_s>> pages;
  std::map<const page_s*, int> fixes;
  std::map<const page_s*, latch_mode_t> modes;
  std::map<const page_s*, bool> dirty;
  int fix_calls = 0, unfix_calls = 0, upgrades = 0;
  int last_unfix_ref = -1;
  smlevel_0::store_flag_t last_new_flags = smlevel_0::st_bad;
  bool last_no_read = false;
  int32_t last_timeout = 99;

  w_rc_t fix(int32_t timeout, page_s*& page, const lpid_t& pid, uint16_t, latch_mode_t mode,
             bool no_read, smlevel_0::store_flag_t&, bool,
             smlevel_0::store_flag_t new_flags) override {
    ++fix_calls;
    last_timeout = timeout;
    last_new_flags = new_flags;
    last_no_read = no_read;
    auto& p = pages[pid.page];
    if (!p) {
      p = std::make_unique<page_s>();
      std::memset(p.get(), 0, sizeof(page_s));
    }
    page = p.get();
    ++fixes[page];
    modes[page] = mode;
    return RCOK;
  }
  w_rc_t refix(const page_s* page, latch_mode_t) override {
    ++fixes[page];
    return RCOK;
  }
  void unfix(const page_s* page, bool d, int ref) override {
    ++unfix_calls;
    last_unfix_ref = ref;
    --fixes[page];
    if (d) dirty[page] = true;
  }
  void discard_pinned_page(const page_s* page) override { --fixes[page]; }
  void upgrade_latch(page_s*& page, latch_mode_t mode) override {
    ++upgrades;
    modes[page] = mode;
  }
  void upgrade_latch_if_not_block(const page_s* page, bool& would_block) override {
    would_block = fixes[page] > 1;
  }
  latch_mode_t latch_mode(const page_s* page) override { return modes[page]; }
  bool fixed_by_me(const page_s* page) override { return fixes[page] > 0; }
  bool is_bf_page(const page_s* page, bool) override {
    for (auto& [n, p] : pages)
      if (p.get() == page) return true;
    return false;
  }
  void set_dirty(const page_s* page) override { dirty[page] = true; }
  bool is_dirty(const page_s* page) override { return dirty[page]; }
};

struct RecordingHisto : page_histo_i {
  std::vector<std::pair<uint32_t, int>> moves;
  bool fail = false;
  w_rc_t update_ext_histo(const lpid_t& pid, int b) override {
    if (fail) return RC(fcINTERNAL);
    moves.emplace_back(pid.page, b);
    return RCOK;
  }
};

// ---------------------------------------------------------------- fixture

const lpid_t kPid(vid_t(3), 7, 42);

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page_env::xct = &xct;
    page_env::log = &log;
    page_env::histo = &histo;
    page_env::bf = nullptr;
    std::memset(&img, 0, sizeof img);
  }
  void TearDown() override {
    page_env::xct = nullptr;
    page_env::log = nullptr;
    page_env::histo = nullptr;
    page_env::bf = nullptr;
  }
  // A formatted page outside the buffer pool.
  page_p fresh(page_p::tag_t tag = page_p::t_keyed_p) {
    page_p p(&img, smlevel_0::st_regular);
    EXPECT_FALSE(p.format(kPid, tag, 0, true).is_error());
    log.calls.clear();
    return p;
  }
  static std::string rec(const page_p& p, int i) {
    return std::string(reinterpret_cast<const char*>(p.tuple_addr(i)), p.tuple_size(i));
  }
  void begin(uint32_t tid_low, bool aborting = false) {
    xct.has = true;
    xct.xct.tid = tid_t(tid_low, 0);
    xct.xct.aborting = aborting;
  }

  page_s img;
  FakeXct xct;
  RecordingLog log;
  RecordingHisto histo;
};

w_rc_t insert(page_p& p, int idx, const std::string& s) {
  cvec_t v(s.data(), s.size());
  return p.insert_expand(idx, 1, &v);
}

// The check a read makes of the image as a write would have left it on
// disk: sealed with the check of its bytes as they are now.
w_rc_t sealed_read(page_s& img) {
  img.seal();
  return img.check_read();
}
w_rc_t sealed_read(page_s& img, uint32_t page) {
  img.seal();
  return img.check_read(page);
}

// ---------------------------------------------------------------- layout

TEST_F(PageTest, FreshPageIsEmptyFilledAndCountsFullSpace) {
  page_p p(&img, smlevel_0::st_regular);
  ASSERT_FALSE(p.format(kPid, page_p::t_btree_p, page_p::t_virgin).is_error());
  EXPECT_EQ(log.calls, std::vector<std::string>{"init"});
  EXPECT_EQ(p.nslots(), 0);
  EXPECT_EQ(img.space().nfree(), 8124);
  EXPECT_EQ(p.contig_space(), 8124);
  EXPECT_EQ(p.usable_space(), 8124);
  EXPECT_EQ(p.used_space(), 0);
  EXPECT_TRUE(p.check());
  int data, header, unused, alignment, nslots;
  page_p::tag_t tag;
  p.page_usage(data, header, unused, alignment, tag, nslots);
  EXPECT_EQ(header, 76);
  EXPECT_EQ(unused, 8116);
  EXPECT_EQ(data + alignment + nslots, 0);
  EXPECT_EQ(tag, page_p::t_btree_p);
  for (int i = 60; i < 8184; ++i) ASSERT_EQ(img.bytes()[i], 0x0F) << i;
  // Store flags survive formatting; without a transaction the LSN is 0.1.
  EXPECT_EQ(p.store_flags(), smlevel_0::st_regular);
  EXPECT_EQ(p.lsn(), lsn_t(0, 1));
}

TEST_F(PageTest, HeaderBytesAreBigEndianAtTheirOffsets) {
  begin(5);
  xct.xct.last_lsn = lsn_t(0x01020304, 0x05060708);
  page_p p(&img, 0x00000105);
  ASSERT_FALSE(
      p.format(lpid_t(vid_t(0x0A0B), 0x11121314, 0x21222324), page_p::t_file_p, page_p::t_virgin)
          .is_error());
  ASSERT_FALSE(p.link_up(0x31323334, 0x41424344).is_error());
  const uint8_t expect[60] = {
      1,    2,    3,    4,    5,    6,    7,    8,     // lsn
      0x0A, 0x0B, 0,    0,                             // volume, filler
      0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23, 0x24,  // store, page
      0x41, 0x42, 0x43, 0x44, 0x31, 0x32, 0x33, 0x34,  // next, prev
      0,    0,    0,    0,    0,    0,    0,    0,     // space tid
      0x1F, 0xBC, 0,    0,    0,    0,    0,    1,     // nfree 8124, nrsvd, xct_rsvd, rflag
      0,    0,    0,    0,    0,    0,    0,    6,     // data_end, nslots, vacant, tag
      0,    0,    1,    5,    0,    0,    0,    2,     // store flags, page flags
  };
  EXPECT_EQ(std::memcmp(img.bytes(), expect, 60), 0);
  EXPECT_EQ(std::memcmp(img.bytes() + 8184, expect, 8), 0);

  ASSERT_FALSE(p.reclaim(0, cvec_t("abcde", 5)).is_error());
  const uint8_t slot0[4] = {0, 0, 0, 5};  // offset 0, length 5
  EXPECT_EQ(std::memcmp(img.bytes() + 8180, slot0, 4), 0);
  EXPECT_EQ(std::memcmp(img.bytes() + 60, "abcde", 5), 0);
  EXPECT_EQ(w_be::load16(img.bytes() + 44), 8);  // data_end, aligned
}

TEST_F(PageTest, TornPageIsRefusedOnRead) {
  // A kind without a header record of its own: only the slotted page counts.
  page_p p = fresh(page_p::t_lgdata_p);
  EXPECT_FALSE(sealed_read(img).is_error());
  img.bytes()[8191] ^= 1;  // the trailing copy of a half-written page
  w_rc_t rc = sealed_read(img);
  ASSERT_TRUE(rc.is_error());
  EXPECT_EQ(rc.err_num(), eBADPAGE);
  img.bytes()[8191] ^= 1;
  img.bytes()[3] ^= 0x80;
  EXPECT_EQ(sealed_read(img).err_num(), eBADPAGE);
  p.set_lsn(lsn_t(9, 9));
  EXPECT_FALSE(sealed_read(img).is_error());
  EXPECT_EQ(p.lsn(), lsn_t(9, 9));
}

// A page sealed as it goes to disk carries a check of all its bytes: one
// changed anywhere, in a record too, is refused on read, and a new seal
// follows changes. No page is sealed with 0, so a page whose check reads 0
// is refused unless it is all zeros.
TEST_F(PageTest, SealedPageRefusesAnyChangedByte) {
  fresh(page_p::t_lgdata_p);
  std::memcpy(img.bytes() + 60, "record bytes", 12);  // a data page's bytes
  EXPECT_EQ(img.check(), 0);
  EXPECT_EQ(img.check_read().err_num(), eBADPAGE);
  img.seal();
  const uint16_t sealed = img.check();
  EXPECT_NE(sealed, 0);
  EXPECT_EQ(img.compute_check(), sealed);  // the check field counts as 0
  // Read under another volume number, the page is the same page.
  img.ntoh(vid_t(77));
  EXPECT_FALSE(img.check_read().is_error());

  const struct {
    const char* what;
    int offset;
    uint8_t bits;
  } cases[] = {
      {"record byte", 60 + 3, 0x01},   {"record byte, high bit", 60 + 7, 0x80},
      {"free area", 4000, 0x10},       {"store number", 13, 0x01},
      {"check itself", 10, 0x40},      {"check, low byte", 11, 0x01},
      {"next page link", 21, 0x02},       {"last byte before the LSN copy", 8183, 0x80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    img.bytes()[c.offset] ^= c.bits;
    EXPECT_EQ(img.check_read().err_num(), eBADPAGE);
    img.bytes()[c.offset] ^= c.bits;
    EXPECT_FALSE(img.check_read().is_error());
  }

  // Fields rewritten in place while a page may be on its way to disk are
  // left out: store flags, the space reservation, the volume number.
  for (const int offset : {8, 28, 36, 42, 55}) {
    SCOPED_TRACE(offset);
    img.bytes()[offset] ^= 0x01;
    EXPECT_EQ(img.compute_check(), sealed);
    img.bytes()[offset] ^= 0x01;
  }

  // Changed in memory and sealed again: the new check holds.
  std::memcpy(img.bytes() + 72, "more", 4);
  EXPECT_EQ(img.check_read().err_num(), eBADPAGE);
  img.seal();
  EXPECT_FALSE(img.check_read().is_error());
  // Damage that zeroes the check too: the records are not read unchecked.
  w_be::store16(img.bytes() + 10, 0);
  img.bytes()[60] ^= 1;
  EXPECT_EQ(img.check_read().err_num(), eBADPAGE);
  img.bytes()[60] ^= 1;
  EXPECT_EQ(img.check_read().err_num(), eBADPAGE);
  // Zeros but for the volume number the reader puts in: a page never written.
  std::memset(&img, 0, sizeof img);
  img.ntoh(vid_t(3));
  EXPECT_FALSE(img.check_read().is_error());
  img.bytes()[4000] = 1;
  EXPECT_EQ(img.check_read().err_num(), eBADPAGE);
}

// A check is never 0, whatever the bytes, so that 0 can stand for a page
// never written: of these million hashes, 18 fold to 0 and are stored as
// 1.
TEST_F(PageTest, NoHashFoldsToAZeroCheck) {
  for (uint64_t h = 0; h < (uint64_t{1} << 20); ++h) {
    ASSERT_NE(w_fold_check16(h * 0x9e3779b97f4a7c15ull), 0) << h;
  }
}

// A page read from disk whose kind or slot table cannot be this system's is
// refused like a torn one: the slot readers trust offsets and lengths.
TEST_F(PageTest, DamagedSlotTableOrKindIsRefusedOnRead) {
  const struct {
    const char* what;
    void (*damage)(page_s&);
  } cases[] = {
      {"no page kind", [](page_s& s) { s.set_tag(page_p::t_bad_p); }},
      {"kind never stored", [](page_s& s) { s.set_tag(page_p::t_any_p); }},
      {"negative slot count", [](page_s& s) { s.set_nslots(-1); }},
      {"slot table over the data", [](page_s& s) { s.set_nslots(2000); }},
      {"slot past data_end",
       [](page_s& s) { s.set_slot(1, s.data_end(), 8); }},
      {"unaligned slot", [](page_s& s) { s.set_slot(1, 2, 4); }},
      {"overlapping slots", [](page_s& s) { s.set_slot(1, s.slot_offset(0), 4); }},
      {"vacant slot with a length", [](page_s& s) { s.set_slot(1, -1, 4); }},
      {"free count off by one", [](page_s& s) { w_be::store16(s.bytes() + 36, w_be::load16(s.bytes() + 36) + 1); }},
      {"data_end beyond the page", [](page_s& s) { s.set_data_end(9000); }},
  };
  for (const auto& c : cases) {
    std::memset(&img, 0, sizeof img);
    page_p p = fresh(page_p::t_lgdata_p);
    ASSERT_FALSE(insert(p, 0, "first").is_error());
    ASSERT_FALSE(insert(p, 1, "second!!").is_error());
    ASSERT_FALSE(sealed_read(img).is_error()) << c.what;
    c.damage(img);
    EXPECT_EQ(sealed_read(img).err_num(), eBADPAGE) << c.what;
  }
}

// A damaged image (its slot table, a slot, its kind or its place) is
// refused on read before any record is reached through it.
TEST_F(PageTest, DamagedHeaderOrSlotTableIsRefusedOnRead) {
  struct {
    const char* what;
    void (*damage)(page_s&);
    uint32_t asked;  // the page number the read was for
    bool refused;
  } cases[] = {
      {"intact", [](page_s&) {}, 42, false},
      {"another page's image", [](page_s&) {}, 43, true},
      {"negative slot count", [](page_s& s) { s.set_nslots(-1); }, 42, true},
      {"slot table over the data", [](page_s& s) { s.set_nslots(2000); }, 42, true},
      {"data end past the area", [](page_s& s) { s.set_data_end(8124 + 4); }, 42, true},
      {"slot past the data end", [](page_s& s) { s.set_slot(1, 400, 8); }, 42, true},
      {"slot longer than the data", [](page_s& s) { s.set_slot(0, 0, 9000); }, 42, true},
      {"slot offset below -1", [](page_s& s) { s.set_slot(0, -8, 4); }, 42, true},
      // Made vacant with its bytes given back to the free count, as
      // mark_free leaves it.
      {"vacant slot",
       [](page_s& s) {
         s.set_slot(1, -1, 0);
         w_be::store16(s.bytes() + 36, static_cast<uint16_t>(w_be::load16(s.bytes() + 36) + 8));
       },
       42, false},
      {"unknown kind", [](page_s& s) { s.set_tag(99); }, 42, true},
  };
  for (const auto& c : cases) {
    std::memset(&img, 0, sizeof img);
    page_p p = fresh();
    ASSERT_FALSE(insert(p, 0, "first").is_error());
    ASSERT_FALSE(insert(p, 1, "second").is_error());
    c.damage(img);
    const w_rc_t rc = sealed_read(img, c.asked);
    EXPECT_EQ(rc.is_error(), c.refused) << c.what;
    if (c.refused) {
      EXPECT_EQ(rc.err_num(), eBADPAGE) << c.what;
    }
  }
  // A page allocated but never written reads as zeros and is accepted.
  std::memset(&img, 0, sizeof img);
  EXPECT_FALSE(img.check_read(42).is_error());
}

// ---------------------------------------------------------------- slot table check

// Lays out a slot table of (offset, length) entries by hand over a data
// area ending at data_end, with the free count the entries leave plus
// nfree_off; record bytes are left as they are.
void lay_out(page_s& s, const std::vector<std::pair<int, int>>& slots, int data_end,
             int nfree_off = 0) {
  int used = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    s.set_slot(static_cast<int>(i), slots[i].first, slots[i].second);
    used += ((slots[i].second + 3) & ~3) + page_s::slot_sz;
  }
  s.set_nslots(static_cast<int>(slots.size()));
  s.set_data_end(data_end);
  w_be::store16(s.bytes() + 36, static_cast<uint16_t>(page_s::data_sz - used + nfree_off));
}

// What the read check accepts of a slot table: used slots 4-aligned inside
// the data area and disjoint (lengths count rounded up to 4), vacant slots
// exactly (-1, 0), the free count exact, the table clear of the data.
TEST_F(PageTest, SlotTableVerdictsOnRead) {
  using slots_t = std::vector<std::pair<int, int>>;
  const struct {
    const char* what;
    slots_t slots;
    int data_end;
    int nfree_off;
    bool accepted;
  } cases[] = {
      {"empty page", {}, 0, 0, true},
      {"only vacant slots", {{-1, 0}, {-1, 0}, {-1, 0}}, 0, 0, true},
      {"vacant slots between records", {{0, 8}, {-1, 0}, {8, 4}, {-1, 0}}, 12, 0, true},
      {"records touching", {{0, 8}, {8, 8}, {16, 4}}, 20, 0, true},
      {"slots against the offsets", {{16, 4}, {8, 8}, {0, 8}}, 20, 0, true},
      {"slots in no order", {{8, 8}, {20, 4}, {0, 5}, {16, 3}}, 24, 0, true},
      {"holes and space after the last record", {{40, 4}, {0, 4}}, 400, 0, true},
      {"empty records", {{0, 0}, {0, 4}, {4, 0}, {8, 0}}, 8, 0, true},
      {"one record fills the page", {{0, 8120}}, 8120, 0, true},
      {"touching across 64 units", {{0, 256}, {256, 4}, {252, 0}}, 260, 0, true},
      {"touching across 64 units, later first", {{256, 4}, {0, 256}}, 260, 0, true},
      {"a long record after the one above it", {{8000, 4}, {0, 8000}}, 8004, 0, true},
      {"slot table fills the page", slots_t(2031, {-1, 0}), 0, 0, true},
      {"last unit of a full page", {{0, 8112}, {8112, 4}}, 8116, 0, true},

      {"overlap by 4 at the end", {{0, 8}, {4, 8}}, 12, 0, false},
      {"overlap by 4 at the start", {{4, 8}, {0, 8}}, 12, 0, false},
      {"one slot inside another", {{0, 16}, {4, 4}}, 16, 0, false},
      {"a later slot around an earlier", {{4, 4}, {0, 16}}, 16, 0, false},
      {"same bytes twice", {{8, 4}, {0, 4}, {8, 4}}, 12, 0, false},
      {"an unaligned length into the next", {{0, 5}, {4, 4}}, 8, 0, false},
      {"overlap across 64 units", {{0, 260}, {256, 4}}, 260, 0, false},
      {"inside a long record far out", {{0, 8000}, {7996, 4}}, 8000, 0, false},
      {"inside the middle of an earlier long record", {{0, 8000}, {4000, 4}}, 8000, 0, false},
      {"a long record around an earlier one", {{4000, 4}, {0, 8000}}, 8000, 0, false},
      {"a record ending on an earlier one's unit", {{300, 4}, {0, 304}}, 304, 0, false},
      {"overlap after vacant slots", {{0, 4}, {-1, 0}, {-1, 0}, {0, 4}}, 4, 0, false},
      {"odd offset", {{1, 4}}, 8, 0, false},
      {"offset 2 past alignment", {{0, 4}, {6, 4}}, 12, 0, false},
      {"past data_end by 4", {{0, 8}, {8, 4}}, 8, 0, false},
      {"rounded length past data_end", {{0, 5}}, 6, 0, false},
      {"empty record past data_end", {{0, 4}, {8, 0}}, 4, 0, false},
      {"length past the page", {{0, 65535}}, 8120, 0, false},
      {"vacant slot with a length", {{0, 4}, {-1, 4}}, 4, 0, false},
      {"vacant slot with a length below 4", {{-1, 1}}, 0, 0, false},
      {"negative offset other than -1", {{-4, 0}}, 0, 0, false},
      {"free count 4 too high", {{0, 8}, {8, 4}}, 12, 4, false},
      {"free count 4 too low", {{0, 8}, {8, 4}}, 12, -4, false},
      {"free count of an empty page off", {}, 0, -4, false},
      {"slot table over the data by 4", {{0, 8120}}, 8124, 0, false},
      {"slot table over the data", slots_t(100, {0, 0}), 7800, 0, false},
      {"more slots than the page holds", slots_t(2032, {-1, 0}), 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(&img, 0, sizeof img);
    fresh(page_p::t_lgdata_p);
    lay_out(img, c.slots, c.data_end, c.nfree_off);
    const w_rc_t rc = sealed_read(img);
    EXPECT_EQ(!rc.is_error(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(rc.err_num(), eBADPAGE);
    }
    page_p p(&img, smlevel_0::st_regular);
    EXPECT_EQ(p.check(), c.accepted);
  }
  // A negative slot count.
  std::memset(&img, 0, sizeof img);
  fresh(page_p::t_lgdata_p);
  img.set_nslots(-1);
  EXPECT_EQ(sealed_read(img).err_num(), eBADPAGE);
}

// Random slot tables, most of them sound or one change away from it,
// against a pairwise reading of the same rules.
TEST_F(PageTest, SlotTableCheckAgreesWithPairwiseRules) {
  auto align4 = [](int n) { return (n + 3) & ~3; };
  auto sound = [&](const std::vector<std::pair<int, int>>& slots, int end, int nfree) {
    const int n = static_cast<int>(slots.size());
    if (end > page_s::data_sz - page_s::slot_sz * n) return false;
    int used = 0;
    for (const auto& [off, len] : slots) {
      used += align4(len) + page_s::slot_sz;
      if (off < 0 ? (off != -1 || len != 0) : (off % 4 != 0 || off + align4(len) > end)) {
        return false;
      }
    }
    for (int i = 0; i < n; ++i) {
      for (int j = i + 1; j < n; ++j) {
        const auto [oi, li] = slots[i];
        const auto [oj, lj] = slots[j];
        if (oi < 0 || oj < 0) continue;
        // Bytes both cover: none when either is empty.
        if (std::max(oi, oj) < std::min(oi + align4(li), oj + align4(lj))) return false;
      }
    }
    return nfree == page_s::data_sz - used;
  };

  std::mt19937 rng(20261217);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int accepted = 0, refused = 0;
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::pair<int, int>> slots;
    const int n = pick(0, 60);
    int pos = 0;
    for (int i = 0; i < n; ++i) {
      if (pick(0, 5) == 0) {
        slots.emplace_back(-1, 0);
        continue;
      }
      const int len = pick(0, 9) == 0 ? pick(0, 2000) : pick(0, 260);
      const int off = pos + 4 * pick(0, 2);
      if (off + align4(len) > page_s::data_sz - page_s::slot_sz * n) break;
      slots.emplace_back(off, len);
      pos = off + align4(len);
    }
    std::shuffle(slots.begin(), slots.end(), rng);
    int end = pos + 4 * pick(0, 3);
    if (end > page_s::data_sz - page_s::slot_sz * static_cast<int>(slots.size())) end = pos;
    int nfree_off = 0;
    if (!slots.empty() && pick(0, 1) == 0) {
      auto& [off, len] = slots[pick(0, static_cast<int>(slots.size()) - 1)];
      switch (pick(0, 5)) {
        case 0:
          off += 4 * pick(-3, 3);
          break;
        case 1:
          off += pick(1, 3);
          break;
        case 2:
          len += pick(1, 12);
          break;
        case 3:
          if (off < 0) len = pick(1, 8);
          off = pick(0, 1) == 0 ? pos - 4 * pick(0, 8) : 4 * pick(0, pos / 4);
          break;
        case 4:
          nfree_off = 4 * pick(-2, 2);
          break;
        default:
          end -= 4 * pick(0, 3);
          break;
      }
      if (end < 0) end = 0;
    }
    std::memset(&img, 0, sizeof img);
    fresh(page_p::t_lgdata_p);
    lay_out(img, slots, end, nfree_off);
    // lay_out counts the table as written; the rules read it back the same
    // way, offsets as 16-bit signed and lengths as 16-bit unsigned.
    std::vector<std::pair<int, int>> stored;
    for (int i = 0; i < img.nslots(); ++i)
      stored.emplace_back(img.slot_offset(i), img.slot_length(i));
    const bool expect = sound(stored, img.data_end(), img.space().nfree());
    ASSERT_EQ(!sealed_read(img).is_error(), expect) << "round " << round;
    (expect ? accepted : refused)++;
  }
  // Both verdicts are well represented.
  EXPECT_GT(accepted, 5000);
  EXPECT_GT(refused, 5000);
}

// The check is stored in every page on disk: its value for given bytes
// never changes. These images' values were taken from the first version of
// the function.
TEST_F(PageTest, CheckOfFixedImagesKeepsItsValue) {
  const struct {
    const char* what;
    void (*make)(page_s&, page_p&);
    uint16_t check;
  } cases[] = {
      {"zeros", [](page_s& s, page_p&) { std::memset(s.bytes(), 0, page_s::page_sz); }, 40424},
      {"ones", [](page_s& s, page_p&) { std::memset(s.bytes(), 0xFF, page_s::page_sz); }, 32049},
      {"counting bytes",
       [](page_s& s, page_p&) {
         for (int i = 0; i < page_s::page_sz; ++i) s.bytes()[i] = static_cast<uint8_t>(i * 131 + 7);
       },
       21593},
      {"one bit in the last word",
       [](page_s& s, page_p&) {
         std::memset(s.bytes(), 0, page_s::page_sz);
         s.bytes()[page_s::page_sz - 1] = 1;
       },
       15502},
      {"file page of 70 records",
       [](page_s&, page_p& p) {
         char rec[100];
         for (int i = 0; i < 70; ++i) {
           for (int k = 0; k < 100; ++k) rec[k] = static_cast<char>(i * 7 + k);
           ASSERT_FALSE(p.reclaim(i, cvec_t(rec, 100), false).is_error());
         }
       },
       23951},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(&img, 0, sizeof img);
    page_p p = fresh(page_p::t_file_p);
    c.make(img, p);
    EXPECT_EQ(img.compute_check(), c.check);
  }
}

TEST_F(PageTest, NtohRenamesTheVolumeOnly) {
  page_p p = fresh();
  img.ntoh(vid_t(9));
  EXPECT_EQ(p.pid(), lpid_t(vid_t(9), 7, 42));
}

// ---------------------------------------------------------------- insert, remove, compaction

TEST_F(PageTest, LargestRecordFitsAndSurvivesCompaction) {
  page_p p = fresh();
  std::string big(8120, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  ASSERT_FALSE(insert(p, 0, big).is_error());
  EXPECT_EQ(img.space().nfree(), 0);
  EXPECT_EQ(p.contig_space(), 0);
  EXPECT_EQ(insert(p, 1, "").err_num(), eRECWONTFIT);
  p._compress();
  EXPECT_EQ(rec(p, 0), big);
  EXPECT_TRUE(p.check());
  // One byte more does not fit.
  page_p q = fresh();
  EXPECT_EQ(insert(q, 0, std::string(8121, 'y')).err_num(), eRECWONTFIT);
  EXPECT_EQ(q.nslots(), 0);
  EXPECT_EQ(img.space().nfree(), 8124);
}

TEST_F(PageTest, InsertInTheMiddleShiftsLaterSlots) {
  page_p p = fresh();
  ASSERT_FALSE(insert(p, 0, "a").is_error());
  ASSERT_FALSE(insert(p, 1, "ccc").is_error());
  cvec_t two[2] = {cvec_t("bb", 2), cvec_t("12345", 5)};
  ASSERT_FALSE(p.insert_expand(1, 2, two).is_error());
  ASSERT_EQ(p.nslots(), 4);
  EXPECT_EQ(rec(p, 0), "a");
  EXPECT_EQ(rec(p, 1), "bb");
  EXPECT_EQ(rec(p, 2), "12345");
  EXPECT_EQ(rec(p, 3), "ccc");
  EXPECT_EQ(img.space().nfree(), 8124 - (4 + 4) - (4 + 4) - (4 + 4) - (8 + 4));
  EXPECT_TRUE(p.check());
  EXPECT_EQ(log.calls, (std::vector<std::string>{"insert 0 1", "insert 1 1", "insert 1 2"}));

  ASSERT_FALSE(p.remove_compress(1, 2).is_error());
  EXPECT_EQ(p.nslots(), 2);
  EXPECT_EQ(rec(p, 0), "a");
  EXPECT_EQ(rec(p, 1), "ccc");
  EXPECT_EQ(img.space().nfree(), 8124 - 16);
  EXPECT_EQ(log.calls.back(), "remove 1 2");
  EXPECT_TRUE(p.check());
}

TEST_F(PageTest, FitTestAndUnloggedInsert) {
  page_p p = fresh();
  cvec_t v("abc", 3);
  ASSERT_FALSE(p.insert_expand(0, 1, &v, true, false).is_error());
  EXPECT_EQ(p.nslots(), 0);
  EXPECT_EQ(img.space().nfree(), 8124);
  ASSERT_FALSE(p.insert_expand(0, 1, &v, false, true).is_error());
  EXPECT_EQ(p.nslots(), 1);
  EXPECT_TRUE(log.calls.empty());
}

TEST_F(PageTest, RemovalLeavesHoleUntilAnInsertNeedsTheRoom) {
  page_p p = fresh();
  const std::string r(2000, 'r');
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(insert(p, i, r + char('0' + i)).is_error());
  const int end = img.data_end();
  ASSERT_FALSE(p.remove_compress(1, 1).is_error());
  EXPECT_EQ(img.data_end(), end);  // removed data stays as a hole
  EXPECT_LT(p.contig_space(), 2004 + 4);
  ASSERT_FALSE(insert(p, 3, r + 'N').is_error());  // compacts first
  EXPECT_EQ(rec(p, 0), r + '0');
  EXPECT_EQ(rec(p, 1), r + '2');
  EXPECT_EQ(rec(p, 2), r + '3');
  EXPECT_EQ(rec(p, 3), r + 'N');
  EXPECT_EQ(img.data_end(), 4 * 2004);
  EXPECT_TRUE(p.check());
}

TEST_F(PageTest, LogFailureLeavesPageAndSpaceUnchanged) {
  page_p p = fresh();
  ASSERT_FALSE(insert(p, 0, "keep").is_error());
  std::vector<uint8_t> before(img.bytes(), img.bytes() + 8192);
  log.fail = true;
  EXPECT_EQ(insert(p, 1, "new").err_num(), fcFULL);
  EXPECT_EQ(p.remove_compress(0, 1).err_num(), fcFULL);
  EXPECT_EQ(p.splice(0, 0, 1, cvec_t("longer", 6)).err_num(), fcFULL);
  EXPECT_EQ(p.link_up(1, 2).err_num(), fcFULL);
  EXPECT_EQ(std::memcmp(before.data(), img.bytes(), 8192), 0);
}

TEST_F(PageTest, LogFailureOnRecordFilePageGivesSpaceBack) {
  page_p p = fresh(page_p::t_file_p);
  ASSERT_FALSE(p.reclaim(0, cvec_t("abcdefgh", 8)).is_error());
  ASSERT_FALSE(p.reclaim(1, cvec_t("ijkl", 4)).is_error());
  std::vector<uint8_t> before(img.bytes(), img.bytes() + 8192);
  log.fail = true;
  EXPECT_EQ(p.reclaim(2, cvec_t("new", 3)).err_num(), fcFULL);
  EXPECT_EQ(p.mark_free(0).err_num(), fcFULL);
  EXPECT_EQ(p.shift(0, 0, 5, 1, 4).err_num(), fcFULL);
  EXPECT_EQ(p.set_bit(0, 3).err_num(), fcFULL);
  EXPECT_EQ(p.set_byte(0, 1, l_set).err_num(), fcFULL);
  EXPECT_EQ(std::memcmp(before.data(), img.bytes(), 8192), 0);
}

// ---------------------------------------------------------------- record-file slots

TEST_F(PageTest, ReclaimFillsVacantSlotsAndMarkFreeKeepsTheEntry) {
  page_p p = fresh(page_p::t_file_p);
  ASSERT_FALSE(p.reclaim(0, cvec_t("one", 3)).is_error());
  ASSERT_FALSE(p.reclaim(1, cvec_t("two", 3)).is_error());
  ASSERT_FALSE(p.reclaim(2, cvec_t("three", 5)).is_error());
  EXPECT_EQ(img.space().nfree(), 8124 - 8 - 8 - 12);
  ASSERT_FALSE(p.mark_free(1).is_error());
  EXPECT_EQ(img.space().nfree(), 8124 - 8 - 4 - 12);  // the entry still costs 4
  EXPECT_FALSE(p.is_tuple_valid(1));
  EXPECT_EQ(img.vacant_slots(), 1);
  EXPECT_TRUE(p.check());

  int idx = -1;
  ASSERT_FALSE(p.find_slot(10, idx).is_error());
  EXPECT_EQ(idx, 1);
  ASSERT_FALSE(p.find_slot(10, idx, 2).is_error());
  EXPECT_EQ(idx, 3);
  ASSERT_FALSE(p.find_slot(10, idx, 7).is_error());
  EXPECT_EQ(idx, 3);
  ASSERT_FALSE(p.next_slot(10, idx).is_error());
  EXPECT_EQ(idx, 3);

  ASSERT_FALSE(p.reclaim(1, cvec_t("TWO!", 4)).is_error());
  EXPECT_EQ(rec(p, 1), "TWO!");
  EXPECT_EQ(img.vacant_slots(), 0);
  EXPECT_EQ(p.nslots(), 3);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"reclaim 0 3", "reclaim 1 3", "reclaim 2 5",
                                                 "mark 1", "reclaim 1 4"}));
  EXPECT_EQ(p.find_slot(9000, idx).err_num(), eRECWONTFIT);
}

TEST_F(PageTest, NextSlotWithTrailingAndAllVacantSlots) {
  page_p p = fresh(page_p::t_file_p);
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(p.reclaim(i, cvec_t("x", 1)).is_error());
  ASSERT_FALSE(p.mark_free(3).is_error());
  ASSERT_FALSE(p.mark_free(2).is_error());
  int idx = -1;
  ASSERT_FALSE(p.next_slot(1, idx).is_error());
  EXPECT_EQ(idx, 2);  // one past the last slot in use
  ASSERT_FALSE(p.mark_free(0).is_error());
  ASSERT_FALSE(p.mark_free(1).is_error());
  ASSERT_FALSE(p.next_slot(1, idx).is_error());
  EXPECT_EQ(idx, 4);  // every slot vacant: a new slot
}

// ---------------------------------------------------------------- reservations

TEST_F(PageTest, DeleterMayReuseWhatItFreedOthersOnlyAfterItLapses) {
  page_p p = fresh(page_p::t_file_p);
  ASSERT_FALSE(p.reclaim(0, cvec_t(std::string(4000, 'a').data(), 4000)).is_error());
  ASSERT_FALSE(p.reclaim(1, cvec_t(std::string(4000, 'b').data(), 4000)).is_error());
  const int left = 8124 - 2 * 4004;  // 116
  xct.oldest = tid_t(10, 0);
  begin(20);
  ASSERT_FALSE(p.mark_free(0).is_error());
  page_s::space_t s = img.space();
  EXPECT_EQ(s.tid(), tid_t(20, 0));
  EXPECT_EQ(s.nrsvd(), 4000);
  EXPECT_EQ(s.xct_rsvd(), 4000);
  EXPECT_EQ(p.usable_space(), left + 4000);  // the deleter sees its own space

  begin(21);
  EXPECT_EQ(p.usable_space(), left);  // another transaction does not
  EXPECT_EQ(p.reclaim(0, cvec_t(std::string(200, 'c').data(), 200)).err_num(), eRECWONTFIT);
  begin(21, true);
  EXPECT_EQ(p.usable_space(), left + 4000);  // an aborting one may use all of nfree

  begin(20);
  ASSERT_FALSE(p.reclaim(0, cvec_t(std::string(3000, 'd').data(), 3000)).is_error());
  EXPECT_EQ(s.nrsvd(), 1000);
  EXPECT_EQ(s.xct_rsvd(), 1000);

  begin(22);
  EXPECT_EQ(p.usable_space(), left + 1000 - 1000);
  xct.oldest = tid_t(21, 0);  // the deleter has ended
  EXPECT_EQ(p.usable_space(), left + 1000);
  EXPECT_EQ(s.tid(), tid_t::null);
  EXPECT_EQ(s.nrsvd(), 0);
  EXPECT_TRUE(p.check());
}

// A temporary store's page takes records in new last slots without log
// records, but not where a transaction holds freed space or the record does
// not fit; a refusal leaves the page as it was.
TEST_F(PageTest, UnloggedAppendTakesTheNextSlotUnlessReservedOrFull) {
  page_p p(&img, smlevel_0::st_tmp);
  // The bytes go where take_unlogged says, as the file layer writes them.
  const auto append = [&p](const std::string& bytes, int& idx) {
    uint8_t* to = p.take_unlogged(static_cast<int>(bytes.size()), idx);
    if (to) std::memcpy(to, bytes.data(), bytes.size());
    return to != nullptr;
  };
  ASSERT_FALSE(p.format(kPid, page_p::t_file_p, 0, true).is_error());
  log.calls.clear();
  int idx = -1;
  ASSERT_TRUE(append("abcde", idx));
  EXPECT_EQ(idx, 0);
  EXPECT_EQ(rec(p, 0), "abcde");
  EXPECT_EQ(img.space().nfree(), 8124 - 8 - 4);
  const std::string big(8000, 'b');
  ASSERT_TRUE(append(big, idx));
  EXPECT_EQ(idx, 1);
  EXPECT_EQ(rec(p, 1), big);
  EXPECT_TRUE(p.check());
  EXPECT_TRUE(log.calls.empty());

  const page_s before = img;
  const std::string more(105, 'm');  // 108 + 4 bytes; 108 left
  EXPECT_FALSE(append(more, idx));
  EXPECT_EQ(std::memcmp(&before, &img, sizeof img), 0);

  // Freed by a transaction still running: its space stays reserved.
  xct.oldest = tid_t(10, 0);
  begin(20);
  ASSERT_FALSE(p.mark_free(0).is_error());
  ASSERT_GT(img.space().nrsvd(), 0);
  const page_s freed = img;
  EXPECT_FALSE(append("x", idx));
  EXPECT_EQ(std::memcmp(&freed, &img, sizeof img), 0);
}

TEST_F(PageTest, ReleaseByOlderTransactionOnlyAddsToReserved) {
  page_p p = fresh(page_p::t_file_p);
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(p.reclaim(i, cvec_t("12345678", 8)).is_error());
  xct.oldest = tid_t(1, 0);
  begin(30);
  ASSERT_FALSE(p.mark_free(0).is_error());
  begin(25);
  ASSERT_FALSE(p.mark_free(1).is_error());
  page_s::space_t s = img.space();
  EXPECT_EQ(s.tid(), tid_t(30, 0));
  EXPECT_EQ(s.xct_rsvd(), 8);
  EXPECT_EQ(s.nrsvd(), 16);
  // A younger releaser becomes the holder of what it freed.
  begin(31);
  ASSERT_FALSE(p.mark_free(2).is_error());
  EXPECT_EQ(s.tid(), tid_t(31, 0));
  EXPECT_EQ(s.xct_rsvd(), 8);
  EXPECT_EQ(s.nrsvd(), 24);
}

TEST_F(PageTest, RedoOfTheHolderSeesItsReservation) {
  page_p p = fresh(page_p::t_file_p);
  ASSERT_FALSE(p.reclaim(0, cvec_t("12345678", 8)).is_error());
  begin(40);
  ASSERT_FALSE(p.mark_free(0).is_error());
  xct.has = false;
  EXPECT_EQ(p.usable_space(), 8124 - 4 - 8);
  xct.in_redo = true;
  xct.redo = tid_t(40, 0);
  EXPECT_EQ(p.usable_space(), 8124 - 4);
}

// Restart redoes an ended holder's record with no transaction attached:
// what it takes of its reservation comes out of the reserved counts, as it
// did when the holder ran (the page left with fewer free bytes than
// reserved ones, the next rollback on it stopped the process). The page is
// full but the 100 bytes the holder 40 freed and `spare` bytes.
TEST_F(PageTest, RedoOfTheHolderSpendsItsReservation) {
  const struct {
    int spare;
    int len;  // of the record redone
    int idx;  // its slot: 0 the one freed, 2 a new one
  } cases[] = {{0, 96, 0}, {0, 96, 2}, {0, 100, 0}, {8, 100, 2}, {40, 8, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE("spare " + std::to_string(c.spare) + " record " + std::to_string(c.len) +
                 " in slot " + std::to_string(c.idx));
    xct = FakeXct();
    page_p p = fresh(page_p::t_file_p);
    const std::string a(100, 'a'), fill(8124 - 2 * 4 - 100 - c.spare, 'f');
    ASSERT_FALSE(p.reclaim(0, cvec_t(a.data(), a.size())).is_error());
    ASSERT_FALSE(p.reclaim(1, cvec_t(fill.data(), fill.size())).is_error());
    xct.oldest = tid_t(10, 0);  // an older transaction keeps the reservation
    begin(40);
    ASSERT_FALSE(p.mark_free(0).is_error());
    xct.has = false;
    xct.in_redo = true;
    xct.redo = tid_t(40, 0);
    const std::string r(c.len, 'r');
    ASSERT_FALSE(p.reclaim(c.idx, cvec_t(r.data(), r.size())).is_error());
    page_s::space_t s = img.space();
    EXPECT_GE(s.nfree(), s.nrsvd());
    EXPECT_GE(s.nrsvd(), s.xct_rsvd());
    EXPECT_GE(s.xct_rsvd(), 0);
    EXPECT_EQ(s.nrsvd(), s.xct_rsvd());
    EXPECT_EQ(s.nfree(), c.spare + 100 - c.len - (c.idx == 2 ? 4 : 0));
    EXPECT_TRUE(p.check());
  }
}

// A holder that has ended while an older transaction still runs (so the
// oldest-transaction test keeps its reservation) kept its freed space for a
// rollback that cannot come: a record that needs it takes it, in forward
// processing and in restart's redo of a committed insert alike. Another
// releaser's part of the reservation stays.
TEST_F(PageTest, TheSpaceAnEndedHolderKeptIsTakenWhenARecordNeedsIt) {
  for (const bool redo : {false, true}) {
    SCOPED_TRACE(redo ? "redo of a committed insert" : "forward processing");
    xct = FakeXct();
    page_p p = fresh(page_p::t_file_p);
    ASSERT_FALSE(p.reclaim(0, cvec_t(std::string(4000, 'a').data(), 4000)).is_error());
    ASSERT_FALSE(p.reclaim(1, cvec_t(std::string(4000, 'b').data(), 4000)).is_error());
    ASSERT_FALSE(p.reclaim(2, cvec_t("12345678", 8)).is_error());
    xct.oldest = tid_t(10, 0);  // a transaction older than both runs on
    begin(15);
    ASSERT_FALSE(p.mark_free(2).is_error());  // 8 bytes kept for 15
    begin(20);
    ASSERT_FALSE(p.mark_free(0).is_error());  // 4000 bytes kept for 20
    page_s::space_t s = img.space();
    ASSERT_EQ(s.tid(), tid_t(20, 0));
    ASSERT_EQ(s.nrsvd(), 4008);
    const auto insert = [&] {
      if (redo) {
        xct.has = false;
        xct.in_redo = true;
        xct.redo = tid_t(30, 0);
      } else {
        begin(30);
      }
      return p.reclaim(0, cvec_t(std::string(3000, 'c').data(), 3000));
    };
    // While the holder runs, its space is its own.
    EXPECT_EQ(insert().err_num(), eRECWONTFIT);
    xct.in_redo = false;
    xct.ended.push_back(tid_t(20, 0));
    ASSERT_FALSE(insert().is_error());
    EXPECT_EQ(s.tid(), tid_t(20, 0));
    EXPECT_EQ(s.nrsvd(), 8);  // 15's part stays
    EXPECT_EQ(s.xct_rsvd(), 0);
    EXPECT_TRUE(p.check());
  }
}

TEST_F(PageTest, AcquireAndUndoKeepTheCountsOrdered) {
  page_p p = fresh(page_p::t_file_p);
  page_s::space_t s = img.space();
  page_xct_t a;
  a.tid = tid_t(50, 0);
  s.release(100, &a);  // freed by a: reserved for a
  EXPECT_EQ(s.nfree(), 8224);
  ASSERT_FALSE(s.acquire(60, 4, &a).is_error());  // a spends its own first
  EXPECT_EQ(s.nfree(), 8224 - 64);
  EXPECT_EQ(s.nrsvd(), 40);
  EXPECT_EQ(s.xct_rsvd(), 40);
  s.undo_acquire(60, &a);
  EXPECT_EQ(s.nrsvd(), 100);
  EXPECT_EQ(s.xct_rsvd(), 100);
  s.undo_release(100, &a);
  EXPECT_EQ(s.nfree(), 8124 - 4);
  EXPECT_EQ(s.nrsvd(), 0);
  EXPECT_EQ(s.xct_rsvd(), 0);
  // Aborting: taking space back comes out of the reservation, slot bytes
  // not counted.
  s.release(40, &a);
  a.aborting = true;
  ASSERT_FALSE(s.acquire(40, 4, &a).is_error());
  EXPECT_EQ(s.nfree(), 8124 - 4);
  EXPECT_EQ(s.nrsvd(), 0);
}

// The holder's reservation is what its rollback will take back: record
// bytes alone, since the entry of a slot it adds stays when that record is
// rolled back. So a new slot entry of the holder's comes out of what nobody
// holds: taken from the reservation, it left fewer free bytes than
// reserved ones, and the rollback of the holder's delete found less room
// than it had freed. The page is full but the two 100-byte records freed by
// 20 (slot 0) and by the holder 30 (slot 1), and `spare` bytes.
TEST_F(PageTest, AHoldersNewSlotEntryComesOutOfUnreservedSpace) {
  const struct {
    const char* what;
    int spare;
    int idx;  // where the holder's 96-byte record goes
    bool fits;
  } cases[] = {
      {"a new slot, nothing unreserved", 0, 3, false},
      {"a new slot, its entry unreserved", 4, 3, true},
      {"its own vacant slot", 0, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    xct = FakeXct();
    page_p p = fresh(page_p::t_file_p);
    const std::string a(100, 'a'), b(100, 'b'), fill(8124 - 3 * 4 - 200 - c.spare, 'f');
    ASSERT_FALSE(p.reclaim(0, cvec_t(a.data(), a.size())).is_error());
    ASSERT_FALSE(p.reclaim(1, cvec_t(b.data(), b.size())).is_error());
    ASSERT_FALSE(p.reclaim(2, cvec_t(fill.data(), fill.size())).is_error());
    page_s::space_t s = img.space();
    ASSERT_EQ(s.nfree(), c.spare);
    xct.oldest = tid_t(10, 0);
    begin(20);
    ASSERT_FALSE(p.mark_free(0).is_error());
    begin(30);
    ASSERT_FALSE(p.mark_free(1).is_error());
    ASSERT_EQ(s.tid(), tid_t(30, 0));
    ASSERT_EQ(s.nrsvd(), 200);
    ASSERT_EQ(s.xct_rsvd(), 100);

    if (c.idx == 3) {
      // The slot search of a record with its entry (the vacant slots are
      // another's and, in the file layer, locked).
      int idx = -1;
      const w_rc_t found = p.find_slot(100, idx, 2);
      EXPECT_EQ(!found.is_error(), c.fits) << found;
    }
    const std::string r(96, 'r');
    const w_rc_t rc = p.reclaim(c.idx, cvec_t(r.data(), r.size()));
    EXPECT_EQ(!rc.is_error(), c.fits) << rc;
    ASSERT_GE(s.nfree(), s.nrsvd());
    ASSERT_GE(s.nrsvd(), s.xct_rsvd());

    // The holder rolls back: its insert, if made, then its delete.
    begin(30, true);
    if (!rc.is_error()) {
      ASSERT_FALSE(p.mark_free(c.idx).is_error());
    }
    ASSERT_FALSE(p.reclaim(1, cvec_t(b.data(), b.size())).is_error());
    EXPECT_EQ(rec(p, 1), b);
    EXPECT_EQ(s.nfree() - s.nrsvd(), c.spare - (c.idx == 3 && c.fits ? 4 : 0));
    EXPECT_EQ(s.nrsvd(), 100);  // 20's part
    EXPECT_TRUE(p.check());
  }
}

// ---------------------------------------------------------------- splice and friends

TEST_F(PageTest, SpliceGrowsShrinksAndKeepsTheTail) {
  page_p p = fresh();
  ASSERT_FALSE(insert(p, 0, "hello world").is_error());
  ASSERT_FALSE(insert(p, 1, "next").is_error());
  ASSERT_FALSE(p.splice(0, 6, 5, cvec_t("there, world", 12)).is_error());
  EXPECT_EQ(rec(p, 0), "hello there, world");
  EXPECT_EQ(rec(p, 1), "next");
  ASSERT_FALSE(p.cut(0, 5, 7).is_error());
  EXPECT_EQ(rec(p, 0), "hello world");
  ASSERT_FALSE(p.paste(0, 0, cvec_t(">> ", 3)).is_error());
  EXPECT_EQ(rec(p, 0), ">> hello world");
  ASSERT_FALSE(p.overwrite(0, 3, cvec_t("HELLO", 5)).is_error());
  EXPECT_EQ(rec(p, 0), ">> HELLO world");
  EXPECT_EQ(img.space().nfree(), 8124 - (16 + 4) - (4 + 4));
  EXPECT_TRUE(p.check());
}

TEST_F(PageTest, GrowingRecordMovesToTheEndOrCompacts) {
  page_p p = fresh();
  ASSERT_FALSE(insert(p, 0, "aaaa").is_error());
  ASSERT_FALSE(insert(p, 1, "bbbb").is_error());
  // Room after data_end: slot 0 moves behind slot 1 without compaction.
  ASSERT_FALSE(p.paste(0, 4, cvec_t("AAAA", 4)).is_error());
  EXPECT_EQ(img.slot_offset(0), 8);
  EXPECT_EQ(img.slot_offset(1), 4);
  EXPECT_EQ(img.data_end(), 16);
  EXPECT_EQ(rec(p, 0), "aaaaAAAA");

  // No room after data_end: the page is compacted with the slot last.
  page_p q = fresh();
  ASSERT_FALSE(insert(q, 0, std::string(4000, 'x')).is_error());
  ASSERT_FALSE(insert(q, 1, std::string(4000, 'y')).is_error());
  ASSERT_FALSE(q.remove_compress(1, 1).is_error());
  ASSERT_FALSE(insert(q, 1, "z").is_error());
  ASSERT_FALSE(q.paste(0, 4000, cvec_t(std::string(3000, 'X').data(), 3000)).is_error());
  EXPECT_EQ(rec(q, 0), std::string(4000, 'x') + std::string(3000, 'X'));
  EXPECT_EQ(rec(q, 1), "z");
  EXPECT_EQ(img.slot_offset(1), 0);
  EXPECT_EQ(img.slot_offset(0), 4);
  EXPECT_TRUE(q.check());
}

TEST_F(PageTest, SpliceLogRecordLeavesOutZeroBytes) {
  std::string r = "ab";
  r += std::string(5, '\0');
  r += "cdefgh";
  struct {
    int start, len;
    bool zvec;
    const char* record;
  } cases[] = {
      {0, 2, false, "splice 0 0 2 2"},     // ordinary bytes
      {2, 4, false, "splice 0 2 4 2"},     // 4 zero bytes are still saved
      {2, 5, false, "splicez 0 2 5 0 2"},  // 5 zero bytes: old not saved
      {7, 3, true, "splicez 0 7 3 3 0"},   // zero vector: new not saved
  };
  for (const auto& c : cases) {
    page_p p = fresh();
    ASSERT_FALSE(insert(p, 0, r).is_error());
    log.calls.clear();
    std::string cur = r;
    if (c.zvec) {
      zvec_t z(c.len);
      ASSERT_FALSE(p.splice(0, c.start, c.len, z).is_error());
      EXPECT_EQ(rec(p, 0).substr(c.start, c.len), std::string(c.len, '\0'));
    } else {
      ASSERT_FALSE(p.splice(0, c.start, c.len, cvec_t("XY", 2)).is_error());
      cur.replace(c.start, c.len, "XY");
      EXPECT_EQ(rec(p, 0), cur);
    }
    EXPECT_EQ(log.calls, std::vector<std::string>{c.record});
  }
}

TEST_F(PageTest, SpliceListAppliesEntriesLastFirst) {
  page_p p = fresh();
  ASSERT_FALSE(insert(p, 0, "0123456789").is_error());
  log.calls.clear();
  cvec_t a("AB", 2), b("", 0), c("xyz", 3);
  // Positions are those of the record before any entry is applied, which
  // holds because the entries go from the end of the record backwards.
  const page_p::splice_info_t info[] = {{1, 1, a}, {4, 2, b}, {8, 0, c}};
  ASSERT_FALSE(p.splice(0, 2, info).is_error());
  EXPECT_EQ(rec(p, 0), "0AB2367xyz89");
  EXPECT_EQ(log.calls,
            (std::vector<std::string>{"splice 0 8 0 3", "splicez 0 4 2 2 0", "splice 0 1 1 2"}));
}

TEST_F(PageTest, UsageReportCountsDataHeaderAndAlignment) {
  page_p p = fresh();
  ASSERT_FALSE(insert(p, 0, "12345").is_error());
  ASSERT_FALSE(insert(p, 1, "1234").is_error());
  ASSERT_FALSE(insert(p, 2, "1").is_error());
  int data, header, unused, alignment, nslots;
  page_p::tag_t tag;
  p.page_usage(data, header, unused, alignment, tag, nslots);
  EXPECT_EQ(data, 10);
  EXPECT_EQ(header, 68 + 12);
  EXPECT_EQ(alignment, 3 + 0 + 3);
  EXPECT_EQ(unused, 8192 - 10 - 80 - 6);
  EXPECT_EQ(nslots, 3);
  EXPECT_EQ(tag, page_p::t_keyed_p);
}

TEST_F(PageTest, ShiftMovesBytesBetweenSlots) {
  page_p p = fresh();
  ASSERT_FALSE(insert(p, 0, "0123456789").is_error());
  ASSERT_FALSE(insert(p, 1, "other").is_error());
  ASSERT_FALSE(insert(p, 2, "ABCD").is_error());
  ASSERT_FALSE(p.shift(0, 3, 4, 2, 2).is_error());
  EXPECT_EQ(rec(p, 0), "012789");
  EXPECT_EQ(rec(p, 1), "other");
  EXPECT_EQ(rec(p, 2), "AB3456CD");
  EXPECT_EQ(log.calls.back(), "shift 0 3 4 2 2");
  EXPECT_EQ(img.space().nfree(), 8124 - (8 + 4) - (8 + 4) - (8 + 4));
  EXPECT_TRUE(p.check());
}

TEST_F(PageTest, SplitAndMergeSlotsAreInverse) {
  page_p p = fresh();
  ASSERT_FALSE(insert(p, 0, "left|right").is_error());
  ASSERT_FALSE(insert(p, 1, "after").is_error());
  ASSERT_FALSE(p.split_slot(0, 4, cvec_t("<", 1), cvec_t(">", 1)).is_error());
  ASSERT_EQ(p.nslots(), 3);
  EXPECT_EQ(rec(p, 0), "left<");
  EXPECT_EQ(rec(p, 1), ">|right");
  EXPECT_EQ(rec(p, 2), "after");
  ASSERT_FALSE(p.merge_slots(0, 4, 1).is_error());
  ASSERT_EQ(p.nslots(), 2);
  EXPECT_EQ(rec(p, 0), "left|right");
  EXPECT_EQ(rec(p, 1), "after");
  EXPECT_TRUE(p.check());
  EXPECT_EQ(p.split_slot(0, 1, cvec_t(std::string(5000, 'a').data(), 5000),
                         cvec_t(std::string(5000, 'b').data(), 5000))
                .err_num(),
            eRECWONTFIT);
}

TEST_F(PageTest, SetByteOperations) {
  struct {
    logical_operation op;
    uint8_t bits;
    uint8_t result;
  } cases[] = {
      {l_none, 0xFF, 0xA5}, {l_set, 0x3C, 0x3C}, {l_or, 0x0F, 0xAF},
      {l_and, 0x0F, 0x05},  {l_xor, 0xFF, 0x5A}, {l_not, 0x81, 0x24},
  };
  for (const auto& c : cases) {
    page_p p = fresh(page_p::t_extlink_p);
    ASSERT_FALSE(insert(p, 0, std::string("\x00\xA5", 2)).is_error());
    log.calls.clear();
    ASSERT_FALSE(p.set_byte(1, c.bits, c.op).is_error());
    EXPECT_EQ(p.tuple_addr(0)[1], c.result) << c.op;
    EXPECT_EQ(log.calls, std::vector<std::string>{"set_byte 1 165 " + std::to_string(c.bits) + " " +
                                                  std::to_string(c.op)});
  }
}

TEST_F(PageTest, SetAndClearBitLeastSignificantFirst) {
  page_p p = fresh();
  ASSERT_FALSE(insert(p, 0, "x").is_error());
  ASSERT_FALSE(insert(p, 1, std::string(2, '\0')).is_error());
  log.calls.clear();
  ASSERT_FALSE(p.set_bit(1, 9).is_error());
  ASSERT_FALSE(p.set_bit(1, 0).is_error());
  EXPECT_EQ(p.tuple_addr(1)[0], 0x01);
  EXPECT_EQ(p.tuple_addr(1)[1], 0x02);
  ASSERT_FALSE(p.clr_bit(1, 0).is_error());
  EXPECT_EQ(p.tuple_addr(1)[0], 0x00);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"set_bit 1 9", "set_bit 1 0", "clr_bit 1 0"}));
}

TEST_F(PageTest, CheckFindsOverlapAndWrongFreeCount) {
  page_p p = fresh();
  ASSERT_FALSE(insert(p, 0, "abcdefgh").is_error());
  ASSERT_FALSE(insert(p, 1, "ijkl").is_error());
  ASSERT_TRUE(p.check());
  img.set_slot(1, 4, 4);  // overlaps slot 0
  EXPECT_FALSE(p.check());
  img.set_slot(1, 8, 4);
  ASSERT_TRUE(p.check());
  img.space().release(4, nullptr);
  EXPECT_FALSE(p.check());
}

// ---------------------------------------------------------------- buckets

TEST(PageBuckets, FreeSpaceToBucketAndBack) {
  struct {
    int f, b;
  } cases[] = {{0, 0}, {511, 0}, {512, 1}, {7679, 14}, {7680, 15}, {8124, 15}, {8191, 15}};
  for (const auto& c : cases) EXPECT_EQ(page_p::free_space2bucket(c.f), c.b) << c.f;
  EXPECT_EQ(page_p::bucket2free_space(0), 511);
  EXPECT_EQ(page_p::bucket2free_space(1), 1023);
  EXPECT_EQ(page_p::bucket2free_space(14), 7679);
  EXPECT_EQ(page_p::bucket2free_space(15), 8108);
}

// ---------------------------------------------------------------- fix protocol

class PageFixTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    page_env::bf = &bf;
  }
  FakeBf bf;
};

TEST_F(PageFixTest, FixOfTheHeldPageOnlyUpgradesAndChangesTheHint) {
  page_p p;
  smlevel_0::store_flag_t flags = smlevel_0::st_regular;
  ASSERT_FALSE(p.fix(kPid, page_p::t_keyed_p, LATCH_SH, page_p::t_virgin, flags).is_error());
  ASSERT_FALSE(p.format(kPid, page_p::t_keyed_p, page_p::t_virgin).is_error());
  EXPECT_EQ(bf.fix_calls, 1);
  EXPECT_TRUE(bf.last_no_read);
  ASSERT_FALSE(p.fix(kPid, page_p::t_keyed_p, LATCH_SH, 0, flags, false, 3).is_error());
  EXPECT_EQ(bf.fix_calls, 1);
  EXPECT_EQ(bf.upgrades, 0);
  ASSERT_FALSE(p.fix(kPid, page_p::t_keyed_p, LATCH_EX, 0, flags, false, 5).is_error());
  EXPECT_EQ(bf.fix_calls, 1);
  EXPECT_EQ(bf.upgrades, 1);
  EXPECT_EQ(p.latch_mode(), LATCH_EX);
  p.unfix();
  EXPECT_EQ(bf.last_unfix_ref, 5);
  EXPECT_FALSE(p.is_fixed());
  EXPECT_EQ(p.latch_mode(), LATCH_NL);
}

TEST_F(PageFixTest, FixOfAnotherPageReleasesTheFirst) {
  page_p p;
  smlevel_0::store_flag_t flags = smlevel_0::st_regular;
  ASSERT_FALSE(p.fix(kPid, page_p::t_keyed_p, LATCH_SH, page_p::t_virgin, flags).is_error());
  const page_s* first = p._pp_ptr();
  ASSERT_FALSE(p.format(kPid, page_p::t_keyed_p, page_p::t_virgin).is_error());
  lpid_t other(vid_t(3), 7, 43);
  ASSERT_FALSE(p.fix(other, page_p::t_keyed_p, LATCH_SH, page_p::t_virgin, flags).is_error());
  EXPECT_EQ(bf.fixes[first], 0);
  EXPECT_EQ(bf.fixes[p._pp_ptr()], 1);
  {
    page_p copy(p);  // a second fix, released on its own
    EXPECT_EQ(bf.fixes[p._pp_ptr()], 2);
  }
  EXPECT_EQ(bf.fixes[p._pp_ptr()], 1);
}

TEST_F(PageFixTest, ConditionalFixDoesNotWaitAndDiscardDropsTheFix) {
  page_p p;
  smlevel_0::store_flag_t flags = smlevel_0::st_regular;
  ASSERT_FALSE(p.fix(kPid, page_p::t_keyed_p, LATCH_SH, 0, flags).is_error());
  EXPECT_EQ(bf.last_timeout, -1);  // without limit
  EXPECT_FALSE(bf.last_no_read);   // read from the volume
  page_p q;
  ASSERT_FALSE(q.conditional_fix(kPid, page_p::t_keyed_p, LATCH_SH, 0, flags).is_error());
  EXPECT_EQ(bf.last_timeout, 0);
  const page_s* image = q._pp_ptr();
  EXPECT_EQ(bf.fixes[image], 2);
  q.discard();
  EXPECT_FALSE(q.is_fixed());
  EXPECT_EQ(bf.fixes[image], 1);
  EXPECT_EQ(bf.unfix_calls, 0);
}

TEST_F(PageFixTest, InsertFilePagesAreCreatedTemporary) {
  page_p p;
  smlevel_0::store_flag_t flags = smlevel_0::st_insert_file;
  ASSERT_FALSE(p.fix(kPid, page_p::t_file_p, LATCH_EX, page_p::t_virgin, flags).is_error());
  EXPECT_EQ(bf.last_new_flags, smlevel_0::st_insert_file | smlevel_0::st_tmp);
  EXPECT_EQ(flags, smlevel_0::st_insert_file);
}

TEST_F(PageFixTest, WithoutLogChangesOnlyMarkTheFrameDirty) {
  page_env::log = nullptr;
  page_p p;
  smlevel_0::store_flag_t flags = smlevel_0::st_regular;
  ASSERT_FALSE(p.fix(kPid, page_p::t_keyed_p, LATCH_EX, page_p::t_virgin, flags).is_error());
  ASSERT_FALSE(p.format(kPid, page_p::t_keyed_p, page_p::t_virgin).is_error());
  bf.dirty.clear();
  EXPECT_FALSE(p.is_dirty());
  ASSERT_FALSE(insert(p, 0, "x").is_error());
  EXPECT_TRUE(p.is_dirty());
}

TEST_F(PageFixTest, RecordFilePagesReportBucketChangesToTheHistogram) {
  page_p p;
  smlevel_0::store_flag_t flags = smlevel_0::st_regular;
  ASSERT_FALSE(p.fix(kPid, page_p::t_file_p, LATCH_EX, page_p::t_virgin, flags).is_error());
  ASSERT_FALSE(p.format(kPid, page_p::t_file_p, page_p::t_virgin).is_error());
  EXPECT_EQ(p.bucket_info().old_bucket, 15);  // a new page starts in the top bucket
  ASSERT_FALSE(p.reclaim(0, cvec_t(std::string(1000, 'a').data(), 1000)).is_error());
  EXPECT_EQ(histo.moves, (std::vector<std::pair<uint32_t, int>>{{42, 13}}));
  ASSERT_FALSE(p.reclaim(1, cvec_t("small", 5)).is_error());
  EXPECT_EQ(histo.moves.size(), 1u);  // same bucket: nothing to tell

  // A failing histogram update: the space taken is given back.
  histo.fail = true;
  const int nfree = p.persistent_part().space().nfree();
  EXPECT_TRUE(p.reclaim(2, cvec_t(std::string(1000, 'b').data(), 1000)).is_error());
  EXPECT_EQ(p.persistent_part().space().nfree(), nfree);
  EXPECT_EQ(p.nslots(), 2);
  histo.fail = false;
}

// A page of a temporary store, never logged, tells the transaction of each
// change before its first byte, space counts included, changes: the image
// an operation keeps then is the page as it was. A format says the page is
// fresh; pages of other stores, and work pages outside the pool, say
// nothing.
TEST_F(PageFixTest, TemporaryPageTellsOfEachChangeBeforeItsFirstByte) {
  page_p p;
  smlevel_0::store_flag_t flags = smlevel_0::st_tmp;
  ASSERT_FALSE(p.fix(kPid, page_p::t_file_p, LATCH_EX, page_p::t_virgin, flags).is_error());
  p.persistent_part().set_store_flags(smlevel_0::st_tmp);
  ASSERT_FALSE(p.format(kPid, page_p::t_file_p, page_p::t_virgin).is_error());
  ASSERT_FALSE(xct.changing.empty());
  EXPECT_TRUE(xct.changing.front().first);
  const auto before = [&] {
    xct.changing.clear();
    return std::string(reinterpret_cast<const char*>(p._pp_ptr()), page_s::page_sz);
  };
  const auto told = [&](const std::string& was) {
    ASSERT_FALSE(xct.changing.empty());
    EXPECT_FALSE(xct.changing.front().first);
    EXPECT_TRUE(xct.changing.front().second == was) << "told after the page changed";
  };
  std::string was = before();
  ASSERT_FALSE(p.reclaim(0, cvec_t("record", 6)).is_error());
  told(was);
  was = before();
  ASSERT_FALSE(p.splice(0, 2, 1, cvec_t("longer than it was", 18)).is_error());
  told(was);
  was = before();
  ASSERT_FALSE(p.splice(0, 0, 10, cvec_t()).is_error());
  told(was);
  was = before();
  ASSERT_FALSE(p.mark_free(0).is_error());
  told(was);

  page_p k;
  ASSERT_FALSE(k.fix(lpid_t(vid_t(3), 7, 44), page_p::t_keyed_p, LATCH_EX, page_p::t_virgin, flags)
                   .is_error());
  k.persistent_part().set_store_flags(smlevel_0::st_tmp);
  ASSERT_FALSE(k.format(lpid_t(vid_t(3), 7, 44), page_p::t_keyed_p, page_p::t_virgin).is_error());
  xct.changing.clear();
  const std::string kwas(reinterpret_cast<const char*>(k._pp_ptr()), page_s::page_sz);
  ASSERT_FALSE(insert(k, 0, "entry").is_error());
  ASSERT_FALSE(xct.changing.empty());
  EXPECT_TRUE(xct.changing.front().second == kwas);

  // A regular page and a work page outside the pool.
  page_p r;
  smlevel_0::store_flag_t regular = smlevel_0::st_regular;
  ASSERT_FALSE(
      r.fix(lpid_t(vid_t(3), 7, 45), page_p::t_keyed_p, LATCH_EX, page_p::t_virgin, regular)
          .is_error());
  ASSERT_FALSE(r.format(lpid_t(vid_t(3), 7, 45), page_p::t_keyed_p, page_p::t_virgin).is_error());
  page_s work_image;
  page_p work(&work_image, smlevel_0::st_tmp);
  ASSERT_FALSE(work.format(kPid, page_p::t_keyed_p, 0, false).is_error());
  xct.changing.clear();
  ASSERT_FALSE(insert(r, 0, "x").is_error());
  ASSERT_FALSE(insert(work, 0, "x").is_error());
  EXPECT_TRUE(xct.changing.empty());
}

// ---------------------------------------------------------------- fatal paths

using PageDeathTest = PageTest;

TEST_F(PageDeathTest, ViolatedPreconditionsStopTheProcess) {
  page_p p = fresh();
  ASSERT_FALSE(insert(p, 0, "x").is_error());
  EXPECT_DEATH((void)insert(p, 2, "y"), "assertion failed");
  EXPECT_DEATH((void)p.remove_compress(0, 2), "assertion failed");
  EXPECT_DEATH((void)p.splice(0, 1, 1, cvec_t("z", 1)), "assertion failed");
  EXPECT_DEATH((void)p.reclaim(0, cvec_t("z", 1)), "assertion failed");
  img.bytes()[8191] ^= 1;
  EXPECT_DEATH((void)p.lsn(), "assertion failed");
}

}  // namespace
