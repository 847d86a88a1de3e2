// Fuzz target: an 8192-byte page image as read from a volume. The read check
// decides whether the page may be used; a page it lets through is then read
// by its kind's own readers (every entry of a B+-tree, R-tree, keyed or
// record-file page, every extent or store entry of a map page), as the
// storage manager would. None of them may leave the page or stop the
// process.
#include <cstring>

#include "btree/btree_p.h"
#include "btree/zkeyed.h"
#include "file/file.h"
#include "fuzz_util.h"
#include "nbox.h"
#include "page/page.h"
#include "rtree/rtree_p.h"
#include "volume/vol.h"

namespace {

// Sums bytes so the reads cannot be optimised away.
uint32_t touch(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  uint32_t s = 0;
  for (size_t i = 0; i < n; ++i) s += b[i];
  return s;
}

uint32_t touch(const cvec_t& v) {
  uint8_t buf[page_s::page_sz];
  const size_t n = v.copy_to(buf, sizeof buf);
  return touch(buf, n);
}

uint32_t read_btree(page_s* s) {
  btree_p p(s, 0);
  uint32_t sum = static_cast<uint32_t>(p.level()) + p.pid0();
  for (int i = 0; i < p.nrecs(); ++i) {
    btrec_t r(p, i);
    sum += touch(r.key()) + touch(r.elem()) + r.child();
  }
  return sum;
}

uint32_t read_zkeyed(page_s* s) {
  zkeyed_p p(s, 0);
  if (p.nslots() == 0) return 0;
  uint32_t sum = touch(p.get_hdr(), p.tuple_size(0));
  for (int i = 0; i < p.nrecs(); ++i) {
    cvec_t key;
    const char* el = nullptr;
    int elen = 0;
    p.rec(i, key, el, elen);
    sum += touch(key) + touch(el, elen);
  }
  return sum;
}

// A plain keyed page is read as slots only (see page_s::check_read).
uint32_t read_slots(page_s* s) {
  page_p p(s, 0);
  uint32_t sum = 0;
  for (int i = 0; i < p.nslots(); ++i)
    if (p.is_tuple_valid(i)) sum += touch(p.tuple_addr(i), p.tuple_size(i));
  return sum;
}

uint32_t read_rtree(page_s* s) {
  rtree_p p(s, 0);
  uint32_t sum = static_cast<uint32_t>(p.level() + p.dim()) + p.root();
  for (int i = 0; i < p.nrecs(); ++i) {
    const rtrec_t r = p.rec(i);
    nbox_t box(nbox_t::max_dim);
    r.box(box);
    sum += touch(r.elem(), r.elen()) + r.child();
  }
  return sum;
}

uint32_t read_file(page_s* s) {
  file_p p(s, 0);
  uint32_t sum = 0;
  for (int slot = p.next_slot(0); slot > 0; slot = p.next_slot(slot)) {
    record_t r;
    if (p.get_rec(slot, r).is_error()) continue;
    sum += touch(r.hdr(), r.hdr_size()) + r.flags();
    if (r.is_small()) sum += touch(r.body(), r.body_size());
  }
  return sum;
}

template <typename Map>
uint32_t read_map(page_s* s) {
  Map p(s, 0);
  uint32_t sum = 0;
  for (int i = 0; i < Map::num_entries; ++i) {
    const auto e = p.get(i);
    sum += touch(&e, sizeof e);
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size != page_s::page_sz) return 0;
  // A heap page of its own, so a read past the image is seen.
  static page_s* page = new page_s;
  std::memcpy(page->bytes(), data, size);
  // Sealed first: the readers must survive any image that passes the
  // structural checks, however it got its check (a page is refused unless
  // its check matches its bytes, and a fuzzer would hardly find one that
  // does).
  page->seal();
  if (page->check_read().is_error()) return 0;
  uint32_t sum = 0;
  switch (page->tag()) {
    case page_p::t_btree_p:
      sum = read_btree(page);
      break;
    case page_p::t_zkeyed_p:
      sum = read_zkeyed(page);
      break;
    case page_p::t_rtree_base_p:
    case page_p::t_rtree_p:
    case page_p::t_rdtree_p:
      sum = read_rtree(page);
      break;
    case page_p::t_file_p:
      sum = read_file(page);
      break;
    case page_p::t_extlink_p:
      sum = read_map<extlink_p>(page);
      break;
    case page_p::t_stnode_p:
      sum = read_map<stnode_p>(page);
      break;
    default:
      sum = read_slots(page);
      break;
  }
  asm volatile("" : : "r"(sum));
  return 0;
}
