// Message buffers: byte copies cut to the receiving capacity, never grown.
#include "buffer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "w_base.h"

namespace {

// Owned blocks of one common size kept for reuse: a tuple stream sends and
// frees one 8 KiB page after another, and the heap's trimming and growing
// around them costs page faults. At most kKept blocks are kept (512 KiB);
// more go back to the heap. Every owned block comes from new[], so a kept
// one is released the same way.
constexpr int32_t kKeptSize = 8192;
constexpr int kKept = 64;
std::mutex keptLock;
uint8_t* kept[kKept];
int nKept = 0;

uint8_t* newBlock(int32_t len, bool nothrow) {
  if (len == kKeptSize) {
    const std::lock_guard<std::mutex> hold(keptLock);
    if (nKept > 0) return kept[--nKept];
  }
  return nothrow ? new (std::nothrow) uint8_t[static_cast<size_t>(len)]
                 : new uint8_t[static_cast<size_t>(len)];
}

void freeBlock(uint8_t* p, int32_t len) {
  if (p != nullptr && len == kKeptSize) {
    const std::lock_guard<std::mutex> hold(keptLock);
    if (nKept < kKept) {
      kept[nKept++] = p;
      return;
    }
  }
  delete[] p;
}

}  // namespace

Buffer::Buffer(int32_t len)
    : _start(len > 0 ? newBlock(len, false) : nullptr), _max(len), _size(len), _own(true) {}

Buffer::Buffer(const Buffer& other)
    : Message(),
      _start(other._max > 0 ? newBlock(other._max, false) : nullptr),
      _max(other._max),
      _size(other._size),
      _own(true) {
  if (_max > 0) std::memcpy(_start, other._start, _max);
}

Buffer::~Buffer() {
  // An owned buffer's bytes are _max long: its size never changes.
  if (_own) freeBlock(_start, _max);
}

w_rc_t Buffer::newBuffer(Buffer*& out, uint32_t len) {
  out = nullptr;
  if (len > static_cast<uint32_t>(INT32_MAX)) return RC(fcOUTOFMEMORY);
  uint8_t* bytes = nullptr;
  if (len > 0) {
    bytes = newBlock(static_cast<int32_t>(len), true);
    if (bytes == nullptr) return RC(fcOUTOFMEMORY);
  }
  out = new (std::nothrow) Buffer(bytes, static_cast<int32_t>(len), true);
  if (out == nullptr) {
    freeBlock(bytes, static_cast<int32_t>(len));
    return RC(fcOUTOFMEMORY);
  }
  return RCOK;
}

w_rc_t Buffer::newBuffer(Buffer*& out, const Buffer& other) {
  W_DO(newBuffer(out, static_cast<uint32_t>(other._max)));
  if (other._max > 0) std::memcpy(out->_start, other._start, other._max);
  out->set(other._size);
  return RCOK;
}

int32_t Buffer::adjust(int32_t d) {
  const int64_t n = static_cast<int64_t>(_size) + d;
  _size = static_cast<int32_t>(std::clamp<int64_t>(n, 0, _max));
  return _size;
}

int32_t Buffer::get(const void* p, int32_t len) {
  const int32_t n = std::max(0, std::min(_max, len));
  if (n > 0) std::memmove(_start, p, n);
  return _size = n;
}

int32_t Buffer::put(void* p, int32_t len) const {
  const int32_t n = std::max(0, std::min(len, _size));
  if (n > 0) std::memmove(p, _start, n);
  return n;
}

int32_t Buffer::append(const void* p, int32_t len) {
  const int32_t n = std::max(0, std::min(remaining(), len));
  if (n > 0) std::memmove(next(), p, n);
  return _size += n;
}

void Buffer::overlay(void* p, int32_t len) {
  w_assert_at(!_own, "buffer", __LINE__);
  _start = static_cast<uint8_t*>(p);
  _max = _size = len;
}

void Buffer::overlay(Buffer& other, int32_t offset) {
  w_assert_at(!_own, "buffer", __LINE__);
  const int32_t len = other._size - offset;
  if (offset < 0 || len < 0) {
    _start = nullptr;
    _max = _size = 0;
    return;
  }
  _start = other._start + offset;
  _max = _size = len;
}

w_rc_t Buffer::deliver(Buffer& into) {
  into.get(*this);
  return RCOK;
}
