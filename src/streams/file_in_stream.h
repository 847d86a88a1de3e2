// FileInputStream: the tuples of one stored file of this node, in the
// storage manager's record order, with fetches by record id, the record
// header a writer put in front of a tuple, and removal of temporary files.
// The block, indexed and read-and-append streams derive from it.
#pragma once

#include <cstdint>

#include "base/sm_s.h"
#include "in_stream.h"
#include "interface/pin.h"
#include "interface/scan.h"
#include "tuple.h"
#include "vid_t.h"

// A stored tuple is the body of one record, exactly as a file output stream
// wrote it; a header, when the record has one, is never part of the tuple.
// A body that spans pages (a large record) is delivered whole. Every
// delivered tuple points into buffer slot 0, which grows to the longest body
// met and is then reused; the tuple neither owns nor frees those bytes.
class FileInputStream : public InputStream {
 public:
  FileInputStream();
  // Opens the stream on store; the result of open is not reported.
  explicit FileInputStream(stid_t store);
  ~FileInputStream() override;

  // 51 when not open; 3 when the scan fails a step.
  int getNextTuple(Tuple& t, bool& eof) override;
  // Deletes the scan and clears isOpen; nothing on a closed stream. The
  // record fetched by id stays pinned.
  int close() override;
  int isAfileStream() override { return 1; }
  // Re-pins the current record in share mode and returns its id; the null
  // id when there is no current record. A failed re-pin is reported (3 in
  // the thread's error manager) and the id still returned.
  const rid_t& getRid() override;
  // The current record's id as the scan holds it, without the re-pin of
  // getRid; the null id when there is no current record.
  const rid_t& currentRid() const {
    return currentPin == nullptr ? rid_t::null : currentPin->rid();
  }

  // As getNextTuple, and hdr set to the current record's header in the
  // buffer pool (valid while the record stays pinned, until the scan moves);
  // hdr is unchanged at the end of the file.
  virtual int getNextTupleAndHeader(const char*& hdr, Tuple& t, bool& eof);
  // The record rid, pinned in recordPin in share mode from body byte start
  // until oidUnpin, the next fetch by id or the stream's end. Works on a
  // stream never opened; once an open named the stream's file, rid must be
  // a record of it (33 otherwise, nothing pinned). 3 when the pin fails, 33
  // when it holds no record.
  virtual int getTuple(const rid_t& rid, Tuple& t, int start);
  // As getTuple(rid, t, 0), with the same errors, but a body that lies
  // whole on its page is not copied: t then points at it in the buffer
  // pool and is valid only while the record stays pinned (until oidUnpin
  // or the next fetch by id). Any other body is copied as getTuple copies
  // it.
  int getTupleInPlace(const rid_t& rid, Tuple& t);
  // As getNextTuple, with its errors, but a body that lies whole on its
  // page is not copied: t then points at it in the buffer pool and is valid
  // only until the scan moves (the next read, reopen or close).
  int getNextTupleInPlace(Tuple& t, bool& eof);
  // The current record into t; 51 when not open, 33 without a current
  // record.
  virtual int getTuple(Tuple& t);
  // Steps the scan without loading the record; 51 when not open.
  virtual int pinNextTuple(bool& eof);

  // 49 when open, nothing changed. A store that cannot be scanned makes the
  // first read fail with 3.
  int open(const stid_t& store);
  // From record first, which must be a record of store (33 otherwise, the
  // stream left closed).
  int open(const stid_t& store, const rid_t& first);
  // A new scan from the file's first record, which sees records appended
  // since the old one began; no current record. 51 when not open.
  int reopen();
  // Closes an open stream through the table, then destroys its file; 51
  // when no open ever named a store, 3 when the destruction fails.
  int destroy();
  // Re-pins the current record in share mode, when there is one; 3 when
  // that fails.
  int repin();
  // Releases the record fetched by id, when one is pinned.
  void oidUnpin();

  const stid_t& store() const { return storeId; }

 protected:
  // Copies the body of the record pin holds, from byte start, into buffer
  // slot 0 and points t at it: 0, 3 when a pin or piece move fails or the
  // pieces do not add up to the body.
  int loadTupleData(pin_i& pin, Tuple& t, int start);
  // Points t at the body pin holds where it lies whole on its page, from
  // its first byte; copies it as loadTupleData does otherwise.
  int readInPlace(pin_i& pin, Tuple& t);
  // Pins record rid in recordPin from body byte start, for getTuple.
  int pinRecord(const rid_t& rid, int start);

  // The scan's pin on the current record; null when there is none (before
  // the first step, at the end, after close and reopen).
  pin_i* currentPin = nullptr;
  pin_i recordPin;
  stid_t storeId;
  scan_file_i* scan = nullptr;

 private:
  // Steps the scan into currentPin.
  int step(bool& eof);
};
