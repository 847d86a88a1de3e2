// Fuzz target: one log record as read from a log file. A record whose header
// the log reader accepts (valid_header at the LSN it carries) is printed as a
// log dump does, and the body readers restart uses on it (checkpoint tables,
// mount records, prepare records) are run. Under AddressSanitizer the buffer
// past the record's length is poisoned: no reader may look beyond the record,
// where the read buffer holds stale bytes of other records.
#include <cstring>
#include <memory>
#include <sstream>

#include "fuzz_util.h"
#include "log/logrec.h"
#include "xct/logstub.h"

#if defined(__SANITIZE_ADDRESS__) || defined(TARV_ASAN)
#include <sanitizer/asan_interface.h>
#define FUZZ_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define FUZZ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#endif
#ifndef FUZZ_POISON
#define FUZZ_POISON(p, n) ((void)(p), (void)(n))
#define FUZZ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// What restart reads of each record type it takes tables or names from.
uint32_t read_body(const logrec_t& r) {
  uint32_t sum = 0;
  switch (r.type()) {
    case logrec_t::t_chkpt_bf_tab: {
      const auto& t = static_cast<const chkpt_bf_tab_log&>(r);
      for (uint32_t i = 0; i < t.count(); ++i)
        sum += t.pid(static_cast<int>(i)).page + t.rec_lsn(static_cast<int>(i)).lo();
      break;
    }
    case logrec_t::t_chkpt_xct_tab: {
      const auto& t = static_cast<const chkpt_xct_tab_log&>(r);
      sum += t.youngest().low;
      for (uint32_t i = 0; i < t.count(); ++i)
        sum += t.tid(static_cast<int>(i)).low + t.state(static_cast<int>(i)) +
               t.last_lsn(static_cast<int>(i)).lo() + t.undo_nxt(static_cast<int>(i)).lo();
      break;
    }
    case logrec_t::t_chkpt_dev_tab:
    case logrec_t::t_mount_vol:
    case logrec_t::t_dismount_vol: {
      const auto& t = static_cast<const chkpt_dev_tab_log&>(r);
      for (uint32_t i = 0; i < t.count(); ++i) {
        if (t.has_name(static_cast<int>(i)))
          sum += static_cast<uint32_t>(std::strlen(t.dev_name(static_cast<int>(i))));
        sum += t.vid(static_cast<int>(i));
      }
      break;
    }
    case logrec_t::t_xct_prepare_st: {
      const auto& t = static_cast<const xct_prepare_st_log&>(r);
      server_handle_t h;
      t.coordinator(h);
      sum += h.length();
      if (t.has_gtid()) {
        gtid_t g;
        t.gtid(g);
        sum += g.length();
      }
      break;
    }
    case logrec_t::t_xct_prepare_lk: {
      const auto& t = static_cast<const xct_prepare_lk_log&>(r);
      for (uint32_t i = 0; i < t.count(); ++i) {
        lockid_t n;
        sum += t.lock(static_cast<int>(i), n);
      }
      break;
    }
    case logrec_t::t_xct_prepare_alk: {
      const auto& t = static_cast<const xct_prepare_alk_log&>(r);
      for (uint32_t i = 0; i < t.count(); ++i) {
        lockid_t n;
        sum += t.lock(static_cast<int>(i), n) + t.mode(static_cast<int>(i));
      }
      break;
    }
    case logrec_t::t_xct_prepare_stores: {
      const auto& t = static_cast<const xct_prepare_stores_log&>(r);
      for (uint32_t i = 0; i < t.count(); ++i) sum += t.store(static_cast<int>(i)).store;
      break;
    }
    default:
      break;
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < logrec_t::min_len || size > logrec_t::max_sz) return 0;
  // A whole record buffer from the pool, as the log reader hands out.
  std::unique_ptr<logrec_t> r(new logrec_t);
  std::memcpy(reinterpret_cast<uint8_t*>(r.get()), data, size);
  // The bytes past the input are not the record's.
  if (r->length() < logrec_t::min_len || r->length() > size) return 0;
  const lsn_t at = logrec_t::load_lsn(data + r->length() - logrec_t::lsn_sz);
  if (!r->valid_header(at)) return 0;
  uint8_t* past = reinterpret_cast<uint8_t*>(r.get()) + r->length();
  const size_t past_len = logrec_t::max_sz - r->length();
  FUZZ_POISON(past, past_len);
  std::ostringstream text;
  text << *r;
  FUZZ_CHECK(!text.str().empty());
  const uint32_t sum = read_body(*r);
  asm volatile("" : : "r"(sum));
  FUZZ_UNPOISON(past, past_len);
  return 0;
}
