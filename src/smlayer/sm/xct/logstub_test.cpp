// Record bodies: the lengths and stored bytes of each type, the limits the
// constructors check, and redo and undo of the page records on a page image
// outside any buffer pool (no log: the page operations only change the page).
#include "xct/logstub.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nbox.h"
#include "testing/vol_test_env.h"
#include "vec_t.h"
#include "volume/vol_fmt.h"
#include "w_testing.h"

namespace {

// Log records are built in place in a prefilled buffer and then checked by length, header fields
// and stored bytes. Buf supplies that buffer and holds one record at a time, while Page supplies a
// page image formatted under this id, from which page records take their id, tag and old contents.
// For redo and undo, a record is built from the page before the change, replayed on one copy, and
// compared with a second copy changed directly through page_p. Store operations act through io_m
// on a mounted volume instead, so their redo and undo get a null page.
const lpid_t kPid(vid_t(7), 3, 42);

// A record buffer from the records' own pool.
struct Buf {
  std::unique_ptr<logrec_t> r{new logrec_t};
  // Builds a T over whatever the buffer held, so a reference returned by an earlier make on the
  // same Buf must not be used afterwards. Tests finish with one record before they make the next.
  template <typename T, typename... A>
  T& make(A&&... a) {
    // The nonzero fill exposes bytes that a constructor leaves unwritten. Without it the check for
    // zero padding could pass on memory that merely happened to be zero.
    std::memset(static_cast<void*>(r.get()), 0xEE, sizeof(logrec_t));
    // The global placement form builds the record inside the buffer. A plain new would look first
    // for an operator new declared by the record class.
    return *::new (static_cast<void*>(r.get())) T(std::forward<A>(a)...);
  }
};

const unsigned char* body(const logrec_t& r) {
  return reinterpret_cast<const unsigned char*>(r.data());
}
// Counts the padding too, since record lengths are rounded up to a multiple of four. A mount
// record has 266 body bytes, its total 44 + 266 = 310 becomes 312, and this returns 268.
int body_len(const logrec_t& r) { return r.length() - logrec_t::min_len; }

// A formatted page of the given kind with slots holding the given strings.
struct Page {
  page_s img;
  page_p p{&img, smlevel_0::st_regular};
  // Formats the image under kPid and fills the slots in index order, so slots[i] ends up in slot
  // i. With no strings the page is left formatted and without slots.
  explicit Page(page_p::tag_t tag = page_p::t_keyed_p, std::vector<std::string> slots = {}) {
    EXPECT_FALSE(p.format(kPid, tag, page_p::t_virgin, false).is_error());
    for (size_t i = 0; i < slots.size(); ++i) {
      cvec_t v(slots[i].data(), slots[i].size());
      const int idx = static_cast<int>(i);
      // File pages get their tuples through reclaim at a given index, the other kinds through
      // insert_expand of one slot at that index.
      EXPECT_FALSE(
          (tag == page_p::t_file_p ? p.reclaim(idx, v, false) : p.insert_expand(idx, 1, &v, false))
              .is_error());
    }
  }
  // Copies the image alone and lets p take its default initializer, which binds it to this
  // object's own img. A defaulted copy would copy p as well, leaving it pointing into the source
  // page, and changes to the copy would then land in the original.
  Page(const Page& o) { std::memcpy(&img, &o.img, sizeof img); }
  std::string slot(int i) const {
    return std::string(reinterpret_cast<const char*>(p.tuple_addr(i)), p.tuple_size(i));
  }
  // A freed slot is listed as "<free>" and an empty tuple as "", so comparing two lists tells the
  // two states apart.
  std::vector<std::string> slots() const {
    std::vector<std::string> s;
    for (int i = 0; i < p.nslots(); ++i) s.push_back(p.is_tuple_valid(i) ? slot(i) : "<free>");
    return s;
  }
};

TEST(LogRecordBodies, LengthsOfTheBodiesGiven) {
  Buf b;
  Page pg(page_p::t_keyed_p, {"0123456789", ""});
  Page file(page_p::t_file_p);
  std::string ten = "abcdefghij";
  cvec_t v10(ten.data(), 10);
  uint32_t rootword = 0;
  // The constructors of the B-tree records read the root page number from the first four bytes of
  // slot 0, so a page given to them needs that tuple. The value does not matter here, where
  // lengths are checked.
  Page bt(page_p::t_btree_p, {std::string(reinterpret_cast<char*>(&rootword), 4)});
  cvec_t key("abcd", 4), el("12345678", 8);
  int coords[4] = {1, 2, 3, 4};
  nbox_t box(2, coords);
  std::string big(300, 'x');
  server_handle_t coord("coordinator");
  gtid_t gtid("global");
  // body is the length before padding and length is the whole record after it. For the shift
  // record these are 10 and 56, because 44 + 10 = 54 is rounded up to 56.
  struct Case {
    const char* name;
    std::function<logrec_t&()> make;
    int body;
    int length;
    logrec_t::kind_t type;
  };
  // The records are made by lambdas, not stored, because they share the single buffer b. Each one
  // has to be examined before the next is built over it.
  const Case cases[] = {
      {"comment 3", [&]() -> logrec_t& { return b.make<comment_log>("abc"); }, 4, 48,
       logrec_t::t_comment},
      {"compensate", [&]() -> logrec_t& { return b.make<compensate_log>(lsn_t(3, 9)); }, 0, 44,
       logrec_t::t_compensate},
      {"freeing", [&]() -> logrec_t& { return b.make<xct_freeing_space_log>(); }, 0, 44,
       logrec_t::t_xct_freeing_space},
      {"end", [&]() -> logrec_t& { return b.make<xct_end_log>(); }, 0, 44, logrec_t::t_xct_end},
      {"chkpt_begin", [&]() -> logrec_t& { return b.make<chkpt_begin_log>(lsn_t(1, 2)); }, 8, 52,
       logrec_t::t_chkpt_begin},
      {"chkpt_end", [&]() -> logrec_t& { return b.make<chkpt_end_log>(lsn_t(1, 2), lsn_t(1, 0)); },
       16, 60, logrec_t::t_chkpt_end},
      {"mount", [&]() -> logrec_t& { return b.make<mount_vol_log>("/dev/x", vid_t(3)); }, 266, 312,
       logrec_t::t_mount_vol},
      {"dismount", [&]() -> logrec_t& { return b.make<dismount_vol_log>("/dev/x", vid_t(3)); }, 266,
       312, logrec_t::t_dismount_vol},
      {"prepare_st no gtid",
       [&]() -> logrec_t& { return b.make<xct_prepare_st_log>(nullptr, coord); }, 108, 152,
       logrec_t::t_xct_prepare_st},
      {"prepare_st gtid", [&]() -> logrec_t& { return b.make<xct_prepare_st_log>(&gtid, coord); },
       368, 412, logrec_t::t_xct_prepare_st},
      {"prepare_fi",
       [&]() -> logrec_t& { return b.make<xct_prepare_fi_log>(1, 2, 3, 4, lsn_t(5, 6)); }, 28, 72,
       logrec_t::t_xct_prepare_fi},
      {"pages_in_ext",
       [&]() -> logrec_t& { return b.make<alloc_pages_in_ext_log>(pg.p, 9, Pmap()); }, 8, 52,
       logrec_t::t_alloc_pages_in_ext},
      {"set_ext_next", [&]() -> logrec_t& { return b.make<set_ext_next_log>(pg.p, 9, 10); }, 8, 52,
       logrec_t::t_set_ext_next},
      {"free_ext_list",
       [&]() -> logrec_t& { return b.make<free_ext_list_log>(pg.p, stid_t(vid_t(7), 3), 9, 2); },
       16, 60, logrec_t::t_free_ext_list},
      {"page_init", [&]() -> logrec_t& { return b.make<page_init_log>(pg.p); }, 8, 52,
       logrec_t::t_page_init},
      {"page_link", [&]() -> logrec_t& { return b.make<page_link_log>(pg.p, 1, 2); }, 16, 60,
       logrec_t::t_page_link},
      {"insert one slot of 10",
       [&]() -> logrec_t& { return b.make<page_insert_log>(pg.p, 0, 1, &v10); }, 16, 60,
       logrec_t::t_page_insert},
      {"remove 0 slots", [&]() -> logrec_t& { return b.make<page_remove_log>(pg.p, 0, 0); }, 4, 48,
       logrec_t::t_page_remove},
      {"mark of an empty slot", [&]() -> logrec_t& { return b.make<page_mark_log>(pg.p, 1); }, 4,
       48, logrec_t::t_page_mark},
      {"format of a file page without vector",
       [&]() -> logrec_t& { return b.make<page_format_log>(file.p, 0, 0, nullptr); }, 12, 56,
       logrec_t::t_page_format},
      {"shift", [&]() -> logrec_t& { return b.make<page_shift_log>(pg.p, 0, 1, 2, 1, 0); }, 10, 56,
       logrec_t::t_page_shift},
      {"set_byte", [&]() -> logrec_t& { return b.make<page_set_byte_log>(pg.p, 3, 1, 2, l_xor); },
       12, 56, logrec_t::t_page_set_byte},
      {"image", [&]() -> logrec_t& { return b.make<page_image_log>(pg.p); }, 8192, 8236,
       logrec_t::t_page_image},
      {"image as of an LSN",
       [&]() -> logrec_t& { return b.make<page_image_log>(pg.p.persistent_part(), lsn_t(3, 40)); },
       8200, 8244, logrec_t::t_page_image},
      {"btree_insert 4+8",
       [&]() -> logrec_t& { return b.make<btree_insert_log>(bt.p, 0, key, el, true, false); }, 32,
       76, logrec_t::t_btree_insert},
      {"btree_purge", [&]() -> logrec_t& { return b.make<btree_purge_log>(bt.p); }, 12, 56,
       logrec_t::t_btree_purge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logrec_t& r = c.make();
    EXPECT_EQ(r.type(), c.type);
    EXPECT_EQ(r.cat(), logrec_t::type_category(c.type) | (r.is_cpsn() ? 0 : 0));
    // Takes the padding off before comparing. With a body of 266, 266 % 4 is 2, so 2 bytes are
    // subtracted from the 268 that body_len reports; with a body of 8 the outer % 4 turns the 4
    // into 0.
    EXPECT_EQ(body_len(r) - (4 - c.body % 4) % 4, c.body);
    EXPECT_EQ(r.length(), c.length);
    // Records bound to a page carry its id and tag, the others none.
    if (c.type >= logrec_t::t_alloc_pages_in_ext) {
      EXPECT_EQ(r.pid(), kPid);
      EXPECT_NE(r.tag(), 0);
    } else {
      EXPECT_EQ(r.pid(), lpid_t::null);
      EXPECT_EQ(r.tag(), 0);
    }
    // The padding after the body is zero.
    for (int i = c.body; i < body_len(r); ++i) EXPECT_EQ(body(r)[i], 0) << i;
  }
}

// A rollback continues from a compensation record's prev. If stamping the record with the
// transaction's last LSN, here (4, 4), replaced it, the rollback would come back to changes it has
// already undone.
TEST(LogRecordBodies, CompensateRecordPointsAtItsUndoNext) {
  Buf b;
  logrec_t& r = b.make<compensate_log>(lsn_t(3, 5000));
  EXPECT_EQ(r.cat(), 24);
  EXPECT_TRUE(r.is_cpsn());
  EXPECT_EQ(r.prev(), lsn_t(3, 5000));
  // The transaction's stamp keeps a compensation's prev.
  r.fill_xct_attr(tid_t(9, 0), lsn_t(4, 4));
  EXPECT_EQ(r.prev(), lsn_t(3, 5000));
}

// The largest body is 24532 bytes. Each table is filled to the last entry that fits, and the last
// entry is read back to show that the accessors use the same layout and capacity as the
// constructor.
TEST(LogRecordBodies, TableCapacitiesAreTheLargestThatFit) {
  Buf b;
  std::vector<lpid_t> pids(1226, kPid);
  std::vector<lsn_t> lsns(1226, lsn_t(1, 8));
  // With no entries the body is just the 8 bytes that precede them.
  EXPECT_EQ(body_len(b.make<chkpt_bf_tab_log>(0, pids.data(), lsns.data())), 8);
  auto& bf = b.make<chkpt_bf_tab_log>(1226, pids.data(), lsns.data());
  // 8 bytes and 1226 entries of 20 bytes (a 12-byte page id and an 8-byte LSN) make 24528. One
  // more entry would need 24548, which is over the limit.
  EXPECT_EQ(body_len(bf), 24528);
  EXPECT_EQ(bf.count(), 1226u);
  EXPECT_EQ(bf.pid(1225), kPid);
  EXPECT_EQ(bf.rec_lsn(1225), lsn_t(1, 8));

  std::vector<tid_t> tids(875);
  std::vector<xct_state_t> states(875, xct_prepared);
  std::vector<lsn_t> last(875), undo(875);
  // The index is stored in each entry, so an accessor that used a wrong stride or mixed up the two
  // LSN columns would return a visibly different value.
  for (int i = 0; i < 875; ++i) {
    tids[i] = tid_t(static_cast<uint32_t>(i), 1);
    last[i] = lsn_t(2, static_cast<uint32_t>(i));
    undo[i] = lsn_t(3, static_cast<uint32_t>(i));
  }
  auto& xt = b.make<chkpt_xct_tab_log>(tid_t(900, 1), 875, tids.data(), states.data(), last.data(),
                                       undo.data());
  // 16 bytes and 875 entries of 28 bytes make 24516. An 876th entry would bring the body to 24544,
  // over the limit.
  EXPECT_EQ(body_len(xt), 24516);
  EXPECT_EQ(xt.youngest(), tid_t(900, 1));
  EXPECT_EQ(xt.count(), 875u);
  EXPECT_EQ(xt.tid(874), tid_t(874, 1));
  EXPECT_EQ(xt.last_lsn(874), lsn_t(2, 874));
  EXPECT_EQ(xt.undo_nxt(874), lsn_t(3, 874));
  EXPECT_EQ(xt.state(874), xct_prepared);
  // Stored order: tid high word first.
  EXPECT_EQ(w_be::load32(body(xt)), 1u);
  EXPECT_EQ(w_be::load32(body(xt) + 4), 900u);

  std::vector<const char*> names(95, "/dev/disk");
  std::vector<vid_t> vids(95, vid_t(12));
  auto& dt = b.make<chkpt_dev_tab_log>(95, names.data(), vids.data());
  // 8 bytes and 95 entries of 258 bytes make 24518. The entries have a fixed size, so the short
  // names used here fill the table as fast as long ones would.
  EXPECT_EQ(body_len(dt) - 2, 24518);  // 24518 padded to 24520
  EXPECT_EQ(dt.vid(94), vid_t(12));
  EXPECT_STREQ(dt.dev_name(94), "/dev/disk");
  // The second entry starts at body offset 266, unaligned.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body(dt)) + 266), "/dev/disk");
}

// Each table gets one entry more than its capacity. The constructors run in the child process that
// EXPECT_DEATH starts, so the failed assertion ends that process and the test goes on. The source
// vectors hold the extra entry as well, so the excess count is the sole thing wrong with the
// input.
TEST(LogRecordBodiesDeathTest, TablesBeyondTheirCapacityFail) {
  std::vector<lpid_t> pids(1227, kPid);
  std::vector<lsn_t> lsns(1227);
  EXPECT_DEATH(Buf().make<chkpt_bf_tab_log>(1227, pids.data(), lsns.data()), "assertion failed");
  std::vector<tid_t> tids(876);
  std::vector<xct_state_t> states(876);
  std::vector<lsn_t> l(876);
  EXPECT_DEATH(
      Buf().make<chkpt_xct_tab_log>(tid_t(), 876, tids.data(), states.data(), l.data(), l.data()),
      "assertion failed");
  std::vector<const char*> names(96, "d");
  std::vector<vid_t> vids(96);
  EXPECT_DEATH(Buf().make<chkpt_dev_tab_log>(96, names.data(), vids.data()), "assertion failed");
  // The terminating zero is stored too, so 24532 characters need 24533 bytes, one more than the
  // largest body.
  std::string text(24532, 'c');
  EXPECT_DEATH(Buf().make<comment_log>(text.c_str()), "assertion failed");
}

TEST(LogRecordBodies, LongestCommentFillsTheLargestRecord) {
  Buf b;
  std::string text(comment_log::max_text, 'c');
  logrec_t& r = b.make<comment_log>(text.c_str());
  EXPECT_EQ(r.length(), logrec_t::max_sz);
  // The string is read up to its zero byte, so this also shows that the terminator still fits at
  // the maximum length.
  EXPECT_EQ(std::string(r.data()), text);
}

// A record read from a log whose stored count promises more entries than
// its length holds: the readers give only the entries inside the record, so
// restart never takes the stale bytes after it (a read buffer's other
// records) for table entries.
TEST(LogRecordBodies, CountsAreCutToTheEntriesTheRecordHolds) {
  Buf b;
  std::vector<lpid_t> pids(3, kPid);
  std::vector<lsn_t> lsns(3, lsn_t(1, 8));
  std::vector<tid_t> tids(3, tid_t(5, 1));
  std::vector<xct_state_t> states(3, xct_active);
  std::vector<lockid_t> locks(3, lockid_t(kPid));
  std::vector<lock_mode_t> modes(3, EX);
  std::vector<stid_t> stores(3, kPid.stid());
  std::vector<const char*> names(3, "/dev/disk");
  std::vector<vid_t> vids(3, vid_t(2));
  // Each case: build a record of 3 entries, then store a count of `forged`
  // at the count's offset.
  const struct {
    // count_at is the offset of the stored count within the body, and count calls the reader of
    // the concrete record type, since logrec_t is all that make returns.
    const char* what;
    std::function<logrec_t&()> make;
    int count_at;
    std::function<uint32_t(const logrec_t&)> count;
  } cases[] = {
      {"dirty pages",
       [&]() -> logrec_t& { return b.make<chkpt_bf_tab_log>(3, pids.data(), lsns.data()); }, 0,
       [](const logrec_t& r) { return static_cast<const chkpt_bf_tab_log&>(r).count(); }},
      {"transactions",
       [&]() -> logrec_t& {
         return b.make<chkpt_xct_tab_log>(tid_t(9, 1), 3, tids.data(), states.data(), lsns.data(),
                                          lsns.data());
       },
       8, [](const logrec_t& r) { return static_cast<const chkpt_xct_tab_log&>(r).count(); }},
      {"devices",
       [&]() -> logrec_t& { return b.make<chkpt_dev_tab_log>(3, names.data(), vids.data()); }, 0,
       [](const logrec_t& r) { return static_cast<const chkpt_dev_tab_log&>(r).count(); }},
      {"prepared locks",
       [&]() -> logrec_t& { return b.make<xct_prepare_lk_log>(3, EX, locks.data()); }, 4,
       [](const logrec_t& r) { return static_cast<const xct_prepare_lk_log&>(r).count(); }},
      {"prepared locks and modes",
       [&]() -> logrec_t& { return b.make<xct_prepare_alk_log>(3, locks.data(), modes.data()); }, 0,
       [](const logrec_t& r) { return static_cast<const xct_prepare_alk_log&>(r).count(); }},
      {"stores to free",
       [&]() -> logrec_t& { return b.make<xct_prepare_stores_log>(3, stores.data()); }, 0,
       [](const logrec_t& r) { return static_cast<const xct_prepare_stores_log&>(r).count(); }},
  };
  for (const auto& c : cases) {
    logrec_t& r = c.make();
    EXPECT_EQ(c.count(r), 3u) << c.what;
    // 4 is one entry too many, and 0xFFFFFFFF is a count whose product with the entry size does
    // not fit in 32 bits. The expected answer comes from the record length: three dirty pages give
    // a 68-byte body, and (68 - 8) / 20 = 3.
    for (uint32_t forged : {4u, 1000u, 0xFFFFFFFFu}) {
      w_be::store32(r.data() + c.count_at, forged);
      EXPECT_EQ(c.count(r), 3u) << c.what << " " << forged;
    }
    // A stored count below what the length allows is taken as it is, so the result is the smaller
    // of the two numbers.
    w_be::store32(r.data() + c.count_at, 2);
    EXPECT_EQ(c.count(r), 2u) << c.what;
  }
}

TEST(LogRecordBodies, DamagedDeviceNameAndShortPrepareRecordAreSeen) {
  Buf b;
  auto& m = b.make<mount_vol_log>("/dev/disk", vid_t(4));
  EXPECT_TRUE(m.has_name(0));
  // The name of the first entry starts at body offset 8. Filling its whole field leaves no
  // terminator inside it, and reading it as a C string would run on into the bytes that follow.
  std::memset(m.data() + 8, 'x', chkpt_dev_tab_log::name_sz);  // no zero byte left
  EXPECT_FALSE(m.has_name(0));

  // A prepare record whose length was cut below its fields reads as empty.
  gtid_t g;
  g = "global-1";
  server_handle_t h;
  h = "coordinator";
  auto& st = b.make<xct_prepare_st_log>(&g, h);
  ASSERT_TRUE(st.has_gtid());
  gtid_t got;
  st.gtid(got);
  EXPECT_TRUE(got == g);
  // The record begins with its length as a 16-bit big-endian number, which is overwritten here. It
  // leaves 104 body bytes, 4 fewer than the 108 that a prepare record without a global id takes.
  w_be::store16(reinterpret_cast<unsigned char*>(&st), logrec_t::min_len + 104);
  EXPECT_FALSE(st.has_gtid());
  server_handle_t coord;
  st.coordinator(coord);
  // The coordinator's bytes are still in the buffer, so the empty result shows that the reader
  // goes by the record length and not by what it finds in memory.
  EXPECT_EQ(coord.length(), 0u);
}

// A name has a field of 256 bytes including its zero, so 255 characters are kept. The volume id
// comes after the name, and reading it back as 4 shows that the long name did not run over it. The
// length is 312, the same as for a short name.
TEST(LogRecordBodies, DeviceNamesAreCutTo255Characters) {
  Buf b;
  std::string name(300, 'n');
  auto& r = b.make<mount_vol_log>(name.c_str(), vid_t(4));
  EXPECT_EQ(std::string(r.dev_name(0)), name.substr(0, 255));
  EXPECT_EQ(r.count(), 1u);
  EXPECT_EQ(r.vid(0), vid_t(4));
  EXPECT_EQ(r.length(), 312);
}

TEST(LogRecordBodies, PrepareRecordsReadBackWhatTheyStore) {
  Buf b;
  server_handle_t coord("coord-7");
  gtid_t g("the global id");
  auto& st = b.make<xct_prepare_st_log>(&g, coord);
  EXPECT_TRUE(st.has_gtid());
  gtid_t g2;
  server_handle_t c2;
  st.gtid(g2);
  st.coordinator(c2);
  auto text = [](const auto& q) {
    return std::string(reinterpret_cast<const char*>(q.data_at_offset(0)), q.length());
  };
  EXPECT_EQ(text(g2), "the global id");
  EXPECT_EQ(text(c2), "coord-7");
  // The coordinator's length is stored at body offset 4, in front of its bytes.
  EXPECT_EQ(w_be::load32(body(st) + 4), coord.length());

  // Built over the previous record, so st is no longer valid from here on.
  auto& nog = b.make<xct_prepare_st_log>(nullptr, coord);
  EXPECT_FALSE(nog.has_gtid());

  // One store more than fits is prepared, so the same vector serves both the full record and the
  // failing one below.
  std::vector<stid_t> stores(3067);
  for (int i = 0; i < 3067; ++i) stores[i] = stid_t(vid_t(2), static_cast<uint32_t>(i + 1));
  auto& ps = b.make<xct_prepare_stores_log>(3066, stores.data());
  // 4 + 8 * 3066 = 24532 is exactly the largest body, so a single further store has to fail.
  EXPECT_EQ(body_len(ps), 4 + 8 * 3066);
  EXPECT_EQ(ps.store(3065), stid_t(vid_t(2), 3066));
  EXPECT_DEATH(Buf().make<xct_prepare_stores_log>(3067, stores.data()), "assertion failed");

  // The negative count shows that the counts are read back as signed numbers.
  auto& fi = b.make<xct_prepare_fi_log>(5, -1, 3, 2, lsn_t(8, 80));
  EXPECT_EQ(fi.ex_count(), 5);
  EXPECT_EQ(fi.ix_count(), -1);
  EXPECT_EQ(fi.six_count(), 3);
  EXPECT_EQ(fi.extent_count(), 2);
  EXPECT_EQ(fi.first_lsn(), lsn_t(8, 80));
}

TEST(LogRecordBodies, StoredBytesAreBigEndian) {
  Buf b;
  Page pg(page_p::t_keyed_p, {"slot0"});
  std::string a = "xy", c = "pqr";
  cvec_t v[2];
  v[0].put(a.data(), 2);
  v[1].put(c.data(), 3);
  auto& ins = b.make<page_insert_log>(pg.p, 1, 2, v);
  // Slot index 1, slot count 2, one 16-bit length per slot (2 and 3), then the slots' bytes back
  // to back with no separators. That is 4 + 4 + 5 = 13 bytes, padded to 16.
  const unsigned char expect[] = {0, 1, 0, 2, 0, 2, 0, 3, 'x', 'y', 'p', 'q', 'r'};
  ASSERT_EQ(body_len(ins), 16);
  EXPECT_EQ(std::memcmp(body(ins), expect, sizeof expect), 0);

  store_operation_param op(77, smlevel_0::t_set_store_flags, smlevel_0::st_tmp,
                           smlevel_0::st_regular);
  auto& so = b.make<store_operation_log>(pg.p, op);
  // Store number 77 takes four bytes. The last two 16-bit words are the new and the old flags, in
  // that order; undo depends on the old value being in the record.
  const unsigned char sexp[] = {0, 0, 0, 77, 0, 3, 0, 0, 0, 2, 0, 1};
  EXPECT_EQ(std::memcmp(body(so), sexp, 12), 0);

  const uint32_t list[] = {5, 6};
  auto& cl = b.make<create_ext_list_log>(pg.p, stid_t(vid_t(7), 3), 4, 9, 2, list);
  // The store id takes 8 bytes: volume 7 in two, two zero bytes, and store 3 in four. Then come 4,
  // 9 and the extent count 2, followed by the extents themselves, 28 bytes in all and so without
  // padding.
  const unsigned char cexp[] = {0, 7, 0, 0, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0,
                                0, 9, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 6};
  ASSERT_EQ(body_len(cl), 28);
  EXPECT_EQ(std::memcmp(body(cl), cexp, sizeof cexp), 0);
}

// The root is not an argument of these records; the constructor copies it from the page. The value
// 99, put in slot 0 beforehand, has to reappear in the body.
TEST(LogRecordBodies, IndexRecordsCarryTheRootAndTheKey) {
  Buf b;
  unsigned char root[4];
  w_be::store32(root, 99);
  Page bt(page_p::t_btree_p, {std::string(reinterpret_cast<char*>(root), 4)});
  cvec_t key("abcd", 4), el("12345678", 8);
  // Both flags are false, so the word at offset 18 is 0. The key and element lengths at offsets 14
  // and 16 tell a reader where the 12 bytes from offset 20 divide: 4 for the key and 8 for the
  // element.
  auto& r = b.make<btree_remove_log>(bt.p, 5, key, el, false, false);
  const unsigned char* d = body(r);
  EXPECT_EQ(w_be::load16(d), 7);        // volume
  EXPECT_EQ(w_be::load32(d + 4), 3u);   // store
  EXPECT_EQ(w_be::load32(d + 8), 99u);  // root page from slot 0
  EXPECT_EQ(w_be::load16(d + 12), 5);
  EXPECT_EQ(w_be::load16(d + 14), 4);
  EXPECT_EQ(w_be::load16(d + 16), 8);
  EXPECT_EQ(w_be::load16(d + 18), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 20), 12), "abcd12345678");
  // The flags word: bit 0 a unique tree, bit 1 a change made under key locks.
  const struct {
    bool unique, key_locked;
    uint16_t word;
  } flags[] = {{true, false, 1}, {false, true, 2}, {true, true, 3}};
  for (const auto& f : flags) {
    auto& fr = b.make<btree_insert_log>(bt.p, 5, key, el, f.unique, f.key_locked);
    EXPECT_EQ(w_be::load16(body(fr) + 18), f.word) << f.unique << f.key_locked;
  }

