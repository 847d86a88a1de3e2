// The B+-tree manager: operations on one tree named by its root page. This
// part holds the conversion between a caller's key and its stored form,
// done in the calling thread's key area.
#pragma once

#include "key_type.h"
#include "lexify.h"
#include "vec_t.h"
#include "w_rc.h"

class btree_m {
 public:
  // out points at the stored form of key: key itself for an infinity, an
  // empty key or a key without numeric components, else the thread's key
  // vector, valid until the thread converts its next key.
  static w_rc_t _scramble_key(const cvec_t*& out, const cvec_t& key, int nkc, const key_type_s* kc);
  // out points at the thread's key vector holding the caller's form.
  static w_rc_t _unscramble_key(const cvec_t*& out, const cvec_t& key, int nkc,
                                const key_type_s* kc);
};
