// Tests of the log record header: lengths and padding, limits, category and
// type texts, validation, compensation, dispatch by type and the printed line.
#include "log/logrec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "base/sm_errors.h"
#include "page/pmap.h"
#include "volume/vol_fmt.h"
#include "w_testing.h"

namespace {
namespace logrec_tests {

// A record of the given type with a body of n bytes (each 0xAB), built by
// the steps every record constructor follows.
class test_rec : public logrec_t {
 public:
  test_rec(kind_t t, uint32_t n, const lpid_t* pid = nullptr, uint16_t tag = 0) {
    // Dirty bytes first: building must not depend on a clean buffer.
    std::memset(_b, 0xEE, sizeof _b);
    zero_header();
    std::memset(data(), 0xAB, n);
    set_type(t, type_category(t));
    fill(pid, tag, n);
  }
  test_rec(kind_t t, const void* body, uint32_t n, const lpid_t* pid = nullptr) {
    zero_header();
    std::memcpy(data(), body, n);
    set_type(t, type_category(t));
    fill(pid, 0, n);
  }
  unsigned char* bytes() { return _b; }
};

std::unique_ptr<test_rec> make(logrec_t::kind_t t, uint32_t n, const lpid_t* pid = nullptr) {
  return std::make_unique<test_rec>(t, n, pid);
}

TEST(LogrecLength, BodyPaddedToFourPlusHeaderAndLsn) {
  struct {
    uint32_t body;
    uint16_t length;
  } cases[] = {{0, 44}, {1, 48}, {4, 48}, {5, 52}, {8, 52}, {24532, 24576}};
  for (const auto& c : cases) {
    auto r = make(logrec_t::t_comment, c.body);
    EXPECT_EQ(r->length(), c.length) << "body " << c.body;
    // The padding bytes are zero, the body bytes untouched.
    for (uint32_t i = c.body; i < ((c.body + 3) & ~3u); ++i) EXPECT_EQ(r->data()[i], 0) << i;
    if (c.body) {
      EXPECT_EQ(static_cast<unsigned char>(r->data()[c.body - 1]), 0xAB);
    }
  }
}

TEST(LogrecLength, FillerAndReservedAreZero) {
  const lpid_t pid(vid_t(3), 7, 99);
  auto r = make(logrec_t::t_page_insert, 10, &pid);
  EXPECT_EQ(r->bytes()[6], 0);
  EXPECT_EQ(r->bytes()[7], 0);
  EXPECT_EQ(r->bytes()[10], 0);
  EXPECT_EQ(r->bytes()[11], 0);
  EXPECT_EQ(r->pid(), pid);
  EXPECT_EQ(r->prev(), lsn_t::null);
  EXPECT_EQ(r->tid(), tid_t::null);
}

// The check the log seals a record with: any changed byte of a record whose
// header and trailing LSN are intact (a sector of it torn) fails it, and a
// record whose check reads 0 is refused too.
TEST(LogrecCheck, SealedRecordFailsWhenAnyByteChanges) {
  const lpid_t pid(vid_t(3), 7, 99);
  const lsn_t at(2, 8192);
  auto r = make(logrec_t::t_page_image, 8192, &pid);
  r->set_lsn_ck(at);
  EXPECT_EQ(r->check(), 0) << "built without one";
  EXPECT_FALSE(r->valid_header(at)) << "never sealed";
  r->seal();
  EXPECT_NE(r->check(), 0);
  EXPECT_TRUE(r->valid_header(at));
  // The lowest and the highest bit of a byte: a change in a word's high
  // bits must reach the folded check too. (The type's high bit would make
  // the type itself implausible.)
  const struct {
    int off;
    uint8_t bits;
    const char* what;
  } cases[] = {
      {2, 0x01, "type"},
      {5, 0x81, "tag"},
      {21, 0x81, "transaction"},
      {36, 0x81, "first body byte"},
      {40, 0x81, "first byte of a body word"},
      {512 + 100, 0x81, "second sector"},
      {4096, 0x81, "a sector in the middle"},
      {8192 + 36 - 1, 0x81, "last body byte"},
  };
  for (const auto& c : cases) {
    for (const uint8_t bit : {uint8_t{0x01}, uint8_t{0x80}}) {
      if (!(c.bits & bit)) continue;
      auto t = std::make_unique<test_rec>(*r);
      t->bytes()[c.off] ^= bit;
      EXPECT_FALSE(t->valid_header(at)) << c.what << " bit " << int(bit);
      t->seal();
      EXPECT_TRUE(t->valid_header(at)) << c.what << " bit " << int(bit) << ": sealed again";
    }
  }
  // A compensation record made from it in the log buffer is sealed anew.
  auto clr = std::make_unique<test_rec>(*r);
  clr->set_clr(lsn_t(1, 40));
  EXPECT_FALSE(clr->valid_header(at));
  clr->seal();
  EXPECT_TRUE(clr->valid_header(at));
  // A zero check is compared like any other: with the body damaged, and
  // with the body intact.
  for (const bool damaged : {true, false}) {
    auto zero = std::make_unique<test_rec>(*r);
    zero->bytes()[6] = zero->bytes()[7] = 0;
    if (damaged) zero->bytes()[4096] ^= 0x10;
    EXPECT_FALSE(zero->valid_header(at)) << (damaged ? "damaged" : "intact") << " body";
  }
}

// A power loss that reorders 512-byte sectors can keep the sector holding a
// record's first bytes (length, type, category) and the one holding its
// trailing LSN while a sector between them, the rest of the header among
// them, stays as the file held it before: zeros past the log's end. Such a
// record must end the log, not reach restart with a null page and
// transaction.
TEST(LogrecCheck, RecordWithItsHeaderSectorLostIsRefused) {
  const lpid_t pid(vid_t(1), 5, 40);
  // Placed as the saved case was: 4 bytes before a sector boundary.
  const lsn_t at(2, 8192 * 70 + 512 - 4);
  for (const uint32_t body : {1000u, 8124u}) {
    auto r = make(logrec_t::t_page_splice, body, &pid);
    r->fill_xct_attr(tid_t(0, 17), lsn_t(2, 4000));
    r->set_lsn_ck(at);
    r->seal();
    ASSERT_TRUE(r->valid_header(at));
    const uint32_t len = r->length();
    // The first sector ends 4 bytes into the record; the sector where its
    // trailing LSN begins, and those after it, were written; every byte
    // between reads 0.
    const uint32_t kept_from = (at.lo() + len - logrec_t::lsn_sz) / 512 * 512 - at.lo();
    ASSERT_GT(kept_from, 4u);
    auto torn = std::make_unique<test_rec>(*r);
    std::memset(torn->bytes() + 4, 0, kept_from - 4);
    EXPECT_EQ(torn->length(), len);
    EXPECT_EQ(torn->lsn_ck(), at);
    EXPECT_FALSE(torn->valid_header(at)) << "body of " << body << " bytes";
  }
}

TEST(LogrecLengthDeathTest, BodyBeyondBufferFailsConsistencyCheck) {
  EXPECT_DEATH(make(logrec_t::t_comment, 24533), "assertion failed in");
}

TEST(Logrec, HeaderIsBigEndianAtItsOffsets) {
  const lpid_t pid(vid_t(0x0102), 0x03040506, 0x0708090A);
  test_rec r(logrec_t::t_page_mark, 4, &pid, 0x0B0C);
  r.fill_xct_attr(tid_t(0x2222, 0x1111), lsn_t(0x33, 0x44));
  r.set_lsn_ck(lsn_t(0x55, 0x66));
  const unsigned char expect[] = {
      0,    48,   28, 6, 0x0B, 0x0C, 0, 0, 0x01, 0x02, 0, 0, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
      0x09, 0x0A, 0,  0, 0x11, 0x11, 0, 0, 0x22, 0x22, 0, 0, 0,    0x33, 0,    0,    0,    0x44};
  EXPECT_EQ(std::memcmp(r.bytes(), expect, sizeof expect), 0);
  const unsigned char lsn[] = {0, 0, 0, 0x55, 0, 0, 0, 0x66};
  EXPECT_EQ(std::memcmp(r.bytes() + 40, lsn, 8), 0);
  EXPECT_EQ(r.lsn_ck(), lsn_t(0x55, 0x66));
}

TEST(Logrec, CopyCarriesHeaderAndBodyWithZeroFiller) {
  const lpid_t pid(vid_t(2), 3, 4);
  auto r = make(logrec_t::t_page_insert, 100, &pid);
  r->bytes()[10] = 0x77;  // a filler someone damaged
  auto c = std::make_unique<logrec_t>(*r);
  EXPECT_EQ(c->length(), r->length());
  EXPECT_EQ(c->pid(), pid);
  EXPECT_EQ(std::memcmp(c->data(), r->data(), logrec_t::data_sz), 0);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(c.get())[10], 0);
}

TEST(Logrec, CategoryTexts) {
  struct {
    unsigned cat;
    const char* text;
  } cases[] = {{1, "s---"},  {2, "--u-"},  {4, "-r--"},  {6, "-ru-"},  {8, "l---"},  {10, "l-u-"},
               {12, "lr__"}, {14, "lru-"}, {20, "-r-c"}, {24, "l--c"}, {26, "l_uc"}, {28, "lr_c"}};
  for (const auto& c : cases) EXPECT_STREQ(logrec_t::cat_str(c.cat), c.text) << c.cat;
}

TEST(LogrecDeathTest, UnknownCategoryOrTypeIsInternalError) {
  for (unsigned cat : {0u, 3u, 16u, 30u}) {
    EXPECT_DEATH(logrec_t::cat_str(cat), "Internal error") << cat;
  }
  EXPECT_DEATH(logrec_t::type_str(logrec_t::t_max_logrec), "Internal error");
}

TEST(Logrec, TypeTableNamesAndCategories) {
  struct {
    logrec_t::kind_t t;
    const char* name;
    uint8_t cat;
  } cases[] = {{logrec_t::t_comment, "comment", 14},
               {logrec_t::t_compensate, "compensate", 24},
               {logrec_t::t_skip, "skip", 1},
               {logrec_t::t_chkpt_end, "chkpt_end", 1},
               {logrec_t::t_mount_vol, "mount_vol", 4},
               {logrec_t::t_xct_freeing_space, "xct_freeing_space", 1},
               {logrec_t::t_xct_prepare_fi, "xct_prepare_fi", 4},
               {logrec_t::t_create_ext_list, "create_ext_list", 12},
               {logrec_t::t_store_operation, "store_operation", 14},
               {logrec_t::t_page_init, "page_init", 4},
               {logrec_t::t_page_splicez, "page_splicez", 6},
               {logrec_t::t_page_image, "page_image", 4},
               {logrec_t::t_rtree_remove, "rtree_remove", 14},
               {logrec_t::t_log_master, "log_master", 1}};
  for (const auto& c : cases) {
    EXPECT_STREQ(logrec_t::type_str(c.t), c.name);
    EXPECT_EQ(logrec_t::type_category(c.t), c.cat) << c.name;
  }
  // Every type has a printable category.
  for (unsigned t = 0; t < logrec_t::t_max_logrec; ++t) {
    EXPECT_NE(logrec_t::cat_str(logrec_t::type_category(static_cast<logrec_t::kind_t>(t))),
              nullptr);
  }
}

TEST(Logrec, SkipRecordIs44BytesAndWrittenFormMatches) {
  skip_log* s = new skip_log;
  EXPECT_EQ(s->length(), 44);
  EXPECT_TRUE(s->is_skip());
  EXPECT_STREQ(s->cat_str(), "s---");
  s->set_lsn_ck(lsn_t(3, 8192));
  s->seal();
  unsigned char raw[44];
  skip_log::write(raw, lsn_t(3, 8192));
  EXPECT_EQ(std::memcmp(raw, s, 44), 0);
  EXPECT_NE(reinterpret_cast<const logrec_t*>(raw)->check(), 0);
  EXPECT_TRUE(reinterpret_cast<const logrec_t*>(raw)->valid_header(lsn_t(3, 8192)));
  delete s;
}

// A skip record tells how far the log was durable when its write began and
// whether its partition was closed for the next; both are sealed with it.
TEST(Logrec, SkipRecordCarriesTheDurablePointAndTheClosedMark) {
  const struct {
    lsn_t durable;
    bool closes;
  } cases[] = {{lsn_t::null, false}, {lsn_t(3, 4096), false}, {lsn_t(2, 8000), true}};
  for (const auto& c : cases) {
    std::unique_ptr<logrec_t> r(new logrec_t);
    skip_log::write(r.get(), lsn_t(3, 8192), c.durable, c.closes);
    EXPECT_TRUE(r->valid_header(lsn_t(3, 8192)));
    EXPECT_EQ(skip_log::durable_below(*r), c.durable);
    EXPECT_EQ(skip_log::closes(*r), c.closes);
    // Either field changed afterwards fails the check.
    std::unique_ptr<logrec_t> flipped(new logrec_t(*r));
    reinterpret_cast<unsigned char*>(flipped.get())[5] ^= 1;
    EXPECT_FALSE(flipped->valid_header(lsn_t(3, 8192)));
    std::unique_ptr<logrec_t> moved(new logrec_t(*r));
    reinterpret_cast<unsigned char*>(moved.get())[35] ^= 4;
    EXPECT_FALSE(moved->valid_header(lsn_t(3, 8192)));
  }
}

TEST(Logrec, MasterRecordHoldsFormatMasterAndMinimum) {
  std::unique_ptr<logrec_t> r(new log_master_log(3, lsn_t(5, 1200), lsn_t(4, 96)));
  EXPECT_EQ(r->type(), logrec_t::t_log_master);
  EXPECT_EQ(r->length(), logrec_t::min_len + log_master_log::body_size);
  EXPECT_STREQ(r->cat_str(), "s---");
  EXPECT_EQ(log_master_log::format(*r), 3u);
  EXPECT_EQ(log_master_log::master(*r), lsn_t(5, 1200));
  EXPECT_EQ(log_master_log::min(*r), lsn_t(4, 96));
  std::ostringstream text;
  text << *r;
  EXPECT_NE(text.str().find("format=3 master=5.1200 min=4.96"), std::string::npos) << text.str();
  // A record of the type too short for the fields reads as none.
  std::unique_ptr<logrec_t> bare(new logrec_t(*r));
  w_be::store16(reinterpret_cast<unsigned char*>(bare.get()), logrec_t::min_len);
  EXPECT_EQ(log_master_log::format(*bare), 0u);
  EXPECT_EQ(log_master_log::master(*bare), lsn_t::null);
}

// A force writes a transaction's end record where the last force left its
// skip record (both 44 bytes, same trailing LSN); a power loss that keeps
// the new record's first 4 bytes (a sector boundary) beside the old skip
// record's other 40 must not pass for a record.
TEST(LogrecValidHeader, NewFirstSectorBesideAnOldSkipRecordIsRefused) {
  const lsn_t at(3, 0x909fc);
  auto end = make(logrec_t::t_xct_end, 0);
  end->fill_xct_attr(tid_t(0, 0x5c1f), lsn_t(3, 0x909d0));
  end->set_lsn_ck(at);
  end->seal();
  ASSERT_EQ(end->length(), 44);
  ASSERT_TRUE(end->valid_header(at));
  unsigned char torn[44];
  skip_log::write(torn, at);
  ASSERT_TRUE(reinterpret_cast<const logrec_t*>(torn)->valid_header(at));
  std::memcpy(torn, end->bytes(), 4);
  EXPECT_FALSE(reinterpret_cast<const logrec_t*>(torn)->valid_header(at));
}

TEST(LogrecValidHeader, AcceptsPlausibleAndRefusesDamaged) {
  const lsn_t at(2, 400);
  auto r = make(logrec_t::t_page_insert, 20);
  r->set_lsn_ck(at);
  r->seal();  // as the log writes it
  EXPECT_TRUE(r->valid_header(at));
  EXPECT_FALSE(r->valid_header(lsn_t(2, 404)));  // read at another place

  // Type 77 is admitted (a newer server's type); 101 is not, even sealed.
  r->bytes()[2] = 77;
  r->seal();
  EXPECT_TRUE(r->valid_header(at));
  r->bytes()[2] = 101;
  r->seal();
  EXPECT_FALSE(r->valid_header(at));
  r->bytes()[2] = logrec_t::t_page_insert;

  auto s = make(logrec_t::t_comment, 0);
  w_be::store16(s->bytes(), 35);
  EXPECT_FALSE(s->valid_header(lsn_t::null));
  // A length beyond the buffer is refused without reading past it.
  w_be::store16(s->bytes(), 40000);
  EXPECT_FALSE(s->valid_header(lsn_t::null));
}

TEST(LogrecValidHeader, CorruptKeepsLengthAndFailsForAnyLsn) {
  auto r = make(logrec_t::t_page_insert, 21);
  r->set_lsn_ck(lsn_t(1, 0));
  r->corrupt();
  EXPECT_EQ(r->length(), 44 + 24);
  EXPECT_EQ(r->cat(), 0);
  for (lsn_t l : {lsn_t::null, lsn_t(1, 0), r->lsn_ck()}) EXPECT_FALSE(r->valid_header(l));
}

TEST(LogrecCompensation, SetClrMovesCategoriesAndSetsPrev) {
  struct {
    logrec_t::kind_t t;
    uint8_t before, after;
  } cases[] = {{logrec_t::t_page_insert, 6, 20},
               {logrec_t::t_btree_insert, 14, 28},
               {logrec_t::t_comment, 14, 28}};
  for (const auto& c : cases) {
    auto r = make(c.t, 4);
    EXPECT_EQ(r->cat(), c.before);
    r->set_clr(lsn_t(3, 5000));
    EXPECT_EQ(r->cat(), c.after);
    EXPECT_EQ(r->undo_nxt(), lsn_t(3, 5000));
    EXPECT_TRUE(r->is_cpsn());
    EXPECT_FALSE(r->is_undo());
  }
}

TEST(LogrecCompensation, FillXctAttrKeepsCompensationPrev) {
  auto r = make(logrec_t::t_page_insert, 4);
  r->set_clr(lsn_t(3, 5000));
  r->fill_xct_attr(tid_t(9, 0), lsn_t(4, 16));
  EXPECT_EQ(r->prev(), lsn_t(3, 5000));
  EXPECT_EQ(r->tid(), tid_t(9, 0));

  auto n = make(logrec_t::t_page_insert, 4);
  n->fill_xct_attr(tid_t(9, 0), lsn_t(4, 16));
  EXPECT_EQ(n->prev(), lsn_t(4, 16));
}

TEST(Logrec, PageUpdateNeedsRedoPageAndNoCompensation) {
  const lpid_t pid(vid_t(1), 2, 3);
  EXPECT_TRUE(make(logrec_t::t_page_insert, 4, &pid)->is_page_update());
  EXPECT_FALSE(make(logrec_t::t_page_insert, 4)->is_page_update());
  auto c = make(logrec_t::t_page_insert, 4, &pid);
  c->set_clr(lsn_t(1, 0));
  EXPECT_FALSE(c->is_page_update());
  EXPECT_FALSE(make(logrec_t::t_xct_end, 0, &pid)->is_page_update());  // no redo bit
}

// Dispatch fixtures: the hooks and actions are process-wide, so each test
// installs what it needs and removes it.
struct dispatch_log {
  static inline int redone = 0, undone = 0, dirtied = 0;
  static inline lsn_t compensated_to;
  static inline uint32_t undo_error = 0;  // what the undo answers; 0 for success
};

class LogrecDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch_log::redone = dispatch_log::undone = dispatch_log::dirtied = 0;
    dispatch_log::compensated_to = lsn_t::null;
    dispatch_log::undo_error = 0;
    _after_redo = logrec_t::after_redo;
    _after_undo = logrec_t::after_undo;
    logrec_t::after_redo = [](page_p*) { ++dispatch_log::dirtied; };
    logrec_t::after_undo = [](const lsn_t& l) { dispatch_log::compensated_to = l; };
    _actions = logrec_t::install_actions(
        logrec_t::t_page_insert,
        {[](logrec_t&, page_p*) { ++dispatch_log::redone; },
         [](logrec_t&, page_p*) {
           ++dispatch_log::undone;
           return dispatch_log::undo_error == 0 ? RCOK : RC(dispatch_log::undo_error);
         }});
  }
  // The real actions other tests of this program rely on come back.
  void TearDown() override {
    logrec_t::after_redo = _after_redo;
    logrec_t::after_undo = _after_undo;
    logrec_t::install_actions(logrec_t::t_page_insert, _actions);
  }
  logrec_t::actions_t _actions;
  void (*_after_redo)(page_p*) = nullptr;
  void (*_after_undo)(const lsn_t&) = nullptr;
  page_p* some_page() { return reinterpret_cast<page_p*>(&_page_stand_in); }
  int _page_stand_in = 0;
};