  // An R-tree page's slot 0 begins with the root's stored page id.
  unsigned char rootpid[12] = {0, 7, 0, 0, 0, 0, 0, 3, 0, 0, 0, 12};
  Page rt(page_p::t_rtree_p, {std::string(reinterpret_cast<char*>(rootpid), 12)});
  int coords[4] = {1, 2, 3, 4};
  nbox_t box(2, coords);
  auto& ri = b.make<rtree_insert_log>(rt.p, 2, box, el);
  // A two-dimensional box has four coordinates of four bytes each, which makes a 16-byte key.
  EXPECT_EQ(w_be::load16(body(ri) + 14), 16);
  EXPECT_EQ(body_len(ri), 18 + 16 + 8 + 2);  // padded from 42 to 44
  EXPECT_EQ(std::memcmp(body(ri), rootpid, 12), 0);
}

// ------------------------------------------------------- redo and undo

// One page record: how to build it from the page before the change and how
// to make the same change directly.
struct PageCase {
  const char* name;
  page_p::tag_t tag;
  std::vector<std::string> slots;
  std::function<logrec_t&(Buf&, page_p&)> record;
  std::function<w_rc_t(page_p&)> change;
  bool undoable;
};

std::vector<PageCase> page_cases() {
  // These are static because the captureless lambdas below use them after this function has
  // returned.
  static std::string nine = "new-bytes", zeros(6, '\0');
  return {
      {"insert two slots",
       page_p::t_keyed_p,
       {"a", "b"},
       [](Buf& b, page_p& p) -> logrec_t& {
         static cvec_t v[2];
         v[0].set("xx", 2);
         v[1].set("yyy", 3);
         return b.make<page_insert_log>(p, 1, 2, v);
       },
       [](page_p& p) {
         cvec_t v[2];
         v[0].set("xx", 2);
         v[1].set("yyy", 3);
         return p.insert_expand(1, 2, v, false);
       },
       true},
      {"remove two slots",
       page_p::t_keyed_p,
       {"a", "bb", "ccc", "d"},
       [](Buf& b, page_p& p) -> logrec_t& { return b.make<page_remove_log>(p, 1, 2); },
       [](page_p& p) { return p.remove_compress(1, 2); },
       true},
      {"link",
       page_p::t_keyed_p,
       {},
       [](Buf& b, page_p& p) -> logrec_t& { return b.make<page_link_log>(p, 11, 12); },
       [](page_p& p) { return p.link_up(11, 12); },
       true},
      {"mark",
       page_p::t_file_p,
       {"rec0", "rec1"},
       [](Buf& b, page_p& p) -> logrec_t& { return b.make<page_mark_log>(p, 1); },
       [](page_p& p) { return p.mark_free(1); },
       true},
      {"splice",
       page_p::t_keyed_p,
       {"hello world"},
       [](Buf& b, page_p& p) -> logrec_t& {
         static cvec_t v;
         v.set(nine.data(), nine.size());
         // Replaces the 5 bytes at offset 6, so "hello world" becomes "hello new-bytes". The new
         // text is longer than the old, so redo has to grow the tuple and undo has to shrink it.
         return b.make<page_splice_log>(p, 0, 6, 5, v);
       },
       [](page_p& p) {
         cvec_t v(nine.data(), nine.size());
         return p.splice(0, 6, 5, v);
       },
       true},
      {"splicez of zero new bytes",
       page_p::t_keyed_p,
       {"hello world"},
       [](Buf& b, page_p& p) -> logrec_t& {
         static cvec_t v;
         v.set(cvec_t::zero_location, 6);
         return b.make<page_splicez_log>(p, 0, 2, 3, 3, 0, v);
       },
       [](page_p& p) {
         // The direct change uses real zero bytes while the record gets the zero_location vector,
         // so equal pages show that the two forms mean the same.
         cvec_t v(zeros.data(), zeros.size());
         return p.splice(0, 2, 3, v);
       },
       true},
      {"shift",
       page_p::t_keyed_p,
       {"abcdef", "XY"},
       [](Buf& b, page_p& p) -> logrec_t& { return b.make<page_shift_log>(p, 0, 2, 3, 1, 1); },
       [](page_p& p) { return p.shift(0, 2, 3, 1, 1); },
       true},
      {"set_byte xor",
       page_p::t_keyed_p,
       {std::string("\x0F\xF0\x55", 3)},
       [](Buf& b, page_p& p) -> logrec_t& {
         // The old byte is read from slot 0 at the time the record is built. Here 0xF0 xor 0x3C
         // gives 0xCC, and undo must bring back 0xF0.
         return b.make<page_set_byte_log>(p, 1, p.tuple_addr(0)[1], 0x3C, l_xor);
       },
       [](page_p& p) { return p.set_byte(1, 0x3C, l_xor); },
       true},
      {"set_bit",
       page_p::t_keyed_p,
       {std::string(2, '\0')},
       [](Buf& b, page_p& p) -> logrec_t& { return b.make<page_set_bit_log>(p, 0, 9); },
       [](page_p& p) { return p.set_bit(0, 9); },
       true},
      {"clr_bit",
       page_p::t_keyed_p,
       {std::string(2, '\xFF')},
       [](Buf& b, page_p& p) -> logrec_t& { return b.make<page_clr_bit_log>(p, 0, 3); },
       [](page_p& p) { return p.clr_bit(0, 3); },
       true},
  };
}

