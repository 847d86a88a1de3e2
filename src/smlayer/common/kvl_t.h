// Key-value lock names: an index store with the lock hashes of a key and,
// optionally, of one element under it. Two names are the same lock when
// their hashes agree; the store takes no part in the comparison.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "vec_t.h"
#include "vid_t.h"

struct kvl_t {
  stid_t stid;
  uint32_t h;  // lock hash of the key
  uint32_t g;  // lock hash of the element; 0 when the name covers the key

  kvl_t() : stid(), h(0), g(0) {}
  kvl_t(const stid_t& s, const cvec_t& key) { set(s, key); }
  kvl_t(const stid_t& s, const cvec_t& key, const cvec_t& elem) { set(s, key, elem); }

  kvl_t& set(const stid_t& s, const cvec_t& key) {
    stid = s;
    key.calc_kvl(h);
    g = 0;
    return *this;
  }
  kvl_t& set(const stid_t& s, const cvec_t& key, const cvec_t& elem) {
    stid = s;
    key.calc_kvl(h);
    elem.calc_kvl(g);
    return *this;
  }

  bool operator==(const kvl_t& o) const { return h == o.h && g == o.g; }

  // Keys that stand for the start and the end of an index: the bytes
  // 0x00 'B' 'O' 'F' and 0x15 '5' 'E' 'O'. Each is 4 bytes long, so its lock
  // hash is its own bytes.
  static const cvec_t bof;
  static const cvec_t eof;
};

std::ostream& operator<<(std::ostream&, const kvl_t&);
std::istream& operator>>(std::istream&, kvl_t&);
