// The helper's side of the file-transfer exchanges: registration values,
// request parsing and the size-then-bytes replies.
#include "tarv_ftp_routines.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>

#include "w_endian.h"

namespace {

// Moves the helper's size, address and file bytes over a descriptor, and picks words out of a
// request. The fixed-size integers pass through get_value and send_value, which convert between
// host order and four big-endian bytes. Whatever is sent goes through write_all, so a short write
// does not by itself cut a reply. GetFileName and GetNextWord share word_at, which cuts words in
// place by overwriting white space in the caller's buffer. A reply depends on call order: the size
// first, then the bytes.
bool is_c_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Writes all n bytes, going on after short writes and interruptions. On a
// socket a closed peer is an error, never SIGPIPE.
bool write_all(int fd, const char* p, size_t n) {
  bool socket = true;
  while (n > 0) {
    const ssize_t w = socket ? ::send(fd, p, n, MSG_NOSIGNAL) : ::write(fd, p, n);
    // The first send tells whether fd is a socket; if it is not, nothing was written, so the same
    // bytes are tried again with write.
    if (w < 0 && errno == ENOTSOCK && socket) {
      socket = false;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Loops because a stream may deliver the four bytes in pieces. Bytes 00 00 13 89 give 5001; ff ff
// ff ff give -1, which the caller cannot tell from a failed read.
int get_value(int fd) {
  unsigned char b[4];
  size_t got = 0;
  while (got < 4) {
    const ssize_t r = ::read(fd, b + got, 4 - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    got += static_cast<size_t>(r);
  }
  return static_cast<int32_t>(w_be::load32(b));
}

int send_value(int fd, uint32_t value) {
  unsigned char b[4];
  w_be::store32(b, value);
  return write_all(fd, reinterpret_cast<const char*>(b), 4) ? 0 : -1;
}

// The word starting at or after p within [p, end): its start, with a NUL
// written at the white space that ends it (if that lies before end); null
// when only white space is left.
char* word_at(char* p, char* end) {
  while (p < end && *p != '\0' && is_c_space(*p)) ++p;
  if (p >= end || *p == '\0') return nullptr;
  char* q = p;
  while (q < end && *q != '\0' && !is_c_space(*q)) ++q;
  // A word that reaches end gets no NUL here, so the caller must provide one at end.
  if (q < end) *q = '\0';
  return p;
}

}  // namespace

int AcceptConnection(int socket) {
  for (;;) {
    const int fd = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int AcceptUnixConnection(int socket) { return AcceptConnection(socket); }

int GetSize(int fd) { return get_value(fd); }

int GetIpAddr(int fd) { return get_value(fd); }

int SendSize(int fd, int size) { return send_value(fd, static_cast<uint32_t>(size)); }

int SendIpAddr(int fd, unsigned long address) {
  return send_value(fd, static_cast<uint32_t>(address));
}

void SendError(int fd, const char* text) {
  send_value(fd, static_cast<uint32_t>(-1));
  write_all(fd, text, std::strlen(text) + 1);
}

int SendFile(int fd, char* path) {
  const int file = ::open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return -1;
  char buffer[4096];
  int result = 0;
  for (;;) {
    const ssize_t r = ::read(file, buffer, sizeof buffer);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (!write_all(fd, buffer, static_cast<size_t>(r))) {
      result = -1;
      break;
    }
  }
  ::close(file);
  return result;
}

int SendOpenFile(int fd, int file, long size) {
  auto buffer = std::make_unique<char[]>(64 * 1024);
  while (size > 0) {
    // The cap keeps a file that has grown from sending more than size bytes, which the receiver
    // would not expect.
    const ssize_t r = ::read(file, buffer.get(), static_cast<size_t>(std::min(size, 64L * 1024)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    if (!write_all(fd, buffer.get(), static_cast<size_t>(r))) return -1;
    size -= r;
  }
  return 0;
}

void CloseSocket(int fd) { ::close(fd); }

char* GetFileName(int fd, char* name) {
  char buffer[kTarvFtpRequestBytes + 1];
  ssize_t n;
  do {
    n = ::read(fd, buffer, kTarvFtpRequestBytes);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return nullptr;
  // The extra byte of buffer leaves room for this NUL even when n is 4096.
  buffer[n] = '\0';
  std::cout << n << '\n' << buffer << '\n';
  char* const end = buffer + n;
  char* first = word_at(buffer, end);
  if (first == nullptr) return nullptr;
  std::cout << first << '\n';
  if (strncasecmp(first, "GET", 3) != 0) return nullptr;
  // Steps over the NUL that ended the first word. For a bare "GET", n is 3 and after is buffer +
  // 4, already past end, hence the check before the next search.
  char* after = first + std::strlen(first) + 1;
  if (after >= end) return nullptr;
  char* file = word_at(after, end);
  if (file == nullptr) return nullptr;
  std::cout << file << '\n';
  std::memcpy(name, file, std::strlen(file) + 1);
  return name;
}

int GetFileSize(char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) return -1;
  return static_cast<int>(st.st_size);
}

char* GetNextWord(char* buffer, int length) {
  if (length <= 0) return nullptr;
  char* word = word_at(buffer, buffer + length - 1);
  // Ends a word that runs up to the last byte, which word_at leaves open.
  buffer[length - 1] = '\0';
  return word;
}
