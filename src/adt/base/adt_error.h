// Data-type errors: the table of the failures a value type reports (codes
// -8001 to -8057, SQL state "QT" / "000"), adtSaveError, which records one in
// the calling thread's error manager, and the error classes through which the
// layers above turn a failed type operation into an entry of that manager.
#pragma once

#include "error.h"
#include "error_table.h"

enum eAdtErrors {
  adtNOERROR = 0,
  adtFAILURE,
  adtTARV_INTERNAL_ERR,
  adtSM_ERROR,
  adtALLOCATION_FAILED,
  adtINPUT_DATA_CORRUPT,
  adtCORRUPT_ADT_DATA,
  adtSTRING_INVALID,
  adtNUMERIC_OVERFLOW,
  adtDIVIDE_BY_ZERO,
  adtBAD_REAL,  // 10
  adtBAD_INTEGER,
  adtBAD_DECIMAL,
  adtBAD_BOOLEAN,
  adtPGSTR_BUF_OVERFLOW,
  adtRASTER_OVERFLOW,
  adtFUNC_NOT_FOUND,
  adtTOO_MANY_ARGS,
  adtTOO_FEW_ARGS,
  adtARG_MISMATCH,
  adtINVALID_OP,  // 20
  adtNOT_IMPLEMENTED,
  adtUNKNOWN_TYPE,
  adtSERVER_ERR,
  adtCOMPR_BUF_OVERFLOW,
  adtOBJDATA_BUF_OVERFLOW,
  adtOUTPUT_ERROR,
  adtNOHANDLE,
  adtWRITE_STREAM,
  adtBAD_DATA_PTR,
  adtBAD_ARRAY_FILE,  // 30
  adtNO_MORE_CHUNKS,
  adtINVALID_CALL,
  adtINVALID_CACHE_SZ,
  adtCACHE_OVERFLOW,
  adtCORRUPT_PARAMS,
  adtCANT_COERCE,
  adtBAD_PARAMS,
  adtNO_PALETTE,
  adtTEXT_BAD_WORD,
  adtTEXT_BAD_QUERY,  // 40
  adtLARGE_UNLOADED,
  adtFILE_IO_FAILURE,
  adtFILE_OPEN_FAILURE,
  adtEND_OF_FILE,
  adtNONPOS_RES,
  adtBAD_RES,
  adtBAD_HS_ARGS,
  adtBAD_INDEX,
  adtOUT_OF_BOUNDS,
  adtBAD_AVERAGE,  // 50
  adtARRAY_TOO_LARGE,
  adtBAD_NUM_VALUES,
  adtBAD_CHUNK_REQ,
  adtINVALID_DIMS,
  adtDICOM3_BAD_PARSING,
  adtDICOM3_BAD_SYNTAX,
  adtDICOM3_WRONG_IMAGE,
  eAdtMax  // 58: the sentinel row
};

template <>
const ErrDesc ErrorMap<eAdtErrors, eAdtMax>::table[eAdtMax + 1];

// The data-type table; the range-testing operator[](int) answers the sentinel
// row (and prints "Error code n is out of range 0 - 58") for any other n.
class AdtErrorMap : public ErrorMap<eAdtErrors, eAdtMax> {};

// Records data-type error `index` found at file:line (the bare file name) and
// returns index; 0 records nothing. An index outside 0 to 58 reports the
// sentinel row but is still returned as given.
int adtSaveError(int index, const char* file, int line);

// Passes a failure on: adds "called " and the place to the internal error
// text under code `index` and returns index (0 adds nothing).
int adtTrace(int index, const char* file, int line);

// The failing operation's own place, with the bare file name.
#define ADT_SAVE_ERROR(index) adtSaveError((index), __FILE_NAME__, __LINE__)
#define ADT_TRACE(index) adtTrace((index), __FILE_NAME__, __LINE__)

// Records data-type error `index` found at file:line with texts saying what
// failed (streamed into the error after the place); returns index.
#define ADT_REPORT(index, ...) adtReport((index), __FILE_NAME__, __LINE__, __VA_ARGS__)

// The internal error of data-type error `index`: "<code>: ADT Error <message>
// occurred ". Built on a thread whose manager holds no internal error yet, it
// also posts the user error of the row at once, so the first failure since the
// manager's reset is the one the client sees. More text may be streamed in; it
// reaches the manager when the error ends.
class ADTError : public Error {
 public:
  explicit ADTError(int index);

 protected:
  AdtErrorMap ae;
};

// The user error of a row: "<code>: KEL ADT Error "<message>"", the row's code
// and SQL state.
class AdtUserError : public UserError {
 public:
  explicit AdtUserError(const ErrDesc& row);
};

template <typename... T>
int adtReport(int index, const char* file, int line, const T&... text) {
  ADTError e(index);
  e << ELoc(file, line);
  (e << ... << text);
  return index;
}