TEST_F(LogrecDispatch, RedoAndUndoGoThroughTheTypesActions) {
  auto r = make(logrec_t::t_page_insert, 4);
  r->fill_xct_attr(tid_t(1, 0), lsn_t(7, 64));
  r->redo(some_page());
  EXPECT_EQ(dispatch_log::redone, 1);
  EXPECT_EQ(dispatch_log::dirtied, 1);
  EXPECT_FALSE(r->undo(some_page()).is_error());
  EXPECT_EQ(dispatch_log::undone, 1);
  EXPECT_EQ(dispatch_log::compensated_to, lsn_t(7, 64));
}

// An undo that cannot be done answers its error, and the record is
// compensated all the same: a rollback passes it instead of trying again.
TEST_F(LogrecDispatch, AnUndoThatFailsIsCompensatedAndAnswersItsError) {
  auto r = make(logrec_t::t_page_insert, 4);
  r->fill_xct_attr(tid_t(1, 0), lsn_t(7, 96));
  dispatch_log::undo_error = eDUPLICATE;
  const w_rc_t rc = r->undo(some_page());
  EXPECT_EQ(rc.err_num(), eDUPLICATE);
  EXPECT_EQ(dispatch_log::undone, 1);
  EXPECT_EQ(dispatch_log::compensated_to, lsn_t(7, 96));
}

