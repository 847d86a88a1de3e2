// The log's own platform layer: positioned reads and writes of partition
// files and devices, and the write-and-sync of a log force. A force runs on
// a helper operating-system thread while the calling cooperative thread
// waits on a pipe, so the other threads of the process go on
// (and commit into the log buffer) during the sync.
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
// on the helper thread when the thread package is running. A failed sync
// stops the process: its pages may be lost, and retrying it could report
// success for data that never reached the disk.
w_rc_t write_durable(int fd, const void* buf, size_t n, int64_t off, bool sync);
// fdatasync; fatal on failure (see write_durable). Runs on a helper of its
// own, so that it may overlap writes made meanwhile through write_durable.
void sync(int fd);
// Makes a directory's entries (a created, removed or cut file) durable;
// fatal on failure.
void sync_dir(const char* dir);

// Syncs done so far, for the group-commit figures.
uint64_t sync_count();

}  // namespace log_io
