// One System V shared-memory segment, attached in this process. The disk
// helper manager (sthread layer) creates a private segment and its helper
// processes attach the same segment by identifier.
#pragma once

#include <cstdint>

#include "w_base.h"
#include "w_rc.h"

// Every system-call failure is fcOS carrying errno. Copies refer to the same
// segment; only one of them should destroy it.
//
// A created segment is marked for removal at once: Linux keeps a marked
// segment attachable by identifier while any process has it attached, so it
// disappears when the last process detaches or exits instead of outliving a
// server that died before destroy().
class w_shmem_t : public w_base_t {
 public:
  w_shmem_t() = default;
  w_shmem_t(const w_shmem_t&) = default;
  w_shmem_t& operator=(const w_shmem_t&) = default;
  // Does nothing to the segment.
  ~w_shmem_t() = default;

  char* base() const { return _base; }
  int id() const { return _id; }
  uint32_t size() const { return _size; }

  // Destroys any segment attached here, then creates and attaches a new
  // private segment with permission bits mode. Its memory is claimed and
  // mapped here, not page by page at first touch.
  w_rc_t create(uint32_t size, uint32_t mode);
  // Attaches an existing segment, learns its size and maps its pages.
  w_rc_t attach(int id);
  // Detaches the segment from this process; base() keeps its value.
  w_rc_t detach();
  // Detaches and removes the segment; nothing happens when not attached.
  w_rc_t destroy();
  // Changes owner, group and permission bits; a zero argument keeps the field.
  w_rc_t set(int32_t uid, int32_t gid, uint32_t mode);

 private:
  char* _base = nullptr;
  int _id = 0;
  uint32_t _size = 0;
};
