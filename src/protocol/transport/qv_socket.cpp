// The socket helpers. Each failure is printed with the operating system's
// error as a return code, and leaves no descriptor open.
#include "qv_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "w_error.h"
#include "w_rc.h"

namespace {

constexpr int kBacklog = 5;
// A burst of clients waits in the queue instead of having its connections
// dropped, to be tried again a second later: the kernel bounds it by
// net.core.somaxconn.
constexpr int kServerBacklog = SOMAXCONN;
// Counts every try, the first included, and a new one follows only a temporary resolver failure
// (EAI_AGAIN), without a pause.
constexpr int kLookupAttempts = 3;
constexpr int kClientRcvBuf = 32768;
// Both ends belong to the search, which runs downwards: 9000, 8999 and so on to 5001, 4000 ports
// at most.
constexpr int kSearchHigh = 9000, kSearchLow = 5001;

// The message, a line end, the operating system's error and a line end.
void report(const char* message, int err) {
  // The return code has no other way to learn err, so callers may save errno early and pass it
  // here after calls that could change it.
  errno = err;
  w_rc_t rc = RC(fcOS);
  if (rc.is_error()) std::cerr << message << std::endl << rc << std::endl;
}

// A refused option is only a warning: the caller goes on with the socket as it is.
void set_option(int fd, int level, int option, int value, const char* warning) {
  if (setsockopt(fd, level, option, &value, sizeof value) == -1) report(warning, errno);
}

// The path must leave room for its terminating null: with a 108-byte sun_path, 107 characters pass
// and 108 are refused. A null path is refused too.
bool fill_unix_address(const char* path, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (path == nullptr || std::strlen(path) >= sizeof a.sun_path) {
    std::cerr << "Error: unix socket path longer than " << sizeof a.sun_path - 1 << " characters"
              << std::endl;
    return false;
  }
  std::strcpy(a.sun_path, path);
  return true;
}

// On success the address is in network order. inet_aton also takes short forms, so "127.1" counts
// as dotted and means 127.0.0.1.
bool is_dotted(const char* text, in_addr& a) { return text && inet_aton(text, &a) != 0; }

// The functions below return pointers into these buffers, so a caller must copy a result before
// the next call of the same function overwrites it.
char host_name_buf[256];
char host_address_buf[256];
char my_name_buf[256];

}  // namespace

namespace {

// Binds sock to the first free port from high down to the search's end.
int bind_from(int sock, sockaddr_in* addr, int len, int high) {
  // Only a port in use moves the search on; any other error would recur on each port and ends it.
  // The port taken stays in addr for the caller, and after a failure errno is still that of the
  // last bind.
  for (int port = high; port >= kSearchLow; --port) {
    addr->sin_port = htons(static_cast<uint16_t>(port));
    if (bind(sock, reinterpret_cast<sockaddr*>(addr), static_cast<socklen_t>(len)) == 0) return 0;
    if (errno != EADDRINUSE) return -1;
  }
  return -1;
}

}  // namespace

int ServerSocketAnyBind(int sock, sockaddr_in* addr, int len) {
  return bind_from(sock, addr, len, kSearchHigh);
}

