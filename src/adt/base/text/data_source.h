// Data sources and sinks: where load data comes from and where dumps go. A
// source is opened by name (a file beneath the server's data root, plain or
// gzip-compressed, or a file of the client's machine through its
// file-transfer helper), on a text in memory, or on a caller's stream; a sink by
// name (a file beneath the data root), on a caller's buffer or stream. The
// text value reader and writer read and write through them.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include <iosfwd>
#include <istream>
#include <ostream>
#include <streambuf>

class sockbuf;

// The files a source or sink opens by name. Every name resolves beneath one
// folder, the data root: no absolute name, no "..", no symbolic link out of
// it, regular files only. Without a root nothing opens by name.
class DataFiles {
 public:
  // Opens path as the root (null forgets it); returns 0 or an errno value.
  // Set before any thread opens a name; not locked.
  static int setRoot(const char* path);
  // The current client's load directory, a folder inside the root, or null.
  using LoadDirLookup = const char* (*)();
  static void setLoadDirLookup(LoadDirLookup lookup);
  static const char* loadDir();
  // Called between the chunks of a decompression, so that a long one lets
  // other threads run; null for none.
  using YieldHook = void (*)();
  static void setYield(YieldHook hook);
  static void yield();
  // The most bytes a ".gz" source may expand to in its private copy: a
  // file that would pass it is refused, its copy gone, so that a user's
  // file cannot fill the disk. Set at start; kDefaultGzLimit until then.
  static constexpr int64_t kDefaultGzLimit = int64_t{16} << 30;
  static void setGzLimit(int64_t bytes);
  static int64_t gzLimit();
  // The current client's file-transfer helper: the peer address of the
  // client's own connection (IPv4, network order) and the port the client
  // reported; false when the client reported none.
  using FtpHelperLookup = bool (*)(unsigned long& address, int& port);
  static void setFtpHelperLookup(FtpHelperLookup lookup);
  static bool ftpHelper(unsigned long& address, int& port);
  // A new, unconnected socket buffer for a file-server source, which owns
  // it; by default the server's, with its time-outs. Null for the default.
  using SockBufMaker = sockbuf* (*)();
  static void setSockBufMaker(SockBufMaker maker);
  static sockbuf* allocateSockBuf();

  // Opens name beneath the root with flags (O_RDONLY or O_WRONLY | O_CREAT),
  // mode 0640 for a new file; -1 with errno set when refused. A file opened
  // for writing is emptied once it is known to be a regular file.
  static int openBeneath(const char* name, int flags);
  // Makes the folder name (one component, no "/") in the root, mode 0750,
  // unless it is there already as a folder. 0, or -1 with errno set.
  static int makeFolder(const char* name);
  // A new unnamed read-write file that disappears when its descriptor
  // closes: in the root when the file system there allows it, else in the
  // temporary folder. -1 with errno set on failure.
  static int openPrivateTemp();
};

// The stream buffers of the sources opened here: the text reader scans the
// bytes already buffered in place, without a call per byte.
class WindowBuf : public std::streambuf {
 public:
  const char* window_begin() const { return gptr(); }
  const char* window_end() const { return egptr(); }
  void consume(long n) { gbump(static_cast<int>(n)); }
  // True when the input ended by a failure rather than at its end.
  virtual bool failed() const { return false; }
};

// Byte source: bytes from a stream of the standard library.
class input_stream_t {
 public:
  input_stream_t() { init(); }
  input_stream_t(const input_stream_t&) = delete;
  input_stream_t& operator=(const input_stream_t&) = delete;
  virtual ~input_stream_t();
  virtual int close();
  // 42 "Could not get file size": a stream has no size.
  virtual int get_file_size(long& size);
  // Up to length bytes; 44 when the end was reached (also after some bytes),
  // else 42 when the stream failed, else 0.
  virtual int read(char* buffer, int length, int& count);
  // The stream, owned when owns is non-zero; one attached before is forgotten.
  virtual int attach(std::istream* stream, int owns);

  int get_char();
  int peek_char();
  void putback_char(char c);
  int is_open() const { return is != nullptr; }
  int eof() const { return is != nullptr && is->eof(); }
  int io_error() const {
    return is != nullptr && (is->rdstate() & (std::ios::failbit | std::ios::badbit));
  }
  // The reader takes bytes from the buffer directly and marks the end here.
  std::istream* stream() const { return is; }
  void note_end();