// Undo runs on the page that redo has just changed, as in a rollback after restart. Slots and
// links are compared, not page bytes, so tuples may lie at other places within the page
// afterwards.
TEST(PageRecordActions, RedoMakesTheChangeAndUndoTakesItBack) {
  for (const PageCase& c : page_cases()) {
    SCOPED_TRACE(c.name);
    Page before(c.tag, c.slots);
    Buf b;
    logrec_t& r = c.record(b, before.p);

    Page direct(before);
    ASSERT_FALSE(c.change(direct.p).is_error());
    Page redone(before);
    r.redo(&redone.p);
    EXPECT_EQ(redone.slots(), direct.slots());
    // The link case has no slots, so its effect shows in these two page links alone.
    EXPECT_EQ(redone.p.prev(), direct.p.prev());
    EXPECT_EQ(redone.p.next(), direct.p.next());

    ASSERT_EQ(r.is_undo(), c.undoable);
    EXPECT_FALSE(r.undo(&redone.p).is_error());
    EXPECT_EQ(redone.slots(), before.slots());
    EXPECT_EQ(redone.p.prev(), before.p.prev());
    EXPECT_EQ(redone.p.next(), before.p.next());
  }
}

// Marking an empty tuple and removing zero slots save no old bytes. Here the whole image is
// compared, so even a change to the page's free space or header would be noticed. The same copy
// can serve both records because the first must leave it unchanged.
TEST(PageRecordActions, EmptyRecordsLeaveThePageAlone) {
  Page pg(page_p::t_file_p, {"r0", ""});
  Buf b;
  logrec_t& mark = b.make<page_mark_log>(pg.p, 1);
  Page copy(pg);
  mark.redo(&copy.p);
  EXPECT_FALSE(mark.undo(&copy.p).is_error());
  EXPECT_EQ(std::memcmp(&copy.img, &pg.img, sizeof pg.img), 0);

  logrec_t& rem = b.make<page_remove_log>(pg.p, 0, 0);
  rem.redo(&copy.p);
  EXPECT_FALSE(rem.undo(&copy.p).is_error());
  EXPECT_EQ(std::memcmp(&copy.img, &pg.img, sizeof pg.img), 0);
}

