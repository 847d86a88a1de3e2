// Index calls of the interface object os_m: creation and destruction of
// B+-tree and R-tree indexes by physical and logical id, one-page indexes and
// their move into a store of their own, and the key and box associations,
// which pick the locks and hand the entry to btree_m or rtree_m.
#include "interface/smindex.h"

#include <cstring>

#include "btree/btree.h"
#include "btree/btree_util.h"
#include "interface/prologue.h"
#include "interface/sm.h"
#include "lock/lock.h"
#include "nbox.h"
#include "rtree/rtree.h"
#include "vec_t.h"
#include "volume/io.h"
#include "w_endian.h"
#include "xct/xct.h"

namespace {

using S = smlevel_0;
using ndx_t = sinfo_s::ndx_t;

// Room the key-type parser is given; an index holds fewer components.
constexpr int parse_room = sinfo_s::max_keys;
constexpr int fill_factor = 100;
constexpr int split_factor = 50;
// The volume's store of one-page stores, made with the volume.
constexpr uint32_t one_page_store = 3;
// A regular index expected below this size starts as a one-page index.
constexpr uint32_t one_page_size_limit = 8;

// A public call of several steps (a store, its root and its directory
// entry; an index and its logical id): all of them or none.
template <class Step>
w_rc_t as_one_in_active_xct(Step&& step) {
  return in_active_xct([&] { return as_one_op(step); });
}

// A public call by logical id: the inner step runs in the call frame under
// the logical-id retry, Id being the form of physical id the step takes.
template <class Id, class Step>
w_rc_t by_lid(const lvid_t& lvid, const serial_t& serial, Step&& step) {
  return in_active_xct([&] { return lid_retry<Id>(lid_t(lvid, serial), step); });
}

w_rc_t lock_ex(const lockid_t& name) {
  if (S::lm) W_DO(S::lm->lock(name, EX, t_long, WAIT_SPECIFIED_BY_XCT));
  return RCOK;
}

// A B+-tree index's key as its directory entry describes it. The entry was
// read from a volume: a key the index could not have been made with (no
// component, more than an entry holds, or a component the parser refuses)
// means the entry is damaged, and it is refused before the tree sees it.
struct entry_keys {
  uint32_t nkc = 0;
  key_type_s kc[sinfo_s::max_keys - 1];

  w_rc_t load(const sinfo_s& si) {
    W_DO(si.load_keys(kc));
    nkc = si.nkc;
    return RCOK;
  }
};

// The object the caller reached through a logical id must carry that id's
// serial; else the translation was stale (see lid_retry).
w_rc_t check_owner(const sinfo_s& si, const serial_t* owner) {
  if (owner && !si.logical_id.equiv(*owner)) return RC(eBADLOGICALID);
  return RCOK;
}

// ---------------------------------------------------------------- creation

w_rc_t create_btree(vid_t vid, ndx_t ntype, S::store_flag_t flag, const char* key_desc,
                    S::concurrency_t cc, bool one_page, stpgid_t& stpgid, const serial_t& serial) {
  key_type_s kc[parse_room];
  uint32_t count = parse_room;
  W_DO(key_type_s::parse_key_type(key_desc, count, kc));
  // An index holds at most 19 components, and the tree needs one; refused
  // before anything is made.
  if (count == 0 || count >= sinfo_s::max_keys) return RC(eBADKEYTYPESTR);

  if (one_page) {
    lpid_t pid;
    W_DO(io_m::alloc_pages(stid_t(vid, one_page_store), lpid_t::null, 1, &pid, true, NL, true));
    stpgid = stpgid_t(pid);
  } else {
    stid_t stid;
    W_DO(io_m::create_store(vid, fill_factor, flag, stid, 0, 1));
    stpgid = stpgid_t(stid);
  }
  W_DO(lock_ex(lockid_t(stpgid)));

  if (!btree_util::cc_ok(cc)) return RC(eBADCCLEVEL);
  if (!sinfo_s::is_btree(ntype)) return RC(eBADNDXTYPE);

  lpid_t root;
  W_DO(btree_m::create(stpgid, root, kc[0].compressed != 0));
  const sinfo_s si(stpgid.stid.store, sinfo_s::t_index, fill_factor, ntype,
                   static_cast<uint8_t>(cc), root.page, serial, count, kc);
  W_DO(smlevel_3::dir->insert(stpgid, si));
  return RCOK;
}

// ---------------------------------------------------------------- destruction

w_rc_t destroy_btree(const stpgid_t& stpgid, const serial_t* owner) {
  sdesc_t* sd = nullptr;
  W_DO(smlevel_3::dir->access(stpgid, sd, EX, false));
  W_DO(check_owner(sd->sinfo(), owner));
  if (sd->sinfo().stype != sinfo_s::t_index) return RC(eBADSTORETYPE);
  if (!sinfo_s::is_btree(sd->sinfo().ntype)) return RC(eBADNDXTYPE);
  if (stpgid.is_stid()) {
    W_DO(io_m::destroy_store(stpgid.stid, true));
  } else {
    W_DO(io_m::free_page(stpgid.lpid()));
  }
  W_DO(smlevel_3::dir->remove(stpgid));
  return RCOK;
}

w_rc_t destroy_rtree(const stid_t& stid, const serial_t* owner) {
  sdesc_t* sd = nullptr;
  W_DO(smlevel_3::dir->access(stpgid_t(stid), sd, EX, false));
  W_DO(check_owner(sd->sinfo(), owner));
  if (sd->sinfo().stype != sinfo_s::t_index) return RC(eBADSTORETYPE);
  if (sd->sinfo().ntype != sinfo_s::t_rtree) return RC(eBADNDXTYPE);
  W_DO(io_m::destroy_store(stid, true));
  W_DO(smlevel_3::dir->remove(stpgid_t(stid)));
  return RCOK;
}

// ---------------------------------------------------------------- B+-tree associations

enum class bt_op { change, find, remove_all };

// How a B+-tree step reaches its index: the directory lock it asks for and
// whether the tree may skip key-value locking, chosen by the mode in which
// the calling transaction holds the index (or its one page) already.
struct bt_access {
  sdesc_t* sd = nullptr;
  S::concurrency_t cc = S::t_cc_none;
  entry_keys keys;

