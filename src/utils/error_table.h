// The internal error table: every internal error number of the server layers
// above the storage manager (0 success, 1 to 85 failures) with the code, SQL
// state and message the client sees. A failing function records its number
// with saveError (save_error.h) and returns it up its call chain.
#pragma once

#include <cstdint>

// One row of a static error table.
struct ErrDesc {
  int32_t code;
  char SQLStateClass[3];     // 2 characters and a terminator
  char SQLStateSubClass[4];  // 3 characters and a terminator
  const char* message;
};

// The accessor of a table of N + 1 rows: rows 0 to N - 1 for the values of E,
// row N the sentinel answered for a number out of range. Holds no data, so
// copying one copies nothing.
template <typename E, int N>
class ErrorMap {
 public:
  // Row n for 0 <= n <= N; any other n prints "Error code n is out of range
  // 0 - N" on the standard output stream and answers the sentinel row.
  const ErrDesc& operator[](int n) const {
    if (static_cast<unsigned>(n) > static_cast<unsigned>(N)) return OutOfRange(n);
    return table[n];
  }
  // Row n, unchecked: an enumeration value is always in the table.
  const ErrDesc& operator[](E n) const { return table[n]; }
  // The first number whose row carries code, or N when none does.
  static E GetEnumForCode(int code) {
    for (int i = 0; i < N; ++i)
      if (table[i].code == code) return static_cast<E>(i);
    return static_cast<E>(N);
  }

  static const ErrDesc table[N + 1];

 private:
  static const ErrDesc& OutOfRange(int n);
};

// Writes the out-of-range line of a table of last row `last` for number n.
void PrintErrorCodeOutOfRange(int n, int last);

template <typename E, int N>
const ErrDesc& ErrorMap<E, N>::OutOfRange(int n) {
  PrintErrorCodeOutOfRange(n, N);
  return table[N];
}

enum eInternalErrors {
  tarvNOERROR = 0,
  tarvDatabaseError,
  tarvFAILURE,
  tarvSM_ERROR,
  tarvADT_ERROR,
  tarvNOT_IMPLEMENTED,
  tarvREG_ERROR,
  sqlErrorInvalidCatalogName,
  tarvDB_NOT_FOUND,
  tarvDB_ALREADY_OPEN,
  tarvEXT_CAT_CORRUPT,  // 10
  tarvATTR_CAT_CORRUPT,
  tarvPART_CAT_CORRUPT,
  tarvDB_NOT_OPEN,
  tarvEXT_EXISTS,
  tarvINDEX_DOESNT_EXIST,
  tarvINDEX_EXISTS,
  tarvINDEX_NAME_EXISTS,
  tarvEXT_NOT_FOUND,
  tarvATTR_NOT_FOUND,
  tarvATTR_INVALID,  // 20
  tarvFILE_NOT_FOUND,
  tarvINTERNAL_OVERFLOW,
  tarvCORRUPT_ASCII_PLAN,
  tarvNO_IDX_ON_NULLS,
  tarvFAIL_NOTNULLCONST,
  tarvINPUT_FILE_CORRUPT,
  tarvCANT_OPEN_INPUT_FILE,
  tarvATTR_NOT_SPATIAL,
  tarvATTR_NOT_LINEAR,
  tarvEXT_HAS_DATA,  // 30
  tarvBAD_CMP_OPERATOR,
  tarvATTR_NOT_INDEXED,
  tarvRECORD_NOT_PINNED,
  tarvPROJ_ATTR_CORRUPT,
  tarvPROJ_LIST_CORRUPT,
  tarvPRED_TREE_CORRUPT,
  tarvCORRUPT_PRED_TREE,
  tarvCORRUPT_PROJ_TREE,
  tarvCORRUPT_FUNC_TREE,
  tarvINCOMP_BTREE_ATTR,  // 40
  tarvINCOMP_RTREE_ATTR,
  tarvINCOMPAT_JOIN_ATTR,
  tarvINCOMPAT_PARTITIONS,
  tarvUNKNOWN_TYPE_4_SORT,
  tarvCORRUPT_ARG_DATA,
  tarvREC_TOO_BIG,
  tarvQ_PARSE_ERROR,
  tarvQ_TYPECHK_ERROR,
  tarvINSTREAM_OPEN,
  tarvOUTSTREAM_OPEN,  // 50
  tarvINSTREAM_NOT_OPEN,
  tarvOUTSTREAM_NOT_OPEN,
  tarvINDEX_NOT_OPEN,
  tarvNO_INDEX,
  tarvBAD_FILE_MODE,
  tarvINVALID_OPCODE,
  tarvLOCAL_SERVER_ERR,
  tarvNETSTREAM_NON_EMPTY,
  tarvTUPLE_TOO_LONG,
  tarvNET_READ_ERROR,  // 60
  tarvSOCK_READ_ERROR,
  tarvSOCK_WRITE_ERROR,
  tarvCORRUPT_UNIVERSE,
  tarvUSER_ALREADY_EXISTS,
  tarvUSER_NOT_AUTHENTICATED,
  tarvUSER_DOES_NOT_EXIST,
  tarvNO_USER,
  tarvTEXT_BAD_WORD,
  tarvCOMMAND_NOT_FOUND,
  tarvNOT_AUTHORIZED_FOR_COMMAND,  // 70
  tarvBAD_PARAMS,
  tarvLOCAL_DIED,
  tarvINSTREAM_DIED,
  tarvOUTSTREAM_DIED,
  tarvNO_MEMORY,
  tarvDATABASE_IN_USE,
  tarvSTORE_NOT_FOUND,
  tarvBAD_STORE_INFO,
  tarvNODE_NOT_FOUND,
  tarvVDEV_EXISTS,  // 80
  tarvVDEV_NOT_FOUND,
  tarvDEV_EXISTS,
  tarvDEV_NOT_FOUND,
  tarvINVALID_DEV_TYPE,
  tarvERR_CR_OS_FILE,
  eInternalMax  // 86: the sentinel row
};

using InternalErrorMap = ErrorMap<eInternalErrors, eInternalMax>;

template <>
const ErrDesc InternalErrorMap::table[eInternalMax + 1];
