// The registry of open databases: one process-wide entry per database name
// that some session has open, counting its users and handing out the
// database's permanent relation, type and store ids and its temporary
// relation name numbers. A session reaches its entry through a Database
// handle held by its catalog object.
//
// Invariants:
//   1. An entry exists exactly while its user count is above 0; names are
//      compared byte for byte.
//   2. "DatabaseList" guards the table and every user count; an entry's own
//      mutex (the database latch) guards its counters. No operation holds
//      both: Close releases a held latch before it takes the list mutex.
//   3. A holder of the database latch must not draw or mark ids on the same
//      database: those take the same mutex.
//   4. The permanent id mark never passes INT32_MAX: the ids above it are
//      not handed out, so a permanent id never wraps into the negative
//      temporary ids.
#pragma once

#include <cstdint>

class DatabaseList;
class DatabaseMaster;

class Database {
 public:
  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Attaches to the entry of name (made when there is none) as one more
  // user; first tells whether this handle is now the only one. 0.
  int Open(const char* name, bool& first);
  // Releases a held latch, counts one user less (the last removes the
  // entry) and detaches. 0; nothing on a detached handle.
  int Close();
  bool isOpen() const { return dbMaster != nullptr; }

  // The following require an attached handle.
  int GetNumUsers() const;
  int AcquireDatabaseLatch();
  int ReleaseDatabaseLatch();
  // Copies the name with its terminator into buffer.
  int GetName(char* buffer) const;
  // The next temporary relation name number: 0, 1, 2, ...
  int GetTempFileNumber();
  // Where every database's temporary numbers start in this process.
  static int32_t FirstTempFileNumber();
  // The next permanent id (the raised mark). At the mark INT32_MAX no id is
  // left: it records internal error 22 (tarvINTERNAL_OVERFLOW) and returns
  // 0, which is never a relation's id.
  int GetUniqueId();
  void MarkIdAsUsed(bool used, int id);
  // used: the mark rises to high. Not used: when high is the mark, it falls
  // to low - 1 (the range at the top is given back).
  void MarkIdRangeAsUsed(bool used, int low, int high);

  static int AcquireSystemLatch();
  static int ReleaseSystemLatch();

 private:
  DatabaseMaster* dbMaster = nullptr;  // owned by the registry
  bool haveLatch = false;
};