  w_rc_t open(const stpgid_t& stpgid, bt_op op, const serial_t* owner);
};

w_rc_t held_mode(const lockid_t& name, lock_mode_t& held) {
  held = NL;
  xct_t* x = xct();
  if (x && S::lm) W_DO(S::lm->query(name, held, x->tid(), true));
  return RCOK;
}

w_rc_t bt_access::open(const stpgid_t& stpgid, bt_op op, const serial_t* owner) {
  const lockid_t name(stpgid);
  bool no_kvl = false;
  if (op == bt_op::remove_all) {
    W_DO(smlevel_3::dir->access(stpgid, sd, IX, false));
    lock_mode_t held = NL;
    W_DO(held_mode(name, held));
    no_kvl = held == EX;
  } else {
    lock_mode_t held = NL;
    W_DO(held_mode(name, held));
    lock_mode_t dir_mode = NL;
    if (op == bt_op::change) {
      // Insertion and removal need at least IX on the index.
      if (held == NL || held == IS || held == SH) dir_mode = IX;
      no_kvl = held == EX;
    } else {
      // A lookup needs at least IS; a shared lock covers every key.
      if (held == NL) dir_mode = IS;
      no_kvl = held == SH || held == SIX || held == UD || held == EX;
    }
    W_DO(smlevel_3::dir->access(stpgid, sd, dir_mode, false));
  }
  const sinfo_s& si = sd->sinfo();
  W_DO(check_owner(si, owner));
  if (si.stype != sinfo_s::t_index) return RC(eBADSTORETYPE);
  switch (si.ntype) {
    case sinfo_s::t_bad_ndx_t:
      return RC(eBADNDXTYPE);
    case sinfo_s::t_btree:
    case sinfo_s::t_uni_btree:
      break;
    case sinfo_s::t_rtree:
    case sinfo_s::t_rdtree:
    case sinfo_s::t_lhash:
      return RC(fcNOTIMPLEMENTED);
    default:
      // A kind no index is made with: the entry read from the volume is
      // damaged.
      return RC(fcINTERNAL);
  }
  W_DO(keys.load(si));
  cc = no_kvl ? S::t_cc_none : static_cast<S::concurrency_t>(si.cc);
  return RCOK;
}

bool unique(const sdesc_t* sd) { return sd->sinfo().ntype == sinfo_s::t_uni_btree; }

w_rc_t bt_insert(const stpgid_t& stpgid, const cvec_t& key, const cvec_t& el,
                 const serial_t* owner) {
  bt_access a;
  W_DO(a.open(stpgid, bt_op::change, owner));
  W_DO(btree_m::insert(a.sd->root(), a.keys.nkc, a.keys.kc, unique(a.sd), a.cc, key, el,
                       split_factor));
  return RCOK;
}

w_rc_t bt_remove(const stpgid_t& stpgid, const cvec_t& key, const cvec_t& el,
                 const serial_t* owner) {
  bt_access a;
  W_DO(a.open(stpgid, bt_op::change, owner));
  W_DO(btree_m::remove(a.sd->root(), a.keys.nkc, a.keys.kc, unique(a.sd), a.cc, key, el));
  return RCOK;
}

w_rc_t bt_remove_many(const stpgid_t& stpgid, int n, const std::string* keys,
                      const unsigned char* els, uint32_t elen) {
  bt_access a;
  W_DO(a.open(stpgid, bt_op::change, nullptr));
  W_DO(btree_m::remove_many(a.sd->root(), a.keys.nkc, a.keys.kc, unique(a.sd), a.cc, n, keys,
                            els, elen));
  return RCOK;
}

w_rc_t bt_remove_key(const stpgid_t& stpgid, const cvec_t& key, int& num_removed,
                     const serial_t* owner) {
  bt_access a;
  W_DO(a.open(stpgid, bt_op::remove_all, owner));
  W_DO(btree_m::remove_key(a.sd->root(), a.keys.nkc, a.keys.kc, unique(a.sd), a.cc, key,
                           num_removed));
  return RCOK;
}

w_rc_t bt_lookup(const stpgid_t& stpgid, const cvec_t& key, void* el, uint32_t& elen, bool& found,
                 const serial_t* owner) {
  bt_access a;
  W_DO(a.open(stpgid, bt_op::find, owner));
  W_DO(btree_m::lookup(a.sd->root(), a.keys.nkc, a.keys.kc, unique(a.sd), a.cc, key, el, elen,
                       found));
  return RCOK;
}

// ---------------------------------------------------------------- R-tree associations

enum class rt_op { create, destroy, find };

// Fetches an R-tree step's index entry (IX to change it, IS to look) and
// refuses what the step cannot serve.
w_rc_t rt_open(const stid_t& stid, rt_op op, const serial_t* owner, sdesc_t*& sd) {
  W_DO(smlevel_3::dir->access(stpgid_t(stid), sd, op == rt_op::find ? IS : IX, false));
  const sinfo_s& si = sd->sinfo();
  W_DO(check_owner(si, owner));
  if (si.stype != sinfo_s::t_index) return RC(eBADSTORETYPE);
  switch (si.ntype) {
    case sinfo_s::t_bad_ndx_t:
      return RC(eBADNDXTYPE);
    case sinfo_s::t_rtree:
      return RCOK;
    case sinfo_s::t_btree:
    case sinfo_s::t_uni_btree:
    case sinfo_s::t_rdtree:
    case sinfo_s::t_lhash:
      return RC(op == rt_op::destroy ? eBADNDXTYPE : eKEYTYPENOTSUPPORTED);
    default:
      return RC(fcINTERNAL);  // a damaged entry, as for the B+-tree steps
  }
}

w_rc_t rt_insert(const stid_t& stid, const nbox_t& box, const cvec_t& el, const serial_t* owner) {
  sdesc_t* sd = nullptr;
  W_DO(rt_open(stid, rt_op::create, owner, sd));
  W_DO(rtree_m::insert(sd->root(), box, el));
  return RCOK;
}

w_rc_t rt_remove(const stid_t& stid, const nbox_t& box, const cvec_t& el, const serial_t* owner) {
  sdesc_t* sd = nullptr;
  W_DO(rt_open(stid, rt_op::destroy, owner, sd));
  W_DO(rtree_m::remove(sd->root(), box, el));
  return RCOK;
}

w_rc_t rt_lookup(const stid_t& stid, const nbox_t& box, void* el, uint32_t& elen, bool& found,
                 const serial_t* owner) {
  sdesc_t* sd = nullptr;
  W_DO(rt_open(stid, rt_op::find, owner, sd));
  W_DO(rtree_m::lookup(sd->root(), box, el, elen, found));
  return RCOK;
}

}  // namespace

