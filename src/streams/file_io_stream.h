// FileIOStream: one object that reads and appends to the same stored file,
// for the temporary files operators fill and read back, or read and then
// extend. The direction may change once; reading after writing starts again
// at the file's first record, so everything written is read back.
#pragma once

#include "file_in_stream.h"
#include "file_out_stream.h"

// The direction rule ("reopen" restarts the input half at the first record):
//
//   mode, switched | read                          | write
//   0, not set     | read; mode 1                  | write; mode 2
//   1, not set     | read                          | switched set; write; mode 2
//   1, set         | read                          | mode 3; 55
//   2, not set     | reopen; switched set; read; 1 | write
//   2, set         | mode 3; 55                    | write
//   3, any         | 55                            | 55
//
// The failed mode 3 lasts for the object's life: close and open keep it.
class FileIOStream : public FileInputStream, public FileOutputStream {
 public:
  enum Mode : int32_t { kNone = 0, kReading = 1, kWriting = 2, kFailed = 3 };

  using FileInputStream::getTuple;
  using FileOutputStream::putTuple;

  FileIOStream() = default;
  // Opens the stream on store; the result of open is not reported.
  explicit FileIOStream(const stid_t& store);
  ~FileIOStream() override;

  // Opens the input half, then the output half on the same store; a
  // failure of either is passed on (the input half stays open when the
  // output half fails).
  int open(const stid_t& store);

  int getNextTuple(Tuple& t, bool& eof) override;
  int getNextTupleAndHeader(const char*& hdr, Tuple& t, bool& eof) override;
  int putTuple(const Tuple& t) override;
  int putRecord(const vec_t& hdr, const vec_t& body, int lengthHint) override;
  // Closes the output half when open, then the input half; mode and
  // switched keep their values. The output half's failure is returned
  // first.
  int close() override;
  // Closes the output half only; later writes fail with 52. 3 when the
  // records it gathered cannot be written: every later read fails with it.
  int CloseOutput();

  Mode mode = kNone;
  // The one allowed change of direction has happened.
  int32_t switched = 0;
  // The output half was opened by open and not closed yet.
  int32_t outputOpen = 0;
  // The error of gathered records that could not be written; 0 if none.
  int lostWrites = 0;

 private:
  // The direction rule before a read and before a write.
  int toRead();
  int toWrite();
};
