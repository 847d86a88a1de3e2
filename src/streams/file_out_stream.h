// FileOutputStream: appends tuples, one record each, to one stored file of
// this node; the output of every operator that stores its result, and the
// output half of the read-and-append stream.
#pragma once

#include <vector>

#include "interface/scan.h"
#include "out_stream.h"
#include "vec_t.h"
#include "vid_t.h"

// Each tuple becomes one record at the file's end with an empty header and
// the tuple's bytes as its body (a large record when it does not fit a page).
// No object id is written: a stored tuple's id comes from its record id.
// A temporary store (a spill partition, a sort's input or output, a
// statement's intermediate relation) belongs to the transaction that made
// it. Its small records are gathered in the stream's own memory, about a
// page's worth, and written together under one fix of the page the last
// one went to, without page or record locks, unlogged, pages taken an
// extent at a time (append_file_i::append_to_own_file); a large one is
// written at once, after those gathered. An insert file (a stored result or
// a loaded relation being filled, under the iterator's EX store lock) has
// its small records gathered the same way and written under one fix of
// each page they go to, without record locks, onto the pages and in the
// slots one call a record would give them, logged as those calls would log
// them (append_file_i::create_rec_covered). Between writes the stream holds
// no frame of the buffer pool. What is gathered reaches the file by flush,
// close, or a page's worth more: a reader of the store sees the records
// written up to then.
class FileOutputStream : public OutputStream {
 public:
  using OutputStream::putTuple;

  FileOutputStream() : OutputStream(kFileStream) {}
  // Opens the stream on store; the result of open is not reported.
  explicit FileOutputStream(const stid_t& store);
  ~FileOutputStream() override;

  // 52 when not open; 3 when the append fails (the counts unchanged).
  int putTuple(const Tuple& t) override;
  // Not taken by a file: 5, nothing written.
  int putTuple(const Tuple& t, bool flag) override;
  // Not taken by a file (the id comes from the record id): 5, nothing
  // written.
  int putTupleNoid(const Tuple& t, const TV_Oid& oid) override;
  // Writes the gathered records, then deletes the append iterator and
  // clears isOpen; nothing on a closed stream. The records written stay,
  // and so do the counts. 3 when the gathered records cannot be written
  // (the stream is closed all the same).
  int close() override;
  // Writes the records gathered for a temporary store or an insert file; 3
  // when that fails (they are dropped, the counts keep them).
  int flush();
  // A record with header hdr and body body; the counts do not change. 52
  // when not open, 3 when the append fails.
  virtual int putRecord(const vec_t& hdr, const vec_t& body, int lengthHint);

  // 50 when open, the first iterator kept. The counts go on from where they
  // were. A store that cannot be appended to makes the first write fail
  // with 3.
  int open(const stid_t& store);
  // The file appended to; the null store id without an iterator.
  stid_t fileId() const { return appender == nullptr ? stid_t::null : appendStore; }

 protected:
  append_file_i* appender = nullptr;
  // The store is temporary: writes take the own-file path.
  bool ownAppend = false;
  // The store is an insert file: small records are gathered and written a
  // page at a time.
  bool insertAppend = false;

 private:
  // Appends one record through the path the store takes.
  w_rc_t append(const cvec_t& hdr, uint32_t lengthHint, const cvec_t& body);
  w_rc_t flushStaged();

  // A gathered record: three native 32-bit words (header length, body
  // length, length hint), then the header and body bytes.
  static constexpr size_t kStagedWords = 12;
  // What is gathered before it is written, and the largest record gathered.
  static constexpr size_t kStageBytes = 8192;
  static constexpr size_t kStagedMost = 2048;
  std::vector<unsigned char> staged;

  stid_t appendStore;
};