// ---------------------------------------------------------------- inner steps

w_rc_t os_m::_create_index(vid_t vid, ndx_t ntype, sm_store_property_t property,
                           const char* key_desc, concurrency_t cc, bool one_page, stpgid_t& stpgid,
                           const serial_t& serial) {
  W_DO(
      create_btree(vid, ntype, _make_store_flag(property), key_desc, cc, one_page, stpgid, serial));
  return RCOK;
}

w_rc_t os_m::_create_md_index(vid_t vid, ndx_t ntype, sm_store_property_t property, stid_t& stid,
                              int16_t dim, const serial_t& serial) {
  // The boxes of an R-tree have one to four dimensions; refused before
  // anything is made.
  if (dim < 1 || dim > nbox_t::max_dim) return RC(eBADARGUMENT);
  W_DO(io_m::create_store(vid, fill_factor, _make_store_flag(property), stid, 0, 1));
  W_DO(lock_ex(lockid_t(stid)));
  if (ntype != t_rtree) return RC(eBADNDXTYPE);
  lpid_t root;
  W_DO(rtree_m::create(stid, root, dim));
  const sinfo_s si(stid.store, sinfo_s::t_index, fill_factor, t_rtree, t_cc_none, root.page,
                   serial);
  W_DO(smlevel_3::dir->insert(stpgid_t(stid), si));
  return RCOK;
}