TEST(PageRecordActions, UnsavedPartsStandForZeroBytes) {
  Page pg(page_p::t_keyed_p, {"hello world"});
  Buf b;
  cvec_t zeros(cvec_t::zero_location, 6);
  // Slot 0, offset 2, 3 old bytes of which 3 are saved, and 6 new bytes of which 0 are saved. Redo
  // takes a saved count of 0 with a length of 6 as six zero bytes, which turns "hello world" into
  // "he", six zeros and " world".
  logrec_t& r = b.make<page_splicez_log>(pg.p, 0, 2, 3, 3, 0, zeros);
  // Six header words and the three old bytes; the new bytes are not kept.
  EXPECT_EQ(body_len(r), 12 + 3 + 1);
  EXPECT_EQ(w_be::load16(body(r) + 8), 6);   // new length
  EXPECT_EQ(w_be::load16(body(r) + 10), 0);  // new saved
  Page copy(pg);
  r.redo(&copy.p);
  EXPECT_EQ(copy.slot(0), std::string("he") + std::string(6, '\0') + " world");
  EXPECT_FALSE(r.undo(&copy.p).is_error());
  EXPECT_EQ(copy.slot(0), "hello world");
}

// With a slot count of 0 and no vector the record describes no tuple, so undo has nothing to free
// and must not touch the tuple that is already there.
TEST(PageRecordActions, FormatOfAFilePageWithoutRecordUndoesNothing) {
  Page file(page_p::t_file_p, {"kept"});
  Buf b;
  logrec_t& fmt = b.make<page_format_log>(file.p, 1, 0, nullptr);
  Page copy(file);
  EXPECT_FALSE(fmt.undo(&copy.p).is_error());
  EXPECT_EQ(std::memcmp(&copy.img, &file.img, sizeof file.img), 0);
}

