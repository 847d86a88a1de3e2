// Endpoint handles and endpoint boxes. An `Endpoint` is one pointer to the
// meta-endpoint behind it, copied freely; references are counted only through
// acquire, release, destroy and the boxes' walks. An `EndpointBox` is the
// array of endpoints that travels with a message, slot by slot.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "buffer.h"
#include "w_rc.h"

class MetaEndpoint;
class EndpointBox;
class Endpoint;

// The process a received message came from: this one, or the peer whose
// connection carried it, named by the TCP id it proved the cluster key with.
// What a message says about its sender is worth only what this confirms.
class Origin {
 public:
  // This process.
  Origin() = default;
  static Origin peer(uint32_t address, uint16_t port) { return Origin(address, port); }

  bool local() const { return !_remote; }
  uint32_t address() const { return _address; }
  uint16_t port() const { return _port; }
  // Whether `ep` lives in that process: a port of this process for a local
  // message, a proxy of a port of that peer otherwise.
  bool is_home_of(const Endpoint& ep) const;
  bool operator==(const Origin& o) const {
    return _remote == o._remote && _address == o._address && _port == o._port;
  }
  void print(std::ostream&) const;

 private:
  Origin(uint32_t address, uint16_t port) : _remote(true), _address(address), _port(port) {}

  bool _remote = false;
  uint32_t _address = 0;
  uint16_t _port = 0;
};

std::ostream& operator<<(std::ostream&, const Origin&);

class Endpoint {
 public:
  Endpoint() = default;
  Endpoint(MetaEndpoint* mep) : _mep(mep) {}  // NOLINT: a handle converts freely

  bool isValid() const { return _mep != nullptr; }
  bool is_valid() const { return _mep != nullptr; }
  explicit operator bool() const { return _mep != nullptr; }
  bool operator==(const Endpoint& o) const { return _mep == o._mep; }
  bool operator!=(const Endpoint& o) const { return _mep != o._mep; }

  // The caller keeps `buf`.
  w_rc_t send(Buffer& buf, EndpointBox& box) const;
  // On success the messaging system owns the buffer and `buf` is null.
  w_rc_t send_buffer(Buffer*& buf, EndpointBox& box) const;
  // `from`, when given, gets the process the message came from.
  w_rc_t receive(Buffer& buf, EndpointBox& box, Origin* from = nullptr) const;
  // The caller deletes the buffer it is handed.
  w_rc_t receive_buffer(Buffer*& buf, EndpointBox& box, Origin* from = nullptr) const;
  w_rc_t acquire() const;
  w_rc_t release() const;
  // The handle itself is not changed.
  w_rc_t destroy();
  uint32_t refs() const;
  bool isDead() const;
  w_rc_t notify(Endpoint& who, Buffer& msg);
  w_rc_t stop_notify(Endpoint& who);
  void print(std::ostream&) const;

 private:
  friend class EndpointBox;
  friend class CommSystem;
  friend class MepidBox;
  friend class CommSystemPeer;  // tests
  friend class Origin;
  void set(MetaEndpoint* mep) { _mep = mep; }
  void clear() { _mep = nullptr; }
  MetaEndpoint* mep() const { return _mep; }

  MetaEndpoint* _mep = nullptr;
};

std::ostream& operator<<(std::ostream&, const Endpoint&);

// Copying a box copies handles only; destroying one releases nothing.
class EndpointBox {
 public:
  explicit EndpointBox(uint32_t n);
  EndpointBox(const EndpointBox& o);
  EndpointBox& operator=(const EndpointBox& o);
  ~EndpointBox();

  static w_rc_t newEndpointBox(EndpointBox*& out, uint32_t n);

  // No reference is taken.
  w_rc_t set(uint32_t i, const Endpoint& ep);
  w_rc_t get(uint32_t i, Endpoint& ep) const;
  uint32_t size() const { return _size; }
  uint32_t count() const { return _count; }
  uint32_t capacity() const { return _max_size; }
  // Empties the slots without releasing them.
  void clear();
  // The operation on every non-empty slot; a failing slot is reported and
  // the walk goes on; any failure gives ocommBADGADGET.
  w_rc_t acquire() const;
  w_rc_t release() const;
  w_rc_t destroy() const;
  void print(std::ostream&) const;

 private:
  friend class MepidBox;
  friend class CommSystem;
  w_rc_t snoop(uint32_t i, MetaEndpoint*& mep) const;
  w_rc_t resize(uint32_t n, bool keep);
  template <typename Op>
  w_rc_t walk(const char* what, Op op) const;

  // Boxes of up to kInline slots (every box a stream or flow message sends)
  // keep them in the box itself: no allocation per message. Only the slots
  // below _size hold anything; set empties those it adds, so a new box
  // zeroes none (a box is made for every message, and zeroing all of them
  // at once costs more than the rest of making it).
  static constexpr uint32_t kInline = 16;
  union Inline {
    Inline() {}
    Endpoint slots[kInline];
  };
  // The slots' capacity as asked for; the storage may be larger.
  uint32_t _max_size = 0;
  Inline _inline;
  Endpoint* _points = _inline.slots;
  uint32_t _size = 0;
  uint32_t _count = 0;
};

std::ostream& operator<<(std::ostream&, const EndpointBox&);
