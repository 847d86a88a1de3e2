// The file-server client: connecting through the buffer the data sources
// are given, the request and the size reply, and the stream that hands out
// exactly the announced bytes.
#include "file_server.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "adt_error.h"
#include "sockbuf.h"
#include "w_endian.h"

namespace {

// The file's bytes from the connection: at most the announced count, and a
// connection that ends early or goes on after it is a failure (reported
// once), so a cut file never reads as a whole one.
class FtpBodyBuf : public WindowBuf {
 public:
  FtpBodyBuf(sockbuf* connection, int size) : in_(connection), size_(size), left_(size) {}
  bool failed() const override { return failed_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (failed_ || ended_) return traits_type::eof();
    if (left_ == 0) {
      // The helper closes after the file: a further byte is one too many.
      ended_ = true;
      if (in_->sgetc() != traits_type::eof()) {
        fail("the helper sent more than the ", size_, " bytes it announced");
      }
      return traits_type::eof();
    }
    // What the connection's buffer still holds first (the reply's first
    // bytes come with its size), then straight from the socket: its own
    // refill is one small read, a system call per kilobyte.
    const int want = std::min<int>(left_, sizeof buf_);
    const std::streamsize held = in_->in_avail();
    const auto got = held > 0
                         ? static_cast<int>(in_->sgetn(buf_, std::min<std::streamsize>(want, held)))
                         : in_->read(buf_, static_cast<unsigned>(want));
    if (got <= 0) {
      fail("the connection ended after ", size_ - left_, " of ", size_, " bytes");
      return traits_type::eof();
    }
    left_ -= got;
    setg(buf_, buf_, buf_ + got);
    return traits_type::to_int_type(*gptr());
  }

 private:
  template <typename... T>
  void fail(const T&... text) {
    failed_ = true;
    ADT_REPORT(adtFILE_IO_FAILURE, "TarvFtp file cut short: ", text...);
  }

  sockbuf* in_;  // the source's; outlives this stream
  int size_;
  int left_;
  bool ended_ = false;
  bool failed_ = false;
  char buf_[64 * 1024];
};

class FtpIStream : public std::istream {
 public:
  FtpIStream(sockbuf* connection, int size) : std::istream(nullptr), body_(connection, size) {
    rdbuf(&body_);
  }

 private:
  FtpBodyBuf body_;
};

// The helper takes the name up to the first white space of the request.
bool isHelperSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// ---- socket_file_t ----

socket_file_t::socket_file_t(unsigned long address, int port) {
  init();
  open(address, port);
}

socket_file_t::socket_file_t(const char* host, int port) {
  init();
  open(host, port);
}

socket_file_t::~socket_file_t() { socket_file_t::close(); }

int socket_file_t::close() {
  // The stream reads from the buffer: it goes first.
  input_stream_t::close();
  if (delete_sockbuf) delete _sockbuf;
  init();
  return 0;
}

int socket_file_t::open(unsigned long address, int port) {
  close();
  _sockbuf = DataFiles::allocateSockBuf();
  delete_sockbuf = 1;
  const int rc = _sockbuf->open(address, port);
  return rc == 0 ? 0 : ADT_TRACE(rc);
}

int socket_file_t::open(const char*, int) {
  return ADT_REPORT(adtFILE_OPEN_FAILURE, "I am too lazy to convert from hostname to IP address");
}

// ---- tarv_ftp_file_t ----

// The helper takes its request from one read: it must go out in one write.
static_assert(tarv_ftp_file_t::kMaxName + 4 <= static_cast<int>(sockbuf::kPutSize));

tarv_ftp_file_t::tarv_ftp_file_t(unsigned long address, int port, const char* name) {
  const size_t len = std::strlen(name);
  if (len == 0 || len > static_cast<size_t>(kMaxName) ||
      std::any_of(name, name + len, isHelperSpace)) {
    // The helper would open another file than the one named, or none.
    ADT_REPORT(
        adtFILE_OPEN_FAILURE, "TarvFtp file name refused (empty, longer than ", kMaxName,
        " bytes or with white space): ", std::string(name, std::min<size_t>(len, 256)).c_str());
    return;
  }
  if (open(address, port) != 0) {
    ADT_REPORT(adtFILE_IO_FAILURE, "could not connect to tarvFtp server");
    return;
  }
  fetch(name);
}

tarv_ftp_file_t::tarv_ftp_file_t(const char*, int, const char*) {
  ADT_REPORT(adtNOT_IMPLEMENTED, "tarvFTP not yet done");
}

void tarv_ftp_file_t::fetch(const char* name) {
  std::istream in(_sockbuf);
  if (!in.good()) {
    ADT_REPORT(adtFILE_OPEN_FAILURE, "could not attach file to FTP socket");
    return;
  }
  std::ostream request(_sockbuf);
  request << "GET " << name;
  request.flush();
  if (!request.good()) {
    ADT_REPORT(adtFILE_OPEN_FAILURE, "TarvFtp protocol error: the request could not be sent");
    return;
  }
  unsigned char size[4];
  in.read(reinterpret_cast<char*>(size), 4);
  if (in.gcount() != 4 || in.fail()) {
    ADT_REPORT(adtFILE_OPEN_FAILURE, "TarvFtp protocol error");
    return;
  }
  file_size = static_cast<int32_t>(w_be::load32(size));
  if (file_size < 0) {
    char text[kMaxErrorText + 1];
    in.read(text, kMaxErrorText);
    text[in.gcount()] = '\0';
    ADT_REPORT(adtFILE_OPEN_FAILURE, "TarvFtp Error: ", static_cast<const char*>(text));
    return;
  }
  // The bytes after the size that the buffer already holds stay in it: the
  // file's stream reads on from there.
  attach(new FtpIStream(_sockbuf, file_size), 1);
}

int tarv_ftp_file_t::get_file_size(long& size) {
  size = file_size;
  return 0;
}

// ---- web and ftp addresses ----

http_file_t::http_file_t(const char*) {
  ADT_REPORT(adtNOT_IMPLEMENTED, "http protocol not supported yet");
}

int http_file_t::get_file_size(long& size) {
  size = file_size;
  return 0;
}

ftp_file_t::ftp_file_t(const char*) {
  ADT_REPORT(adtNOT_IMPLEMENTED, "http protocol not supported yet");
}

int ftp_file_t::get_file_size(long& size) {
  size = file_size;
  return 0;
}
