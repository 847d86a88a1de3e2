// The buffers every input stream owns, and the base bodies of its
// operations.
#include "in_stream.h"

#include <cstdlib>
#include <new>

#include "stream_errors.h"

// Two parallel tables, buffer pointers and capacities, describe the slots, and a non-zero capacity
// marks a pointer that has to be freed. Construction and resetBuffers lay the tables out through
// makeSlots, and reserve fills slots on demand. Reset and destruction call freeBuffers before
// dropSlots, because freeing walks the tables that dropSlots throws away.
InputStream::InputStream(uint32_t slots) { makeSlots(slots); }

InputStream::~InputStream() {
  freeBuffers();
  dropSlots();
}

void InputStream::makeSlots(uint32_t n) {
  // With n 0 the tables still point at the member slot, but bufferCount 0 makes capacity(0) answer
  // 0.
  if (n <= 1) {
    _oneBuffer[0] = nullptr;
    _oneCapacity[0] = 0;
    buffers = _oneBuffer;
    capacities = _oneCapacity;
  } else {
    buffers = new unsigned char*[n]();
    capacities = new uint32_t[n]();
  }
  bufferCount = n;
}

void InputStream::dropSlots() {
  if (buffers != _oneBuffer) delete[] buffers;
  if (capacities != _oneCapacity) delete[] capacities;
  buffers = nullptr;
  capacities = nullptr;
  bufferCount = 0;
}

const rid_t& InputStream::getRid() { return rid_t::null; }

int InputStream::getNextTuples(Tuple* ts, unsigned max, unsigned& n, bool& eof) {
  (void)max;
  n = 0;
  const int e = getNextTuple(ts[0], eof);
  // An error or the end leaves n at 0, so ts[0] counts only when a tuple arrived.
  if (e == 0 && !eof) n = 1;
  return e;
}

void InputStream::freeBuffers() {
  for (uint32_t i = 0; i < bufferCount; ++i) {
    if (capacities[i] != 0) std::free(buffers[i]);
    buffers[i] = nullptr;
    capacities[i] = 0;
  }
}

int InputStream::resetBuffers(uint32_t n) {
  if (isOpen) return STREAM_REPORT(tarvINSTREAM_OPEN, "resetting the buffers of an open stream");
  freeBuffers();
  dropSlots();
  makeSlots(n);
  isOpen = 1;
  return 0;
}

unsigned char* InputStream::reserve(uint32_t i, uint32_t n) {
  if (n > capacities[i]) {
    if (capacities[i] != 0) std::free(buffers[i]);
    buffers[i] = static_cast<unsigned char*>(std::malloc(n));
    // A buffer that cannot be had is out of memory, not bad input.
    if (buffers[i] == nullptr) throw std::bad_alloc();
    capacities[i] = n;
  }
  return buffers[i];
}
