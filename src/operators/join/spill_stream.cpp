// The spill streams: buffering and freezing, the one-file-per-stream spill
// of VMIOStream and the shared-file record spill of VMIOStreamM.
#include "join/spill_stream.h"

#include <algorithm>

#include "error.h"
#include "file_io_stream.h"
#include "framework/called.h"
#include "interface/sm.h"
#include "save_error.h"
#include "vec_t.h"
#include "w_endian.h"

// ---------------------------------------------------------------- FreezableStream

FreezableStream::FreezableStream() : readIter(&bufList) {}

FreezableStream::~FreezableStream() { FreeBuffers(); }

// The iterator walks bufList, so it is reset together with the list and keeps no position in nodes
// that are gone.
void FreezableStream::FreeBuffers() {
  bufList.Free();
  readIter.Reset();
}

int FreezableStream::putTuple(const Tuple& t) {
  ++tupleCount;
  if (frozen) {
    if (int e = putTupleFile(t)) return traceCall(e, __LINE__);
    ++fileTuples;
    // Adds the overhead of a list node to each tuple's length, so fileBytes is larger than the sum
    // of the tuple lengths and is not the size of the spill file.
    fileBytes += static_cast<int64_t>(t.length()) + TNode<TBuf>::kOverhead;
    return 0;
  }
  bufList.Add(t.body(), t.body() == nullptr ? 0 : static_cast<int>(t.length()));
  return 0;
}

int FreezableStream::getNextTuple(Tuple& t, bool& eof) {
  --tupleCount;
  if (rewind) {
    rewind = 0;
    readIter.Reset();
  }
  if (frozen) {
    if (int e = getNextTupleFile(t, eof)) return traceCall(e, __LINE__);
    return 0;
  }
  TBuf* b = readIter.Next();
  if (b == nullptr) {
    eof = true;
    return 0;
  }
  t.setData(b->data, static_cast<uint32_t>(b->length));
  eof = false;
  return 0;
}

// The flag is set before the loop because putTuple chooses by it: with frozen still 0, each tuple
// would be appended to the very list being walked and the loop would not end. The buffers are
// freed only once all tuples are written.
int FreezableStream::Freeze() {
  frozen = 1;
  Tuple work;
  for (TNode<TBuf>* n = bufList.Head(); n != nullptr; n = n->next) {
    work.setData(n->data->data, static_cast<uint32_t>(n->data->length));
    if (int e = putTuple(work)) return traceCall(e, __LINE__);
  }
  FreeBuffers();
  return 0;
}

// ---------------------------------------------------------------- VMIOStream

VMIOStream::VMIOStream(const vid_t& vol) : volume(vol) {}

VMIOStream::~VMIOStream() {
  // The spill file is the stream's alone: it goes with it. A failure here
  // leaves a temporary file, which the volume drops at its next mount.
  if (fileStream != nullptr) (void)fileStream->destroy();
}

// The file is created by the first tuple that spills, so a stream that never does costs no file.
// fileStream is set only after a successful open, and the destructor goes by it; that is why a
// failed open destroys the store right here.
int VMIOStream::putTupleFile(const Tuple& t) {
  if (fileStream == nullptr) {
    stid_t store;
    w_rc_t rc = os_m::create_file(volume, store, smlevel_3::t_temporary, serial_t::null, 0);
    if (rc.is_error()) return smFailed(rc, __LINE__);
    storeId = store;
    auto s = std::make_unique<FileIOStream>();
    if (int e = s->open(storeId)) {
      (void)os_m::destroy_file(storeId);
      return traceCall(e, __LINE__);
    }
    fileStream = std::move(s);
  }
  if (int e = fileStream->putTuple(t)) return traceCall(e, __LINE__);
  return 0;
}

int VMIOStream::getNextTupleFile(Tuple& t, bool& eof) {
  if (fileStream == nullptr) {
    eof = true;
    return 0;
  }
  // The tuple is read into _read and then loaded into the caller's; at the end of the file the
  // caller's tuple is left as it was.
  if (int e = fileStream->getNextTuple(_read, eof)) return traceCall(e, __LINE__);
  if (!eof) t.load(_read.body(), _read.length());
  return 0;
}

// ---------------------------------------------------------------- MultiStreamFile

MultiStreamFile::~MultiStreamFile() {
  if (created) (void)os_m::destroy_file(storeId);
}