TEST(PageRecordActions, FormatAndInitRedoFormatTheImage) {
  Page file(page_p::t_file_p);
  Buf b;
  std::string rec = "record-zero";
  cvec_t v(rec.data(), rec.size());
  logrec_t& fmt = b.make<page_format_log>(file.p, 0, 1, &v);
  Page blank;
  // Clears the tag, page id and slots that the constructor set, so whatever is found after redo
  // must have come from the record.
  std::memset(&blank.img, 0, sizeof blank.img);
  fmt.redo(&blank.p);
  EXPECT_EQ(blank.p.tag(), page_p::t_file_p);
  EXPECT_EQ(blank.p.pid(), kPid);
  ASSERT_EQ(blank.p.nslots(), 1);
  EXPECT_EQ(blank.slot(0), rec);
  // The undo frees the slot and leaves the page formatted.
  EXPECT_FALSE(fmt.undo(&blank.p).is_error());
  EXPECT_EQ(blank.p.tag(), page_p::t_file_p);
  EXPECT_FALSE(blank.p.is_tuple_valid(0));

  Page keyed(page_p::t_keyed_p, {"k"});
  logrec_t& init = b.make<page_init_log>(keyed.p);
  // A page of another kind with two tuples shows that redo does not depend on what was on the page
  // before: the tag changes and the slots are gone.
  Page other(page_p::t_file_p, {"x", "y"});
  init.redo(&other.p);
  EXPECT_EQ(other.p.tag(), page_p::t_keyed_p);
  EXPECT_EQ(other.p.nslots(), 0);
  EXPECT_FALSE(init.is_undo());

  logrec_t& img = b.make<page_image_log>(keyed.p);
  img.redo(&other.p);
  EXPECT_EQ(std::memcmp(&other.img, &keyed.img, sizeof keyed.img), 0);
}

