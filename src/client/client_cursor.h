// ClientCursor: one SQL statement at a time over one connection. It binds
// the statement, has the server run it, keeps the counts and the name of
// the relation the server stored the result in, reads that relation batch
// by batch into its result cache (tuple_mgr.h) and hands out the current
// tuple's attributes as values or fields, changes or deletes the base tuple
// behind it on an updatable cursor, drops the temporary result relation
// when it is reset, and carries out its transaction operations through the
// connection's transaction manager (xact_mgr.h). While one of its
// operations runs, the cursor's error status is the current error manager,
// so errors raised on the way land in this cursor.
//
// The continuation key is the resume list of the last scan reply, one
// stored object id per partition of the result, sent back as it came with
// the next scan request; no entries, or the one null id, end the result.
#pragma once

#include <memory>

#include "adt_access_client.h"
#include "client_error.h"
#include "coord.h"
#include "tuple_mgr.h"
#include "tv_oid.h"

class InternalTarvConnect;
class XactMgr;

class ClientCursor {
 public:
  static constexpr int kMaxName = 79;  // result and base relation names

  // Opens the connection when it is not open, registers with its
  // transaction manager and sends the file-transfer helper's port data.
  ClientCursor(InternalTarvConnect& connection, TarvErrorStatus::ErrorMode mode);
  virtual ~ClientCursor();
  ClientCursor(const ClientCursor&) = delete;
  ClientCursor& operator=(const ClientCursor&) = delete;

  // Binds text and analyses it (updatable cursors find their base
  // relation); 0, 11, or a raised number.
  virtual int declare(const char* text, bool forUpdate);
  // exec, then starts reading the result: 11 when the statement has no
  // result relation.
  virtual int open(bool pgStyle);
  // Sends the bound statement and keeps the reply's counts and result name.
  virtual int exec();
  // Reads the result again from its first batch, without running the
  // statement again.
  virtual int reopen(bool pgStyle);
  // The next tuple, fetching the next batch when this one is used up; 11 at
  // the end of the result.
  virtual int fetch();
  // Ends the statement (reset); its own errors go to the current manager.
  virtual int close();
  virtual int authenticate(const char* user, const char* password);
  virtual int unAuthenticate();
  // Every visible attribute of the current tuple; the values belong to the
  // result cache and stay valid until the next batch or reset.
  virtual int getTuple(baseAdt**& tuple);
  // Position numAttrs() stands for the result tuple's object id.
  virtual int getObj(baseAdt*& value, BaseAdtInfo::BaseAttrType& type, int position);
  virtual int getField(char*& bytes, int& length, BaseAdtInfo::BaseAttrType& type, int position,
                       bool geographic);
  // By the first attribute whose name begins with name, in any case.
  virtual int getObj(baseAdt*& value, BaseAdtInfo::BaseAttrType& type, const char* name);
  virtual int getField(char*& bytes, int& length, BaseAdtInfo::BaseAttrType& type,
                       const char* name);
  // Sets attributes of the base tuple behind the current tuple from values,
  // which must be the array getTuple handed out; positions null: the first
  // count (0: all) visible attributes.
  virtual int update(baseAdt** values, int count, int* positions);
  // Deletes the base tuple behind the current tuple.
  virtual int remove();
  virtual int getBaseName(const char*& name);
  virtual int Updateable(bool& flag);
  virtual int HasResult(bool& flag);
  virtual int numTupleAffected(int& count);
  virtual int numAttrs(int& count);
  // Tuples of the current batch only.
  virtual int numTuples(int& count);
  // Attribute i of the result, hidden ones included (0 to N - 1).
  virtual int attrLen(int i, int& length);
  virtual int attrType(int i, BaseAdtInfo::BaseAttrType& type);
  virtual int attrName(int i, const char*& name);
  // The result name the last scan reply carried.
  virtual int extName(const char*& name);
  // A copy (strdup, the caller frees it) of the result name; the result
  // relation then outlives the cursor.
  virtual int getResultName(char*& name);
  virtual int beginTransaction();
  virtual int commitTransaction();
  virtual int abortTransaction();

