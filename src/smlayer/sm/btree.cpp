// The B+-tree manager.

#include "btree.h"

#include "smthread.h"

namespace {

struct key_area_ref {
  char* buf;
  int size;
  cvec_t* vec;
};

// A storage-manager thread converts keys in its control block, so a key
// stays valid while the thread waits; other threads (a tool's main thread)
// share one area.
key_area_ref thread_key_area() {
  sthread_t* t = sthread_t::me();
  sthread_t* s = t ? t->dynamic_cast_to_smthread() : nullptr;
  if (s) {
    smthread_t* m = static_cast<smthread_t*>(s);
    return {m->kc_buf(), static_cast<int>(sizeof(tcb_t::kc_buf)), &m->kc_vec()};
  }
  alignas(8) static char buf[8192];
  static cvec_t vec;
  return {buf, static_cast<int>(sizeof buf), &vec};
}

}  // namespace

w_rc_t btree_m::_scramble_key(const cvec_t*& out, const cvec_t& key, int nkc,
                              const key_type_s* kc) {
  const key_area_ref a = thread_key_area();
  W_DO(scramble_key(out, key, nkc, kc, a.buf, a.size, *a.vec));
  return RCOK;
}

w_rc_t btree_m::_unscramble_key(const cvec_t*& out, const cvec_t& key, int nkc,
                                const key_type_s* kc) {
  const key_area_ref a = thread_key_area();
  W_DO(unscramble_key(out, key, nkc, kc, a.buf, a.size, *a.vec));
  return RCOK;
}
