// The client error table, the raising of client errors and the stack of
// current error managers, whose bottom entry is made before the program's
// entry runs.
#include "client_error.h"

#include <cstring>

// A row's position is its error number: the numbers the cursor returns, such as 11, 20 or 27,
// index this table directly, and row i from 1 to 27 carries code -5000 - i. Number 11 thus finds
// -5011, "No more tuples." Inserting or reordering rows would change the meaning of every later
// number.
template <>
const ErrDesc ClientErrorMap::table[clMAX_CLIENT_ERROR + 1] = {
    {0, "QJ", "000", "No error."},
    {-5001, "QJ", "000", "Tarvenal client errors"},
    {-5002, "QJ", "000", "General failure."},
    {-5003, "QJ", "000", "Error executing server query."},
    {-5004, "QJ", "000", "Scan has not been started."},
    {-5005, "QJ", "000", "Cursor is not bound to a query."},
    {-5006, "QJ", "000", "Can not start scan, invalid result name."},
    {-5007, "QJ", "000", "Error in tuple manager interface."},
    {-5008, "QJ", "000", "Not valid for pg style output."},
    {-5009, "QJ", "000", "Invalid tuple index."},
    {-5010, "QJ", "000", "Invalid attribute index."},
    {-5011, "QJ", "000", "No more tuples."},
    {-5012, "QJ", "000", "Error dropping temporary result table."},
    {-5013, "QJ", "000", "Attribute name does not match any in result."},
    {-5014, "QJ", "000", "Can not open file."},
    {-5015, "QJ", "000", "Read-only cursor, cannot update or delete."},
    {-5016, "QJ", "000", "Can only update on original tuple."},
    {-5017, "QJ", "000", "Error in update."},
    {-5018, "QJ", "000", "Cursor not open."},
    {-5019, "QJ", "000", "Error in call to server."},
    {-5020, "QJ", "000", "Transaction was aborted."},
    {-5021, "QJ", "000", "Invalid transactional operation."},
    {-5022, "QJ", "000", "Cursors with different connections cant share xact. "},
    {-5023, "QJ", "000", "Query has already been executed."},
    {-5024, "QJ", "000", "Can not unregister a cursor which is not registered."},
    {-5025, "QJ", "000", "Can not create the cursor due to resource limitation"},
    {-5026, "QJ", "000", "Cursor not connected or invalid connection "},
    {-5027, "QJ", "000", "Cursor is not oidSelect or is not updateable."},
    {28, "XX", "XXX", "Not an Error Code"},
};

const ClientErrorMap ClientError::ce;

// Returns the index it was given, so a caller can raise an error and return its number in one
// expression. Index 0 raises nothing.
int clSaveError(int index, const char* file, int line) {
  if (index == 0) return 0;
  const ErrDesc& row = ClientError::ce[index];
  // The unnamed ClientError lives until the end of this statement, so code, message and location
  // are all streamed before its destructor runs.
  ClientError(index) << row.code << ": KEL Client Error \"" << row.message << "\" occurred "
                     << ELoc(file, line);
  return index;
}

// --- the stack of current error managers ---

CurrentErrorManager* CurrentErrorManager::current = nullptr;

// Pushes an entry on top of the stack: next leads to the older entry, prev to the newer one.
// BaseErrorManager is told as well, so both agree on the current manager.
CurrentErrorManager::CurrentErrorManager(BaseErrorManager* m) : next(current), manager(m) {
  if (current != nullptr) current->prev = this;
  current = this;
  BaseErrorManager::SetCurrent(manager);
}

// Entries may end in any order. With A, B and C pushed in turn, ending B links C to A and leaves C
// current; only ending the top entry changes the current manager. The manager itself is not
// deleted here.
CurrentErrorManager::~CurrentErrorManager() {
  if (prev != nullptr) prev->next = next;
  if (next != nullptr) next->prev = prev;
  if (current == this) {
    current = next;
    BaseErrorManager::SetCurrent(current ? current->manager : nullptr);
  }
}

// Made before the program's entry runs and ended after it returns; nothing
// raises an error during static initialisation.
ClientErrorManager GlobalErrorManager;
namespace {
// Must stay below GlobalErrorManager: objects in one source file are constructed in order of
// definition and destroyed in reverse, so the manager outlives this entry.
CurrentErrorManager GlobalCe(&GlobalErrorManager);
}  // namespace

// --- TarvErrorStatus ---

TarvErrorStatus::TarvErrorStatus(ErrorMode m)
    : text(new char[1]{'\0'}), capacity(1), manager(new ClientErrorManager), mode(m) {}

TarvErrorStatus::~TarvErrorStatus() {
  delete[] text;
  // Has to precede the delete below, or the stack would keep an entry pointing to a deleted
  // manager.
  UseAsDefault(false);
  delete manager;
}

// Hands back the previous mode so that a caller can restore it.
TarvErrorStatus::ErrorMode TarvErrorStatus::SetDetailedMode(ErrorMode m) {
  const ErrorMode before = mode;
  mode = m;
  return before;
}

// The result belongs to this object and is overwritten or freed by the next call, so callers must
// copy what they want to keep.
const char* TarvErrorStatus::GetDefaultErrorString() {
  const char* first = "";
  const char* second = "";
  switch (mode) {
    case kSimple:
      first = GetSimpleErrorString();
      break;
    case kSimpleWithExplanation:
      first = GetSimpleErrorString();
      second = GetErrorExplanationString();
      break;
    case kExtended:
      first = GetExtendedErrorString();
      break;
  }
  const size_t a = std::strlen(first), b = std::strlen(second);
  const size_t n = a + b;
  // Equality also needs a larger buffer, because of the terminating null: 5 characters do not fit
  // a capacity of 5, and 6 bytes are allocated.
  if (n >= static_cast<size_t>(capacity)) {
    delete[] text;
    text = new char[n + 1];
    capacity = static_cast<int>(n + 1);
  }
  std::memcpy(text, first, a);
  std::memcpy(text + a, second, b);
  text[n] = '\0';
  return text;
}

void TarvErrorStatus::GetDefaultErrorString(std::ostream& o) const {
  switch (mode) {
    case kSimple:
      o << GetSimpleErrorString();
      break;
    case kSimpleWithExplanation:
      o << GetSimpleErrorString() << GetErrorExplanationString();
      break;
    case kExtended:
      o << GetExtendedErrorString();
      break;
  }
}

// Repeated calls with true add no second entry and do not move the existing one back to the top.
void TarvErrorStatus::UseAsDefault(bool on) {
  if (on && defaultEntry == nullptr) {
    defaultEntry = new CurrentErrorManager(manager);
  } else if (!on) {
    delete defaultEntry;
    defaultEntry = nullptr;
  }
}
