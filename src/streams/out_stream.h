// The output side of the tuple streams: OutputStream, through which every
// operator writes its output whatever lies behind it (a stored file, the
// network streams to its consumers, a split stream routing each tuple).
#pragma once

#include <cstdint>

#include "tuple.h"
#include "tv_oid.h"

// Operations returning int return 0 or an internal error number, recorded in
// the calling thread's error manager by then. A stream copies or stores the
// bytes of what it writes before it returns: the caller keeps its tuple.
class OutputStream {
 public:
  // Which implementation a stream is, fixed by its constructor.
  enum Kind : int32_t { kFileStream = 0, kNetStream = 1, kSplitStream = 2 };

  explicit OutputStream(Kind k) : kind(k) {}
  virtual ~OutputStream() = default;
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // Writes the tuple (its bytes and length).
  virtual int putTuple(const Tuple& t) = 0;
  // No stream gives flag a meaning; a stream that does not take the call
  // refuses it.
  virtual int putTuple(const Tuple& t, bool flag) = 0;
  // Writes t to consumer dest; a stream with one destination writes it as
  // putTuple(t).
  virtual int putTuple(const Tuple& t, unsigned dest);
  // Writes the tuple with its 20-byte object id.
  virtual int putTupleNoid(const Tuple& t, const TV_Oid& oid) = 0;
  // Finishes the stream.
  virtual int close() = 0;

  // Tuples written so far and the sum of their lengths (an object id sent
  // with a tuple is not counted).
  uint32_t tupleCount = 0;
  uint32_t byteCount = 0;
  // Non-zero while the stream is open.
  int32_t isOpen = 0;
  int32_t kind;
};
