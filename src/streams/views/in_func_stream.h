// The system views as tuple streams. FunctionInputStream opens a view by
// name and hands its rows out like any input stream (or copies them into a
// file); the rows come from the view's producer, a SysFunctionObject, which
// SysFunctionObject::Instantiate picks by the view's exact name. SFOSmInfo
// is the base of the producers that collect a storage-manager statistics
// table at Start and hand its rows out from the last to the first.
#pragma once

#include <cstdint>

#include "base/sm_s.h"
#include "in_stream.h"
#include "owned_string.h"
#include "tuple.h"
#include "view_context.h"
#include "vtable_info.h"

// Every operation returns 0 or an internal error number recorded in the
// calling thread's error manager. A producer belongs to the one thread that
// reads its stream.
class SysFunctionObject {
 public:
  virtual ~SysFunctionObject() = default;
  // Gathers what the rows need (a table producer: all of its rows).
  virtual int Start() = 0;
  // The next row into t, or eof true (t untouched) at the end.
  virtual int Next(Tuple& t, bool& eof) = 0;
  // Writes a changed row back; the views that cannot be written keep this,
  // which changes nothing.
  virtual int Patch(Tuple& oldRow, Tuple& newRow);

  // A new producer of the view named exactly name (case significant, no
  // database prefix), reading ctx; null when no view of this server has that
  // name. The caller owns it.
  static SysFunctionObject* Instantiate(String& name, ViewContext& ctx);
  static SysFunctionObject* Instantiate(String& name) {
    return Instantiate(name, ViewContext::current());
  }
};

// The view part of the name of an operator's input or of a relation: the
// text after the database prefix ("<database>.") when it begins "SYS_V_",
// else null. A user relation whose name only contains "SYS_V_" has none.
const char* systemViewName(const char* name);

// Rows gathered once by Start and handed out from the last to the first,
// each exactly once.
class SFOCollected : public SysFunctionObject {
 public:
  int Start() override;
  int Next(Tuple& t, bool& eof) override;

 protected:
  // Gathers the rows: 0 with their count in rows, or an error, recorded.
  virtual int Gather(int& rows) = 0;
  // Row i into t; the row is consumed whatever the result.
  virtual int MakeRow(int i, Tuple& t) = 0;

  // The rows not handed out yet.
  int cursor = 0;
};

class SFOSmInfo : public SFOCollected {
 public:
  // Fills table (initialising it): 0 or an error, recorded.
  virtual int Collect(vtable_info_array_t& table) = 0;
  // One row of the table as the view's tuple.
  virtual int MakeTuple(vtable_info_t& row, Tuple& t) = 0;

 protected:
  int Gather(int& rows) override;
  int MakeRow(int i, Tuple& t) override { return MakeTuple(infoTable[i], t); }

  vtable_info_array_t infoTable;
};

// A place among the opens of the views whose rows grow with the server's
// state (threads, locks, transactions, buffer frames): at most kMax of them
// hold their rows at once in a process, so that concurrent queries cannot
// make a node hold many copies of a large table.
class LargeViewSlot {
 public:
  static constexpr int kMax = 4;
  LargeViewSlot() = default;
  ~LargeViewSlot() { release(); }
  LargeViewSlot(const LargeViewSlot&) = delete;
  LargeViewSlot& operator=(const LargeViewSlot&) = delete;

  // 0 with a place taken (or already held), else tarvNO_MEMORY, recorded.
  int acquire(const char* view);
  void release();
  static int inUse();

 private:
  bool held = false;
};

class FunctionInputStream : public InputStream {
 public:
  // Reads the views through the process's current context.
  FunctionInputStream();
  // Reads the views through ctx, which must outlive the stream.
  explicit FunctionInputStream(ViewContext& ctx);
  ~FunctionInputStream() override;

  // Picks and starts the producer of the view named name. 18 for a name of
  // no view (the stream then has no producer); a failing Start's error (the
  // producer stays).
  int open(const char* name);
  // 18 without a producer (eof untouched).
  int getNextTuple(Tuple& t, bool& eof) override;
  int patch(Tuple& oldRow, Tuple& newRow);
  // Changes nothing: the producer lives until the stream is destroyed.
  int close() override { return 0; }
  int isAfileStream() override { return 0; }
  // Appends every row still to come to the file store, one record each, in
  // the order getNextTuple would give them. On a failure the rows appended
  // so far stay.
  int makePersistent(const stid_t& store);

  SysFunctionObject* producer() const { return sysFuncObj; }

 private:
  ViewContext& ctx;
  SysFunctionObject* sysFuncObj = nullptr;  // owned
};