// Streams sharing this file each call this before their first record; the first call creates the
// store and later ones return at once.
int MultiStreamFile::create() {
  if (created) return 0;
  w_rc_t rc = os_m::create_file(volume, storeId, smlevel_3::t_temporary, serial_t::null, 0);
  if (rc.is_error()) return smFailed(rc, __LINE__);
  created = 1;
  return 0;
}

// Appends the bytes between start and end to the record. The buffer is emptied only after the
// append succeeded, and an empty buffer leaves the record alone.
int MultiStreamFile::Flush(const rid_t& rid, StreamBuf& buf) {
  const int n = buf.unread();
  if (n > 0) {
    w_rc_t rc =
        os_m::append_rec(rid, vec_t(buf.data.get() + buf.start, static_cast<size_t>(n)), false);
    if (rc.is_error()) return smFailed(rc, __LINE__);
    buf.moved += n;
  }
  buf.start = buf.end = 0;
  return 0;
}

// ---------------------------------------------------------------- MFStream

MFStream::MFStream(MultiStreamFile* f, const rid_t& r) : file(f), rid(r) {
  // Only the write buffer is made here. The read buffer comes with the first read, when the write
  // buffer is released, so a stream does not keep both at full size.
  writeBuf.make(kBufferBytes);
}

// Moves the unread bytes to the front and tops the buffer up from the pinned record. pending
// counts the bytes of the current piece not yet copied, recordLeft those of the whole record. If
// the buffer fills just as the record runs out, atEnd stays unset until the next call, which finds
// nothing left and sets it.
int MFStream::Fill() {
  MultiStreamFile::StreamBuf& b = readBuf;
  const int keep = b.unread();
  // The two ranges may overlap, so this has to be a memmove.
  if (keep > 0 && b.start > 0) std::memmove(b.data.get(), b.data.get() + b.start, keep);
  b.start = 0;
  b.end = keep;
  while (b.room() > 0 && !atEnd) {
    if (pending > 0) {
      const char* body = pin.body();
      if (body == nullptr) return saveError(tarvRECORD_NOT_PINNED, __FILE_NAME__, __LINE__);
      const int n = std::min(pending, b.room());
      // The uncopied bytes are the tail of the piece: with a length of 100 and 30 pending, copying
      // resumes at offset 70.
      const int from = static_cast<int>(pin.length()) - pending;
      std::memcpy(b.data.get() + b.end, body + from, static_cast<size_t>(n));
      b.end += n;
      pending -= n;
      recordLeft -= n;
      continue;
    }
    bool eof = false;
    if (recordLeft > 0) {
      w_rc_t rc = pin.next_bytes(eof);
      if (rc.is_error()) return smFailed(rc, __LINE__);
    }
    if (recordLeft <= 0 || eof) {
      atEnd = 1;
      pin.unpin();
      break;
    }
    pending = static_cast<int>(pin.length());
  }
  return 0;
}

// ---------------------------------------------------------------- VMIOStreamM

int VMIOStreamM::putTupleFile(const Tuple& t) {
  // Each stream gets one record of its own in the shared file, created empty at its first spilled
  // tuple; the flushes append to it.
  if (mfStream == nullptr) {
    if (int e = multiFile->create()) return traceCall(e, __LINE__);
    rid_t rid;
    w_rc_t rc = os_m::create_rec(multiFile->storeId, vec_t(), 8192, vec_t(), rid, serial_t::null);
    if (rc.is_error()) return smFailed(rc, __LINE__);
    mfStream = std::make_unique<MFStream>(multiFile, rid);
  }
  MFStream& m = *mfStream;
  // Reading has released the write buffer and pinned the record, so there is no way back to
  // writing.
  if (m.reading) {
    IntError(tarvBAD_FILE_MODE) << "a spill record written after it was read "
                                << ELoc(__FILE_NAME__, __LINE__);
    return tarvBAD_FILE_MODE;
  }
  MultiStreamFile::StreamBuf& w = m.writeBuf;
  unsigned char len[4];
  w_be::store32(len, t.body() == nullptr ? 0 : t.length());
  const unsigned char* parts[2] = {len, t.body()};
  const int sizes[2] = {4, t.body() == nullptr ? 0 : static_cast<int>(t.length())};
  for (int i = 0; i < 2; ++i) {
    int done = 0;
    // An item may be split over flushes, even within its length prefix. With 4 bytes of room and a
    // body of 10, 4 are copied, the buffer is flushed and the other 6 follow. The reader therefore
    // cannot expect an item to lie whole in one buffer.
    while (done < sizes[i]) {
      if (w.room() == 0) {
        if (int e = m.Flush()) return traceCall(e, __LINE__);
      }
      const int n = std::min(w.room(), sizes[i] - done);
      std::memcpy(w.data.get() + w.end, parts[i] + done, static_cast<size_t>(n));
      w.end += n;
      done += n;
    }
  }
  ++m.putCount;
  return 0;
}