w_rc_t os_m::_destroy_index(const stpgid_t& stpgid) {
  W_DO(destroy_btree(stpgid, nullptr));
  return RCOK;
}

w_rc_t os_m::_destroy_md_index(const stid_t& stid) {
  W_DO(destroy_rtree(stid, nullptr));
  return RCOK;
}

w_rc_t os_m::_convert_to_store(const lid_t& lid, const stpgid_t& old_id, stid_t& new_stid) {
  // Only a one-page index can move: the old root page is freed at the end.
  if (old_id.is_stid()) return RC(eBADARGUMENT);
  sdesc_t* sd = nullptr;
  W_DO(smlevel_3::dir->access(old_id, sd, EX, false));
  sinfo_s si = sd->sinfo();

  W_DO(io_m::create_store(old_id.vol(), si.eff, st_regular, new_stid, 0, 1));
  W_DO(lock_ex(lockid_t(new_stid)));
  if (!sinfo_s::is_btree(si.ntype)) return RC(eBADNDXTYPE);

  entry_keys keys;
  W_DO(keys.load(si));
  lpid_t root;
  W_DO(btree_m::create(stpgid_t(new_stid), root, keys.kc[0].compressed != 0));
  // Kind, concurrency mode, logical serial and key carry over.
  si.store = new_stid.store;
  si.stype = sinfo_s::t_index;
  si.root = root.page;
  W_DO(smlevel_3::dir->insert(stpgid_t(new_stid), si));
  W_DO(btree_m::copy_1_page_tree(old_id.lpid(), root));

  W_DO(smlevel_4::lid->associate(lid.lvid, lid.serial, new_stid, true));
  W_DO(smlevel_3::dir->remove(old_id));
  W_DO(io_m::free_page(old_id.lpid()));
  return RCOK;
}

w_rc_t os_m::_create_assoc(const stpgid_t& stpgid, const cvec_t& key, const cvec_t& el) {
  return bt_insert(stpgid, key, el, nullptr);
}

w_rc_t os_m::_destroy_assoc(const stpgid_t& stpgid, const cvec_t& key, const cvec_t& el) {
  return bt_remove(stpgid, key, el, nullptr);
}

w_rc_t os_m::_destroy_all_assoc(const stpgid_t& stpgid, const cvec_t& key, int& num_removed) {
  return bt_remove_key(stpgid, key, num_removed, nullptr);
}

w_rc_t os_m::_find_assoc(const stpgid_t& stpgid, const cvec_t& key, void* el, uint32_t& elen,
                         bool& found) {
  return bt_lookup(stpgid, key, el, elen, found, nullptr);
}

w_rc_t os_m::_create_md_assoc(const stid_t& stid, const nbox_t& box, const cvec_t& el) {
  return rt_insert(stid, box, el, nullptr);
}

w_rc_t os_m::_destroy_md_assoc(const stid_t& stid, const nbox_t& box, const cvec_t& el) {
  return rt_remove(stid, box, el, nullptr);
}

w_rc_t os_m::_find_md_assoc(const stid_t& stid, const nbox_t& box, void* el, uint32_t& elen,
                            bool& found) {
  return rt_lookup(stid, box, el, elen, found, nullptr);
}

// ---------------------------------------------------------------- by physical id

