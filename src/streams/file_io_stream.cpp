// FileIOStream: the direction rule over a file input and a file output
// stream on one store.
#include "file_io_stream.h"

#include "stream_errors.h"

FileIOStream::FileIOStream(const stid_t& store) { (void)open(store); }

FileIOStream::~FileIOStream() {
  CloseOutput();
  FileInputStream::close();
}

int FileIOStream::open(const stid_t& store) {
  if (int rc = FileInputStream::open(store)) return STREAM_CALLED(rc);
  if (int rc = FileOutputStream::open(store)) return STREAM_CALLED(rc);
  // Set only once both sides are open; until then CloseOutput has nothing to close and returns 0.
  outputOpen = 1;
  return 0;
}

// The direction may change once. After putTuple, a read flushes, reopens and sets switched;
// another putTuple then finds kReading with switched set, and the stream becomes kFailed for both
// directions.
int FileIOStream::toRead() {
  if (mode == kFailed) return saveError(tarvBAD_FILE_MODE, __FILE_NAME__, __LINE__);
  if (lostWrites != 0) return STREAM_CALLED(lostWrites);
  if (mode == kWriting) {
    if (switched) {
      mode = kFailed;
      return saveError(tarvBAD_FILE_MODE, __FILE_NAME__, __LINE__);
    }
    // The reader sees everything written: the gathered records first.
    if (int rc = FileOutputStream::flush()) {
      lostWrites = rc;
      return STREAM_CALLED(rc);
    }
    // Must follow the flush: the new scan starts at the first record and finds what was just
    // written.
    if (int rc = FileInputStream::reopen()) return STREAM_CALLED(rc);
    switched = 1;
  }
  mode = kReading;
  return 0;
}

int FileIOStream::toWrite() {
  if (mode == kFailed) return saveError(tarvBAD_FILE_MODE, __FILE_NAME__, __LINE__);
  if (mode == kReading) {
    if (switched) {
      mode = kFailed;
      return saveError(tarvBAD_FILE_MODE, __FILE_NAME__, __LINE__);
    }
    // Only the change is noted; the first write on a fresh stream does not come through here and
    // leaves the one switch unused.
    switched = 1;
  }
  mode = kWriting;
  return 0;
}

int FileIOStream::getNextTuple(Tuple& t, bool& eof) {
  if (int rc = toRead()) return rc;
  return STREAM_CALLED(FileInputStream::getNextTuple(t, eof));
}

int FileIOStream::getNextTupleAndHeader(const char*& hdr, Tuple& t, bool& eof) {
  if (int rc = toRead()) return rc;
  return STREAM_CALLED(FileInputStream::getNextTupleAndHeader(hdr, t, eof));
}

int FileIOStream::putTuple(const Tuple& t) {
  if (int rc = toWrite()) return rc;
  return STREAM_CALLED(FileOutputStream::putTuple(t));
}

int FileIOStream::putRecord(const vec_t& hdr, const vec_t& body, int lengthHint) {
  if (int rc = toWrite()) return rc;
  return STREAM_CALLED(FileOutputStream::putRecord(hdr, body, lengthHint));
}

int FileIOStream::close() {
  const int out = CloseOutput();
  const int in = FileInputStream::close();
  // Both sides are closed whatever happens; when both fail, the output's error is the one
  // returned.
  return out != 0 ? out : in;
}

int FileIOStream::CloseOutput() {
  if (!outputOpen) return 0;
  const int rc = FileOutputStream::close();
  // Cleared even when the close failed, so a second close returns 0, while lostWrites keeps the
  // error for toRead.
  outputOpen = 0;
  // Records that could not be written fail every later read.
  if (rc != 0) lostWrites = rc;
  return rc;
}
