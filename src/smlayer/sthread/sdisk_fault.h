// The fault layer of the tests: simulated power loss, I/O errors and short
// writes under the storage manager. Linked into test programs only (library
// sdisk_fault); the server never installs it. It sits on the two test hooks
// of the I/O layers: every disk the thread file interface opens is wrapped
// (sdisk_open_hook, sdisk.h) and the log's descriptor calls are replaced
// (sdisk_fd_calls, sdisk_io.h).
//
//
// Usage (in a test, or in a child process that is to crash):
//
//   sdisk_fault::install(dir);            // watch every file under dir
//   sdisk_fault::fail_next(sdisk_fault::op_sync, 1, EIO);     // next sync
//   sdisk_fault::fail_next(sdisk_fault::op_write, 3, ENOSPC); // 3rd write
//   sdisk_fault::fail_next(sdisk_fault::op_write, 1, sdisk_fault::short_io,
//                          "/dev1");      // next write of a volume file
//   sdisk_fault::set_disk_full(true);     // no new space until false
//   sdisk_fault::crash_at(sdisk_fault::op_write, 40, {sdisk_fault::reorder, 512, seed});
//   sdisk_fault::crash({sdisk_fault::keep_prefix, 4096, seed});  // now
//   sdisk_fault::uninstall();
//
// A crash applies the power loss to the files and ends the process at once
// with crash_exit_code (a volume read on another thread that overlaps the
// loss never returns); the parent then restarts on the files (without the
// layer, or after install again). Operations count from the call that arms
// a rule; each rule fires once. A crash at a random moment is crash_at with
// a random count. A sync makes durable only the writes completed before it
// began; one in flight or made while it runs may still be lost. Metadata
// (creating, removing, cutting files, directory syncs) is taken as durable
// at once. Volume files are watched through the
// thread file interface whether a helper or the process serves them; the
// log through its descriptor calls.
#pragma once

#include <cstdint>
#include <string>

class sdisk_fault {
 public:
  enum op_t { op_write, op_sync };
  // What happens to the writes made since a file's last successful sync.
  enum loss_t {
    drop_all,     // every one is lost
    keep_prefix,  // the first k survive in order, the next is torn, the rest lost
    reorder,      // each unit of each write survives or not on its own
  };
  struct loss_model_t {
    loss_t loss = drop_all;
    int unit = 512;  // tearing granularity: 512 (a sector) or 4096 (a page)
    uint64_t seed = 1;
  };
  // The error value of fail_next that makes a write short instead: about
  // half its bytes (whole units when it has several) are written and the
  // call reports that count.
  static constexpr int short_io = -1;
  static constexpr int crash_exit_code = 86;

  // Watches the files whose path starts with dir (an absolute path).
  static void install(const std::string& dir);
  // Forgets every record and rule and takes the hooks away.
  static void uninstall();
  static bool installed();

  // The nth operation of kind op from now (1: the next) fails with err, an
  // errno value or short_io (writes only). With path_part, only operations
  // on files whose path contains it count. A failed sync loses the file's
  // unsynced writes for good, as a kernel drops pages whose write-back
  // failed: a sync retried afterwards succeeds without making them durable.
  static void fail_next(op_t op, int nth, int err, const std::string& path_part = "");
  // At the nth operation of kind op from now (counted as fail_next does): a
  // write is made and then the power fails; a sync is not made. Ends the
  // process.
  static void crash_at(op_t op, int nth, loss_model_t model, const std::string& path_part = "");
  // While full, claiming disk space for a watched file and writing past its
  // end fail with ENOSPC; writes inside a file go on, as on a real disk.
  static void set_disk_full(bool full);
  // Power loss now, then the end of the process.
  [[noreturn]] static void crash(loss_model_t model);
  // Applies the power loss to the files and forgets the records, without
  // ending the process (for tests of the layer; the running program's
  // caches are not reset by it).
  static void power_loss(loss_model_t model);

  // Figures of what the layer saw since install.
  struct counts_t {
    uint64_t writes = 0;   // on watched files
    uint64_t syncs = 0;    // on watched files
    uint64_t failed = 0;   // operations failed or shortened by a rule
    uint64_t pending = 0;  // writes not yet made durable, now
  };
  static counts_t counts();
};