w_rc_t os_m::create_index(vid_t vid, ndx_t ntype, sm_store_property_t property,
                          const char* key_desc, concurrency_t cc, stid_t& stid,
                          const serial_t& serial) {
  return as_one_in_active_xct([&]() -> w_rc_t {
    // Temporary indexes are not offered by physical id; nothing is made.
    if (property == smlevel_3::t_temporary) return RC(eBADSTOREFLAGS);
    stpgid_t id;
    W_DO(_create_index(vid, ntype, property, key_desc, cc, false, id, serial));
    stid = id.stid;
    return RCOK;
  });
}

w_rc_t os_m::create_index(vid_t vid, ndx_t ntype, sm_store_property_t property,
                          const char* key_desc, stid_t& stid, const serial_t& serial) {
  return create_index(vid, ntype, property, key_desc, t_cc_kvl, stid, serial);
}

w_rc_t os_m::create_md_index(vid_t vid, ndx_t ntype, sm_store_property_t property, stid_t& stid,
                             int16_t dim, const serial_t& serial) {
  return as_one_in_active_xct(
      [&] { return _create_md_index(vid, ntype, property, stid, dim, serial); });
}

w_rc_t os_m::destroy_index(const stid_t& stid) {
  return as_one_in_active_xct([&] { return _destroy_index(stpgid_t(stid)); });
}

w_rc_t os_m::destroy_md_index(const stid_t& stid) {
  return as_one_in_active_xct([&] { return _destroy_md_index(stid); });
}

w_rc_t os_m::create_assoc(const stid_t& stid, const cvec_t& key, const cvec_t& el) {
  return in_active_xct([&] { return _create_assoc(stpgid_t(stid), key, el); });
}

w_rc_t os_m::destroy_assoc(const stid_t& stid, const cvec_t& key, const cvec_t& el) {
  return in_active_xct([&] { return _destroy_assoc(stpgid_t(stid), key, el); });
}

w_rc_t os_m::destroy_assocs(const stid_t& stid, int n, const std::string* keys,
                            const unsigned char* els, uint32_t elen) {
  return as_one_in_active_xct([&] { return bt_remove_many(stpgid_t(stid), n, keys, els, elen); });
}

w_rc_t os_m::destroy_all_assoc(const stid_t& stid, const cvec_t& key, int& num_removed) {
  return as_one_in_active_xct([&] { return _destroy_all_assoc(stpgid_t(stid), key, num_removed); });
}

w_rc_t os_m::find_assoc(const stid_t& stid, const cvec_t& key, void* el, uint32_t& elen,
                        bool& found) {
  return in_active_xct([&] { return _find_assoc(stpgid_t(stid), key, el, elen, found); });
}

w_rc_t os_m::create_md_assoc(const stid_t& stid, const nbox_t& box, const cvec_t& el) {
  return in_active_xct([&] { return _create_md_assoc(stid, box, el); });
}

w_rc_t os_m::destroy_md_assoc(const stid_t& stid, const nbox_t& box, const cvec_t& el) {
  return in_active_xct([&] { return _destroy_md_assoc(stid, box, el); });
}

w_rc_t os_m::find_md_assoc(const stid_t& stid, const nbox_t& box, void* el, uint32_t& elen,
                           bool& found) {
  return in_active_xct([&] { return _find_md_assoc(stid, box, el, elen, found); });
}

// ---------------------------------------------------------------- by logical id

w_rc_t os_m::create_index(const lvid_t& lvid, ndx_t ntype, sm_store_property_t property,
                          const char* key_desc, concurrency_t cc, uint32_t size, serial_t& serial) {
  return in_active_xct([&]() -> w_rc_t {
    vid_t vid;
    W_DO(smlevel_4::lid->_generate_new_serials(lvid, vid, 1, serial, lid_m::t_local_ref));
    const bool one_page = property == smlevel_3::t_regular && size < one_page_size_limit;
    return as_one_op([&]() -> w_rc_t {
      stpgid_t id;
      W_DO(_create_index(vid, ntype, property, key_desc, cc, one_page, id, serial));
      // A one-page index is associated by its page, any other by its store.
      return smlevel_4::lid->associate(lvid, serial, id, false);
    });
  });
}

w_rc_t os_m::create_index(const lvid_t& lvid, ndx_t ntype, sm_store_property_t property,
                          const char* key_desc, uint32_t size, serial_t& serial) {
  return create_index(lvid, ntype, property, key_desc, t_cc_kvl, size, serial);
}