// The address is in host order. A negative port asks for a search and receives the port found;
// with 0 the kernel chooses and port stays 0, so the caller has to ask getsockname. The caller
// owns the returned descriptor; -1 means failure.
int CreateServerSocket(int& port, uint32_t address) {
  // Each round starts with a new socket, since the one before may already be bound; high drops
  // only when a port was lost at listen.
  for (int high = kSearchHigh;;) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1) {
      report("Error creating server socket:", errno);
      return -1;
    }
    // Bound again at once after the process ends, though its connections
    // wait out TIME_WAIT on the port; a live listener there still refuses
    // the bind.
    set_option(fd, SOL_SOCKET, SO_REUSEADDR, 1, "warning: setsockopt(SO_REUSEADDR):");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    int rc;
    if (port >= 0) {
      a.sin_port = htons(static_cast<uint16_t>(port));
      rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      rc = bind_from(fd, &a, sizeof a, high);
    }
    if (rc != 0) {
      // Saved first, because building the message may change errno.
      const int err = errno;
      const std::string m = "Error binding server socket: (" + std::to_string(port) + "):";
      report(m.c_str(), err);
      close(fd);
      return -1;
    }
    // Meaningful for a search or a fixed port; for port 0 it is 0, as bind does not write the
    // kernel's choice back.
    const int bound = ntohs(a.sin_port);
    set_option(fd, IPPROTO_TCP, TCP_NODELAY, 1, "warning: setsockopt(TCP_NODELAY):");
    if (listen(fd, kServerBacklog) == 0) {
      // Written only once listen has succeeded, so a further round still sees a negative port and
      // goes on searching.
      if (port < 0) port = bound;
      return fd;
    }
    const int err = errno;
    close(fd);
    // Another process bound the same port with SO_REUSEADDR and listened
    // first: the search goes on below it (two servers starting at once both
    // found the port free, and the second did not start).
    if (port < 0 && err == EADDRINUSE && bound > kSearchLow) {
      // Losing 9000 resumes at 8999. Losing 5001, or a fixed port, is reported as a failure
      // instead.
      high = bound - 1;
      continue;
    }
    report("listen():", err);
    return -1;
  }
}

// The bind creates the path in the file system and fails if something already exists there.
int CreateUnixServerSocket(const char* path) {
  sockaddr_un a;
  if (!fill_unix_address(path, a)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1) {
    report("Error creating server socket:", errno);
    return -1;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == -1) {
    report("Error binding unix server socket:", errno);
    close(fd);
    return -1;
  }
  if (listen(fd, kBacklog) == -1) {
    report("Error in listening to unix socket:", errno);
    close(fd);
    return -1;
  }
  return fd;
}

// Tries the addresses in their order and returns the first connection made. A failed connect is
// printed and the next address tried, but failing to create a socket ends the whole attempt.
int ConnectToHost(const HostEntry& host, unsigned short port) {
  if (host.addresses.empty()) {
    std::cerr << "Error no addresses for host/address " << host.name << std::endl;
    return -1;
  }
  for (uint32_t address : host.addresses) {
    // A socket whose connection failed is not used again: a new one per address.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1) {
      report("Error creating client socket:", errno);
      return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      set_option(fd, IPPROTO_TCP, TCP_NODELAY, 1, "warning: setsockopt(TCP_NODELAY):");
      set_option(fd, SOL_SOCKET, SO_RCVBUF, kClientRcvBuf, "warning: setsockopt(SO_RCVBUF):");
      return fd;
    }
    std::cerr << "Error connecting to " << host.name << ":" << std::strerror(errno) << std::endl;
    close(fd);
  }
  return -1;
}

int CreateClientSocket(const char* host, unsigned short port) {
  std::optional<HostEntry> e = OurGetHostEntry(host);
  if (!e) {
    std::cerr << "Error getting host entry for " << (host ? host : "") << std::endl;
    return -1;
  }
  return ConnectToHost(*e, port);
}

int CreateUnixClientSocket(const char* path) {
  sockaddr_un a;
  if (!fill_unix_address(path, a)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1) {
    report("Error creating client socket:", errno);
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == -1) {
    const std::string m = std::string("Error connecting to ") + path + ":";
    report(m.c_str(), errno);
    close(fd);
    return -1;
  }
  return fd;
}

// Returns 0 for an optional sign followed by digits only, else -1: "-12" passes, "+", "" and "1.5"
// do not. The size of the number is not checked.
int CheckValidInteger(const char* text) {
  if (text == nullptr) return -1;
  if (*text == '-' || *text == '+') ++text;
  if (*text == '\0') return -1;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return -1;
  return 0;
}

// 1 for a dotted address, found without a lookup; 2 for a name that resolves, which may wait for
// the resolver; -1 otherwise.
int CheckIPAddress(const char* text) {
  in_addr a;
  if (is_dotted(text, a)) return 1;
  return text && OurGetHostByName(text) ? 2 : -1;
}

