// Endpoint identifiers: the ids that name message ports cluster-wide (a
// process's TCP address, a port's local id, the MepidSpec that lists a port's ids)
// and the in-process keys of the id table (node, remote and proxy ids). Ids
// are compared, hashed, printed and read back from text; their wire forms are
// written and read in wire.cpp.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <iosfwd>

#include "w_base.h"
#include "w_rc.h"

class Buffer;
class Node;
class LocalMetaEndpoint;
class TcpMepid;
class LocalMepid;
class MepidSpec;
class NodeMepid;
class RemoteMepid;
class ProxyMepid;
class MepidBox;
class MepidScanner;

class Mepid {
 public:
  // Kind codes; also the codes on the wire.
  enum MepidType : uint32_t {
    UNKNOWN = 0,
    IP_TCP = 1,
    IP_UDP = 2,
    PVM = 3,
    MPI = 4,
    LOCAL = 5,
    PROXY = 6,
    REMOTE = 7,
    NODE = 8,
    SPEC = 9
  };

  // Specs nest; text and wire readers refuse deeper nesting than this so that
  // a peer cannot drive the recursive readers, printers and destructors off a
  // thread's stack. A port's spec has depth 1.
  static constexpr int max_nesting = 8;

  virtual MepidType type() const = 0;
  virtual Mepid* get_type(MepidType t) const {
    return type() == t ? const_cast<Mepid*>(this) : nullptr;
  }
  virtual uint32_t hash() const = 0;
  virtual void print(std::ostream&) const = 0;
  virtual w_rc_t marshall(Buffer&) const = 0;
  virtual int32_t wire_size() const = 0;
  // Whether the id, as a member of a port's spec, gets its own table entry.
  virtual bool publish() { return true; }
  virtual w_rc_t destroy() { return RCOK; }
  virtual ~Mepid() = default;
  virtual LocalMepid* isLocal() const { return nullptr; }
  virtual ProxyMepid* isProxy() const { return nullptr; }
  virtual RemoteMepid* isRemote() const { return nullptr; }
  virtual NodeMepid* isNode() const { return nullptr; }
  virtual MepidSpec* isSpec() const { return nullptr; }
  virtual MepidBox* isBox() const { return nullptr; }
  virtual TcpMepid* isTcp() const { return nullptr; }
  virtual Mepid* isPvm() const { return nullptr; }
  virtual Mepid* isUdp() const { return nullptr; }
  virtual Mepid* isMpi() const { return nullptr; }
  virtual bool operator==(const Mepid&) const = 0;
  bool operator!=(const Mepid& o) const { return !(*this == o); }

  // Reads an id in text form (TCP, local or spec); the caller owns it.
  static w_rc_t scan(std::istream& in, Mepid*& out);

  // Wire forms.
  w_rc_t new_marshall(Buffer*& out) const;
  static w_rc_t unmarshall(Buffer& b, Mepid*& out);
  static w_rc_t new_unmarshall(Buffer& b, Mepid*& out);

 protected:
  friend class MepidSpec;
  friend class MepidBox;
  // Null when the free room is below the wire size; else writes the 8-byte
  // prefix, advances the cursor past the whole id and returns its first byte.
  uint8_t* _marshall(Buffer& b) const;
  // Null (with a report) when fewer than `size` bytes are available; else
  // advances the cursor by `size` and returns the first of those bytes.
  static uint8_t* _unmarshall(Buffer& b, uint32_t size);
  static w_rc_t unmarshall_nested(Buffer& b, Mepid*& out, int depth);
  static w_rc_t scan_nested(MepidScanner& in, Mepid*& out, int depth);
  static w_rc_t scan_kind(MepidScanner& in, Mepid*& out, int depth, char only);
};

std::ostream& operator<<(std::ostream&, const Mepid&);

// A server process's listening address. Address and port are kept in network
// byte order, as in a socket address; the accessors give host-order numbers.
class TcpMepid : public Mepid {
 public:
  TcpMepid() { set(0xFFFFFFFFu, 0); }
  TcpMepid(uint32_t address, uint16_t port) { set(address, port); }
  TcpMepid(in_addr address, uint16_t port) { set(address, port); }
  explicit TcpMepid(const sockaddr_in* sa) { set(sa); }
  TcpMepid(const TcpMepid& o) : Mepid(), _ip(o._ip), _port(o._port) {}
  TcpMepid& operator=(const TcpMepid& o) {
    _ip = o._ip;
    _port = o._port;
    return *this;
  }

  void set(uint32_t address, uint16_t port);
  void set(in_addr address, uint16_t port);
  void set(const sockaddr_in* sa);

  uint32_t address() const;  // first octet most significant
  uint16_t port() const;
  in_addr in_address() const;
  void to_sockaddr(sockaddr_in& sa) const;

  bool operator<(const TcpMepid& o) const;
  bool operator==(const Mepid& x) const override;
  MepidType type() const override { return IP_TCP; }
  uint32_t hash() const override { return port(); }
  void print(std::ostream&) const override;
  w_rc_t marshall(Buffer&) const override;
  int32_t wire_size() const override { return 16; }
  bool publish() override { return false; }
  TcpMepid* isTcp() const override { return const_cast<TcpMepid*>(this); }

  static w_rc_t scan(std::istream& in, Mepid*& out);
  static w_rc_t unmarshall(Buffer& b, Mepid*& out);

