// The log's own platform layer: positioned reads and writes of partition
// files and devices, and the write-and-sync of a log force. While other
// threads are ready to run, a force runs on a helper operating-system thread
// and the calling cooperative thread waits on a pipe, so the others go on
// (and commit into the log buffer) during the sync; with nobody else ready
// the caller syncs itself and pays for the sync alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "w_rc.h"

namespace log_io {

// Exactly n bytes at off; a short read is fcOS with EIO, end of file
// stEOF. Reads run inline: they are short and rare (priming, recovery).
w_rc_t read_at(int fd, void* buf, size_t n, int64_t off);
// Exactly n bytes at off, inline.
w_rc_t write_at(int fd, const void* buf, size_t n, int64_t off);
// Writes n bytes at off and, with sync, makes them durable (fdatasync),
// on the helper thread unless runs_inline(). A failed sync stops the
// process: its pages may be lost, and retrying it could report success for
// data that never reached the disk.
w_rc_t write_durable(int fd, const void* buf, size_t n, int64_t off, bool sync);
// fdatasync; fatal on failure (see write_durable). Unless runs_inline(),
// runs on a helper of its own, so that it may overlap writes made meanwhile
// through write_durable.
void sync(int fd);
// True when a sync started now runs on the calling operating-system thread:
// the thread package is not running, or no thread but the caller and the
// idle thread is ready. Handing the sync to a helper would then only add
// the hand-off and the wake-up to its time. A thread that becomes ready
// during such a sync (woken by a descriptor or a timer) runs after it.
bool runs_inline();
// Lets the thread package poll its descriptors and fire due timers once
// (when it runs), so that a thread woken by them during a sync made inline
// runs now rather than after the caller's next block.
void poll_events();
// Makes a directory's entries (a created, removed or cut file) durable;
// fatal on failure.
void sync_dir(const char* dir);

// Syncs done so far, for the group-commit figures.
uint64_t sync_count();
// Syncs and durable writes handed to a helper thread so far.
uint64_t handoff_count();

}  // namespace log_io
