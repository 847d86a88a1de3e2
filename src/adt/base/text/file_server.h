// The file-server client: byte sources that read a file of the client's
// machine through the client's file-transfer helper over TCP, and the web
// and ftp sources, which refuse their addresses. A data source builds one
// for a name that begins with "tarvftp:", "http://" or "ftp://".
//
// The exchange, one connection per file, from the server to the helper:
//
//   request   "GET " and the file name, nothing after it (no NUL, no line
//             end); at most 4096 bytes, the name without white space
//   reply     offset 0, 4 bytes: size, signed 32-bit, big-endian
//             size >= 0: the file's size bytes follow, then the helper
//             closes the connection
//             size < 0: an error text ended by a NUL follows
//
// The source delivers exactly the announced bytes: a connection that ends
// before them, or carries more, fails the read instead of ending it.
#pragma once

#include "data_source.h"

class sockbuf;

// A byte source over a TCP connection through a socket stream buffer.
class socket_file_t : public input_stream_t {
 public:
  socket_file_t() { init(); }
  // Connects at once.
  socket_file_t(unsigned long address, int port);
  // Refused: connects nowhere.
  socket_file_t(const char* host, int port);
  ~socket_file_t() override;
  // Releases the stream, then the buffer with its connection; 0.
  int close() override;

  // Connects through a new buffer the source owns to the IPv4 address
  // (network order) and port: 0, or the buffer's error with a trace.
  int open(unsigned long address, int port);
  // 43: names are not looked up.
  int open(const char* host, int port);

 protected:
  void init() {
    _sockbuf = nullptr;
    delete_sockbuf = 0;
  }

  sockbuf* _sockbuf;
  int delete_sockbuf;
};

// A file of the client's machine from its file-transfer helper. Built,
// connected and asked in its constructor; afterwards it has a stream (the
// file's bytes follow) or none (a report says why; the caller deletes it).
class tarv_ftp_file_t : public socket_file_t {
 public:
  // The longest name a request of 4096 bytes carries.
  static constexpr int kMaxName = 4096 - 4;
  // The most of a helper's error text kept.
  static constexpr int kMaxErrorText = 1024;

  tarv_ftp_file_t(unsigned long address, int port, const char* name);
  // Refused: leaves the source without a stream.
  tarv_ftp_file_t(const char* host, int port, const char* name);
  // The size the helper announced.
  int get_file_size(long& size) override;

 private:
  void fetch(const char* name);

  int file_size = 0;
};

// Web and ftp addresses: refused, so never a byte or a size.
class http_file_t : public socket_file_t {
 public:
  explicit http_file_t(const char* name);
  int get_file_size(long& size) override;

 private:
  int file_size = 0;
};

class ftp_file_t : public socket_file_t {
 public:
  explicit ftp_file_t(const char* name);
  int get_file_size(long& size) override;

 private:
  int file_size = 0;
};