int VMIOStreamM::getNextTupleFile(Tuple& t, bool& eof) {
  if (mfStream == nullptr) {
    eof = true;
    return 0;
  }
  MFStream& m = *mfStream;
  MultiStreamFile::StreamBuf& r = m.readBuf;
  if (!m.reading) {
    m.reading = 1;
    // Must come before the pin: the last tuples may still be in the write buffer, and body_size()
    // has to count them.
    if (int e = m.Flush()) return traceCall(e, __LINE__);
    m.writeBuf.release();
    r.make(MFStream::kBufferBytes);
    w_rc_t rc = m.pin.pin(m.rid, 0, NL);
    if (rc.is_error()) return smFailed(rc, __LINE__);
    if (!m.pin.pinned()) return saveError(tarvRECORD_NOT_PINNED, __FILE_NAME__, __LINE__);
    m.recordLeft = m.pin.body_size();
    if (m.recordLeft == 0) {
      m.atEnd = 1;
      m.pin.unpin();
    } else {
      m.pending = static_cast<int>(m.pin.length());
    }
  }
  if (r.unread() < 4 && !m.atEnd) {
    if (int e = m.Fill()) return traceCall(e, __LINE__);
  }
  // The end is the record exhausted and every byte of it read, not the
  // record exhausted alone: its last tuples may still lie in the buffer.
  if (r.unread() == 0 && m.atEnd) {
    eof = true;
    return 0;
  }
  if (r.unread() < 4) {
    IntError(tarvSM_ERROR) << "a spill record ends inside an item's length "
                           << ELoc(__FILE_NAME__, __LINE__);
    return tarvSM_ERROR;
  }
  const uint32_t len = w_be::load32(r.data.get() + r.start);
  // Checked before the length is used to size a buffer. With 20 bytes unread and 100 left in the
  // record, the longest possible body is 20 - 4 + 100 = 116. The sum is done in 64 bits so that a
  // huge length cannot wrap.
  if (static_cast<int64_t>(len) > r.unread() - 4 + m.recordLeft) {
    IntError(tarvSM_ERROR) << "a spill record item of " << len << " bytes beyond the record "
                           << ELoc(__FILE_NAME__, __LINE__);
    return tarvSM_ERROR;
  }
  if (static_cast<int64_t>(len) + 4 > r.unread()) {
    // A tuple longer than the buffer grows it to hold the item whole.
    if (static_cast<int64_t>(len) + 4 > r.capacity) {
      MultiStreamFile::StreamBuf bigger;
      bigger.make(static_cast<int>(len) + 4);
      std::memcpy(bigger.data.get(), r.data.get() + r.start, static_cast<size_t>(r.unread()));
      bigger.end = r.unread();
      bigger.moved = r.moved;
      // The larger buffer replaces the old one for good, so later tuples up to that size need no
      // new growth. The unread bytes, prefix included, were moved over first, and Fill then
      // completes the item.
      r = std::move(bigger);
    }
    if (int e = m.Fill()) return traceCall(e, __LINE__);
    if (static_cast<int64_t>(len) + 4 > r.unread()) {
      IntError(tarvSM_ERROR) << "a spill record cut inside an item "
                             << ELoc(__FILE_NAME__, __LINE__);
      return tarvSM_ERROR;
    }
  }
  t.load(r.data.get() + r.start + 4, len);
  // Steps over the prefix and the body, 14 bytes for a body of 10, so start stands on the next
  // item's length. It moves only after the tuple has been loaded from these bytes.
  r.start += 4 + static_cast<int>(len);
  r.moved += 4 + len;
  eof = false;
  ++m.getCount;
  return 0;
}
