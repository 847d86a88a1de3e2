// The tuple output streams as a worker's second phase sees them: a stream
// tells its kind, a network stream opens on one consumer and a split stream
// on one consumer per destination. The tuple streams proper come with their
// own layer; until then this is the seam the worker's get2ndPhaseEp works
// through (tests fill it with fakes).
#pragma once

#include <cstdint>

#include "endpoint.h"

class OutputStream {
 public:
  enum Kind : int32_t { file = 0, net = 1, split = 2 };

  virtual ~OutputStream() = default;
  virtual Kind kind() const = 0;
};

class NetOutputStream : public OutputStream {
 public:
  Kind kind() const override { return net; }
  // Connects to consumer with the producer number; announce sends the open
  // page at once. A stream that keeps the endpoint takes its own reference.
  // 0 or an internal error number, recorded.
  virtual int open(const Endpoint& consumer, uint32_t producer, bool announce) = 0;
};

class SplitStream : public OutputStream {
 public:
  Kind kind() const override { return split; }
  // The number of destinations, fixed when the stream is built.
  virtual int32_t destinations() const = 0;
  // Opens one network stream per destination on consumers[0 ..
  // destinations() - 1], as NetOutputStream::open does.
  virtual int open(const Endpoint* consumers, uint32_t producer, bool announce) = 0;
};
