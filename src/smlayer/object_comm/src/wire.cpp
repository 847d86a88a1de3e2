// Writing and reading the wire forms of ids, id boxes and message headers.
// Readers trust nothing they read: every length and count is checked against
// the bytes at hand before anything is allocated or copied; specs nested more
// deeply than Mepid::max_nesting fail the whole item; any other member that
// cannot be read is skipped by its own length when that length is sound (else
// the rest of its container is left empty).
#include "wire.h"

#include <bit>
#include <cstdio>
#include <iostream>
#include <new>

#include "comm_errors.h"
#include "w_endian.h"

namespace {

int32_t room(const Buffer& b) { return b.max() - b.size(); }

// After a member at `pos` failed to read: moves the cursor past it when its
// prefix gives a length that lies inside the buffer. False when there is no
// such length and reading the container must stop.
bool skip_member(Buffer& b, int32_t pos) {
  const int32_t left = b.max() - pos;
  if (left < 8) return false;
  const uint32_t len = w_be::load32(b.start() + pos);
  if (len < 8 || len > static_cast<uint32_t>(left)) return false;
  b.set(pos + static_cast<int32_t>(len));
  return true;
}

// A buffer over the next `len` bytes of `b`, its cursor at their start.
void window(Buffer& w, Buffer& b, int32_t len) {
  w.overlay(b.next(), len);
  w.set(0);
}

// Allocates a buffer of exactly the item's wire size and writes the item
// into it; the caller owns the buffer. Nothing is kept on failure.
template <typename Item>
w_rc_t marshall_new(const Item& item, Buffer*& out) {
  W_DO(Buffer::newBuffer(out, static_cast<uint32_t>(item.wire_size())));
  out->set(0);
  w_rc_t rc = item.marshall(*out);
  if (rc.is_error()) {
    delete out;
    out = nullptr;
  }
  return rc;
}

}  // namespace

// ---- ids ----

uint8_t* Mepid::_marshall(Buffer& b) const {
  const int32_t size = wire_size();
  if (room(b) < size) return nullptr;
  uint8_t* p = b.next();
  w_be::store32(p, static_cast<uint32_t>(size));
  w_be::store32(p + 4, type());
  b.adjust(size);
  return p;
}

uint8_t* Mepid::_unmarshall(Buffer& b, uint32_t size) {
  if (static_cast<uint32_t>(room(b)) < size) {
    std::fprintf(stderr, "Mepid::_unmarshall expected %d, got %d bytes\n", static_cast<int>(size),
                 room(b));
    return nullptr;
  }
  uint8_t* p = b.next();
  b.adjust(static_cast<int32_t>(size));
  return p;
}

w_rc_t Mepid::new_marshall(Buffer*& out) const { return marshall_new(*this, out); }

w_rc_t Mepid::unmarshall(Buffer& b, Mepid*& out) { return unmarshall_nested(b, out, 1); }

w_rc_t Mepid::new_unmarshall(Buffer& b, Mepid*& out) {
  b.set(0);
  return unmarshall(b, out);
}

w_rc_t Mepid::unmarshall_nested(Buffer& b, Mepid*& out, int depth) {
  out = nullptr;
  if (room(b) < 8) return RC(ocommBADSIZE);
  const uint8_t* p = b.next();
  const uint32_t kind = w_be::load32(p + 4);
  switch (kind) {
    case IP_TCP:
      return TcpMepid::unmarshall(b, out);
    case LOCAL:
      return LocalMepid::unmarshall(b, out);
    case SPEC:
      if (depth > max_nesting) return RC(ocommUNREADABLE);
      return MepidSpec::unmarshall_body(b, out, depth);
    default: {
      uint32_t raw_kind, raw_size;
      std::memcpy(&raw_kind, p + 4, 4);
      std::memcpy(&raw_size, p, 4);
      std::fprintf(stderr, "UNKNOWN ID  TYPE=%d (net %d)  SIZE=%d (net %d)\n",
                   static_cast<int>(kind), static_cast<int>(raw_kind),
                   static_cast<int>(w_be::load32(p)), static_cast<int>(raw_size));
      return RC(fcNOTFOUND);
    }
  }
}

