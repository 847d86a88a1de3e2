// The shared-memory protocol between a server process and its vexlor disk
// helpers: the segment layout (service port, 32 disk ports with request and
// completion queues, the I/O buffer), the message, and the queue and wake-up
// operations both sides use. Memory shared only with helpers on this machine,
// so every integer is in the machine's own byte order.
#pragma once

#include <cstddef>
#include <cstdint>

// Segment layout (offsets from the segment's start):
//
//   offset  size        content
//   0       16          service port (svcport_t)
//   16      32 * 2240   disk ports (diskport_t); port i at 16 + 2240 * i
//   71696   bufsize     I/O buffer: every transferred byte lies here
namespace vexlor {

constexpr uint32_t magic = 0x7ADBDA1B;
constexpr int max_ports = 32;
constexpr int queue_slots = 12;
constexpr int max_vector = 8;

// Request operations. The server also knows 5 (no transfer) and the
// positional forms 6 and 7, which it sends as 1 and 2 with their offset.
enum : int32_t { op_read = 1, op_write = 2, op_sync = 3, op_truncate = 4 };

// One element of a transfer: bytes [offset, offset + length) of the segment.
struct diskv_t {
  uint32_t offset;
  uint32_t length;
};

// Message (88 bytes):
//
//   offset  size  field    request                     completion
//   0       4     op       1 read, 2 write, 3 sync,    unchanged
//                          4 truncate
//   4       4     thread   id of the waiting thread    unchanged
//   8       8     offset   file offset; new length     bytes moved, or -1
//                          for truncate
//   16      4     count    vector elements, 0 to 8     unchanged
//   20      64    vector   count diskv_t               unchanged
//   84      4     error    0                           errno of the failure, 0
//
// The completion carries the helper's outcome so that a failed or short
// transfer reaches the waiting thread as it would in process.
struct diskmsg_t {
  int32_t op;
  uint32_t thread;
  int64_t offset;
  int32_t count;
  diskv_t vector[max_vector];
  int32_t error;
};

// Queue (1080 bytes): outs (raised by the poster, lowered by the taker), a
// test-and-set lock in the first byte of `lock`, a ring of 12 slots; head is
// the next slot to take, tail the next to fill, cnt the messages held.
struct diskq_t {
  uint32_t outs;
  uint32_t lock;
  diskmsg_t slot[queue_slots];
  uint32_t head;
  uint32_t tail;
  uint32_t cnt;
  uint32_t reserved;

  void init();
  // False when the queue holds 12 messages. Takes and releases the lock;
  // when watch is given, reads it into *seen while the lock is held.
  bool put(const diskmsg_t& m, const uint32_t* watch = nullptr, uint32_t* seen = nullptr);
  // False when the queue is empty. Takes and releases the lock.
  bool take(diskmsg_t& m);
  // Messages held, read without the lock (a hint).
  uint32_t held() const;
  void acquire();
  void release();
};

enum : int { to_vexlor = 0, from_vexlor = 1 };

// Disk port (2240 bytes):
//
//   offset  size  field
//   0       1080  q[to_vexlor]: requests, server to helper
//   1080    1080  q[from_vexlor]: completions, helper to server
//   2160    4     sleep: 1 while the helper wants a wake byte on rw_chan
//   2164    4     reserved
//   2168    8     pos: position of transfers without an offset
//   2176    4     pid: the helper's process id; 0 = port free
//   2180    4     0
//   2184    8     rw_chan: the wake pipe to the helper (read end, write end)
//   2192    8     sv_chan: the master channel back to the server
//   2200    4     magic
//   2204    4     -1
//   2208    4     req: requests sent
//   2212    4     comp: completions (kept by the helper)
//   2216    4     wake: times the server's waiting thread was woken
//   2220    20    name: "vexlor[" port "]", NUL terminated
struct diskport_t {
  diskq_t q[2];
  uint32_t sleep;
  uint32_t reserved;
  int64_t pos;
  int32_t pid;
  uint32_t zero;
  int32_t rw_chan[2];
  int32_t sv_chan[2];
  uint32_t magic;
  int32_t minus_one;
  uint32_t req;
  uint32_t comp;
  uint32_t wake;
  char name[20];

  void init(int index);
};

// Service port (16 bytes): incoming (completions posted since the server last
// drained the queues), a test-and-set lock, sleep (1 when the server wants a
// wake byte on the master channel), magic.
struct svcport_t {
  uint32_t incoming;
  uint32_t lock;
  uint32_t sleep;
  uint32_t magic;

  void init();
  void acquire();
  void release();
};

constexpr uint32_t svcport_offset = 0;
constexpr uint32_t port_offset(int i) { return 16 + 2240 * static_cast<uint32_t>(i); }
constexpr uint32_t buffer_offset = port_offset(max_ports);

static_assert(sizeof(diskmsg_t) == 88 && offsetof(diskmsg_t, offset) == 8 &&
              offsetof(diskmsg_t, count) == 16 && offsetof(diskmsg_t, vector) == 20 &&
              offsetof(diskmsg_t, error) == 84);
static_assert(sizeof(diskq_t) == 1080 && offsetof(diskq_t, slot) == 8 &&
              offsetof(diskq_t, head) == 1064 && offsetof(diskq_t, cnt) == 1072);
static_assert(sizeof(diskport_t) == 2240 && offsetof(diskport_t, sleep) == 2160 &&
              offsetof(diskport_t, pos) == 2168 && offsetof(diskport_t, pid) == 2176 &&
              offsetof(diskport_t, rw_chan) == 2184 && offsetof(diskport_t, sv_chan) == 2192 &&
              offsetof(diskport_t, magic) == 2200 && offsetof(diskport_t, req) == 2208 &&
              offsetof(diskport_t, name) == 2220);
static_assert(sizeof(svcport_t) == 16);
static_assert(buffer_offset == 71696);

inline svcport_t* svcport(char* segment) {
  return reinterpret_cast<svcport_t*>(segment + svcport_offset);
}
inline diskport_t* port(char* segment, int i) {
  return reinterpret_cast<diskport_t*>(segment + port_offset(i));
}

// The sleep and wake-up handshake. A side that is about to wait sets its sleep
// flag, then looks at its queue once more; a side that posts reads the other's
// flag after posting and writes a wake byte when it is set. The full fences
// keep each store ahead of the following load (x86 would otherwise let the
// load pass the store and both sides could miss each other).
inline void set_flag(uint32_t& flag, uint32_t v) {
  __atomic_store_n(&flag, v, __ATOMIC_SEQ_CST);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
inline uint32_t read_flag(const uint32_t& flag) {
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  return __atomic_load_n(&flag, __ATOMIC_SEQ_CST);
}

// Writes one wake byte to fd, retrying when interrupted; false when the write
// did not write exactly one byte (errno tells why).
bool write_wake_byte(int fd);

// True when the vector of m lies inside the I/O buffer of a segment of
// segment_size bytes and the message is one a helper can carry out.
bool request_is_valid(const diskmsg_t& m, uint32_t segment_size);

}  // namespace vexlor

#include <sys/types.h>

#include <string>

namespace vexlor {

// The helper program to start for name: a name with a '/' as it stands,
// otherwise the file of that name in the folder of the running program. The
// search path is never used.
std::string program_path(const char* name);

// Starts program with argv. The descriptors in keep stay open in the helper
// under the same numbers; every descriptor marked close-on-exec is closed.
// The helper starts with no signal blocked. Returns 0, or the errno of the
// failure (a program that cannot be run is reported here, not by a signal).
int spawn(const std::string& program, char* const argv[], const int* keep, int nkeep, pid_t& pid);

}  // namespace vexlor