TEST_F(LogrecDispatch, UnknownTypeOnlyMarksDirtyOrCompensates) {
  auto r = make(logrec_t::t_comment, 4);
  r->fill_xct_attr(tid_t(1, 0), lsn_t(2, 8));
  reinterpret_cast<unsigned char*>(r.get())[2] = 77;
  r->redo(some_page());
  EXPECT_FALSE(r->undo(nullptr).is_error());
  EXPECT_EQ(dispatch_log::redone + dispatch_log::undone, 0);
  EXPECT_EQ(dispatch_log::dirtied, 1);
  EXPECT_EQ(dispatch_log::compensated_to, lsn_t(2, 8));
  // Without a page nothing is marked.
  r->redo(nullptr);
  EXPECT_EQ(dispatch_log::dirtied, 1);
}

TEST_F(LogrecDispatch, CommentRedoesAndUndoesNothing) {
  auto r = make(logrec_t::t_comment, 4);
  r->redo(nullptr);
  EXPECT_FALSE(r->undo(nullptr).is_error());
  EXPECT_EQ(dispatch_log::redone + dispatch_log::undone, 0);
}

TEST(LogrecDispatchDeathTest, ActionsATypeLacksAreInternalErrors) {
  for (auto t : {logrec_t::t_compensate, logrec_t::t_chkpt_begin, logrec_t::t_xct_end}) {
    EXPECT_DEATH(make(t, 0)->redo(nullptr), "Internal error") << logrec_t::type_str(t);
  }
  for (auto t : {logrec_t::t_mount_vol, logrec_t::t_create_ext_list, logrec_t::t_page_init,
                 logrec_t::t_page_image}) {
    EXPECT_DEATH((void)make(t, 0)->undo(nullptr), "Internal error") << logrec_t::type_str(t);
  }
}

