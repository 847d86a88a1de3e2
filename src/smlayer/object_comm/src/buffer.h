// Message buffers: `Message` is what an endpoint's send accepts, `Buffer` the
// counted run of bytes the server's layers build and receive. The wire-form
// readers and writers use a buffer's size as their cursor.
#pragma once

#include <cstdint>

#include "w_rc.h"

class Buffer;

class Message {
 public:
  virtual ~Message() = default;
  // Copies the message into `into`.
  virtual w_rc_t deliver(Buffer& into) = 0;
  virtual int32_t mlength() = 0;
};

// Invariant: 0 <= _size <= _max; _start is null only when _max is 0.
class Buffer : public Message {
 public:
  Buffer() = default;
  // Lays the buffer over `len` bytes at `p`; frees them when `own`.
  Buffer(void* p, int32_t len, bool own)
      : _start(static_cast<uint8_t*>(p)), _max(len), _size(len), _own(own) {}
  explicit Buffer(int32_t len);
  Buffer(const Buffer& other);
  ~Buffer() override;

  static w_rc_t newBuffer(Buffer*& out, uint32_t len);
  static w_rc_t newBuffer(Buffer*& out, const Buffer& other);

  uint8_t* start() const { return _start; }
  int32_t max() const { return _max; }
  int32_t size() const { return _size; }
  uint8_t* next() const { return _start + _size; }
  int32_t remaining() const { return _max - _size; }
  bool full() const { return _size == _max; }
  bool empty() const { return _size == 0; }
  bool owns() const { return _own; }

  int32_t set(int32_t n) {
    if (n >= 0 && n <= _max) _size = n;
    return _size;
  }
  int32_t reset() { return _size = _max; }
  int32_t adjust(int32_t d);

  int32_t get(const Buffer& from) { return get(from._start, from._size); }
  int32_t get(const void* p, int32_t len);
  int32_t put(Buffer& to) const { return to.get(*this); }
  int32_t put(void* p, int32_t len) const;
  Buffer& operator=(const Buffer& from) {
    if (this != &from) get(from);
    return *this;
  }
  int32_t append(const Buffer& from) { return append(from._start, from._size); }
  int32_t append(const void* p, int32_t len);

  // Only for a buffer that does not own its bytes.
  void overlay(void* p, int32_t len);
  void overlay(Buffer& other, int32_t offset);

  w_rc_t deliver(Buffer& into) override;
  int32_t mlength() override { return _size; }

 private:
  uint8_t* _start = nullptr;
  int32_t _max = 0;
  int32_t _size = 0;
  bool _own = false;
};
