// Redo and undo of the B+-tree's logical records. An entry insert or remove
// is made on its leaf with logging off and described by one record: redo
// repeats it on the page; undo goes through the tree, since the entry may
// have moved to another leaf by a later split, and is logged in turn.
//
// Record body (big-endian): root lpid_t (0, 12 bytes), slot s16 (12), key
// length u16 (14), element length u16 (16), flags u16 (18: bit 0 the tree is
// unique, bit 1 the change was made under key locks), key and element bytes
// from 20. A purge record's body is the root lpid_t alone.

#include <string>

#include "btree/btree.h"
#include "btree/btree_impl.h"
#include "btree/btree_p.h"
#include "btree/btree_util.h"
#include "log/logrec.h"
#include "volume/io.h"
#include "w_base.h"
#include "xct/logstub.h"

namespace {

struct btree_body_t {
  lpid_t root;
  int slot;
  bool unique;
  bool key_locked;
  cvec_t key;
  cvec_t elem;
};

lpid_t load_root(const unsigned char* p) {
  return lpid_t(vid_t(w_be::load16(p)), w_be::load32(p + 4), w_be::load32(p + 8));
}

int body_length(const logrec_t& r) { return r.length() - logrec_t::hdr_sz - logrec_t::lsn_sz; }

// A record read back from the log is checked before use: a body that does
// not hold the lengths it names is a damaged log, which recovery cannot
// continue past.
void read_body(const logrec_t& r, btree_body_t& b) {
  const auto* p = reinterpret_cast<const unsigned char*>(r.data());
  const int body = body_length(r);
  w_assert(body >= 20);
  b.root = load_root(p);
  b.slot = static_cast<int16_t>(w_be::load16(p + 12));
  const int klen = w_be::load16(p + 14);
  const int elen = w_be::load16(p + 16);
  const uint16_t flags = w_be::load16(p + 18);
  b.unique = (flags & btree_insert_log::unique_flag) != 0;
  b.key_locked = (flags & btree_insert_log::key_locked_flag) != 0;
  w_assert(20 + klen + elen <= body);
  b.key.set(p + 20, klen);
  b.elem.set(p + 20 + klen, elen);
}

// A handle on the page the redo was given, sharing its fix.
void as_btree(page_p* page, btree_p& bp) {
  w_assert(page && page->tag() == page_p::t_btree_p);
  static_cast<page_p&>(bp) = *page;
}

void redo_insert(logrec_t& r, page_p* page) {
  btree_body_t b;
  read_body(r, b);
  btree_p bp;
  as_btree(page, bp);
  w_assert(b.slot >= 0 && b.slot <= bp.nrecs());
  W_COERCE(bp.insert(b.key, b.elem, b.slot, 0, true));
}

void redo_remove(logrec_t& r, page_p* page) {
  btree_body_t b;
  read_body(r, b);
  btree_p bp;
  as_btree(page, bp);
  w_assert(b.slot >= 0 && b.slot < bp.nrecs());
  W_COERCE(bp.zkeyed_p::remove(b.slot, bp.is_compressed()));
}

// An undo the tree refused that no other transaction's change explains
// leaves the tree differing from what its transactions left: its root is
// marked damaged, so that every later descent refuses it (rule 11 of the
// folder), and the error log says so. The refusal stays the undo's error,
// which the rollback logs and passes over; later undos go on in the marked
// tree (a rollback's descent is not refused).
// An abort that may hold its undo stops instead at an undo refused for
// want of a page: the mark, uncompensated, is then the transaction's last
// change, which the abort's next try (once pages went back to a volume) or
// restart's undo takes back before it puts the entry back with the pages
// the volume has by then.
w_rc_t damaged(const lpid_t& root, const w_rc_t& refusal) {
  xct_t* x = xct_t::me();
  const bool leave = refusal.err_num() == eOUTOFSPACE && x != nullptr && x->may_leave_undo();
  w_rc_t marked;
  {
    btree_p page;
    marked = page.fix(root, LATCH_EX);
    if (!marked.is_error() && (leave || !page.is_damaged())) marked = page.set_damaged();
  }
  if (leave && !marked.is_error()) {
    x->leave_undo();
    log_errlog() << error_prio << "B+-tree " << root.stid() << " (root " << root
                 << ") is marked damaged and refused until the rollback can go on (pages back, or restart): "
                 << refusal << flushl;
    return refusal;
  }
  btree_util::report_damaged("B+-tree", root, marked, refusal);
  return refusal;
}

// Another transaction may have removed or put back the entry first when
// the change took no key locks (t_cc_none): finding the tree as the undo
// would leave it, the undo is done, and a unique key that now holds another
// element is that transaction's right, passed over without a mark. Any
// other refusal (no room for a split, a key taken behind key locks) damages
// the tree.
w_rc_t undo_insert(logrec_t& r, page_p*) {
  btree_body_t b;
  read_body(r, b);
  w_rc_t rc = btree_m::_remove(b.root, b.unique, smlevel_0::t_cc_none, b.key, b.elem);
  if (!rc.is_error() || rc.err_num() == fcNOTFOUND) return RCOK;
  return damaged(b.root, rc);
}

w_rc_t undo_remove(logrec_t& r, page_p*) {
  btree_body_t b;
  read_body(r, b);
  w_rc_t rc = btree_m::_insert(b.root, b.unique, smlevel_0::t_cc_none, b.key, b.elem, 50);
  if (!rc.is_error()) return rc;
  if (rc.err_num() != eDUPLICATE) return damaged(b.root, rc);
  // A non-unique tree refuses only the pair itself; a unique one refuses
  // the key, which may hold another element.
  if (!b.unique) return RCOK;
  std::string el(static_cast<size_t>(btree_m::max_entry_size()), '\0');
  uint32_t elen = static_cast<uint32_t>(el.size());
  bool found = false;
  const w_rc_t looked = btree_impl::_lookup(b.root, b.unique, smlevel_0::t_cc_none, b.key, cvec_t(),
                                            found, nullptr, el.data(), elen);
  if (looked.is_error()) return damaged(b.root, looked);
  if (found && elen == b.elem.size() && b.elem.cmp(cvec_t(el.data(), elen)) == 0) return RCOK;
  return b.key_locked ? damaged(b.root, rc) : rc;
}

lpid_t read_purge_root(const logrec_t& r) {
  w_assert(body_length(r) >= 12);
  return load_root(reinterpret_cast<const unsigned char*>(r.data()));
}

// The root becomes an empty leaf again. The page records before this one
// normally leave it without entries already; any still there are dropped
// too, since a leaf header over interior entries is a damaged tree.
// The store's flags are left alone: a load's purge logs their change in a
// record of its own, which redo applies to the store's node page in turn.
// Set here, they would follow the root page's LSN instead, and a store
// number taken again by a regular file after the load's rollback (its
// creation already on the node page on disk) would become an insert file
// again, its changes unlogged from then on.
void redo_purge(logrec_t& r, page_p* page) {
  const lpid_t root = read_purge_root(r);
  btree_p bp;
  as_btree(page, bp);
  if (bp.nrecs() > 0) W_COERCE(bp.remove_compress(1, bp.nrecs()));
  W_COERCE(bp.set_hdr(root.page, 1, 0, bp.flags() & btree_p::t_compressed));
}

w_rc_t undo_purge(logrec_t& r, page_p*) { return btree_m::purge(read_purge_root(r), false, false); }

const bool btree_actions_installed = [] {
  logrec_t::install_actions(logrec_t::t_btree_purge, {redo_purge, undo_purge});
  logrec_t::install_actions(logrec_t::t_btree_insert, {redo_insert, undo_insert});
  logrec_t::install_actions(logrec_t::t_btree_remove, {redo_remove, undo_remove});
  return true;
}();

}  // namespace

// Referenced from btree.cpp so that a program linking the manager links
// these actions too.
bool btree_logrec_installed() { return btree_actions_installed; }