// A plain image brings its page to the image's own LSN; one restart's redo
// logged, to the LSN it was taken at (never past the image itself, whatever
// the stored bytes say). Redo copies the page alone either way.
TEST(PageRecordActions, ImageStandsAtItsOwnLsnOrAtTheLsnItWasTakenAt) {
  Buf b;
  Page keyed(page_p::t_keyed_p, {"k"});
  const lsn_t at(5, 800);
  // A plain image stores no LSN of its own, so the position passed in, that of the image record,
  // is returned.
  EXPECT_EQ(page_image_log::stands_at(b.make<page_image_log>(keyed.p), at), at);
  logrec_t& as_of = b.make<page_image_log>(keyed.p.persistent_part(), lsn_t(5, 100));
  EXPECT_EQ(page_image_log::stands_at(as_of, at), lsn_t(5, 100));
  Page other(page_p::t_file_p, {"x", "y"});
  as_of.redo(&other.p);
  EXPECT_EQ(std::memcmp(&other.img, &keyed.img, sizeof keyed.img), 0);
  // The stored (6, 0) is later than the image's own (5, 800), so the answer is cut back to (5,
  // 800). If a later LSN were believed, redo could skip changes logged between the two.
  logrec_t& past = b.make<page_image_log>(keyed.p.persistent_part(), lsn_t(6, 0));
  EXPECT_EQ(page_image_log::stands_at(past, at), at);
  // A record that is not an image also stands at its own LSN.
  EXPECT_EQ(page_image_log::stands_at(b.make<page_init_log>(keyed.p), at), at);
}