w_rc_t TcpMepid::marshall(Buffer& b) const {
  uint8_t* p = _marshall(b);
  if (p == nullptr) return RC(ocommTOOSMALL);
  w_be::store32(p + 8, address());
  w_be::store16(p + 12, port());
  w_be::store16(p + 14, 0);
  return RCOK;
}

// A TCP or local id whose prefix announces another length than 16 is refused:
// taking it would leave the reader out of step with the ids that follow.
static bool fixed_size_ok(const Buffer& b) { return room(b) < 8 || w_be::load32(b.next()) == 16; }

w_rc_t TcpMepid::unmarshall(Buffer& b, Mepid*& out) {
  out = nullptr;
  if (!fixed_size_ok(b)) return RC(ocommBADSIZE);
  const uint8_t* p = _unmarshall(b, 16);
  if (p == nullptr) return RC(ocommBADSIZE);
  out = new (std::nothrow) TcpMepid(w_be::load32(p + 8), w_be::load16(p + 12));
  return out ? RCOK : RC(fcOUTOFMEMORY);
}

w_rc_t LocalMepid::marshall(Buffer& b) const {
  uint8_t* p = _marshall(b);
  if (p == nullptr) return RC(ocommTOOSMALL);
  w_be::store32(p + 8, _handle);
  w_be::store32(p + 12, _serial);
  return RCOK;
}

w_rc_t LocalMepid::unmarshall(Buffer& b, Mepid*& out) {
  out = nullptr;
  if (!fixed_size_ok(b)) return RC(ocommBADSIZE);
  const uint8_t* p = _unmarshall(b, 16);
  if (p == nullptr) return RC(ocommBADSIZE);
  out = new (std::nothrow) LocalMepid(w_be::load32(p + 8), w_be::load32(p + 12));
  return out ? RCOK : RC(fcOUTOFMEMORY);
}

int32_t MepidSpec::wire_size() const {
  int32_t size = 12;
  for (uint32_t i = 0; i < _size; ++i)
    if (list[i] != nullptr) size += list[i]->wire_size();
  return size;
}

// Empty places are left out; the count written is that of the members present.
w_rc_t MepidSpec::marshall(Buffer& b) const {
  const int32_t size = wire_size();
  if (room(b) < size) return RC(ocommTOOSMALL);
  uint32_t present = 0;
  for (uint32_t i = 0; i < _size; ++i) present += list[i] != nullptr;
  uint8_t* p = b.next();
  w_be::store32(p, static_cast<uint32_t>(size));
  w_be::store32(p + 4, SPEC);
  w_be::store32(p + 8, present);
  b.adjust(12);
  for (uint32_t i = 0; i < _size; ++i) {
    if (list[i] == nullptr) continue;
    w_rc_t rc = list[i]->marshall(b);
    if (rc.is_error()) std::cerr << "MepidSpec::marshall():" << std::endl << rc << std::endl;
  }
  return RCOK;
}

w_rc_t MepidSpec::unmarshall(Buffer& b, Mepid*& out) {
  out = nullptr;
  if (room(b) >= 8 && w_be::load32(b.next() + 4) != SPEC) return RC(ocommBADSIZE);
  return unmarshall_body(b, out, 1);
}

// Members are read from the MepidSpec's own bytes only; the cursor ends after the
// length the MepidSpec announced.
w_rc_t MepidSpec::unmarshall_body(Buffer& b, Mepid*& out, int depth) {
  out = nullptr;
  const int32_t avail = room(b);
  if (avail < 12) return RC(ocommBADSIZE);
  const int32_t start = b.size();
  const uint32_t size = w_be::load32(b.next());
  const uint32_t count = w_be::load32(b.next() + 8);
  if (size > static_cast<uint32_t>(avail) || size < 12) return RC(ocommBADSIZE);
  // Every id takes at least 8 bytes: a count beyond that is a lie.
  if (count > (size - 12) / 8) return RC(ocommBADSIZE);

  MepidSpec* spec = new (std::nothrow) MepidSpec(count + 4);
  if (spec == nullptr || spec->max() < count + 4) {
    delete spec;
    return RC(fcOUTOFMEMORY);
  }
  spec->setMine(true);
  b.adjust(12);
  Buffer members;
  window(members, b, static_cast<int32_t>(size) - 12);
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t pos = members.size();
    Mepid* m = nullptr;
    w_rc_t rc = unmarshall_nested(members, m, depth + 1);
    if (!rc.is_error()) {
      spec->list[i] = m;
      continue;
    }
    std::cerr << "MepidSpec::unmarshall(): " << i << " of " << count << ":" << std::endl
              << rc << std::endl;
    if (rc.err_num() == ocommUNREADABLE) {  // nested too deeply: the whole id is refused
      delete spec;
      return rc;
    }
    if (!skip_member(members, pos)) break;
  }
  spec->_size = count;
  b.set(start + static_cast<int32_t>(size));
  out = spec;
  return RCOK;
}

