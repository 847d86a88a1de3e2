// FileInputStream: sequential reads through a file scan, fetches by record
// id through a pin of its own, and the copy of a record's pieces into the
// stream's buffer.
#include "file_in_stream.h"

#include <algorithm>
#include <cstring>

#include "interface/sm.h"
#include "statement_stop.h"
#include "stream_errors.h"

FileInputStream::FileInputStream() : InputStream(1) {}

FileInputStream::FileInputStream(stid_t store) : InputStream(1) { (void)open(store); }

FileInputStream::~FileInputStream() {
  if (isOpen) FileInputStream::close();
}

int FileInputStream::open(const stid_t& store) {
  if (isOpen) return saveError(tarvINSTREAM_OPEN, __FILE_NAME__, __LINE__);
  scan = new scan_file_i(store, smlevel_0::t_cc_file, false);
  storeId = store;
  currentPin = nullptr;
  isOpen = 1;
  return 0;
}

int FileInputStream::open(const stid_t& store, const rid_t& first) {
  if (isOpen) return saveError(tarvINSTREAM_OPEN, __FILE_NAME__, __LINE__);
  if (!(first.stid() == store)) {
    return STREAM_REPORT(tarvRECORD_NOT_PINNED, "record ", first, " is not a record of file ",
                         store);
  }
  scan = new scan_file_i(store, first, smlevel_0::t_cc_file, false);
  storeId = store;
  currentPin = nullptr;
  isOpen = 1;
  return 0;
}

int FileInputStream::reopen() {
  if (!isOpen) return saveError(tarvINSTREAM_NOT_OPEN, __FILE_NAME__, __LINE__);
  delete scan;
  currentPin = nullptr;
  scan = new scan_file_i(storeId, smlevel_0::t_cc_file, false);
  return 0;
}

int FileInputStream::close() {
  if (!isOpen) return 0;
  delete scan;
  scan = nullptr;
  currentPin = nullptr;
  isOpen = 0;
  return 0;
}

int FileInputStream::destroy() {
  if (isOpen) close();
  if (storeId == stid_t::null) {
    return STREAM_REPORT(tarvINSTREAM_NOT_OPEN, "no file to destroy: the stream was never opened");
  }
  const w_rc_t rc = os_m::destroy_file(storeId);
  if (rc.is_error()) return STREAM_SM_FAILED(rc);
  return 0;
}

int FileInputStream::step(bool& eof) {
  // A scan of cached pages never blocks: it gives the others their turn.
  if (int rc = statement_check()) return STREAM_CALLED(rc);
  pin_i* pin = nullptr;
  const w_rc_t rc = scan->next(pin, 0, eof);
  if (rc.is_error()) {
    currentPin = nullptr;
    return STREAM_SM_FAILED(rc);
  }
  currentPin = eof ? nullptr : pin;
  return 0;
}

int FileInputStream::getNextTuple(Tuple& t, bool& eof) {
  if (!isOpen) return saveError(tarvINSTREAM_NOT_OPEN, __FILE_NAME__, __LINE__);
  if (int rc = step(eof)) return rc;
  if (eof) return 0;
  return STREAM_CALLED(loadTupleData(*currentPin, t, 0));
}

int FileInputStream::getNextTupleInPlace(Tuple& t, bool& eof) {
  if (!isOpen) [[unlikely]]
    return saveError(tarvINSTREAM_NOT_OPEN, __FILE_NAME__, __LINE__);
  if (int rc = step(eof)) [[unlikely]]
    return rc;
  if (eof) return 0;
  if (int rc = readInPlace(*currentPin, t)) return STREAM_CALLED(rc);
  return 0;
}

int FileInputStream::readInPlace(pin_i& pin, Tuple& t) {
  // A body in one piece, pinned from its first byte, is read where it
  // lies; an empty one or one in pieces is copied as loadTupleData copies
  // it.
  const uint32_t n = pin.body_size();
  if (n != 0 && pin.start_byte() == 0 && pin.pinned_all()) [[likely]] {
    if (const char* body = pin.body()) {
      // The tuple only reads through this pointer.
      t.setData(reinterpret_cast<unsigned char*>(const_cast<char*>(body)), n);
      return 0;
    }
  }
  return loadTupleData(pin, t, 0);
}

int FileInputStream::getNextTupleAndHeader(const char*& hdr, Tuple& t, bool& eof) {
  if (!isOpen) return saveError(tarvINSTREAM_NOT_OPEN, __FILE_NAME__, __LINE__);
  if (int rc = step(eof)) return rc;
  if (eof) return 0;
  hdr = currentPin->hdr();
  return STREAM_CALLED(loadTupleData(*currentPin, t, 0));
}

int FileInputStream::pinNextTuple(bool& eof) {
  if (!isOpen) return saveError(tarvINSTREAM_NOT_OPEN, __FILE_NAME__, __LINE__);
  return step(eof);
}

