// Fuzz target: what a data server or the coordinator reads from another
// node. The first byte says what the rest is: 0, a Valise body read in
// checked mode, item kinds chosen by a selector list (a count byte, then one
// byte per item, then the body); 1, a server message; 2, a reply; 3, a
// configuration answer to the data server numbered by the next byte.
// Whatever is accepted must lie inside the received bytes; whatever is
// refused must leave nothing more to read (nothing kept, for an answer).
#include <cstring>
#include <memory>

#include "adt_info.h"
#include "base/sm_s.h"
#include "base_adt.h"
#include "config_info.h"
#include "errlog.h"
#include "error_manager.h"
#include "fuzz_util.h"
#include "pcomm.h"
#include "server_msg.h"
#include "tarv_rectangle.h"
#include "test_adts.h"
#include "tid_t.h"
#include "tv_oid.h"
#include "valise.h"

namespace {

// Errors go to a manager that is reset for every input, with a log that
// keeps nothing.
struct quiet_errors {
  quiet_errors() {
    ServerErrorManager::SetLog(&log);
    BaseErrorManager::SetCurrent(&m);
    initTypeSystem();
    tarvAdtInfo.installPrototypes({new TestIntAdt, new TestDecAdt});
  }
  ErrLog log{"fuzz_cluster_message", log_to_ether};
  ServerErrorManager m;
};

bool inside(const void* p, size_t n, const uint8_t* base, size_t size) {
  const auto* b = static_cast<const uint8_t*>(p);
  return b >= base && n <= size && b - base <= static_cast<ptrdiff_t>(size - n);
}

void check_config(const config_info_t& c) {
  FUZZ_CHECK(c.num_nodes >= 0);
  for (int32_t i = 0; i < c.num_nodes; ++i) {
    const config_node_t& n = c.node_info[i];
    FUZZ_CHECK(std::strlen(n.name) < sizeof n.name && std::strlen(n.bin_dir) < sizeof n.bin_dir);
    FUZZ_CHECK((c.dev_info[i] != nullptr) == (n.dev_count > 0));
    for (int32_t k = 0; k < n.dev_count; ++k) {
      FUZZ_CHECK(std::strlen(c.dev_info[i][k].name) < sizeof c.dev_info[i][k].name);
    }
  }
}

// One item of the kind `sel`; its results are checked against the bytes.
void read_item(Valise& v, uint8_t sel, const uint8_t* base, size_t size, int depth) {
  switch (sel % 16) {
    case 0: {
      int32_t i;
      v.unpackAnInt(i);
      break;
    }
    case 1: {
      double d;
      v.unpackADouble(d);
      break;
    }
    case 2: {
      bool b;
      v.unpackABool(b);
      break;
    }
    case 3: {
      char c;
      v.unpackAChar(c);
      break;
    }
    case 4: {
      IdxType t;
      v.unpackAnIdxType(t);
      FUZZ_CHECK(t >= NoIndex && t <= RtreeIndex);
      break;
    }
    case 5: {
      const void* p = nullptr;
      uint32_t n = 0;
      v.unpackAPointer(p, n);
      FUZZ_CHECK((p == nullptr) == (n == 0));
      if (p != nullptr) FUZZ_CHECK(inside(p, n, base, size));
      break;
    }
    case 6: {
      const char* s = nullptr;
      v.unpackAString(s);
      if (s != nullptr) FUZZ_CHECK(inside(s, std::strlen(s) + 1, base, size));
      break;
    }
    case 7: {
      AdtInfo::AttrType t;
      v.unpackAnAttrType(t);
      break;
    }
    case 8: {
      baseAdt* a = nullptr;
      const int err = v.unpackAnAdt(a);
      FUZZ_CHECK(err == 0 || a == nullptr);
      delete a;
      break;
    }
    case 9: {
      TarvRectangle r;
      v.unpackATarvRectangle(r);
      FUZZ_CHECK(r.dimension() >= 0 && r.dimension() <= nbox_t::max_dim);
      break;
    }
    case 10: {
      TV_Oid o;
      v.unpackATVOid(o);
      break;
    }
    case 11: {
      TV_Fid f;
      v.unpackATVFid(f);
      break;
    }
    case 12: {
      tid_t t;
      v.unpackATid(t);
      break;
    }
    case 13: {
      rid_t r;
      v.unpackARid(r);
      break;
    }
    case 14: {
      Valise w;
      v.unpackAValise(w);
      if (w.size() != 0) FUZZ_CHECK(inside(w.data(), w.size(), base, size));
      FUZZ_CHECK(w.checked());
      // The nested bytes, read as ints (or, once, as a nested walk).
      while (w.error() == 0 && w.remaining() != 0) {
        if (depth < 2) {
          read_item(w, 14, base, size, depth + 1);
        } else {
          int32_t i;
          w.unpackAnInt(i);
        }
      }
      break;
    }
    default: {
      config_info_t c;
      v.unpackConfigInfo(c);
      check_config(c);
      break;
    }
  }
  FUZZ_CHECK(v.offset() <= v.size());
  if (v.error() != 0) FUZZ_CHECK(v.error() == tarvCORRUPT_ARG_DATA && v.remaining() == 0);
}

void read_valise(fuzz_input& in) {
  const uint8_t count = in.byte();
  uint8_t sels[256];
  for (int i = 0; i < count; ++i) sels[i] = in.byte();
  const uint8_t* p = in.rest();
  const size_t n = in.left();
  Valise v(p, static_cast<uint32_t>(n), Valise::Source::received);
  // The selectors in turn, again and again, until the bytes are used up or
  // refused.
  for (int i = 0; count != 0 && v.error() == 0 && v.remaining() != 0; ++i) {
    read_item(v, sels[i % count], p, n, 0);
  }
}

void read_message(const uint8_t* p, size_t n) {
  if (server_msg_t::check(p, static_cast<uint32_t>(n)) != 0) return;
  if (w_be::load32(p) < tarv_op_t::first_op) return;
  Buffer buf(const_cast<uint8_t*>(p), static_cast<int32_t>(n), false);
  server_msg_t m(&buf, nullptr, nullptr);
  const server_msg_tail_t t = m.getTail();
  FUZZ_CHECK(t.xct_id.length() <= gtid_t::capacity);
  FUZZ_CHECK(m.getBodySize() == n - server_msg_t::fixed_size);
  (void)m.getHeader();
  (void)m.getVids().count(32);
  Valise body(m.getBody(), m.getBodySize(), Valise::Source::received);
  int32_t op = 0;
  body.unpackAnInt(op);
  while (body.error() == 0 && body.remaining() != 0) {
    const char* s = nullptr;
    body.unpackAString(s);
    if (s != nullptr) FUZZ_CHECK(inside(s, std::strlen(s) + 1, p, n));
  }
}

void read_reply(const uint8_t* p, size_t n) {
  if (reply_msg_t::check(p, static_cast<uint32_t>(n)) != 0) return;
  Buffer buf(const_cast<uint8_t*>(p), static_cast<int32_t>(n), false);
  reply_msg_t r(&buf);
  const int32_t len = r.getErrStrLen();
  const char* s = r.getErrStr();
  FUZZ_CHECK(len >= 0);
  FUZZ_CHECK(inside(s, static_cast<size_t>(len) + 1, p + 24, n - 24 - 16));
  FUZZ_CHECK(s[len] == '\0');
  (void)r.getOpId();
  (void)r.node();
}

void read_config_answer(fuzz_input& in) {
  const int node = in.byte();
  config_ret_t ret;
  config_info_t cfg;
  const char* what = nullptr;
  const int r =
      PComm::readConfigAnswer(in.rest(), static_cast<uint32_t>(in.left()), node, ret, cfg, what);
  if (r != 0) {
    FUZZ_CHECK(r == tarvCORRUPT_ARG_DATA && what != nullptr && cfg.num_nodes == 0);
    return;
  }
  if (ret.err_val != reg_ok) {
    FUZZ_CHECK(cfg.num_nodes == 0);
    return;
  }
  FUZZ_CHECK(ret.num_locals >= 1 && ret.num_locals <= config_info_t::max_nodes);
  FUZZ_CHECK(node < ret.num_locals && cfg.num_nodes == 1);
  check_config(cfg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quiet_errors errors;
  errors.m.Reset();
  fuzz_input in(data, size);
  switch (in.byte() % 4) {
    case 0:
      read_valise(in);
      break;
    case 1:
      read_message(in.rest(), in.left());
      break;
    case 2:
      read_reply(in.rest(), in.left());
      break;
    default:
      read_config_answer(in);
      break;
  }
  return 0;
}
