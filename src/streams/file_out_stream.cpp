// FileOutputStream: records appended through the storage manager's append
// iterator.
#include "file_out_stream.h"

#include "stream_errors.h"

FileOutputStream::FileOutputStream(const stid_t& store) : OutputStream(kFileStream) {
  (void)open(store);
}

FileOutputStream::~FileOutputStream() {
  if (isOpen) FileOutputStream::close();
}

int FileOutputStream::open(const stid_t& store) {
  if (isOpen) return saveError(tarvOUTSTREAM_OPEN, __FILE_NAME__, __LINE__);
  appender = new append_file_i(store);
  appendStore = store;
  isOpen = 1;
  return 0;
}

int FileOutputStream::close() {
  if (!isOpen) return 0;
  delete appender;
  appender = nullptr;
  isOpen = 0;
  return 0;
}

int FileOutputStream::putTuple(const Tuple& t) {
  if (!isOpen) return saveError(tarvOUTSTREAM_NOT_OPEN, __FILE_NAME__, __LINE__);
  const cvec_t hdr;
  cvec_t body;
  if (t.length() != 0) body.put(t.body(), t.length());
  rid_t rid;
  const w_rc_t rc = appender->create_rec(hdr, t.length(), body, rid);
  if (rc.is_error()) return STREAM_SM_FAILED(rc);
  tupleCount += 1;
  byteCount += t.length();
  return 0;
}

int FileOutputStream::putRecord(const vec_t& hdr, const vec_t& body, int lengthHint) {
  if (!isOpen) return saveError(tarvOUTSTREAM_NOT_OPEN, __FILE_NAME__, __LINE__);
  rid_t rid;
  const w_rc_t rc =
      appender->create_rec(hdr, lengthHint < 0 ? 0 : static_cast<uint32_t>(lengthHint), body, rid);
  if (rc.is_error()) return STREAM_SM_FAILED(rc);
  return 0;
}

int FileOutputStream::putTuple(const Tuple&, bool) {
  return STREAM_REPORT(tarvNOT_IMPLEMENTED, "a file output stream takes no flag with a tuple");
}

int FileOutputStream::putTupleNoid(const Tuple&, const TV_Oid&) {
  return STREAM_REPORT(tarvNOT_IMPLEMENTED,
                       "a file output stream takes no object id: a stored tuple's id is its "
                       "record id");
}
