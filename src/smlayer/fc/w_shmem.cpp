// System V shared-memory segments: create, attach, detach, remove, and change
// owner and permissions. See w_shmem.h.
#include "w_shmem.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include "w_error.h"

namespace {
char* const shm_failed = reinterpret_cast<char*>(-1);

// Maps every page of an attached segment in one call instead of one fault
// per page at first touch, which costs tens of microseconds a page in a
// virtual machine. A kernel without the call (or short of memory now) just
// leaves the pages to fault in later: nothing depends on it. Some virtual
// machines still charge each page's first access by this process (a few
// microseconds, their own page tables) after the call: once the call has
// mapped the pages, one read of every page pays that here, at attach,
// rather than while the buffer pool's frames are first filled (a sort or a
// load writing fresh pages). The read is atomic: a process attaching later
// may read while another writes.
void populate(char* base, uint32_t size) {
#ifdef MADV_POPULATE_WRITE
  if (madvise(base, size, MADV_POPULATE_WRITE) != 0) return;
  const long page = sysconf(_SC_PAGESIZE);
  const uint32_t step = page > 0 ? static_cast<uint32_t>(page) : 4096;
  for (uint64_t off = 0; off < size; off += step) {
    (void)__atomic_load_n(base + off, __ATOMIC_RELAXED);
  }
#else
  (void)base;
  (void)size;
#endif
}
}  // namespace

w_rc_t w_shmem_t::create(uint32_t size, uint32_t mode) {
  (void)destroy();
  _size = size;
  _id = shmget(IPC_PRIVATE, size, static_cast<int>(mode & 0777) | IPC_CREAT);
  if (_id == -1) return RC(fcOS);
  void* p = shmat(_id, nullptr, 0);
  if (p == shm_failed) {
    w_rc_t rc = RC(fcOS);
    // Nobody can reach the segment any more: remove it rather than leak it.
    shmctl(_id, IPC_RMID, nullptr);
    _base = nullptr;
    return rc;
  }
  _base = static_cast<char*>(p);
  // Removal takes effect when the last process detaches (see the header).
  shmctl(_id, IPC_RMID, nullptr);
  populate(_base, _size);
  return RCOK;
}

w_rc_t w_shmem_t::attach(int id) {
  _id = id;
  void* p = shmat(id, nullptr, 0);
  if (p == shm_failed) {
    _base = nullptr;
    return RC(fcOS);
  }
  _base = static_cast<char*>(p);
  struct shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) == -1) return RC(fcOS);
  _size = static_cast<uint32_t>(ds.shm_segsz);
  populate(_base, _size);
  return RCOK;
}

w_rc_t w_shmem_t::detach() {
  if (_base != nullptr && shmdt(_base) == -1) return RC(fcOS);
  return RCOK;
}

w_rc_t w_shmem_t::destroy() {
  if (_base == nullptr) return RCOK;
  W_DO(detach());
  shmctl(_id, IPC_RMID, nullptr);
  _base = nullptr;
  return RCOK;
}

w_rc_t w_shmem_t::set(int32_t uid, int32_t gid, uint32_t mode) {
  struct shmid_ds ds;
  if (shmctl(_id, IPC_STAT, &ds) == -1) return RC(fcOS);
  if (uid != 0) ds.shm_perm.uid = static_cast<uid_t>(uid);
  if (gid != 0) ds.shm_perm.gid = static_cast<gid_t>(gid);
  if (mode != 0) ds.shm_perm.mode = static_cast<unsigned short>(mode & 0777);
  if (shmctl(_id, IPC_SET, &ds) == -1) return RC(fcOS);
  _size = static_cast<uint32_t>(ds.shm_segsz);
  return RCOK;
}