TEST(LogrecPrint, LineLayout) {
  const lpid_t pid(vid_t(1), 2, 3);
  // "page_mark": the slot glued to the page id.
  const unsigned char mark[] = {0xFF, 0xFE, 0, 0};  // slot -2, length 0
  test_rec m(logrec_t::t_page_mark, mark, sizeof mark, &pid);
  m.fill_xct_attr(tid_t(5, 4), lsn_t::null);
  std::string line = w_testing::printed(m);
  char head[40];
  std::snprintf(head, sizeof head, "%19s%5s", "page_mark", "-ru-");
  EXPECT_EQ(line, std::string("4.5 ") + head + "  " + w_testing::printed(pid) + "-2");

  // A compensation "page_insert" ends with its undo_nxt.
  auto c = make(logrec_t::t_page_insert, 4, &pid);
  c->set_clr(lsn_t(3, 5000));
  line = w_testing::printed(*c);
  EXPECT_NE(line.find("page_insert"), std::string::npos);
  EXPECT_EQ(line.substr(line.size() - 9), " (3.5000)");
}

// valid_header admits types and categories a newer server may write; a log
// dump of such a record names them by number instead of stopping the process.
TEST(LogrecPrint, UnknownTypeOrCategoryFromTheLogPrintsByNumber) {
  const lsn_t at(1, 0);
  const struct {
    uint8_t type, cat;
    const char* type_text;
    const char* cat_text;
  } cases[] = {
      {77, logrec_t::t_redo, "type_77", "-r--"},
      {logrec_t::t_page_insert, 3, "page_insert", "c3"},
      {100, 0x80, "type_100", "c128"},
  };
  for (const auto& c : cases) {
    auto r = make(logrec_t::t_page_insert, 8);
    r->set_lsn_ck(at);
    r->bytes()[2] = c.type;
    r->bytes()[3] = c.cat;
    r->seal();
    ASSERT_TRUE(r->valid_header(at));
    const std::string line = w_testing::printed(*r);
    EXPECT_NE(line.find(c.type_text), std::string::npos) << line;
    EXPECT_NE(line.find(c.cat_text), std::string::npos) << line;
  }
}

