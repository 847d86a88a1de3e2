// AdtKey: the key a value hands to the index and hashing layers, with its
// kind, its length and its bytes. A key either points into the value that
// filled it (valid while that value lives and is not changed; nothing is
// released) or owns a buffer from malloc, which it frees when it is refilled
// or destroyed.
#pragma once

#include <cstdint>
#include <cstdlib>

class AdtKey {
 public:
  enum AdtKeyType : int32_t {
    _UnknownKey = 0,
    _IntKey = 1,
    _RealKey = 2,
    _StringKey = 3,
    _PointKey = 4,
    _BoundingBoxKey = 5,
    _UnsignedListKey = 6,
    _ArrayKey = 7,
  };

  // An empty key: _UnknownKey, length 0, no bytes, owning nothing.
  AdtKey() = default;
  AdtKey(AdtKeyType type, int32_t len, const void* bytes, bool owns) {
    set(type, len, bytes, owns);
  }
  AdtKey(const AdtKey&) = delete;
  AdtKey& operator=(const AdtKey&) = delete;
  ~AdtKey() { free(); }

  // Releases an owned buffer, then keeps the address of bytes (no copy); the
  // key owns them exactly when owns is true, and then they must come from
  // malloc.
  void set(AdtKeyType type, int32_t len, const void* bytes, bool owns) {
    free();
    setNoCopy(type, len, bytes, owns);
  }
  // An owned copy of another key's bytes, or of len bytes.
  void copy(const AdtKey& other);
  void copy(AdtKeyType type, int32_t len, const void* bytes) { setCopy(type, len, bytes); }

  AdtKeyType getType() const { return _type; }
  int32_t getLen() const { return _len; }
  const char* getValue() const { return _value; }
  bool ownsValue() const { return _alloc; }

 private:
  // Releases an owned buffer, then owns a new one holding len bytes.
  void setCopy(AdtKeyType type, int32_t len, const void* bytes);
  // Stores the fields without releasing anything.
  void setNoCopy(AdtKeyType type, int32_t len, const void* bytes, bool owns) {
    _type = type;
    _len = len;
    _value = static_cast<char*>(const_cast<void*>(bytes));
    _alloc = owns;
  }
  void free() {
    if (_alloc) std::free(_value);
    _alloc = false;
    _value = nullptr;
  }

  AdtKeyType _type = _UnknownKey;
  int32_t _len = 0;
  char* _value = nullptr;  // owned when _alloc
  bool _alloc = false;
};
