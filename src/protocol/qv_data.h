// The base of every client/server message body, QV_Data_t, with the byte
// order rules of bodies and the bounded reader and writer through which a
// body's integers are written and read. A body turns its contents into
// fragments for the transport (Linearize) and rebuilds them from received
// fragments (DeLinearize); the server and the client link the same classes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <ostream>

// Byte order of a body, as bit value 1 of the fragment header names it.
inline constexpr uint16_t QV_BIG_ENDIAN = 0;
inline constexpr uint16_t QV_LITTLE_ENDIAN = 1;
// The order our programs send in, whatever the machine: big-endian with the
// header bit clear, like everything else they ship. A receiver honours the
// bit of what it receives, so a little-endian sender is still understood.
inline constexpr uint16_t QV_myEndianType = QV_BIG_ENDIAN;

class QV_Data_t {
 public:
  QV_Data_t() = default;
  QV_Data_t(const QV_Data_t&) = delete;
  QV_Data_t& operator=(const QV_Data_t&) = delete;
  // Frees nothing; each class frees what it owns.
  virtual ~QV_Data_t() = default;

  // Produces the current outgoing fragment in data / dataLen; 1, or 0 on failure.
  virtual int Linearize() = 0;
  // Steps to the next outgoing fragment; 0 when there is none. Must not
  // change dataLen, which the header of the fragment still needs.
  virtual int NextLinearize() = 0;
  // Decodes the received fragment in data / dataLen, whose integers are in
  // the order the header bit names; 1, or 0 when the body is refused.
  virtual int DeLinearize(unsigned short littleEndianSender) = 0;
  // Steps to the next incoming fragment; 0 for a single-fragment body.
  virtual int NextDeLinearize() = 0;
  virtual unsigned short GetPktType() const = 0;
  // Nonzero when another fragment follows the one just produced.
  virtual int IsMoreData() const = 0;
  // A short label or the contents, for diagnostics; no line end.
  virtual void Print(std::ostream& o) const = 0;

  // The current fragment. A received buffer (allocated with new[]) is stored
  // here by the transport, which replaces without freeing; the body owns it
  // from then on. What dontFree protects is stated by each class.
  char* data = nullptr;
  uint32_t dataLen = 0;
  uint32_t dontFree = 0;
};

namespace qv_order {

template <typename T>
T swapped(T v) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
  if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(v)));
  if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(v)));
  if constexpr (sizeof(T) == 8) return static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(v)));
  return v;
}

// v as stored in the given order (QV_LITTLE_ENDIAN or else big-endian).
template <typename T>
T in_order(T v, uint16_t order) {
  const bool little = (order & QV_LITTLE_ENDIAN) != 0;
  return little == (std::endian::native == std::endian::little) ? v : swapped(v);
}

}  // namespace qv_order

// Writes a body's fields one after the other, with no alignment, integers in
// the given order. A field that does not fit is not written and the writer
// stays failed.
class QV_BodyWriter {
 public:
  QV_BodyWriter(char* buf, uint32_t len, uint16_t order = QV_myEndianType)
      : _buf(buf), _len(len), _order(order) {}

  template <typename T>
  bool Put(T v) {
    v = qv_order::in_order(v, _order);
    return PutBytes(&v, sizeof v);
  }
  bool PutBytes(const void* p, uint32_t n) {
    if (!_ok || n > _len - _at) return _ok = false;
    if (n != 0) std::memcpy(_buf + _at, p, n);
    _at += n;
    return true;
  }
  uint32_t Written() const { return _at; }
  bool ok() const { return _ok; }

 private:
  char* _buf;
  uint32_t _len;
  uint32_t _at = 0;
  uint16_t _order;
  bool _ok = true;
};

// Reads a received body field by field, integers in the order of the
// sender's header bit. Every read is checked against the body's length: one
// that does not fit reads nothing and fails, and so does every read after it.
class QV_BodyReader {
 public:
  QV_BodyReader(const char* data, uint32_t len, unsigned short littleEndianSender)
      : _data(data), _len(data ? len : 0), _order(littleEndianSender) {}

  template <typename T>
  bool Get(T& v) {
    const char* p;
    if (!GetBytes(p, sizeof v)) return false;
    std::memcpy(&v, p, sizeof v);
    v = qv_order::in_order(v, _order);
    return true;
  }
  // Points p at the next n bytes of the body.
  bool GetBytes(const char*& p, uint32_t n) {
    if (!_ok || n > _len - _at) return _ok = false;
    p = _data + _at;
    _at += n;
    return true;
  }
  // Points s at a text ending with its NUL inside the body.
  bool GetText(const char*& s) {
    uint32_t n;
    return GetText(s, n);
  }
  // The same, with the text's length (without the NUL) in n.
  bool GetText(const char*& s, uint32_t& n) {
    if (!_ok || _at == _len) return _ok = false;
    const void* nul = std::memchr(_data + _at, '\0', _len - _at);
    if (nul == nullptr) return _ok = false;
    s = _data + _at;
    n = static_cast<uint32_t>(static_cast<const char*>(nul) - s);
    _at += n + 1;
    return true;
  }
  uint32_t Left() const { return _len - _at; }
  bool ok() const { return _ok; }

 private:
  const char* _data;
  uint32_t _len;
  uint32_t _at = 0;
  uint16_t _order;
  bool _ok = true;
};

// A body of one fragment: all its work is in Linearize and DeLinearize.
class QV_OneFragment_t : public QV_Data_t {
 public:
  int NextLinearize() override { return 0; }
  int NextDeLinearize() override { return 0; }
  int IsMoreData() const override { return 0; }

 protected:
  QV_OneFragment_t() = default;
  // A body over ready bytes (new[]), which the body then owns.
  QV_OneFragment_t(char* bytes, uint32_t len) {
    data = bytes;
    dataLen = len;
  }
};

// A new[] copy of a terminated text, or of n bytes (null when memory runs
// out; a copy of 0 bytes is still a buffer). A received record's texts and
// bytes are copied out of the body with these.
char* QV_CopyText(const char* s);
char* QV_CopyBytes(const char* p, uint32_t n);

// One element of a list of byte strings.
struct resObj {
  uint32_t len = 0;
  char* data = nullptr;  // owned, new[]
  resObj* next = nullptr;
};

// A body holding one byte string (resObj). Abstract: it has no packet type of
// its own. Its buffers are always its own; dontFree means the record is not.
class QV_PageReply_t : public QV_Data_t {
 public:
  QV_PageReply_t() = default;
  // A body to send: the record's bytes go out as they are.
  explicit QV_PageReply_t(resObj* record);
  ~QV_PageReply_t() override;

  // Points data at the record's bytes (no copy); 0 without a record.
  int Linearize() override;
  int NextLinearize() override { return 0; }
  // Moves the received buffer into a new record; 0 without a buffer or memory.
  int DeLinearize(unsigned short littleEndianSender) override;
  int NextDeLinearize() override { return 0; }
  int IsMoreData() const override { return 0; }
  void Print(std::ostream&) const override {}

  // Frees one record: its bytes, then the element.
  static void Free(resObj* r);

 protected:
  resObj* record = nullptr;
};
