// Tuple streams over memory for tests and benchmarks of operator bodies: an
// input that hands out a list of records in order, and an output that keeps
// every record written.
#pragma once

#include <cstdint>
#include <vector>

#include "in_stream.h"
#include "out_stream.h"
#include "tuple.h"

namespace operators_testing {

using Record = std::vector<unsigned char>;

class MemoryInput : public InputStream {
 public:
  explicit MemoryInput(std::vector<Record> records) : _records(std::move(records)) { isOpen = 1; }
  // Each record is lent to the tuple as it lies, valid until the next read.
  int getNextTuple(Tuple& t, bool& eof) override {
    eof = _next == _records.size();
    if (eof) return 0;
    Record& r = _records[_next++];
    t.setData(r.data(), static_cast<uint32_t>(r.size()));
    return 0;
  }
  // Up to batch records at a time, all lent as they lie.
  int getNextTuples(Tuple* ts, unsigned max, unsigned& n, bool& eof) override {
    n = 0;
    while (n < max && n < batch && _next < _records.size()) {
      Record& r = _records[_next++];
      ts[n++].setData(r.data(), static_cast<uint32_t>(r.size()));
    }
    eof = n == 0;
    return 0;
  }
  int close() override {
    isOpen = 0;
    return 0;
  }
  int isAfileStream() override { return 0; }
  void rewind() { _next = 0; }

  // The most records one getNextTuples hands out.
  unsigned batch = 1;

 private:
  std::vector<Record> _records;
  size_t _next = 0;
};

class MemoryOutput : public OutputStream {
 public:
  MemoryOutput() : OutputStream(kFileStream) { isOpen = 1; }
  int putTuple(const Tuple& t) override {
    if (keep) records.emplace_back(t.body(), t.body() + t.length());
    ++tupleCount;
    byteCount += t.length();
    return 0;
  }
  int putTuple(const Tuple& t, bool) override { return putTuple(t); }
  int putTupleNoid(const Tuple& t, const TV_Oid&) override { return putTuple(t); }
  int close() override {
    isOpen = 0;
    return 0;
  }

  bool keep = true;  // a benchmark only counts
  std::vector<Record> records;
};

}  // namespace operators_testing
