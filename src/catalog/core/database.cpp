// The registry of open databases and the sessions' handles on it.
#include "core/database.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <random>

#include "owned_string.h"
#include "save_error.h"
#include "sthread.h"
#include "w_hash.h"

namespace {

// The registry's key: a database name compared byte for byte.
struct DbName : String {
  using String::String;
};
bool operator==(const DbName& a, const DbName& b) {
  return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
}
uint32_t hash(const DbName& n) {
  uint32_t h = 0;
  for (const char* p = n; *p != '\0'; ++p) h = h * 31 + static_cast<unsigned char>(*p);
  return h;
}

void acquireOrStop(smutex_t& m) {
  w_rc_t rc = m.acquire();
  if (rc.is_error()) rc.fatal();
}

// A high-water mark of used ids.
struct SequenceNumber {
  int32_t maxUsed = 0;
  bool initialized = false;
  void MarkAsUsed(int32_t high) {
    initialized = true;
    if (maxUsed < high) maxUsed = high;
  }
};

}  // namespace

class DatabaseMaster {
 public:
  explicit DatabaseMaster(const char* n) : name(n) {}
  ~DatabaseMaster() { delete mutex; }

  int32_t TempFileNumber = Database::FirstTempFileNumber();
  int32_t TempFileId = -1;
  int32_t numUsers = 0;
  DbName name;
  SequenceNumber PermId;
  SequenceNumber TempId;
  w_link_t hashTableLink;
  smutex_t* mutex = new smutex_t("DatabaseMaster::mutex");

  static size_t keyOffset();
  static size_t linkOffset();
};

// Not standard-layout (the name has a virtual destructor), but without a
// virtual base, so offsetof is exact.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
size_t DatabaseMaster::keyOffset() { return offsetof(DatabaseMaster, name); }
size_t DatabaseMaster::linkOffset() { return offsetof(DatabaseMaster, hashTableLink); }
#pragma GCC diagnostic pop

class DatabaseList {
 public:
  DatabaseList() : hashTable(64, DatabaseMaster::keyOffset(), DatabaseMaster::linkOffset()) {}

  smutex_t mutex{"SystemLatch"};
  smutex_t listmutex{"DatabaseList"};
  w_hash_t<DatabaseMaster, DbName> hashTable;
};

namespace {
// Made on first use, after the thread package's own start-up, and kept
// until the process ends.
DatabaseList& dbList() {
  static DatabaseList* list = new DatabaseList;
  return *list;
}
}  // namespace

Database::~Database() { Close(); }

int Database::Open(const char* name, bool& first) {
  DbName key(name);
  DatabaseList& list = dbList();
  acquireOrStop(list.listmutex);
  DatabaseMaster* m = list.hashTable.lookup(key);
  if (m == nullptr) {
    m = new DatabaseMaster(name);
    list.hashTable.push(m);
  }
  ++m->numUsers;
  first = m->numUsers == 1;
  list.listmutex.release();
  dbMaster = m;
  return 0;
}

int Database::Close() {
  if (dbMaster == nullptr) return 0;
  if (haveLatch) {
    dbMaster->mutex->release();
    haveLatch = false;
  }
  DatabaseList& list = dbList();
  acquireOrStop(list.listmutex);
  if (DatabaseMaster* m = list.hashTable.lookup(dbMaster->name)) {
    if (--m->numUsers == 0) {
      list.hashTable.remove(m);
      delete m;
    }
  }
  list.listmutex.release();
  dbMaster = nullptr;
  return 0;
}

int Database::GetNumUsers() const { return dbMaster->numUsers; }

int Database::AcquireDatabaseLatch() {
  acquireOrStop(*dbMaster->mutex);
  haveLatch = true;
  return 0;
}

int Database::ReleaseDatabaseLatch() {
  dbMaster->mutex->release();
  haveLatch = false;
  return 0;
}

int Database::GetName(char* buffer) const {
  const char* n = dbMaster->name;
  std::memcpy(buffer, n, std::strlen(n) + 1);
  return 0;
}

int32_t Database::FirstTempFileNumber() {
  // Drawn once a process: a temporary relation a killed server left in the
  // catalog (its store gone with the restart) bears a name of the earlier
  // process's numbers, which a restart in the same second would draw again.
  static const int32_t first = [] {
    std::random_device r;
    return static_cast<int32_t>(r() % (1u << 20));
  }();
  return first;
}

int Database::GetTempFileNumber() {
  acquireOrStop(*dbMaster->mutex);
  const int r = dbMaster->TempFileNumber++;
  dbMaster->mutex->release();
  return r;
}

int Database::GetUniqueId() {
  acquireOrStop(*dbMaster->mutex);
  SequenceNumber& s = dbMaster->PermId;
  const bool left = s.maxUsed < INT_MAX;
  if (left) ++s.maxUsed;
  const int r = s.maxUsed;
  dbMaster->mutex->release();
  if (!left) {
    saveError(tarvINTERNAL_OVERFLOW, __FILE_NAME__, __LINE__);
    return 0;
  }
  return r;
}

void Database::MarkIdAsUsed(bool used, int id) { MarkIdRangeAsUsed(used, id, id); }

void Database::MarkIdRangeAsUsed(bool used, int low, int high) {
  acquireOrStop(*dbMaster->mutex);
  SequenceNumber& s = dbMaster->PermId;
  if (used)
    s.MarkAsUsed(high);
  else if (high == s.maxUsed)
    s.maxUsed = low - 1;
  dbMaster->mutex->release();
}

int Database::AcquireSystemLatch() {
  acquireOrStop(dbList().mutex);
  return 0;
}

int Database::ReleaseSystemLatch() {
  dbList().mutex.release();
  return 0;
}
