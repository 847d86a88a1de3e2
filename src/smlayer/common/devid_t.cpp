// Device ids from path names. The file is opened and examined directly: this
// layer sits below the thread package, and the open is local to the process
// in any case.
#include "devid_t.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "w_rc.h"

devid_t::devid_t(const char* path) : id(0), dev(0) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    id = static_cast<uint64_t>(st.st_ino);
    dev = static_cast<uint32_t>(st.st_dev);
  }
  // A descriptor that cannot be closed means the process's file table is no
  // longer what it believes; going on would be unsafe.
  if (::close(fd) != 0 && errno != EINTR) {
    W_COERCE(RC(fcOS));
  }
}

std::ostream& operator<<(std::ostream& os, const devid_t& d) { return os << d.dev << '.' << d.id; }