w_rc_t os_m::create_md_index(const lvid_t& lvid, ndx_t ntype, sm_store_property_t property,
                             serial_t& serial, int16_t dim) {
  return in_active_xct([&]() -> w_rc_t {
    vid_t vid;
    W_DO(smlevel_4::lid->_generate_new_serials(lvid, vid, 1, serial, lid_m::t_local_ref));
    return as_one_op([&]() -> w_rc_t {
      stid_t stid;
      W_DO(_create_md_index(vid, ntype, property, stid, dim, serial));
      return smlevel_4::lid->associate(lvid, serial, stid, false);
    });
  });
}

w_rc_t os_m::destroy_index(const lvid_t& lvid, const serial_t& serial) {
  return as_one_in_active_xct([&]() -> w_rc_t {
    W_DO(lid_retry<stpgid_t>(lid_t(lvid, serial), [](const stpgid_t& id, const serial_t& owner) {
      return destroy_btree(id, &owner);
    }));
    W_DO(smlevel_4::lid->remove(lvid, serial));
    return RCOK;
  });
}

w_rc_t os_m::destroy_md_index(const lvid_t& lvid, const serial_t& serial) {
  return as_one_in_active_xct([&]() -> w_rc_t {
    W_DO(lid_retry<stid_t>(lid_t(lvid, serial), [](const stid_t& id, const serial_t& owner) {
      return destroy_rtree(id, &owner);
    }));
    W_DO(smlevel_4::lid->remove(lvid, serial));
    return RCOK;
  });
}

w_rc_t os_m::create_assoc(const lvid_t& lvid, const serial_t& serial, const cvec_t& key,
                          const cvec_t& el) {
  // A one-page index that moves into a store of its own moves with the
  // entry or not at all.
  return as_one_in_active_xct([&]() -> w_rc_t {
    stpgid_t used;
    lid_t resolved;
    w_rc_t rc = lid_retry<stpgid_t>(
        lid_t(lvid, serial),
        [&](const stpgid_t& id, const serial_t& owner) { return bt_insert(id, key, el, &owner); },
        used, resolved);
    // Only a one-page index outgrows its page: it moves into a store of its
    // own and the entry goes there.
    if (rc.is_error() && rc.err_num() == e1PAGESTORELIMIT && !used.is_stid()) {
      stid_t new_stid;
      W_DO(_convert_to_store(resolved, used, new_stid));
      W_DO(_create_assoc(stpgid_t(new_stid), key, el));
      return RCOK;
    }
    return rc;
  });
}

w_rc_t os_m::destroy_assoc(const lvid_t& lvid, const serial_t& serial, const cvec_t& key,
                           const cvec_t& el) {
  return by_lid<stpgid_t>(lvid, serial, [&](const stpgid_t& id, const serial_t& owner) {
    return bt_remove(id, key, el, &owner);
  });
}

w_rc_t os_m::destroy_all_assoc(const lvid_t& lvid, const serial_t& serial, const cvec_t& key,
                               int& num_removed) {
  return as_one_in_active_xct([&] {
    return lid_retry<stpgid_t>(lid_t(lvid, serial), [&](const stpgid_t& id, const serial_t& owner) {
      return bt_remove_key(id, key, num_removed, &owner);
    });
  });
}

w_rc_t os_m::find_assoc(const lvid_t& lvid, const serial_t& serial, const cvec_t& key, void* el,
                        uint32_t& elen, bool& found) {
  return by_lid<stpgid_t>(lvid, serial, [&](const stpgid_t& id, const serial_t& owner) {
    return bt_lookup(id, key, el, elen, found, &owner);
  });
}

w_rc_t os_m::create_md_assoc(const lvid_t& lvid, const serial_t& serial, const nbox_t& box,
                             const cvec_t& el) {
  return by_lid<stid_t>(lvid, serial, [&](const stid_t& id, const serial_t& owner) {
    return rt_insert(id, box, el, &owner);
  });
}

w_rc_t os_m::destroy_md_assoc(const lvid_t& lvid, const serial_t& serial, const nbox_t& box,
                              const cvec_t& el) {
  return by_lid<stid_t>(lvid, serial, [&](const stid_t& id, const serial_t& owner) {
    return rt_remove(id, box, el, &owner);
  });
}

w_rc_t os_m::find_md_assoc(const lvid_t& lvid, const serial_t& serial, const nbox_t& box, void* el,
                           uint32_t& elen, bool& found) {
  return by_lid<stid_t>(lvid, serial, [&](const stid_t& id, const serial_t& owner) {
    return rt_lookup(id, box, el, elen, found, &owner);
  });
}