// ------------------------------------------ store and extent records

// A mounted volume with the volume layer's test stand-ins; the records are
// built on a store-node page image of that volume.
class StoreRecordActions : public ::testing::Test {
 protected:
  // create_store fills in stid, which the tests rely on, and has to come after the volume exists.
  void SetUp() override {
    world.make_volume("v", 64 * 8, vid_t(kVol), lvid_t(3, 4));
    W_COERCE(io_m::create_store(vid_t(kVol), 100, smlevel_0::st_regular, stid, 0, 1));
    // The node page was formatted under kPid, which is on volume 7. It is formatted again with an
    // id on kVol because a store operation names just the store; the volume comes from the page id
    // in the record.
    ASSERT_FALSE(node.p.format(lpid_t(vid_t(kVol), 0, 1), page_p::t_stnode_p, 0, false).is_error());
    // Drops what the setup itself logged, so that the tests can count the records their own undo
    // produces.
    world.xct.records.clear();
  }
  smlevel_0::store_flag_t flags() {
    // Starts from a value that the tests do not expect, so that a failed lookup cannot pass for a
    // correct answer.
    smlevel_0::store_flag_t f = smlevel_0::st_bad;
    EXPECT_FALSE(io_m::get_store_flags(stid, f).is_error());
    return f;
  }
  // Builds the record in the fixture's shared buffer, so a second call replaces the first record.
  // The values arrive as plain numbers and are cast to the enum that fits the operation: deleting
  // states for t_set_deleting, store flags otherwise.
  logrec_t& op(smlevel_0::store_operation_t o, uint32_t new_value, uint32_t old_value) {
    if (o == smlevel_0::t_set_deleting) {
      return b.make<store_operation_log>(
          node.p,
          store_operation_param(stid.store, o, static_cast<smlevel_0::store_deleting_t>(new_value),
                                static_cast<smlevel_0::store_deleting_t>(old_value)));
    }
    return b.make<store_operation_log>(
        node.p,
        store_operation_param(stid.store, o, static_cast<smlevel_0::store_flag_t>(new_value),
                              static_cast<smlevel_0::store_flag_t>(old_value)));
  }

