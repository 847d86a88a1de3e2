// Data sources and sinks: the data root and its checked opening of names,
// the byte sources over descriptors, texts and streams, gzip decompression
// into a private file, and the byte sinks.
#include "data_source.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <streambuf>
#include <string>

#include "adt_error.h"
#include "file_server.h"
#include "qv_comm_server.h"

namespace {

// The data root, held as an open directory, or -1 when none is set. Without it openBeneath() and
// makeFolder() fail with EACCES, and openPrivateTemp() turns to the temporary directory.
int rootFd = -1;
DataFiles::LoadDirLookup loadDirLookup = nullptr;
DataFiles::YieldHook yieldHook = nullptr;
int64_t gzLimitBytes = DataFiles::kDefaultGzLimit;
DataFiles::FtpHelperLookup ftpHelperLookup = nullptr;
DataFiles::SockBufMaker sockBufMaker = nullptr;

constexpr int kBufferSize = 1 << 16;

// Reads a descriptor it owns through a buffer of its own. A read error ends
// the input and is remembered, so the source can tell it from the end.
class FdInBuf : public WindowBuf {
 public:
  explicit FdInBuf(int fd) : fd_(fd), buf_(new char[kBufferSize]) {}
  ~FdInBuf() override { ::close(fd_); }
  int fd() const { return fd_; }
  bool failed() const override { return failed_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    ssize_t n;
    do n = ::read(fd_, buf_.get(), kBufferSize);
    while (n < 0 && errno == EINTR);
    // Zero bytes is the end of the input and a negative count is an error; both return eof, and
    // failed_ is what note_end() later uses to tell them apart.
    if (n <= 0) {
      failed_ = n < 0;
      return traits_type::eof();
    }
    setg(buf_.get(), buf_.get(), buf_.get() + n);
    return traits_type::to_int_type(*gptr());
  }
  std::streamsize xsgetn(char* s, std::streamsize n) override {
    std::streamsize got = 0;
    while (got < n) {
      // With 100 bytes buffered and 200000 asked for, the 100 are copied first, and the other
      // 199900 are read directly until fewer than 65536 are still wanted; the rest goes through
      // the buffer.
      if (gptr() == egptr() && n - got >= kBufferSize) {
        // A large request goes straight into the caller's memory; the last
        // byte stays behind in the buffer, so it can still be put back.
        ssize_t r;
        do r = ::read(fd_, s + got, static_cast<size_t>(n - got));
        while (r < 0 && errno == EINTR);
        if (r <= 0) {
          failed_ = r < 0;
          break;
        }
        got += r;
        buf_[0] = s[got - 1];
        // The get area is left empty but with one byte before it: the next read refills it, and a
        // putback finds its byte.
        setg(buf_.get(), buf_.get() + 1, buf_.get() + 1);
        continue;
      }
      if (gptr() == egptr() && underflow() == traits_type::eof()) break;
      const std::streamsize k = std::min<std::streamsize>(n - got, egptr() - gptr());
      std::memcpy(s + got, gptr(), k);
      gbump(static_cast<int>(k));
      got += k;
    }
    return got;
  }

 private:
  int fd_;
  std::unique_ptr<char[]> buf_;
  bool failed_ = false;
};

// Writes a descriptor it owns through a buffer of its own.
class FdOutBuf : public std::streambuf {
 public:
  explicit FdOutBuf(int fd) : fd_(fd), buf_(new char[kBufferSize]) {
    setp(buf_.get(), buf_.get() + kBufferSize);
  }
  // Flushes and closes; false when a byte did not reach the file.
  bool finish() {
    // flush() empties the buffer even when it fails, so a flush after a failed one can succeed
    // with nothing to write; failed_ keeps the earlier loss from going unnoticed.
    bool ok = flush() && !failed_;
    if (fd_ >= 0 && ::close(fd_) != 0) ok = false;
    fd_ = -1;
    return ok;
  }
  ~FdOutBuf() override {
    if (fd_ >= 0) finish();
  }