 protected:
  void init() {
    is = nullptr;
    delete_is = 0;
  }

  std::istream* is;
  int delete_is;
};

// A regular file beneath the data root, opened for reading only.
class local_machine_file_t : public input_stream_t {
 public:
  explicit local_machine_file_t(const char* name) { open(name); }
  int get_file_size(long& size) override;

 protected:
  local_machine_file_t() = default;
  // Attaches a stream over fd, which the stream then owns.
  void attachDescriptor(int fd);
  int open(const char* name);
};

// The content of a gzip file beneath the data root. The file is decompressed
// into a private temporary file at construction and never changed; a
// damaged stream or a file that is not gzip leaves the source without stream.
class compressed_file_t : public local_machine_file_t {
 public:
  explicit compressed_file_t(const char* name);
};

// Data source: one byte source, opened by name, on a text or on a stream.
class tarv_uniform_data_input_t {
 public:
  tarv_uniform_data_input_t() { init(); }
  tarv_uniform_data_input_t(const tarv_uniform_data_input_t&) = delete;
  tarv_uniform_data_input_t& operator=(const tarv_uniform_data_input_t&) = delete;
  ~tarv_uniform_data_input_t() { close(); }

  void init() {
    is = nullptr;
    delete_is = 0;
  }
  // 0, or 43 when nothing could be opened (the byte source reported why).
  int open_tarv_URL(const char* name);
  // Reads text in place up to its NUL; text must outlive the source.
  int open_string(const char* text);
  // The caller's stream, not owned.
  int open_istream(std::istream& stream);
  int close();
  int is_open() const { return is != nullptr; }

  int get_char() { return is->get_char(); }
  int peek_char() { return is->peek_char(); }
  void putback_char(char c) { is->putback_char(c); }
  int eof() const { return is->eof(); }
  int io_error() const { return is->io_error(); }
  int read(char* buffer, int length, int& count) { return is->read(buffer, length, count); }
  int get_file_size(long& size) { return is->get_file_size(size); }
  input_stream_t* byte_source() const { return is; }

  // A name the file test treats as relative: one not beginning with "/".
  static bool is_relative_path(const char* name);

 private:
  input_stream_t* is;
  int delete_is;
};

// Byte sink: bytes into a stream of the standard library.
class output_stream_t {
 public:
  output_stream_t() { init(); }
  output_stream_t(const output_stream_t&) = delete;
  output_stream_t& operator=(const output_stream_t&) = delete;
  virtual ~output_stream_t();
  // Flushes and forgets the stream; 42 when bytes could not be written.
  virtual int close();
  // 42 when the stream has failed afterwards, else 0.
  virtual int write(const char* buffer, int length);
  virtual int attach(std::ostream* stream, int owns);

  void put_char(char c) { os->rdbuf()->sputc(c); }
  int is_open() const { return os != nullptr; }
  int io_error() const {
    return os != nullptr && (os->rdstate() & (std::ios::failbit | std::ios::badbit));
  }
  std::ostream* stream() const { return os; }

 protected:
  void init() {
    os = nullptr;
    delete_os = 0;
  }

  std::ostream* os;
  int delete_os;
};

// Data sink: one byte sink, opened by name, on a buffer or on a stream.
class tarv_uniform_data_output_t {
 public:
  tarv_uniform_data_output_t() { init(); }
  tarv_uniform_data_output_t(const tarv_uniform_data_output_t&) = delete;
  tarv_uniform_data_output_t& operator=(const tarv_uniform_data_output_t&) = delete;
  ~tarv_uniform_data_output_t() { close(); }

  void init() {
    os = nullptr;
    delete_os = 0;
  }
  // 0, 21 for a network name or ".gz", 43 when the file cannot be written.
  int open_tarv_URL(const char* name);
  // length bytes of buffer from its start; no NUL is added.
  int open_string(char* buffer, int length);
  int open_ostream(std::ostream& stream);
  // 42 when the byte sink could not write out what it held, else 0.
  int close();
  int is_open() const { return os != nullptr; }

  void put_char(char c) { os->put_char(c); }
  int write(const char* buffer, int length) { return os->write(buffer, length); }
  int io_error() const { return os->io_error(); }
  output_stream_t* byte_sink() const { return os; }

 private:
  output_stream_t* os;
  int delete_os;
};
