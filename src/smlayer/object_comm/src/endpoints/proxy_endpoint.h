// Proxy endpoints: the local representative of an endpoint of another
// process. What is sent to a proxy goes to its node, which writes it to that
// peer's connection; nobody receives from a proxy. ProxyMepid is the table id
// that names the proxy object itself; it has no wire form.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "mepid.h"
#include "meta_endpoint.h"

class ProxyMetaEndpoint;

class ProxyMepid : public Mepid {
 public:
  explicit ProxyMepid(ProxyMetaEndpoint* p) : _proxy(p) {}
  void set(ProxyMetaEndpoint* p) { _proxy = p; }
  ProxyMetaEndpoint* mep() const { return _proxy; }

  MepidType type() const override { return PROXY; }
  uint32_t hash() const override {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(_proxy));
  }
  void print(std::ostream&) const override;
  w_rc_t marshall(Buffer&) const override { return RCOK; }
  int32_t wire_size() const override { return 0; }
  ProxyMepid* isProxy() const override { return const_cast<ProxyMepid*>(this); }
  bool operator==(const Mepid& x) const override {
    const ProxyMepid* p = x.isProxy();
    return p != nullptr && p->_proxy == _proxy;
  }

 private:
  ProxyMetaEndpoint* _proxy;
};

class ProxyMetaEndpoint : public MetaEndpoint {
 public:
  // Takes over `id`, the id the proxy was made from (it names the peer's
  // transport address); it becomes the proxy's spec.
  ProxyMetaEndpoint(CommSystem& system, Node& node, Mepid* id);
  ~ProxyMetaEndpoint() override;
  static w_rc_t newProxyMetaEndpoint(ProxyMetaEndpoint*& out, CommSystem& system, Node& node,
                                     Mepid* id);

  // `msg` must be a Buffer: messages read from a connection are refused.
  w_rc_t send(Message& msg, const EndpointBox& box) override;
  w_rc_t send_buffer(Buffer* buf, const EndpointBox& box) override;
  w_rc_t receive(Buffer& buf, EndpointBox& box, Origin* from) override;
  w_rc_t receive_buffer(Buffer*& buf, EndpointBox& box, Origin* from) override;
  uint32_t hash() const override {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
  }
  ProxyMetaEndpoint* isProxy() override { return this; }
  void print(std::ostream&) const override;

  ProxyMepid& mepid() { return _mepid; }
  // The id under which the peer knows the target; borrowed from the MepidSpec.
  Mepid* id() const { return _id; }
  void setId(Mepid* id) { _id = id; }
  uint32_t sent() const { return messages_sent; }

 private:
  Mepid* _id = nullptr;
  ProxyMepid _mepid;
  uint32_t messages_sent = 0;
};