 protected:
  int_type overflow(int_type c) override {
    // The flush has emptied the buffer, so c fits. not_eof() keeps the success value distinct from
    // eof when overflow is called with eof merely to flush.
    if (!flush()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return flush() ? 0 : -1; }

 private:
  bool flush() {
    const char* p = pbase();
    while (p < pptr()) {
      const ssize_t n = ::write(fd_, p, pptr() - p);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed_ = true;
        // The unwritten bytes are dropped, so later output finds room in the buffer; failed_
        // records the loss.
        setp(buf_.get(), buf_.get() + kBufferSize);
        return false;
      }
      p += n;
    }
    setp(buf_.get(), buf_.get() + kBufferSize);
    return true;
  }

  int fd_;
  std::unique_ptr<char[]> buf_;
  bool failed_ = false;
};

// Reads a text in place.
class TextInBuf : public WindowBuf {
 public:
  // The text is not copied, so it has to outlive the buffer. It ends at its first NUL, and a null
  // pointer is not accepted.
  explicit TextInBuf(const char* text) {
    char* p = const_cast<char*>(text);  // only ever read
    setg(p, p, p + std::strlen(text));
  }
};

// Writes into a caller's buffer; a byte past its end is refused.
class BufferOutBuf : public std::streambuf {
 public:
  BufferOutBuf(char* buffer, int length) { setp(buffer, buffer + (length > 0 ? length : 0)); }
};

// A stream that owns its buffer (built first, so the stream can use it).
template <typename Buf, typename Stream>
struct BufHolder {
  template <typename... A>
  explicit BufHolder(A&&... a) : buf(std::forward<A>(a)...) {}
  Buf buf;
};
// Bases are built in the order they are listed and destroyed in reverse, so the buffer is there
// for the stream's whole life.
template <typename Buf>
class OwningIStream : private BufHolder<Buf, std::istream>, public std::istream {
 public:
  template <typename... A>
  explicit OwningIStream(A&&... a)
      : BufHolder<Buf, std::istream>(std::forward<A>(a)...), std::istream(&this->buf) {}
  Buf& buffer() { return this->buf; }
};
template <typename Buf>
class OwningOStream : private BufHolder<Buf, std::ostream>, public std::ostream {
 public:
  template <typename... A>
  explicit OwningOStream(A&&... a)
      : BufHolder<Buf, std::ostream>(std::forward<A>(a)...), std::ostream(&this->buf) {}
  Buf& buffer() { return this->buf; }
};

using FdIStream = OwningIStream<FdInBuf>;
using FdOStream = OwningOStream<FdOutBuf>;

bool startsWith(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

bool endsWithGz(const char* s) {
  const size_t n = std::strlen(s);
  // At least one character has to stand before the suffix: "a.gz" matches, ".gz" alone does not.
  return n > 3 && std::strcmp(s + n - 3, ".gz") == 0;
}

}  // namespace

// ---- DataFiles ----

int DataFiles::setRoot(const char* path) {
  // The old root goes first, so when the new path cannot be opened no root is set, and names are
  // refused until a later call succeeds. A null path just clears it.
  if (rootFd >= 0) ::close(rootFd);
  rootFd = -1;
  if (path == nullptr) return 0;
  const int fd = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  rootFd = fd;
  return 0;
}

void DataFiles::setLoadDirLookup(LoadDirLookup lookup) { loadDirLookup = lookup; }
const char* DataFiles::loadDir() { return loadDirLookup != nullptr ? loadDirLookup() : nullptr; }
void DataFiles::setFtpHelperLookup(FtpHelperLookup lookup) { ftpHelperLookup = lookup; }
bool DataFiles::ftpHelper(unsigned long& address, int& port) {
  return ftpHelperLookup != nullptr && ftpHelperLookup(address, port);
}
void DataFiles::setSockBufMaker(SockBufMaker maker) { sockBufMaker = maker; }
sockbuf* DataFiles::allocateSockBuf() {
  return sockBufMaker != nullptr ? sockBufMaker() : new server_sockbuf;
}
void DataFiles::setYield(YieldHook hook) { yieldHook = hook; }
// A negative limit becomes 0, and at 0 a gzip file is accepted only when it expands to nothing.
void DataFiles::setGzLimit(int64_t bytes) { gzLimitBytes = bytes > 0 ? bytes : 0; }
int64_t DataFiles::gzLimit() { return gzLimitBytes; }
void DataFiles::yield() {
  if (yieldHook != nullptr) yieldHook();
}

int DataFiles::makeFolder(const char* name) {
  if (rootFd < 0) {
    errno = EACCES;
    return -1;
  }
  if (name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr ||
      std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    errno = EINVAL;
    return -1;
  }
  if (::mkdirat(rootFd, name, 0750) == 0) return 0;
  // A folder that is already there counts as success. The check does not follow symbolic links, so
  // a link to a directory fails with ENOTDIR.
  if (errno != EEXIST) return -1;
  struct stat st;
  if (::fstatat(rootFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  return 0;
}

int DataFiles::openBeneath(const char* name, int flags) {
  if (rootFd < 0) {
    errno = EACCES;
    return -1;
  }
  // Non-blocking while the kind of file is unknown: a FIFO or a device must
  // not hold the thread before it is refused.
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // openat2() rejects a mode other than zero when no file is to be created.
  how.mode = (flags & O_CREAT) ? 0640 : 0;
  // Absolute names and names that lead out through .. or a link are refused by the kernel during
  // lookup, so the check and the opening are one step.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd;
  do fd = static_cast<int>(::syscall(SYS_openat2, rootFd, name, &how, sizeof how));
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  // The file is known to be regular by now, so blocking mode is restored. Emptying waits until
  // here, instead of O_TRUNC in the open, so nothing is cut before its kind is known.
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
      ((flags & O_ACCMODE) != O_RDONLY && ::ftruncate(fd, 0) != 0)) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// The file has no name and disappears with its last descriptor. Some file systems lack O_TMPFILE,
// so a failure in the root falls back to TMPDIR, or to /tmp when that is unset or empty.
int DataFiles::openPrivateTemp() {
  if (rootFd >= 0) {
    const int fd = ::openat(rootFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
  }
  const char* tmp = std::getenv("TMPDIR");
  return ::open(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC,
                0600);
}

// ---- byte sources ----

input_stream_t::~input_stream_t() { input_stream_t::close(); }

int input_stream_t::close() {
  if (delete_is) delete is;
  init();
  return 0;
}

int input_stream_t::attach(std::istream* stream, int owns) {
  is = stream;
  delete_is = owns;
  return 0;
}

int input_stream_t::get_file_size(long&) {
  return ADT_REPORT(adtFILE_IO_FAILURE, "Could not get file size");
}

// Called when the buffer has given out no more bytes. A WindowBuf that failed makes the stream
// bad; a buffer of another class cannot say, and counts as ended.
void input_stream_t::note_end() {
  const auto* buf = dynamic_cast<const WindowBuf*>(is->rdbuf());
  is->setstate(buf != nullptr && buf->failed() ? std::ios::badbit : std::ios::eofbit);
}

int input_stream_t::get_char() {
  if (!is->good()) {
    is->setstate(std::ios::failbit);
    return -1;
  }
  // Going straight to the buffer skips the stream's own state handling, so the state is set by
  // hand. Bytes come back as 0 to 255, so 0xFF is not mistaken for the end.
  const int c = is->rdbuf()->sbumpc();
  if (c == EOF) {
    note_end();
    return -1;
  }
  return c;
}

int input_stream_t::peek_char() {
  if (!is->good()) return -1;
  const int c = is->rdbuf()->sgetc();
  if (c == EOF) {
    note_end();
    return -1;
  }
  return c;
}

void input_stream_t::putback_char(char c) {
  // If the buffer refuses the byte, the stream turns bad, so get_char() then returns -1 rather
  // than go on with a byte missing.
  if (is->good() && is->rdbuf()->sputbackc(c) == EOF) is->setstate(std::ios::badbit);
}

int input_stream_t::read(char* buffer, int length, int& count) {
  count = 0;
  if (length > 0 && is->good()) {
    count = static_cast<int>(is->rdbuf()->sgetn(buffer, length));
    // With 60 bytes left and 100 asked for, count is 60 and the result is adtEND_OF_FILE, so count
    // has to be used even then. A request for exactly 60 returns 0, and the next one returns
    // adtEND_OF_FILE with count 0.
    if (count < length) note_end();
  }
  if (is->eof()) return adtEND_OF_FILE;
  if (io_error()) return adtFILE_IO_FAILURE;
  return 0;
}

void local_machine_file_t::attachDescriptor(int fd) { attach(new FdIStream(fd), 1); }

int local_machine_file_t::open(const char* name) {
  const int fd = DataFiles::openBeneath(name, O_RDONLY);
  if (fd < 0) return ADT_REPORT(adtFILE_OPEN_FAILURE, "trying to open local machine file ", name);
  attachDescriptor(fd);
  return 0;
}

int local_machine_file_t::get_file_size(long& size) {
  const auto* buf = is != nullptr ? dynamic_cast<const FdInBuf*>(is->rdbuf()) : nullptr;
  struct stat st;
  if (buf == nullptr || ::fstat(buf->fd(), &st) != 0)
    return ADT_REPORT(adtFILE_IO_FAILURE, "Could not determine file size; fstat failed");
  size = static_cast<long>(st.st_size);
  return 0;
}

// Expands the whole file into an unnamed temporary file before a byte is handed out, so damage
// found near the end still refuses the file. On failure no stream is attached, and the caller
// learns of it through is_open().
compressed_file_t::compressed_file_t(const char* name) {
  const int in = DataFiles::openBeneath(name, O_RDONLY);
  if (in < 0) {
    ADT_REPORT(adtFILE_OPEN_FAILURE, "trying to open local machine file ", name);
    return;
  }
  // zlib would pass anything that is not gzip through unchanged: refuse it.
  unsigned char magic[2] = {0, 0};
  // pread() leaves the offset at 0, where zlib then starts. Until gzdopen() succeeds the
  // descriptor has to be closed here; after that gzclose() does it.
  gzFile gz = nullptr;
  if (::pread(in, magic, 2, 0) != 2 || magic[0] != 0x1f || magic[1] != 0x8b ||
      (gz = gzdopen(in, "rb")) == nullptr) {
    ::close(in);
    ADT_REPORT(adtFILE_OPEN_FAILURE, "uncompress failed for file ", name, ": not a gzip file");
    return;
  }
  gzbuffer(gz, 1 << 17);
  const int out = DataFiles::openPrivateTemp();
  if (out < 0) {
    gzclose(gz);
    ADT_REPORT(adtFILE_OPEN_FAILURE, "uncompress failed for file ", name,
               ": no temporary file: ", std::strerror(errno));
    return;
  }
  std::unique_ptr<char[]> chunk(new char[kBufferSize * 4]);
  const char* failure = nullptr;
  const int64_t limit = DataFiles::gzLimit();
  std::string tooLarge;
  int64_t copied = 0;
  for (;;) {
    const int n = gzread(gz, chunk.get(), kBufferSize * 4);
    if (n < 0) {
      int zerr;
      failure = gzerror(gz, &zerr);
      break;
    }
    if (n == 0) break;
    // Written as a subtraction so that no sum can overflow; copied stays within limit. At a limit
    // of 1000000 with 786432 copied, 213568 remain, and a chunk of 262144 is refused.
    if (n > limit - copied) {
      tooLarge = "it expands past the server's limit of " + std::to_string(limit) + " bytes";
      failure = tooLarge.c_str();
      break;
    }
    copied += n;
    for (int done = 0; done < n;) {
      const ssize_t w = ::write(out, chunk.get() + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        failure = "could not write the temporary file";
        break;
      }
      done += static_cast<int>(w);
    }
    if (failure != nullptr) break;
    DataFiles::yield();
  }
  // Copied before gzclose(), which frees the text gzerror() returned.
  std::string why = failure != nullptr ? failure : "";
  // A file cut short can read to its end without an error from gzread(); gzclose() is where it
  // shows. An earlier failure keeps its own message.
  if (gzclose(gz) != Z_OK && failure == nullptr) why = "damaged stream";
  if (!why.empty() || ::lseek(out, 0, SEEK_SET) != 0) {
    ::close(out);
    ADT_REPORT(adtFILE_OPEN_FAILURE, "uncompress failed for file ", name, ": ",
               why.empty() ? "seek failed" : why.c_str());
    return;
  }
  attachDescriptor(out);
}

// ---- data source ----

bool tarv_uniform_data_input_t::is_relative_path(const char* name) { return name[0] != '/'; }

int tarv_uniform_data_input_t::open_tarv_URL(const char* name) {
  close();
  input_stream_t* source = nullptr;
  if (startsWith(name, "tarvftp:")) {
    // The rest of the name goes to the helper as it stands: no load
    // directory, no decompression.
    unsigned long address = 0;
    int port = 0;
    if (!DataFiles::ftpHelper(address, port)) {
      ADT_REPORT(adtFILE_IO_FAILURE, "could not connect to tarvFtp server: ",
                 "the client reported no file-transfer helper");
      return adtFILE_OPEN_FAILURE;
    }
    source = new tarv_ftp_file_t(address, port, name + 8);
  } else if (startsWith(name, "http://") || startsWith(name, "ftp://")) {
    source = new http_file_t(name);
  } else {
    std::string full = name;
    // With load directory "in", the name "a.gz" becomes "in/a.gz"; an absolute name is left as it
    // is. The suffix then picks the class.
    const char* dir = DataFiles::loadDir();
    if (is_relative_path(name) && dir != nullptr && *dir != '\0')
      full = std::string(dir) + "/" + name;
    if (endsWithGz(full.c_str()))
      source = new compressed_file_t(full.c_str());
    else
      source = new local_machine_file_t(full.c_str());
  }
  if (!source->is_open()) {
    delete source;
    return adtFILE_OPEN_FAILURE;
  }
  is = source;
  delete_is = 1;
  return 0;
}

int tarv_uniform_data_input_t::open_string(const char* text) {
  close();
  is = new input_stream_t;
  delete_is = 1;
  // The source owns the new stream and this object owns the source. The text is read in place, so
  // it has to stay valid until close().
  is->attach(new OwningIStream<TextInBuf>(text), 1);
  return 0;
}

int tarv_uniform_data_input_t::open_istream(std::istream& stream) {
  close();
  is = new input_stream_t;
  delete_is = 1;
  is->attach(&stream, 0);
  return 0;
}

int tarv_uniform_data_input_t::close() {
  if (delete_is) delete is;
  init();
  return 0;
}

// ---- byte sink and data sink ----

output_stream_t::~output_stream_t() { output_stream_t::close(); }

int output_stream_t::close() {
  int rc = 0;
  if (os != nullptr) {
    if (auto* file = dynamic_cast<FdOStream*>(os)) {
      // finish() is called before the delete, since the destructor has no way to report bytes that
      // did not reach the file.
      if (!file->buffer().finish())
        rc = ADT_REPORT(adtFILE_IO_FAILURE, "could not write the file out");
    } else if (os->rdbuf() != nullptr && os->rdbuf()->pubsync() != 0) {
      rc = adtFILE_IO_FAILURE;
    }
  }
  if (delete_os) delete os;
  init();
  return rc;
}

int output_stream_t::attach(std::ostream* stream, int owns) {
  os = stream;
  delete_os = owns;
  return 0;
}

int output_stream_t::write(const char* buffer, int length) {
  if (length > 0) os->write(buffer, length);
  return io_error() ? adtFILE_IO_FAILURE : 0;
}

int tarv_uniform_data_output_t::open_tarv_URL(const char* name) {
  close();
  if (startsWith(name, "tarvftp:"))
    return ADT_REPORT(adtNOT_IMPLEMENTED, "output to tarvFTP not implemented yet");
  if (startsWith(name, "http://"))
    return ADT_REPORT(adtNOT_IMPLEMENTED, "output to http not implemented yet");
  if (startsWith(name, "ftp://"))
    return ADT_REPORT(adtNOT_IMPLEMENTED, "output to ftp not implemented yet");
  if (endsWithGz(name))
    return ADT_REPORT(adtNOT_IMPLEMENTED, "automatic compression of output not supported");
  const int fd = DataFiles::openBeneath(name, O_WRONLY | O_CREAT);
  if (fd < 0) return ADT_REPORT(adtFILE_OPEN_FAILURE, "could not open file ", name, " for output");
  os = new output_stream_t;
  delete_os = 1;
  os->attach(new FdOStream(fd), 1);
  return 0;
}

int tarv_uniform_data_output_t::open_string(char* buffer, int length) {
  close();
  os = new output_stream_t;
  delete_os = 1;
  os->attach(new OwningOStream<BufferOutBuf>(buffer, length), 1);
  return 0;
}

int tarv_uniform_data_output_t::open_ostream(std::ostream& stream) {
  close();
  os = new output_stream_t;
  delete_os = 1;
  os->attach(&stream, 0);
  return 0;
}

int tarv_uniform_data_output_t::close() {
  int rc = 0;
  // The result is taken from an explicit close(), because the destructor of output_stream_t calls
  // it too but drops the result.
  if (os != nullptr) rc = os->close();
  if (delete_os) delete os;
  init();
  return rc;
}
