// Redo and undo of the R-tree's logical records. An entry insert or remove
// is made on its leaf with logging off and described by one record: redo
// repeats it on the page; undo goes through the tree, since the entry may
// have moved to another leaf by a later split or reinsertion.
//
// Record body (big-endian): root lpid_t (0, 12 bytes), entry index s16 (12),
// key length u16 (14), element length u16 (16), box and element from 18.

#include "btree/btree_util.h"
#include "log/logrec.h"
#include "rtree/rtree.h"
#include "rtree/rtree_p.h"
#include "w_base.h"

namespace {
// The B+-tree's log actions have the same names.
namespace rtree_actions {

struct rtree_body_t {
  lpid_t root;
  int idx = 0;
  nbox_t box{0};
  cvec_t elem;
};

// A body read back from the log is checked before use: one that does not
// hold the lengths it names is a damaged log, which recovery cannot go past.
void read_body(const logrec_t& r, rtree_body_t& b) {
  const auto* p = reinterpret_cast<const unsigned char*>(r.data());
  const int body = r.length() - logrec_t::hdr_sz - logrec_t::lsn_sz;
  w_assert(body >= 18);
  b.root = lpid_t(vid_t(w_be::load16(p)), w_be::load32(p + 4), w_be::load32(p + 8));
  b.idx = static_cast<int16_t>(w_be::load16(p + 12));
  const int klen = w_be::load16(p + 14);
  const int elen = w_be::load16(p + 16);
  w_assert(klen % 8 == 0 && klen <= 8 * nbox_t::max_dim && 18 + klen + elen <= body);
  b.box.bytes2box(reinterpret_cast<const char*>(p + 18), klen);
  b.elem.set(p + 18 + klen, elen);
}

// A handle on the page the redo was given, sharing its fix.
void as_rtree(page_p* page, rtree_p& rp) {
  w_assert(page && page->tag() == page_p::t_rtree_p);
  static_cast<page_p&>(rp) = *page;
}

void redo_insert(logrec_t& r, page_p* page) {
  rtree_body_t b;
  read_body(r, b);
  rtree_p rp;
  as_rtree(page, rp);
  // The entry goes to its sorted position, as it did when first made.
  W_COERCE(rp.insert(b.box, b.elem, 0));
}

void redo_remove(logrec_t& r, page_p* page) {
  rtree_body_t b;
  read_body(r, b);
  rtree_p rp;
  as_rtree(page, rp);
  w_assert(b.idx >= 0 && b.idx < rp.nrecs());
  W_COERCE(rp.rtree_base_p::remove(b.idx));
}

// An undo the tree refused leaves it differing from what its transactions
// left: its root is marked damaged, so that every later use refuses it
// (rule 5 of the folder), and the error log says so. The refusal stays the
// undo's error, which the rollback logs and passes over; later undos go
// on in the marked tree (a rollback's descent is not refused).
w_rc_t damaged(const lpid_t& root, const w_rc_t& refusal) {
  w_rc_t marked;
  {
    rtree_p page;
    marked = page.fix(root, LATCH_EX);
    if (!marked.is_error()) marked = page.set_damaged();
  }
  btree_util::report_damaged("R-tree", root, marked, refusal);
  return refusal;
}

// An R-tree takes no entry locks: another transaction may remove or put
// back the entry before this one rolls back. Finding the tree as the undo
// would leave it, the undo is done. No other transaction's change makes an
// R-tree refuse an entry, so any other refusal (no room for a split)
// damages the tree.
w_rc_t undo_insert(logrec_t& r, page_p*) {
  rtree_body_t b;
  read_body(r, b);
  w_rc_t rc = rtree_m::remove(b.root, b.box, b.elem);
  if (!rc.is_error() || rc.err_num() == fcNOTFOUND) return RCOK;
  return damaged(b.root, rc);
}

w_rc_t undo_remove(logrec_t& r, page_p*) {
  rtree_body_t b;
  read_body(r, b);
  // An insert refuses only the very entry (box and element) as a duplicate.
  w_rc_t rc = rtree_m::insert(b.root, b.box, b.elem);
  if (!rc.is_error() || rc.err_num() == eDUPLICATE) return RCOK;
  return damaged(b.root, rc);
}

const bool installed = [] {
  logrec_t::install_actions(logrec_t::t_rtree_insert, {redo_insert, undo_insert});
  logrec_t::install_actions(logrec_t::t_rtree_remove, {redo_remove, undo_remove});
  return true;
}();

}  // namespace rtree_actions
}  // namespace

// Referenced from rtree.cpp so that a program linking the manager links
// these actions too.
bool rtree_logrec_installed() { return rtree_actions::installed; }