// ---- id boxes ----

MepidBox::MepidBox(uint32_t n) : _lists(new (std::nothrow) Mepid*[n]()) {
  if (_lists != nullptr) _size = n;
}

MepidBox::~MepidBox() { delete[] _lists; }

w_rc_t MepidBox::set(uint32_t i, Mepid* id) {
  if (i >= _size) return RC(ocommRANGE);
  _lists[i] = id;
  return RCOK;
}

void MepidBox::clean() {
  for (uint32_t i = 0; i < _size; ++i) {
    delete _lists[i];
    _lists[i] = nullptr;
  }
}

int32_t MepidBox::wire_size() const {
  int32_t size = 2 + 2 * static_cast<int32_t>(bitmap_size(_size));
  for (uint32_t i = 0; i < _size; ++i)
    if (travels(i)) size += _lists[i]->wire_size();
  return size;
}

w_rc_t MepidBox::marshall(Buffer& b) const {
  if (_size > max_slots) return RC(ocommBADSIZE);
  const int32_t size = wire_size();
  if (room(b) < size) return RC(ocommTOOSMALL);
  const uint32_t words = bitmap_size(_size);
  uint8_t* p = b.next();
  w_be::store16(p, static_cast<uint16_t>(_size));
  for (uint32_t w = 0; w < words; ++w) {
    uint16_t bits = 0;
    for (uint32_t i = w * 16; i < _size && i < w * 16 + 16; ++i)
      if (travels(i)) bits |= static_cast<uint16_t>(1u << (i % 16));
    w_be::store16(p + 2 + 2 * w, bits);
  }
  b.adjust(2 + 2 * static_cast<int32_t>(words));
  for (uint32_t i = 0; i < _size; ++i) {
    if (!travels(i)) continue;
    w_rc_t rc = _lists[i]->marshall(b);
    if (rc.is_error())
      std::cerr << "MepidBox::marshall(): marshall fails:" << std::endl << rc << std::endl;
  }
  return RCOK;
}

w_rc_t MepidBox::new_marshall(Buffer*& out) const { return marshall_new(*this, out); }

w_rc_t MepidBox::unmarshall(Buffer& b, MepidBox*& out) {
  out = nullptr;
  if (room(b) < 2) return RC(ocommBADSIZE);
  const uint8_t* p = b.next();
  const uint32_t n = w_be::load16(p);
  const uint32_t words = bitmap_size(n);
  if (room(b) - 2 < static_cast<int32_t>(2 * words)) return RC(ocommBADSIZE);
  // Count the occupied slots first: each needs at least 8 bytes of id.
  uint32_t occupied = 0;
  for (uint32_t i = 0; i < n; ++i) occupied += (w_be::load16(p + 2 + 2 * (i / 16)) >> (i % 16)) & 1;
  const int32_t after = room(b) - 2 - static_cast<int32_t>(2 * words);
  if (static_cast<uint64_t>(occupied) * 8 > static_cast<uint64_t>(after)) return RC(ocommBADSIZE);

  MepidBox* box = new (std::nothrow) MepidBox(n);
  if (box == nullptr || box->_size != n) {
    delete box;
    return RC(fcOUTOFMEMORY);
  }
  const uint8_t* bitmap = p + 2;
  b.adjust(2 + 2 * static_cast<int32_t>(words));
  for (uint32_t i = 0; i < n; ++i) {
    if (((w_be::load16(bitmap + 2 * (i / 16)) >> (i % 16)) & 1) == 0) continue;
    const int32_t pos = b.size();
    Mepid* id = nullptr;
    w_rc_t rc = Mepid::unmarshall_nested(b, id, 1);
    if (!rc.is_error()) {
      box->_lists[i] = id;
      continue;
    }
    std::cerr << "MepidBox::unmarshall():" << std::endl << rc << std::endl;
    if (rc.err_num() == ocommUNREADABLE) {  // nested too deeply: a malformed box
      box->clean();
      delete box;
      return rc;
    }
    if (!skip_member(b, pos)) break;
  }
  out = box;
  return RCOK;
}

