// A stream buffer over a socket: the standard buffer operations move data
// through four operations a derived class supplies (open, read, write,
// close), so a load can read a file of the client's machine as a stream.
#pragma once

#include <streambuf>

class sockbuf : public std::streambuf {
 public:
  // The stream library's default buffer: a refill is one read of at most
  // this many bytes. Reads and writes have an area each, so bytes written
  // never overwrite bytes read and not yet taken.
  static constexpr unsigned kBufSize = 1024;
  // A request of up to this many bytes goes out in one write when flushed:
  // the client's helper takes its request from a single read.
  static constexpr unsigned kPutSize = 4096;

  sockbuf();
  ~sockbuf() override = default;

  // 0 when connected, else an error number of the caller's layer.
  virtual int open(unsigned long address, int port) = 0;
  // One transfer of at most size bytes: the count; 0 or less at the end or
  // on an error.
  virtual int read(void* buffer, unsigned size) = 0;
  virtual int write(const void* buffer, unsigned size) = 0;
  virtual void close() = 0;

 protected:
  int_type underflow() override;
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  char in_[kBufSize];
  char out_[kPutSize];
};
