// The data-type error table and the recording of data-type errors. The
// messages are the texts clients show, kept exactly as they stand: the
// misspelling of row 26, the trailing blank of row 23, the empty row 38.
#include "adt_error.h"

#include "error_manager.h"
#include "save_error.h"

// Maps each data-type error index to its code, SQL state and message, and turns a failure into
// entries of the calling thread's error manager. Rows are found by position, so their order must
// match eAdtErrors, and the last row answers for indexes outside the table. Recording builds an
// ADTError, which posts a user error as well when it is the first failure; tracing builds a plain
// Error and adds internal text only. The text reaches the manager when the error object ends, so
// the lifetime of these objects sets the order of the entries.
template <>
const ErrDesc ErrorMap<eAdtErrors, eAdtMax>::table[eAdtMax + 1] = {
    {0, "QT", "000", "No error."},
    {-8001, "QT", "000", "General failure."},
    {-8002, "QT", "000", "Internal tarvenal error."},
    {-8003, "QT", "000", "Error in call to storage manager interface."},
    {-8004, "QT", "000", "Memory allocation failed."},
    {-8005, "QT", "000", "The input file/data array (containing ascii data) is corrupt."},
    {-8006, "QT", "000", "The Adt data stored with the DB is corrupt."},
    {-8007, "QT", "000", "The String data from ascii file is invalid."},
    {-8008, "QT", "000", "Overflow while evaluating a numeric expression."},
    {-8009, "QT", "000", "Division by zero evaluating a numeric expression."},
    {-8010, "QT", "000", "Invalid floating point literal."},
    {-8011, "QT", "000", "Invalid integer literal."},
    {-8012, "QT", "000", "Invalid decimal literal."},
    {-8013, "QT", "000", "Invalid boolean literal."},
    {-8014, "QT", "000", "The postgres string buffer overflows."},
    {-8015, "QT", "000", "The raster data cannot fit in memory"},
    {-8016, "QT", "000", "Function not found"},
    {-8017, "QT", "000", "Too many arguments passed to function."},
    {-8018, "QT", "000", "Too few arguments passed to function."},
    {-8019, "QT", "000", "Wrong arguments types passed to function."},
    {-8020, "QT", "000", "Invalid operator."},
    {-8021, "QT", "000", "Functionality not implemented."},
    {-8022, "QT", "000", "No ADT of this name found."},
    {-8023, "QT", "000", "Error in call to Tarvenal server. "},
    {-8024, "QT", "000", "Compression buffer overflow."},
    {-8025, "QT", "000", "Object data buffer overflow."},
    {-8026, "QT", "000", "File is not opend for writing."},
    {-8027, "QT", "000", "Dump is not supported for this adt"},
    {-8028, "QT", "000", "Error writing to stream."},
    {-8029, "QT", "000", "Data pointer is too small or null."},
    {-8030, "QT", "000", "File name containing array is corrupt."},
    {-8031, "QT", "000", "No more chunks to be retrieved."},
    {-8032, "QT", "000", "Invalid function call."},
    {-8033, "QT", "000", "Cache size specified is larger than allowed."},
    {-8034, "QT", "000", "Cache not large enough to handle function."},
    {-8035, "QT", "000", "Parameter string is corrupt."},
    {-8036, "QT", "000", "Invalid coercion."},
    {-8037, "QT", "000", "Invalid parameter values."},
    {-8038, "QT", "000", ""},
    {-8039, "QT", "000", "Parameter string is not a proper word."},
    {-8040, "QT", "000", "Query string is not syntactically correct."},
    {-8041, "QT", "000", "Phase 2 large data has not been loaded."},
    {-8042, "QT", "000", "Some error in file IO routines"},
    {-8043, "QT", "000", "Error opening data file"},
    {-8044, "QT", "000", "End of file was reached while reading file"},
    {-8045, "QT", "000", "Resolution value must be positive"},
    {-8046, "QT", "000", "Resolution value must be smaller than the smallest bounding box side"},
    {-8047, "QT", "000", "Corner must be >= 0 and edges and strides must be > 0."},
    {-8048, "QT", "000", "Array index must be non-negative"},
    {-8049, "QT", "000", "Array specification exceeds bounds."},
    {-8050, "QT", "000", "Cannot take the average of an empty array."},
    {-8051, "QT", "000", "Corner, edge, or stride array has too many elements."},
    {-8052, "QT", "000", "Number of values in values array is incorrect."},
    {-8053, "QT", "000", "Request for a non-existent chunk."},
    {-8054, "QT", "000", "Invalid dimension sizes."},
    {-8055, "QT", "000",
     "Parsing Error in sequence, missing item start tag, end tag, or sequence end."},
    {-8056, "QT", "000", "Transfer syntax exceeds limit."},
    {-8057, "QT", "000", "Not a DICOM3 image."},
    {58, "XX", "XXX", "Not an Error Code"},
};

// The base class gets the index as given while the text comes from the row, so index 59 keeps
// internal code 59 but prints the sentinel's 58.
ADTError::ADTError(int index) : Error(index) {
  // Range-tested: an index from outside the table prints its line and
  // describes itself with the sentinel row.
  const ErrDesc& row = ae[index];
  *this << row.code << ": ADT Error " << row.message << " occurred ";
  // em is null on a thread without a manager, and then no user error is built. This error has not
  // reached the manager yet, so a code of 0 means that no earlier internal error is held; a later
  // failure finds a nonzero code and leaves the client's message as it was.
  if (em != nullptr && em->GetInternalErrorCode() == 0) {
    AdtUserError user(row);
  }
}

// Built with the row's code, not the index: for a bad integer the manager ends up with user code
// -8011 and internal code 11.
AdtUserError::AdtUserError(const ErrDesc& row) : UserError(row.code) {
  *this << row.code << ": KEL ADT Error \"" << row.message << '"';
  // The state comes from the same row as the text, so the sentinel reports "XX" and "XXX" where
  // the other rows report "QT" and "000".
  SetSqlState(row.SQLStateClass, row.SQLStateSubClass);
}

// Index 0 returns before an error object exists, so a success code can be passed through without
// leaving an entry. Otherwise the code is read while e is alive, and e delivers its text as the
// function returns.
int adtSaveError(int index, const char* file, int line) {
  if (index == adtNOERROR) return 0;
  ADTError e(index);
  e << ELoc(file, line);
  return e.Code();
}

namespace {

// The functions of utils that read text for the types (the quoted strings)
// record their data-type errors through this, as the types do.
[[maybe_unused]] const bool recorder_installed = [] {
  // Runs while this file's static objects are initialized, so a quoted string read before that
  // point does not yet reach adtSaveError. The lambda drops the returned index because the reader
  // returns its own code.
  InstallTypeErrorRecorder([](int n, const char* file, int line) { adtSaveError(n, file, line); });
  return true;
}();

}  // namespace

// Uses Error rather than ADTError, so the message is not repeated and no user error is posted. A
// trace at tuple:2 adds just "called at tuple:2", and the returned index lets a caller record the
// place and pass the failure on in one statement.
int adtTrace(int index, const char* file, int line) {
  if (index == adtNOERROR) return 0;
  Error e(index);
  e << "called " << ELoc(file, line);
  return index;
}