int FileInputStream::pinRecord(const rid_t& rid, int start) {
  if (!(storeId == stid_t::null) && !(rid.stid() == storeId)) [[unlikely]] {
    return STREAM_REPORT(tarvRECORD_NOT_PINNED, "record ", rid, " is not a record of file ",
                         storeId);
  }
  if (start < 0) [[unlikely]]
    return STREAM_REPORT(tarvRECORD_NOT_PINNED, "negative body offset ", start);
  const w_rc_t rc = recordPin.pin(rid, static_cast<uint32_t>(start), SH);
  if (rc.is_error()) [[unlikely]]
    return STREAM_SM_FAILED(rc);
  if (!recordPin.pinned()) [[unlikely]]
    return saveError(tarvRECORD_NOT_PINNED, __FILE_NAME__, __LINE__);
  return 0;
}

int FileInputStream::getTuple(const rid_t& rid, Tuple& t, int start) {
  if (int rc = pinRecord(rid, start)) return rc;
  if (int rc = loadTupleData(recordPin, t, start)) return STREAM_CALLED(rc);
  return 0;
}

int FileInputStream::getTupleInPlace(const rid_t& rid, Tuple& t) {
  if (int rc = pinRecord(rid, 0)) [[unlikely]]
    return rc;
  if (int rc = readInPlace(recordPin, t)) return STREAM_CALLED(rc);
  return 0;
}

int FileInputStream::getTuple(Tuple& t) {
  if (!isOpen) return saveError(tarvINSTREAM_NOT_OPEN, __FILE_NAME__, __LINE__);
  if (currentPin == nullptr) {
    return STREAM_REPORT(tarvRECORD_NOT_PINNED, "the stream has no current record");
  }
  return STREAM_CALLED(loadTupleData(*currentPin, t, 0));
}

int FileInputStream::repin() {
  if (currentPin == nullptr) return 0;
  // The scan's file lock covers its record (the cursor knows it locked SH):
  // still pinned, it needs nothing of the storage manager.
  if (currentPin->pinned() && currentPin->lock_mode() >= SH) return 0;
  const w_rc_t rc = currentPin->repin(SH);
  if (rc.is_error()) return STREAM_SM_FAILED(rc);
  return 0;
}

const rid_t& FileInputStream::getRid() {
  if (currentPin == nullptr) return rid_t::null;
  (void)repin();
  return currentPin->rid();
}

void FileInputStream::oidUnpin() {
  if (recordPin.pinned()) recordPin.unpin();
}

int FileInputStream::loadTupleData(pin_i& pin, Tuple& t, int start) {
  if (start == 0 && pin.start_byte() != 0) {
    const rid_t rid = pin.rid();
    pin.unpin();
    const w_rc_t rc = pin.pin(rid, 0, SH);
    if (rc.is_error()) return STREAM_SM_FAILED(rc);
  }
  const uint32_t n = pin.body_size();
  const uint32_t from = static_cast<uint32_t>(start);
  if (from > n || from < pin.start_byte()) {
    return STREAM_REPORT(tarvRECORD_NOT_PINNED, "body offset ", from, " outside record ",
                         pin.rid());
  }
  const uint32_t want = n - from;
  // At least one byte, so that an empty body still gives a tuple that
  // holds a record.
  unsigned char* buf = reserve(0, std::max(n, 1u));
  const char* piece = pin.body();
  if (piece == nullptr && pin.length() != 0) {
    return STREAM_REPORT(tarvSM_ERROR, "the body of record ", pin.rid(), " cannot be read");
  }
  const uint32_t skip = from - pin.start_byte();
  uint32_t copied = std::min(pin.length() - std::min(skip, pin.length()), want);
  if (copied != 0) std::memcpy(buf, piece + skip, copied);
  // A small record is one piece; a large one is walked piece by piece,
  // each bounded by what the body still lacks, so a damaged record never
  // writes past the buffer.
  if (pin.start_byte() + pin.length() < n) {
    for (;;) {
      bool eof = false;
      const w_rc_t rc = pin.next_bytes(eof);
      if (rc.is_error()) return STREAM_SM_FAILED(rc);
      if (eof) break;
      const char* p = pin.body();
      const uint32_t len = pin.length();
      if (p == nullptr || len > want - copied) {
        return STREAM_REPORT(tarvSM_ERROR, "the pieces of record ", pin.rid(),
                             " do not fit its body of ", n, " bytes");
      }
      std::memcpy(buf + copied, p, len);
      copied += len;
    }
  }
  if (copied != want) {
    return STREAM_REPORT(tarvSM_ERROR, "record ", pin.rid(), " gave ", copied, " of its ", want,
                         " body bytes");
  }
  t.setData(buf, want);
  return 0;
}
