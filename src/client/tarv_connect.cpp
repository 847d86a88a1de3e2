// The public connection and cursor: guards, then the implementation's call.
#include "tarv_connect.h"

#include "client_connect.h"

// The constructors differ only in the host and port they pass on; each makes the one
// implementation object that the destructor deletes.
TarvConnect::TarvConnect() : conn(new InternalTarvConnect()) {}
TarvConnect::TarvConnect(int port) : conn(new InternalTarvConnect(port)) {}
TarvConnect::TarvConnect(const char* host)
    : conn(new InternalTarvConnect(host, InternalTarvConnect::kDefaultPort)) {}
TarvConnect::TarvConnect(const char* host, int port) : conn(new InternalTarvConnect(host, port)) {}
TarvConnect::~TarvConnect() { delete conn; }

// Every call answers 26 when the connection object is missing.
int TarvConnect::open() { return conn ? conn->open() : int{clNOT_CONNECTED}; }
int TarvConnect::close() { return conn ? conn->close() : int{clNOT_CONNECTED}; }
// Compare the answer with 1 instead of testing it for non-zero, because the code for a missing
// connection is non-zero too.
int TarvConnect::is_open() { return conn ? int{conn->Socket() >= 0} : int{clNOT_CONNECTED}; }

int TarvConnect::authenticate(const char* user, const char* password) {
  return conn ? conn->authenticate(user, password) : int{clNOT_CONNECTED};
}

int TarvConnect::unAuthenticate() { return conn ? conn->unAuthenticate() : int{clNOT_CONNECTED}; }

TarvCursor::TarvCursor(TarvConnect& connection, TarvErrorStatus::ErrorMode mode)
    : cursor(new ClientCursor(*connection.Internal(), mode)) {}

// The wrappers go first, since they point at values held by the cursor deleted next.
TarvCursor::~TarvCursor() {
  releaseWrappers();
  delete cursor;
}

void TarvCursor::releaseWrappers() {
  // The cursor's tuple array goes with its result: no later update may
  // read it.
  tuple = nullptr;
  // Reached after tuple is cleared, so update is refused even when there were no wrappers. Calling
  // this twice is harmless.
  if (wrappers == nullptr) return;
  for (int i = 0; i < wrapperCount; ++i) delete wrappers[i];
  delete[] wrappers;
  wrappers = nullptr;
  wrapperCount = 0;
}

void TarvCursor::reset() { releaseWrappers(); }

// Rebuilds the wrappers from the current result. When the attribute count cannot be read, the
// cursor is left with none.
void TarvCursor::allocate() {
  releaseWrappers();
  int count = 0;
  if (cursor == nullptr || cursor->numAttrs(count) != 0 || count < 0) return;
  // The extra slot and the zeroing end the array with a null: 3 attributes give 4 slots. Even a
  // count of 0 gives a non-null array.
  wrappers = new ClientBaseAdt*[static_cast<size_t>(count) + 1]();
  // Set before the loop, so releaseWrappers covers the whole array even if the loop is left early;
  // unfilled slots are null and deleting them does nothing.
  wrapperCount = count;
  for (int i = 0; i < count; ++i) {
    BaseAdtInfo::BaseAttrType type;
    attrType(i, type);
    ClientAdtInfo::getInstance(type, wrappers[i]);
  }
}

// Here 0 means ready, unlike TarvConnect::is_open, where 1 means open. Callers return any other
// value unchanged and touch nothing more.
int TarvCursor::usable() const {
  if (cursor == nullptr) return clNO_RESOURCES;
  return cursor->is_conn_open();
}

// Returns from the method that uses it. It fits calls that leave the wrappers as they are; methods
// that make, release or re-point them are written out.
#define TARV_CURSOR_CALL(call)                \
  do {                                        \
    if (const int bad = usable()) return bad; \
    return cursor->call;                      \
  } while (0)

// The wrappers go even if the new declare fails, but they stay when the connection is closed,
// because that check comes first.
int TarvCursor::declare(const char* text, bool forUpdate) {
  if (const int bad = usable()) return bad;
  releaseWrappers();
  return cursor->declare(text, forUpdate);
}

int TarvCursor::open() {
  if (const int bad = usable()) return bad;
  // Any non-zero result, 11 included, returns before allocate, so wrappers are made only for a
  // result that was opened.
  if (const int r = cursor->open(false)) return r;
  allocate();
  return 0;
}

int TarvCursor::reopen() {
  if (const int bad = usable()) return bad;
  if (const int r = cursor->reopen(false)) return r;
  allocate();
  return 0;
}

int TarvCursor::exec() { TARV_CURSOR_CALL(exec()); }
// Does not move the wrappers; they are re-pointed by the getTuple or getObj that follows.
int TarvCursor::fetch() { TARV_CURSOR_CALL(fetch()); }

int TarvCursor::close() {
  if (const int bad = usable()) return bad;
  // Released before the cursor closes, while the values they point at are still its current
  // result.
  releaseWrappers();
  return cursor->close();
}

// Keeps the cache's array in tuple, which update later compares with and sends. The caller gets
// this cursor's own array, the same one for each tuple of a result, and must not delete it.
int TarvCursor::getTuple(ClientBaseAdt**& result) {
  if (const int bad = usable()) return bad;
  if (const int r = cursor->getTuple(tuple)) return r;
  int visible = 0;
  cursor->numAttrs(visible);
  // Both bounds are needed: visible stays 0 if the count cannot be read, and slots past
  // wrapperCount do not exist.
  for (int i = 0; i < wrapperCount && i < visible; ++i)
    if (wrappers[i] != nullptr) wrappers[i]->setAdtPtr(tuple[i]);
  result = wrappers;
  return 0;
}

