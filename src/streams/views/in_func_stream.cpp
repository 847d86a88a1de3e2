// The view stream, the table of view names and the shared producer bases.
#include "in_func_stream.h"

#include <atomic>
#include <cstring>

#include "file_out_stream.h"
#include "stream_errors.h"
#include "view_producers.h"
#include "volume_producers.h"

// Returns 0 without touching either tuple, so a caller of FunctionInputStream::patch cannot tell
// from the result whether the view can be written.
int SysFunctionObject::Patch(Tuple&, Tuple&) { return 0; }

namespace {
using Make = SysFunctionObject* (*)(ViewContext&);
// Gives every producer class that is built from a context the same function type, so that the view
// table can hold plain pointers.
template <class P>
SysFunctionObject* make(ViewContext& c) {
  return new P(c);
}
SysFunctionObject* makeEntityUsage(ViewContext&) { return new SFOEntityUsage; }

struct ViewEntry {
  const char* name;
  Make make;  // null: the view's producer is not part of this server yet
};

constexpr ViewEntry kViews[] = {
    {"SYS_V_NODE_TIME", make<SFONodeTime>},
    {"SYS_V_STORE_STATS", make<SFOStoreStats>},
    {"SYS_V_DISK_STATS", make<SFODiskStats>},
    {"SYS_V_THREADS", make<SFOThreads>},
    {"SYS_V_LOCKS", make<SFOLocks>},
    {"SYS_V_TRANSACTIONS", make<SFOTransactions>},
    {"SYS_V_BP_STATISTICS", make<SFOBpStatistics>},
    {"SYS_V_FAILPOINT", make<SFOFailPoint>},
    {"SYS_V_VOLUMES", make<SFOVolumes>},
    {"SYS_V_STORES", make<SFOStores>},
    {"SYS_V_EXTENTS", make<SFOExtents>},
    {"SYS_V_DIRECTORIES", make<SFODirectories>},
    {"SYS_V_CPU_USAGE", make<SFOCpuUsage>},
    {"SYS_V_NET_USAGE", make<SFONetUsage>},
    {"SYS_V_CACHE_USAGE", make<SFOCacheUsage>},
    {"SYS_V_DISK_USAGE", make<SFODiskUsage>},
    {"SYS_V_ENTITY_USAGE", makeEntityUsage},
};

// Shared by all streams of the process; only acquire and release of LargeViewSlot change it.
std::atomic<int> largeViewsOpen{0};
}  // namespace

SysFunctionObject* SysFunctionObject::Instantiate(String& name, ViewContext& ctx) {
  const char* text = name;
  for (const ViewEntry& v : kViews) {
    // A null maker gives the same null as an unknown name, so open reports both as not found.
    if (std::strcmp(text, v.name) == 0) return v.make ? v.make(ctx) : nullptr;
  }
  return nullptr;
}

const char* systemViewName(const char* name) {
  if (name == nullptr) return nullptr;
  // Only the first dot separates the prefix: "a.b.SYS_V_X" leaves "b.SYS_V_X", which is no view.
  // The result points into name and lives no longer than it.
  const char* dot = std::strchr(name, '.');
  const char* rel = dot ? dot + 1 : name;
  return std::strncmp(rel, "SYS_V_", 6) == 0 ? rel : nullptr;
}

// ---------------------------------------------------------------- bases

int SFOCollected::Start() {
  int rows = 0;
  if (int rc = Gather(rows)) return STREAM_CALLED(rc);
  // Set only once Gather has succeeded: after a failed first Start the cursor is still 0 and Next
  // reports the end at once.
  cursor = rows;
  return 0;
}

int SFOCollected::Next(Tuple& t, bool& eof) {
  if (cursor <= 0) {
    eof = true;
    return 0;
  }
  // Moves before the row is made, so a row that fails is skipped and not tried again. Three rows
  // are made as 2, 1, 0.
  --cursor;
  if (int rc = MakeRow(cursor, t)) return STREAM_CALLED(rc);
  return 0;
}

int SFOSmInfo::Gather(int& rows) {
  if (int rc = Collect(infoTable)) return STREAM_CALLED(rc);
  rows = infoTable.filled_count();
  return 0;
}

int LargeViewSlot::acquire(const char* view) {
  if (held) return 0;
  int open = largeViewsOpen.load();
  // A failed exchange reloads open, so the cap is tested again on the fresh count. With 3 places
  // taken and two threads here, one makes it 4 and the other then reads 4 and is refused.
  do {
    if (open >= kMax) {
      return STREAM_REPORT(tarvNO_MEMORY, "opening ", view, ": ", kMax,
                           " views of the server's tables are already open on this node");
    }
  } while (!largeViewsOpen.compare_exchange_weak(open, open + 1));
  held = true;
  return 0;
}

void LargeViewSlot::release() {
  // Lets the destructor follow an explicit release without the place being given back twice.
  if (!held) return;
  --largeViewsOpen;
  held = false;
}

int LargeViewSlot::inUse() { return largeViewsOpen.load(); }

// --------------------------------------------------------------- stream

FunctionInputStream::FunctionInputStream() : FunctionInputStream(ViewContext::current()) {}

FunctionInputStream::FunctionInputStream(ViewContext& c) : InputStream(1), ctx(c) {}

FunctionInputStream::~FunctionInputStream() {
  close();
  delete sysFuncObj;
}

int FunctionInputStream::open(const char* name) {
  String view(name);
  // The old producer goes before the new name is looked up, so an unknown name leaves the stream
  // with none, not with the previous view.
  delete sysFuncObj;
  sysFuncObj = SysFunctionObject::Instantiate(view, ctx);
  if (sysFuncObj == nullptr) {
    return STREAM_REPORT(tarvEXT_NOT_FOUND, "virtual table ", static_cast<const char*>(view),
                         " not found.");
  }
  if (int rc = sysFuncObj->Start()) return STREAM_CALLED(rc);
  return 0;
}

int FunctionInputStream::getNextTuple(Tuple& t, bool& eof) {
  if (sysFuncObj == nullptr) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  if (int rc = sysFuncObj->Next(t, eof)) return STREAM_CALLED(rc);
  return 0;
}

int FunctionInputStream::patch(Tuple& oldRow, Tuple& newRow) {
  if (sysFuncObj == nullptr) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  if (int rc = sysFuncObj->Patch(oldRow, newRow)) return STREAM_CALLED(rc);
  return 0;
}

int FunctionInputStream::makePersistent(const stid_t& store) {
  Tuple t;
  FileOutputStream out;
  int rc = out.open(store);
  bool eof = false;
  // Reading ahead of the loop keeps the tuple of an end or a failure from being written; an empty
  // view appends nothing.
  if (rc == 0) rc = getNextTuple(t, eof);
  while (rc == 0 && !eof) {
    rc = out.putTuple(t);
    if (rc == 0) rc = getNextTuple(t, eof);
  }
  if (rc == 0) rc = out.close();
  if (rc != 0) {
    // The result of this close is dropped, so the caller gets the error that stopped the copy.
    out.close();
    return STREAM_CALLED(rc);
  }
  return 0;
}