TEST(LogrecPrint, TypeSpecificParts) {
  const char text[] = "abc";
  test_rec com(logrec_t::t_comment, text, sizeof text);
  EXPECT_EQ(w_testing::printed(com).substr(w_testing::printed(com).size() - 3), "abc");
  EXPECT_EQ(com.length(), 48);

  const unsigned char ext[] = {0, 0, 0, 9, 0x81, 0, 0, 0};
  test_rec a(logrec_t::t_alloc_pages_in_ext, ext, sizeof ext);
  Pmap pm;
  pm.bits = 0x81;
  EXPECT_NE(w_testing::printed(a).find(" ext=9 pmap=" + w_testing::printed(pm)), std::string::npos);

  const unsigned char list[] = {0, 1, 0, 0, 0, 0, 0, 5, 0, 0,  0, 2, 0, 0,
                                0, 3, 0, 0, 0, 2, 0, 0, 0, 10, 0, 0, 0, 11};
  test_rec cl(logrec_t::t_create_ext_list, list, sizeof list);
  EXPECT_NE(w_testing::printed(cl).find(" stid=" + w_testing::printed(stid_t(vid_t(1), 5)) +
                                        " prev=2 next=3 count=2 list=[ 10 11 ]"),
            std::string::npos);

  const store_operation_param op(7, smlevel_0::t_set_first_ext, 99u);
  test_rec so(logrec_t::t_store_operation, op.bytes(), 12);
  const std::string so_line = w_testing::printed(so);
  // Named: " " + a temporary inserts at the front of it, which GCC 12 at -O3
  // takes for an overlapping copy (-Wrestrict, a known false positive).
  const std::string op_text = w_testing::printed(op);
  EXPECT_EQ(so_line.substr(so_line.size() - op_text.size() - 1), " " + op_text);

  const unsigned char next[] = {0, 0, 0, 4, 0, 0, 0, 6};
  test_rec sn(logrec_t::t_set_ext_next, next, sizeof next);
  EXPECT_NE(w_testing::printed(sn).find(" ext=4 new_next=6"), std::string::npos);
}

TEST(LogrecPool, ElementsComeFromTheLogrecFactory) {
  const auto before = logrec_t::_factory.news();
  logrec_t* r = new skip_log;
  EXPECT_EQ(logrec_t::_factory.news(), before + 1);
  delete r;
}

}  // namespace logrec_tests
}  // namespace