w_rc_t MepidBox::new_unmarshall(Buffer& b, MepidBox*& out) {
  b.set(0);
  return unmarshall(b, out);
}

void MepidBox::print(std::ostream& o) const {
  o << "[box(" << _size << ")";
  for (uint32_t i = 0; i < _size; ++i) {
    if (_lists[i] != nullptr)
      _lists[i]->print(o);
    else
      o << "[]";
  }
  o << "]";
}

std::ostream& operator<<(std::ostream& o, const MepidBox& box) {
  box.print(o);
  return o;
}

// ---- message headers ----

// Made on first use and kept for the whole process.
w_fastnew_t& MsgHeader::factory() {
  static w_fastnew_t* const f =
      new w_fastnew_t(sizeof(MsgHeader), 64, "MsgHeader", __LINE__, __FILE__);
  return *f;
}

int32_t MsgHeader::wire_size() const {
  return fixed_size + _dest->wire_size() + (_box != nullptr ? _box->wire_size() : 0);
}

w_rc_t MsgHeader::marshall(Buffer& b) const {
  const int32_t length = wire_size();
  // A longer header cannot be described by its 16-bit length: refuse to send.
  if (length > max_header) return RC(ocommBADSIZE);
  if (room(b) < length) return RC(ocommTOOSMALL);
  uint8_t* p = b.next();
  w_be::store16(p, static_cast<uint16_t>(length));
  w_be::store16(p + 2, 0);
  w_be::store32(p + 4, _body != nullptr ? static_cast<uint32_t>(_body->size()) : _body_length);
  b.adjust(fixed_size);
  W_DO(_dest->marshall(b));
  w_rc_t rc;
  if (_box != nullptr) rc = _box->marshall(b);
  if (!rc.is_error() && b.size() != length)
    std::fprintf(stderr, "MsgHeader::marshall(): want %d got %d\n", length, b.size());
  return rc;
}

w_rc_t MsgHeader::new_marshall(Buffer*& out) const { return marshall_new(*this, out); }

// The destination and the box must lie inside the header length and fill it
// exactly; anything else is a malformed header.
w_rc_t MsgHeader::unmarshall(Buffer& b, MsgHeader*& out) {
  out = nullptr;
  if (room(b) < fixed_size) return RC(ocommBADSIZE);
  const uint8_t* p = b.next();
  const int32_t length = w_be::load16(p);
  const uint32_t body_length = w_be::load32(p + 4);
  if (length < fixed_size || length > room(b)) return RC(ocommBADSIZE);

  Buffer h;
  window(h, b, length);
  h.set(fixed_size);
  Mepid* dest = nullptr;
  W_DO(Mepid::unmarshall(h, dest));
  MepidBox* box = nullptr;
  if (h.size() < length) {
    w_rc_t rc = MepidBox::unmarshall(h, box);
    if (rc.is_error()) {
      delete dest;
      return rc;
    }
  }
  if (h.size() != length) {
    if (box != nullptr) box->clean();
    delete box;
    delete dest;
    return RC(ocommBADSIZE);
  }
  b.adjust(length);
  out = new MsgHeader(body_length, dest, nullptr, box);
  if (out == nullptr) {
    if (box != nullptr) box->clean();
    delete box;
    delete dest;
    return RC(fcOUTOFMEMORY);
  }
  return RCOK;
}

w_rc_t MsgHeader::new_unmarshall(Buffer& b, MsgHeader*& out) {
  b.set(0);
  return unmarshall(b, out);
}

// A body length of 2^31 or more cannot be counted on the receiving side.
w_rc_t MsgHeader::examine(Buffer& b, int32_t& header_length, int32_t& body_length) {
  b.set(0);
  if (b.max() < fixed_size) return RC(ocommBADSIZE);
  const uint32_t body = w_be::load32(b.start() + 4);
  if (body > static_cast<uint32_t>(INT32_MAX)) return RC(ocommBADSIZE);
  header_length = w_be::load16(b.start());
  body_length = static_cast<int32_t>(body);
  return RCOK;
}
