// FileOutputStream: records appended through the storage manager's append
// iterator; the small records of a temporary store or an insert file
// gathered and written a page's worth at a time, without record locks.
#include "file_out_stream.h"

#include <cstring>

#include "interface/sm.h"
#include "stream_errors.h"

FileOutputStream::FileOutputStream(const stid_t& store) : OutputStream(kFileStream) {
  (void)open(store);
}

// close clears isOpen, so a stream closed earlier does nothing here. A failure to write the
// gathered records is lost at this point; a caller that needs to know must call close itself.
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
  const bool known = !os_m::get_store_property(store, property).is_error();
  // Both flags are set anew on each open, so a stream reopened on another kind of store does not
  // keep the old path. With neither set, nothing is gathered.
  ownAppend = known && property == smlevel_3::t_temporary;
  insertAppend = known && property == smlevel_3::t_insert_file;
  isOpen = 1;
  return 0;
}

// RCOK for a small record may mean only that it was gathered; a failure to write it comes out of a
// later append, flush or close.
w_rc_t FileOutputStream::append(const cvec_t& hdr, uint32_t lengthHint, const cvec_t& body) {
  rid_t rid;
  if (!ownAppend && !insertAppend) return appender->create_rec(hdr, lengthHint, body, rid);
  const size_t n = hdr.size() + body.size();
  if (n <= kStagedMost && lengthHint <= kStagedMost) {
    // With bodies of 1500 bytes each record takes 1512: five make 7560, and the sixth would reach
    // 9072, so the five are written first. If that fails, the new record is not gathered either.
    // The largest gathered record takes 2060 bytes and so fits an emptied buffer.
    if (staged.size() + kStagedWords + n > kStageBytes) W_DO(flushStaged());
    if (staged.capacity() == 0) staged.reserve(kStageBytes);
    const uint32_t words[3] = {static_cast<uint32_t>(hdr.size()),
                               static_cast<uint32_t>(body.size()), lengthHint};
    const size_t at = staged.size();
    staged.resize(at + kStagedWords + n);
    unsigned char* to = staged.data() + at;
    std::memcpy(to, words, kStagedWords);
    hdr.copy_to(to + kStagedWords, hdr.size());
    body.copy_to(to + kStagedWords + hdr.size(), body.size());
    return RCOK;
  }
  // Earlier small records must reach the file before this large one, or the file's order would
  // differ from the order of the calls.
  W_DO(flushStaged());
  if (insertAppend) return appender->create_rec(hdr, lengthHint, body, rid);
  const w_rc_t rc = appender->append_to_own_file(hdr, lengthHint, body, rid);
  appender->release_page();
  return rc;
}

w_rc_t FileOutputStream::flushStaged() {
  if (staged.empty()) return RCOK;
  w_rc_t rc;
  // A temporary store's records of a body alone, one after another, go in
  // together: each page is changed once for the records it takes.
  constexpr int kBatch = 256;
  // These point into staged, which therefore must not change until the batch is written.
  const unsigned char* bodies[kBatch];
  uint32_t lens[kBatch];
  int batched = 0;
  for (size_t at = 0; at < staged.size() && !rc.is_error();) {
    uint32_t words[3];
    std::memcpy(words, staged.data() + at, kStagedWords);
    const unsigned char* bytes = staged.data() + at + kStagedWords;
    // Moved on before the record is written, so that at >= staged.size() below marks the last
    // record and no batch is left over after the loop. With empty tuples, 682 fit the buffer and
    // go in as 256, 256 and 170.
    at += kStagedWords + words[0] + words[1];
    // A header, or a hint beyond the body such as 500 for 20 bytes, sends the record through the
    // single path, as the batch call takes neither.
    if (ownAppend && words[0] == 0 && words[2] <= words[1]) {
      bodies[batched] = bytes;
      lens[batched] = words[1];
      if (++batched == kBatch || at >= staged.size()) {
        rc = appender->append_bodies_to_own_file(bodies, lens, batched);
        batched = 0;
      }
      continue;
    }
    // The bodies waiting came before this record, so they are written first to keep the order.
    if (batched > 0) {
      rc = appender->append_bodies_to_own_file(bodies, lens, batched);
      batched = 0;
      if (rc.is_error()) break;
    }
    const cvec_t hdr(bytes, words[0]);
    const cvec_t body(bytes + words[0], words[1]);
    rid_t rid;
    rc = insertAppend ? appender->create_rec_covered(hdr, words[2], body, rid)
                      : appender->append_to_own_file(hdr, words[2], body, rid);
  }
  // The page goes back to the pool: the stream holds no frame between
  // writes.
  appender->release_page();
  // Done after a failure too: some records may already be in the file, and keeping them here would
  // append them again at the next flush.
  staged.clear();
  return rc;
}

int FileOutputStream::flush() {
  if (!isOpen) return 0;
  const w_rc_t rc = flushStaged();
  if (rc.is_error()) return STREAM_SM_FAILED(rc);
  return 0;
}

int FileOutputStream::close() {
  if (!isOpen) return 0;
  const w_rc_t rc = flushStaged();
  // The iterator is needed by the flush above, so it goes afterwards, whatever the flush returned;
  // the null pointer makes fileId return the null store id.
  delete appender;
  appender = nullptr;
  isOpen = 0;
  if (rc.is_error()) return STREAM_SM_FAILED(rc);
  return 0;
}

int FileOutputStream::putTuple(const Tuple& t) {
  if (!isOpen) return saveError(tarvOUTSTREAM_NOT_OPEN, __FILE_NAME__, __LINE__);
  const cvec_t hdr;
  cvec_t body;
  if (t.length() != 0) body.put(t.body(), t.length());
  const w_rc_t rc = append(hdr, t.length(), body);
  if (rc.is_error()) return STREAM_SM_FAILED(rc);
  // Counted once append accepts the tuple, which may be before it reaches the file.
  tupleCount += 1;
  byteCount += t.length();
  return 0;
}

int FileOutputStream::putRecord(const vec_t& hdr, const vec_t& body, int lengthHint) {
  if (!isOpen) return saveError(tarvOUTSTREAM_NOT_OPEN, __FILE_NAME__, __LINE__);
  // A negative hint is taken as 0; cast directly it would become a huge unsigned length.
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