  static constexpr uint16_t kVol = 6;
  vol_testing::vol_world world;
  stid_t stid;
  Page node{page_p::t_stnode_p};
  Buf b;
};

TEST_F(StoreRecordActions, StoreFlagsAreRedoneAndUndone) {
  logrec_t& r = op(smlevel_0::t_set_store_flags, smlevel_0::st_tmp, smlevel_0::st_regular);
  EXPECT_EQ(r.pid().vol(), vid_t(kVol));
  // The null page is allowed because the operation finds its store through the record's volume and
  // store number.
  r.redo(nullptr);
  EXPECT_EQ(flags(), smlevel_0::st_tmp);
  EXPECT_FALSE(r.undo(nullptr).is_error());
  EXPECT_EQ(flags(), smlevel_0::st_regular);
}

// Once the extents are being freed there is no way back, so undo of that state succeeds without
// doing or logging anything. The earlier step, marking the store as deleting, can still be
// reversed.
TEST_F(StoreRecordActions, FreeingExtentsIsNotUndoneAndDeletingIs) {
  logrec_t& freeing =
      op(smlevel_0::t_set_deleting, smlevel_0::t_store_freeing_exts, smlevel_0::t_deleting_store);
  EXPECT_FALSE(freeing.undo(nullptr).is_error());
  EXPECT_TRUE(world.xct.records.empty());

  logrec_t& deleting =
      op(smlevel_0::t_set_deleting, smlevel_0::t_deleting_store, smlevel_0::t_not_deleting_store);
  EXPECT_FALSE(deleting.undo(nullptr).is_error());
  // The undo applies the inverse operation, which the volume layer logs.
  ASSERT_EQ(world.xct.records.size(), 1u);
  EXPECT_NE(world.xct.records[0].find("store_operation"), std::string::npos);
}

// Undo does not remove the store at once but queues it with the transaction, so the test looks at
// that list and not at whether the store is still valid.
TEST_F(StoreRecordActions, CreatedStoreIsDestroyedByUndo) {
  EXPECT_TRUE(io_m::is_valid_store(stid));
  logrec_t& r = op(smlevel_0::t_create_store, smlevel_0::st_regular, 100);
  EXPECT_FALSE(r.undo(nullptr).is_error());
  // Destroyed: its extents are freed when the transaction ends.
  ASSERT_EQ(world.xct.stores_to_free.size(), 1u);
  EXPECT_EQ(world.xct.stores_to_free[0], stid);
}

using StoreRecordActionsDeathTest = StoreRecordActions;
TEST_F(StoreRecordActionsDeathTest, UnknownDeletingStateStopsTheServer) {
  logrec_t& r =
      op(smlevel_0::t_set_deleting, smlevel_0::t_unknown_deleting, smlevel_0::t_deleting_store);
  // Undo ends the process instead of returning an error, so there is no result to check, and the
  // cast to void discards it.
  EXPECT_DEATH((void)r.undo(nullptr), "Internal error|internal error|fatal");
}

}  // namespace
