// The input side of the tuple streams: InputStream, through which every
// operator reads its inputs whatever lies behind them (a stored file, an
// index, the producers on other nodes), and BlkInputStream, the second base
// of the streams that hand out pinned blocks of tuples.
#pragma once

#include <cstdint>

#include "base/sm_s.h"
#include "tuple.h"

// Operations returning int return 0 or an internal error number, recorded in
// the calling thread's error manager by then. A tuple delivered by a stream
// points at bytes the stream owns, valid until the next reading operation on
// the same stream; a caller that keeps a tuple longer copies it. A stream
// belongs to the one thread that opened it and takes no lock of its own.
class InputStream {
 public:
  // slots buffer slots, every one empty (null, capacity 0).
  explicit InputStream(uint32_t slots = 1);
  virtual ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // The next tuple into t with eof false; at the end eof true, t unchanged,
  // and 0.
  virtual int getNextTuple(Tuple& t, bool& eof) = 0;
  // Up to max (at least 1) next tuples into ts[0], ts[1], ...: n of them,
  // all valid together until the next reading operation; n is 0 only at
  // the end, with eof true. A consumer that looks ahead at several tuples
  // (to fetch their hash slots early) reads this way. By default one
  // tuple through getNextTuple; a stream that overrides getNextTuple and
  // can hand out more at once overrides this too.
  virtual int getNextTuples(Tuple* ts, unsigned max, unsigned& n, bool& eof);
  // Ends reading and releases what the open stream holds; 0.
  virtual int close() = 0;
  // 1 for the file streams and every stream derived from them, else 0.
  virtual int isAfileStream() = 0;
  // The record id of the tuple delivered last; rid_t::null for a stream
  // without stored records.
  virtual const rid_t& getRid();

  // The allocated length of buffer slot i (0: no buffer).
  uint32_t capacity(uint32_t i) const { return i < bufferCount ? capacities[i] : 0; }

  // Non-zero while the stream is open.
  int32_t isOpen = 0;
  // bufferCount buffers owned by the stream, null until first used, and
  // their allocated lengths.
  unsigned char** buffers;
  uint32_t* capacities;
  uint32_t bufferCount;

 protected:
  // Frees every buffer, makes n fresh empty slots and marks the stream
  // open. The stream must be closed: on an open one it does nothing and
  // returns 49.
  int resetBuffers(uint32_t n);
  // Makes slot i at least n bytes long (exactly n when it grows); the old
  // bytes are not kept. The buffer never shrinks.
  unsigned char* reserve(uint32_t i, uint32_t n);

 private:
  void freeBuffers();
  // Points the slot tables at the stream's own single slot when n is at
  // most 1 (most streams have one: no allocation), else at new tables.
  void makeSlots(uint32_t n);
  void dropSlots();

  unsigned char* _oneBuffer[1] = {nullptr};
  uint32_t _oneCapacity[1] = {0};
};

// Blocks of consecutive tuples held pinned until the block is freed.
class BlkInputStream {
 public:
  virtual ~BlkInputStream() = default;

  // Makes the next block under the byte limit maxBytes and returns its
  // number of tuples in count; an empty block at the end of the input ends
  // the stream.
  virtual int getNextBlock(unsigned& count, unsigned maxBytes) = 0;
  // Tuple i (from 0) of the current block into t, as often as asked.
  virtual int getTupleUsingIndex(int i, Tuple& t) = 0;
  // Releases the current block.
  virtual int freeBlock() = 0;

  // The number of tuples in the current block.
  uint32_t blockTuples = 0;
};
