// Endpoint boxes: slots grow on demand (never shrink); the walks that take,
// drop or destroy references live beside the endpoint operations.
#include <cstdio>
#include <new>
#include <ostream>

#include "comm_errors.h"
#include "endpoint.h"

// Keeps handles in numbered slots, in the box itself or in a heap array once more than 16 are
// asked for. Slots at or past the size may hold leftover bytes, so set empties the ones it brings
// in before the size covers them, and reads refuse an index past the size. No reference count
// changes here: copying, clearing and deleting a box touch handles only.
EndpointBox::EndpointBox(uint32_t n) { W_COERCE(resize(n, false)); }

EndpointBox::EndpointBox(const EndpointBox& o) { *this = o; }

EndpointBox& EndpointBox::operator=(const EndpointBox& o) {
  if (this == &o) return *this;
  // Sized by the slots in use, not by the source's capacity: a box of capacity 21 and size 6
  // copies into a new one of capacity 6.
  W_COERCE(resize(o._size, false));
  for (uint32_t i = 0; i < _size; ++i) _points[i].clear();
  _size = o._size;
  _count = o._count;
  for (uint32_t i = 0; i < _size; ++i) _points[i] = o._points[i];
  return *this;
}

EndpointBox::~EndpointBox() {
  if (_points != _inline.slots) delete[] _points;
}

w_rc_t EndpointBox::newEndpointBox(EndpointBox*& out, uint32_t n) {
  out = nullptr;
  // Starting from 0 slots leaves the constructor nothing to allocate, so a failed allocation comes
  // back as an error instead of ending in W_COERCE.
  EndpointBox* box = new (std::nothrow) EndpointBox(0);
  if (box == nullptr) return RC(fcOUTOFMEMORY);
  w_rc_t rc = box->resize(n, false);
  if (rc.is_error()) {
    delete box;
    return rc;
  }
  out = box;
  return RCOK;
}

w_rc_t EndpointBox::resize(uint32_t n, bool keep) {
  if (_max_size >= n) return RCOK;
  if (_points == _inline.slots && n <= kInline) {
    // Fresh slots, as a new array would give them.
    if (!keep)
      for (uint32_t i = 0; i < _size; ++i) _inline.slots[i].clear();
    _max_size = n;
    return RCOK;
  }
  Endpoint* fresh = new (std::nothrow) Endpoint[n];
  if (fresh == nullptr) return RC(fcOUTOFMEMORY);
  if (keep)
    for (uint32_t i = 0; i < _size; ++i) fresh[i] = _points[i];
  if (_points != _inline.slots) delete[] _points;
  _points = fresh;
  _max_size = n;
  return RCOK;
}

w_rc_t EndpointBox::set(uint32_t i, const Endpoint& ep) {
  // Growth leaves 15 spare slots after i: with capacity 0, slot 5 asks for 21 and goes to the
  // heap, while slot 0 asks for 16 and stays inline.
  if (i >= _max_size) W_DO(resize(i + 16, true));
  // The slots up to i join the box empty.
  for (; _size <= i; ++_size) _points[_size].clear();
  if (!_points[i].isValid() && ep.isValid()) ++_count;
  _points[i] = ep;
  return RCOK;
}

w_rc_t EndpointBox::get(uint32_t i, Endpoint& ep) const {
  ep.clear();
  if (i >= _size) return RC(ocommRANGE);
  if (!_points[i].isValid()) return RC(fcNOTFOUND);
  ep = _points[i];
  return RCOK;
}

w_rc_t EndpointBox::snoop(uint32_t i, MetaEndpoint*& mep) const {
  mep = nullptr;
  if (i >= _size) return RC(ocommRANGE);
  if (!_points[i].isValid()) return RC(fcNOTFOUND);
  mep = _points[i].mep();
  return RCOK;
}

void EndpointBox::clear() {
  for (uint32_t i = 0; i < _size; ++i) _points[i].clear();
  _size = _count = 0;
}

void EndpointBox::print(std::ostream& o) const {
  char text[96];
  std::snprintf(text, sizeof text, "EndpointBox(max %d, size %d, count %d)", _max_size, _size,
                _count);
  o << text;
}

std::ostream& operator<<(std::ostream& o, const EndpointBox& box) {
  box.print(o);
  return o;
}