  void setdropResult() { dropResult = 1; }
  // position = the attribute whose whole name is name (case counts), -1.
  int attrIdx(const char* name, int& position);
  // 27 (not raised) unless updatable; else the base tuple's object id.
  int getCurrOid(TV_Oid& oid);
  // 27 (not raised) unless updatable and oid-select.
  int getOrigOid(TV_Oid& oid);
  void setCoord(int x1, int y1, int x2, int y2, int width, int height);
  coord_cl* getCoord() { return &coords; }
  void setDoScrConversionFlag() { scrConversion = 1; }
  int doScrConversion() const { return scrConversion; }
  // 1 when no further batch exists: no resume entries, or the one null id.
  int nextIdIsNull() const;
  int morePages() const { return nextIdIsNull() ? 0 : 1; }
  // The resume list as the last reply gave it.
  uint32_t ContinuationLength() const { return oidBufLen; }
  const char* Continuation() const { return oidBuf.get(); }
  tuple_mgr_t& TupleManager() { return tm; }
  // Marks the cursor aborted and resets it; called by the transaction
  // manager for every registered cursor. 0.
  int abort();
  // 20 when aborted, else 5 without a statement, else 0. Not raised.
  int checkStatus() const;
  // 26 while the connection is closed, else 0. Not raised.
  int is_conn_open() const;
  InternalTarvConnect* connection() const { return conn; }
  TarvErrorStatus& ErrorStatus() { return status; }
  bool Aborted() const { return aborted != 0; }
  const char* ResultName() const { return resultName; }
  const char* StatementText() const { return statement; }
  bool SelectStar() const { return selectStar != 0; }
  bool OidSelect() const { return oidSelect != 0; }

  // The file-transfer helper of the process (started with -r): tarvftp,
  // found beside the running program, registers on a rendezvous socket in a
  // private directory and serves files under `directory` to the addresses
  // of `serverHost` only; every cursor made afterwards sends its address and
  // port. TarvAppTarget names both (by default "localhost" and the working
  // directory) and is called before TarvAppInit. TarvAppInit(true) waits
  // for the registration; a helper that cannot be started, ends or does not
  // register in time ends the process with status 1 after its message.
  // TarvAppClose stops the helper and removes the rendezvous once; it may
  // run in a signal handler.
  static void TarvAppTarget(const char* serverHost, const char* directory);
  static void TarvAppInit(bool start);
  static void TarvAppClose();
  static int tarvftp;
  static unsigned long ip_addr;
  static int port;
  static int sock;
  static int pid;

 private:
  int bind(const char* text);
  void init();
  int reset();
  int startFetch(bool pgStyle);
  int loadTpMgrFirst(bool pgStyle);
  int loadTpMgrNext();
  // One scan request with the result name and the continuation key, its
  // reply loaded into the cache and its resume list kept.
  int loadBatch();
  int resetOidBuf();
  int setOidBuf(uint32_t length, const char* bytes);
  // The cache's attribute for a visible position (numAttrs(): the object id).
  int cachePosition(int position, int& attribute);
  int positionOf(const char* name, int& position);

  TarvErrorStatus status;
  InternalTarvConnect* conn;
  char resultName[kMaxName + 1] = {};
  char* statement = nullptr;  // owned; room for " for update"
  int32_t dropResult = 1;
  int32_t hasResult = 0;
  int32_t tuplesAffected = 0;
  int32_t currentTuple = -1;
  int32_t scanStarted = 0;
  bool updatable = false;
  char baseName[kMaxName + 1] = {};
  int32_t selectStar = 0;
  int32_t oidSelect = 0;
  int32_t aborted = 0;
  XactMgr* xact = nullptr;
  // The record access of the large values the cache makes.
  AdtAccessClient access{*conn};
  tuple_mgr_t tm{&access, false};
  std::unique_ptr<char[]> oidBuf;  // the continuation key
  uint32_t oidBufLen = 0;
  coord_cl coords;
  int32_t scrConversion = 0;
  TV_Oid currOid;
  TV_Oid origOid;
  std::unique_ptr<baseAdt*[]> tupleArray;
  int32_t visibleCount = 0;
};