// Gives IPv4 addresses only, in host order and in the resolver's order.
std::optional<HostEntry> OurGetHostByName(const char* name) {
  if (name == nullptr || *name == '\0') return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  // Starts as the temporary failure so that the loop makes its first try.
  int rc = EAI_AGAIN;
  for (int i = 0; i < kLookupAttempts && rc == EAI_AGAIN; ++i)
    rc = getaddrinfo(name, nullptr, &hints, &list);
  if (rc != 0) return std::nullopt;
  HostEntry e;
  e.name = list->ai_canonname ? list->ai_canonname : name;
  for (const addrinfo* p = list; p; p = p->ai_next) {
    const uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
    // Repeats are dropped so that ConnectToHost does not try one address twice.
    bool seen = false;
    for (uint32_t b : e.addresses) seen |= b == a;
    if (!seen) e.addresses.push_back(a);
  }
  freeaddrinfo(list);
  return e;
}

// Takes the four address bytes in network order. NI_NAMEREQD turns an address without a name into
// a failure, where getnameinfo would otherwise return its digits as the name.
std::optional<HostEntry> OurGetHostByAddr(const void* address, int length, int family) {
  if (family != AF_INET || length != 4 || address == nullptr) return std::nullopt;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  std::memcpy(&a.sin_addr, address, 4);
  char name[NI_MAXHOST];
  int rc = EAI_AGAIN;
  for (int i = 0; i < kLookupAttempts && rc == EAI_AGAIN; ++i) {
    rc = getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, name, sizeof name, nullptr, 0,
                     NI_NAMEREQD);
  }
  if (rc != 0) return std::nullopt;
  return HostEntry{name, {ntohl(a.sin_addr.s_addr)}};
}

// For a dotted address the reverse lookup supplies only the name; the address to connect to
// remains the one given.
std::optional<HostEntry> OurGetHostEntry(const char* text) {
  in_addr a;
  if (is_dotted(text, a)) {
    std::optional<HostEntry> e = OurGetHostByAddr(&a, 4, AF_INET);
    // An address without a name is still an address to connect to.
    if (!e) e = HostEntry{text, {ntohl(a.s_addr)}};
    return e;
  }
  return OurGetHostByName(text);
}

// A dotted address gives its reverse name, or null without one. A name that resolves comes back as
// it was typed, not in its canonical form; either is cut to 254 characters.
const char* OurGetHostName(const char* text) {
  in_addr a;
  std::optional<HostEntry> e;
  if (is_dotted(text, a)) {
    e = OurGetHostByAddr(&a, 4, AF_INET);
    if (!e) return nullptr;
  } else if (!text || !OurGetHostByName(text)) {
    return nullptr;
  }
  std::snprintf(host_name_buf, 255, "%s", e ? e->name.c_str() : text);
  return host_name_buf;
}

// Dotted text is returned unchanged, so "127.1" stays "127.1"; a name gives the first address
// found.
const char* OurGetHostAddress(const char* text) {
  in_addr a;
  if (is_dotted(text, a)) {
    std::snprintf(host_address_buf, sizeof host_address_buf, "%s", text);
    return host_address_buf;
  }
  std::optional<HostEntry> e = text ? OurGetHostByName(text) : std::nullopt;
  if (!e || e->addresses.empty()) return nullptr;
  a.s_addr = htonl(e->addresses.front());
  return inet_ntop(AF_INET, &a, host_address_buf, sizeof host_address_buf);
}

const char* GetHostName() {
  // A failure leaves an empty name, which OurGetHostByName refuses, so GetHostIpAddress then
  // returns INADDR_NONE.
  if (gethostname(my_name_buf, sizeof my_name_buf - 1) == -1) my_name_buf[0] = '\0';
  // gethostname need not terminate a name it had to cut.
  my_name_buf[sizeof my_name_buf - 1] = '\0';
  return my_name_buf;
}

// The result is in network order, unlike the addresses in a HostEntry.
uint32_t GetHostIpAddress() {
  std::optional<HostEntry> e = OurGetHostByName(GetHostName());
  if (!e || e->addresses.empty()) return INADDR_NONE;
  return htonl(e->addresses.front());
}