// Changes value and type only on success. It does not set tuple, so an update still needs a
// getTuple before it.
int TarvCursor::getObj(ClientBaseAdt*& value, BaseAdtInfo::BaseAttrType& type, int position) {
  if (const int bad = usable()) return bad;
  int visible = 0;
  cursor->numAttrs(visible);
  // The cursor's own getObj also serves the result's object id at the
  // visible count; no wrapper stands for that one.
  if (position < 0 || position >= visible || position >= wrapperCount)
    return CL_SAVE_ERROR(clBAD_ATTR_INDEX);
  baseAdt* v = nullptr;
  BaseAdtInfo::BaseAttrType t;
  if (const int r = cursor->getObj(v, t, position)) return r;
  type = t;
  value = wrappers[position];
  if (value != nullptr) value->setAdtPtr(v);
  return 0;
}

int TarvCursor::getObj(ClientBaseAdt*& value, BaseAdtInfo::BaseAttrType& type, const char* name) {
  if (const int bad = usable()) return bad;
  baseAdt* v = nullptr;
  BaseAdtInfo::BaseAttrType t;
  if (const int r = cursor->getObj(v, t, name)) return r;
  type = t;
  // Starts out of range, so a lookup that leaves it alone ends in clNO_SUCH_ATTR. By then type is
  // already written, while value is not.
  int position = -1;
  cursor->attrIdx(name, position);
  int visible = 0;
  cursor->numAttrs(visible);
  if (position < 0 || position >= visible || position >= wrapperCount)
    return CL_SAVE_ERROR(clNO_SUCH_ATTR);
  value = wrappers[position];
  if (value != nullptr) value->setAdtPtr(v);
  return 0;
}

// Hands out the field's bytes without going through a wrapper, so it moves none of them. type is
// written only on success.
int TarvCursor::getField(char*& bytes, int& length, BaseAdtInfo::BaseAttrType& type, int position,
                         bool geographic) {
  if (const int bad = usable()) return bad;
  BaseAdtInfo::BaseAttrType t;
  if (const int r = cursor->getField(bytes, length, t, position, geographic)) return r;
  type = t;
  return 0;
}

int TarvCursor::getField(char*& bytes, int& length, BaseAdtInfo::BaseAttrType& type,
                         const char* name) {
  if (const int bad = usable()) return bad;
  BaseAdtInfo::BaseAttrType t;
  if (const int r = cursor->getField(bytes, length, t, name)) return r;
  type = t;
  return 0;
}

int TarvCursor::update(ClientBaseAdt** values, int count, int* positions) {
  if (const int bad = usable()) return bad;
  // The null test matters before any result is opened: wrappers is null then, and a null values
  // would compare equal to it.
  if (values == nullptr || values != wrappers || tuple == nullptr)
    return CL_SAVE_ERROR(clNOT_ORIGINAL_TUPLE);
  int visible = 0;
  cursor->numAttrs(visible);
  for (int i = 0; i < visible && i < wrapperCount; ++i)
    if (wrappers[i] != nullptr && wrappers[i]->adtPtr() != tuple[i])
      return CL_SAVE_ERROR(clNOT_ORIGINAL_TUPLE);
  // What is sent is the cache's tuple, not the wrappers. If wrapper 1 had been pointed at another
  // value, a change made through it would not be in tuple[1], so the loop above refuses that case
  // with 16.
  return cursor->update(tuple, count, positions);
}

int TarvCursor::remove() { TARV_CURSOR_CALL(remove()); }
int TarvCursor::numAttrs(int& count) { TARV_CURSOR_CALL(numAttrs(count)); }
int TarvCursor::numTuples(int& count) { TARV_CURSOR_CALL(numTuples(count)); }
int TarvCursor::attrLen(int i, int& length) { TARV_CURSOR_CALL(attrLen(i, length)); }
int TarvCursor::attrName(int i, const char*& name) { TARV_CURSOR_CALL(attrName(i, name)); }
int TarvCursor::extName(const char*& name) { TARV_CURSOR_CALL(extName(name)); }

// Once the ClientCursor has been asked, type is written even if it reports a failure, unlike in
// getField.
int TarvCursor::attrType(int i, BaseAdtInfo::BaseAttrType& type) {
  if (const int bad = usable()) return bad;
  BaseAdtInfo::BaseAttrType t;
  const int r = cursor->attrType(i, t);
  type = t;
  return r;
}
int TarvCursor::authenticate(const char* user, const char* password) {
  TARV_CURSOR_CALL(authenticate(user, password));
}
int TarvCursor::unAuthenticate() { TARV_CURSOR_CALL(unAuthenticate()); }
int TarvCursor::getBaseName(const char*& name) const {
  // Cleared before the check, so the caller reads null when the cursor is not usable.
  name = nullptr;
  TARV_CURSOR_CALL(getBaseName(name));
}
int TarvCursor::Updateable(bool& flag) { TARV_CURSOR_CALL(Updateable(flag)); }
int TarvCursor::HasResult(bool& flag) { TARV_CURSOR_CALL(HasResult(flag)); }
int TarvCursor::numTupleAffected(int& count) { TARV_CURSOR_CALL(numTupleAffected(count)); }
int TarvCursor::getResultName(char*& name) { TARV_CURSOR_CALL(getResultName(name)); }
// The three transaction calls keep the wrappers and tuple. Codes 25 and 26 come back without being
// raised, so the shell raises them itself.
int TarvCursor::beginTransaction() { TARV_CURSOR_CALL(beginTransaction()); }
int TarvCursor::commitTransaction() { TARV_CURSOR_CALL(commitTransaction()); }
int TarvCursor::abortTransaction() { TARV_CURSOR_CALL(abortTransaction()); }
