// Non-blocking files and sockets: every socket of the server is used through
// an sfile_t. Its descriptor is non-blocking; an operation that would block
// waits on a read or write handle instead, which blocks only the calling
// thread while the idle thread watches the descriptor.
#pragma once

#include <sys/socket.h>

#include <iosfwd>

#include "sfile_handler.h"
#include "sthread.h"

class sfile_t {
 public:
  // open_mode is the system's access mode: 0 read only, 1 write only, 2 both.
  // With fd -1 the object is opened later.
  sfile_t(int fd = -1, int open_mode = 2);
  // Closes a descriptor still open, with a warning.
  ~sfile_t();
  sfile_t(const sfile_t&) = delete;
  sfile_t& operator=(const sfile_t&) = delete;

  // Adopts an open descriptor; mode is 1 read, 2 write, 3 both.
  w_rc_t _open(int fd, int mode);
  w_rc_t fdopen(int fd, int open_mode);
  w_rc_t socket(int family, int type, int protocol);

  w_rc_t close();
  // Ends every wait on the descriptor (now and later) with stHANDLEDOWN; the
  // descriptor stays open until close.
  w_rc_t cancel();
  w_rc_t shutdown(int how);

  // Each moves at most n bytes once. The peer's end (or its being gone, for
  // writes) is stEOF with done 0.
  w_rc_t read(void* buf, int n, int& done);
  w_rc_t recv(void* buf, int n, int flags, int& done);
  w_rc_t recvfrom(void* buf, int n, int flags, sockaddr* from, int* fromlen, int& done);
  w_rc_t write(const void* buf, int n, int& done);
  w_rc_t send(const void* buf, int n, int flags, int& done);
  w_rc_t sendto(const void* buf, int n, int flags, const sockaddr* to, int tolen, int& done);

  w_rc_t accept(sockaddr* addr, int* addrlen, sfile_t& into);
  w_rc_t connect(sockaddr* addr, int len);
  w_rc_t bind(sockaddr* addr, int len);
  w_rc_t listen(int backlog);
  w_rc_t getsockname(sockaddr* addr, int* len);
  w_rc_t getpeername(sockaddr* addr, int* len);
  w_rc_t setsockopt(int level, int opt, char* value, int len);
  w_rc_t getsockopt(int level, int opt, char* value, int* len);

  w_rc_t wait_read(timeout_in_ms timeout);
  w_rc_t wait_write(timeout_in_ms timeout);
  // wait_read without first asking the descriptor (unless the timeout is
  // WAIT_IMMEDIATE), for a caller whose last read found it empty: the probe
  // would cost a system call and most likely find nothing, while the idle
  // thread's next turn polls the newly enabled handle anyway.
  w_rc_t wait_read_unprobed(timeout_in_ms timeout);

  static w_rc_t gethostname(char* buf, int len);

  int fd() const { return _fd; }
  int mode() const { return _mode; }
  bool is_open() const { return _mode != 0; }
  void print(std::ostream& o) const;

 private:
  // Waits for the descriptor and calls `call` until it does not report that
  // it would block; n is the call's result.
  template <class Call>
  w_rc_t _retry(bool reading, Call call, ssize_t& n);
  template <class Call>
  w_rc_t _read_loop(Call call, int& done);
  template <class Call>
  w_rc_t _write_loop(Call call, int& done);
  w_rc_t _wait(sfile_safe_hdl_t& h, int bit, int probe_setting, const char* label,
               timeout_in_ms timeout);

  int _fd = -1;
  int _mode = 0;
  sfile_safe_hdl_t _read_hdl;
  sfile_safe_hdl_t _write_hdl;
};

std::ostream& operator<<(std::ostream& o, const sfile_t& f);