 private:
  uint32_t _ip = 0;    // network byte order
  uint16_t _port = 0;  // network byte order
  fill2 _fill;
};

// A port's id inside its process: a 32-bit port handle and the serial number
// the communication system gave the port. The handle is an opaque number
// drawn when the port is made (nothing of the process's memory leaves it);
// with the serial, which is never reused within a process, the pair names one
// port for the port's whole life. An id read from text or the wire carries the
// numbers only; mep() is then null.
class LocalMepid : public Mepid {
 public:
  LocalMepid(LocalMetaEndpoint* mep, uint32_t serial) { set(mep, serial); }
  LocalMepid(uint32_t handle, uint32_t serial) : _handle(handle), _serial(serial) {}

  void set(LocalMetaEndpoint* mep, uint32_t serial);
  LocalMetaEndpoint* mep() const { return _mep; }
  uint32_t handle() const { return _handle; }
  uint32_t serial() const { return _serial; }
  // A new port's handle.
  static uint32_t new_handle();

  bool operator==(const Mepid& x) const override;
  MepidType type() const override { return LOCAL; }
  uint32_t hash() const override { return _handle; }
  void print(std::ostream&) const override;
  w_rc_t marshall(Buffer&) const override;
  int32_t wire_size() const override { return 16; }
  LocalMepid* isLocal() const override { return const_cast<LocalMepid*>(this); }

  static w_rc_t scan(std::istream& in, Mepid*& out);
  static w_rc_t unmarshall(Buffer& b, Mepid*& out);

 private:
  LocalMetaEndpoint* _mep = nullptr;
  uint32_t _handle = 0;
  uint32_t _serial = 0;
};

// A list of ids that together name one port. A place may be empty (null): a
// member that could not be read from the wire leaves its place empty, and
// every operation below skips such places.
class MepidSpec : public Mepid {
 public:
  // Largest member count a spec text may announce; its room is allocated
  // before the members are read.
  static constexpr uint32_t max_text_members = 4096;

  explicit MepidSpec(uint32_t max);
  ~MepidSpec() override;
  MepidSpec(const MepidSpec&) = delete;
  MepidSpec& operator=(const MepidSpec&) = delete;

  Mepid* get(uint32_t i) const;
  w_rc_t set(uint32_t i, Mepid* id);
  w_rc_t add(Mepid* id);
  uint32_t count() const { return _size; }
  uint32_t max() const { return _max; }
  bool isMine() const { return _mine; }
  void setMine(bool mine) { _mine = mine; }
  void clear();
  void clean();

  Mepid* get_type(MepidType t) const override;
  bool operator==(const Mepid& x) const override;
  MepidType type() const override { return SPEC; }
  uint32_t hash() const override { return 0; }
  void print(std::ostream&) const override;
  w_rc_t marshall(Buffer&) const override;
  int32_t wire_size() const override;
  MepidSpec* isSpec() const override { return const_cast<MepidSpec*>(this); }

  static w_rc_t scan(std::istream& in, Mepid*& out);
  static w_rc_t unmarshall(Buffer& b, Mepid*& out);

 private:
  friend class Mepid;
  static w_rc_t scan_body(MepidScanner& in, Mepid*& out, int depth);
  static w_rc_t unmarshall_body(Buffer& b, Mepid*& out, int depth);

  uint32_t _size = 0;
  uint32_t _max = 0;
  Mepid** list = nullptr;
  bool _mine = false;
};

std::ostream& operator<<(std::ostream&, const MepidSpec&);

// A process of the cluster, keyed by its TCP id; the id table's entry for a
// node carries no meta-endpoint, the node is recorded here.
class NodeMepid : public Mepid {
 public:
  NodeMepid(const TcpMepid& id, Node* node) : _id(id), _node(node) {}
  static w_rc_t newNodeMepid(Mepid*& out, Mepid& spec);

  const TcpMepid& id() const { return _id; }
  Node* node() const { return _node; }
  void setNode(Node* node) { _node = node; }

  bool operator==(const Mepid& x) const override;
  MepidType type() const override { return NODE; }
  uint32_t hash() const override { return _id.hash(); }
  void print(std::ostream&) const override;
  w_rc_t marshall(Buffer&) const override { return RCOK; }
  int32_t wire_size() const override { return 0; }
  NodeMepid* isNode() const override { return const_cast<NodeMepid*>(this); }

 private:
  TcpMepid _id;
  Node* _node;
};

// A port of some process, keyed by its process's TCP id and its local id.
// Both are borrowed from the MepidSpec it was made from, which must outlive it.
class RemoteMepid : public Mepid {
 public:
  RemoteMepid(const TcpMepid& tcp_id, const LocalMepid& local_id)
      : _local(&local_id), _tcp(&tcp_id) {}
  static w_rc_t newRemoteMepid(Mepid*& out, Mepid& spec);

  const LocalMepid& local() const { return *_local; }
  const TcpMepid& tcp() const { return *_tcp; }

  bool operator==(const Mepid& x) const override;
  MepidType type() const override { return REMOTE; }
  uint32_t hash() const override { return _tcp->hash() + _local->hash(); }
  void print(std::ostream&) const override;
  w_rc_t marshall(Buffer&) const override { return RCOK; }
  int32_t wire_size() const override { return 0; }
  RemoteMepid* isRemote() const override { return const_cast<RemoteMepid*>(this); }

 private:
  const LocalMepid* _local;
  const TcpMepid* _tcp;
};
