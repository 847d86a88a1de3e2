// FileOutputStream: records appended through the storage manager's append
// iterator, a temporary store's without page or record locks.
#include "file_out_stream.h"

#include "interface/sm.h"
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
  // A store whose property cannot be read takes the general path, which
  // reports the failure at the first write.
  smlevel_3::sm_store_property_t property = smlevel_3::t_regular;
  ownAppend =
      !os_m::get_store_property(store, property).is_error() && property == smlevel_3::t_temporary;
  isOpen = 1;
  return 0;
}

w_rc_t FileOutputStream::append(const cvec_t& hdr, uint32_t lengthHint, const cvec_t& body) {
  rid_t rid;
  if (ownAppend) return appender->append_to_own_file_unfixed(hdr, lengthHint, body, rid);
  return appender->create_rec(hdr, lengthHint, body, rid);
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
  const w_rc_t rc = append(hdr, t.length(), body);
  if (rc.is_error()) return STREAM_SM_FAILED(rc);
  tupleCount += 1;
  byteCount += t.length();
  return 0;
}

int FileOutputStream::putRecord(const vec_t& hdr, const vec_t& body, int lengthHint) {
  if (!isOpen) return saveError(tarvOUTSTREAM_NOT_OPEN, __FILE_NAME__, __LINE__);
  const w_rc_t rc = append(hdr, lengthHint < 0 ? 0 : static_cast<uint32_t>(lengthHint), body);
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
