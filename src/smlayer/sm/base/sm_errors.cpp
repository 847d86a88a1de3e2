// The storage manager's message table and its registration with the error
// registry. A code's text is what a user sees for it, so texts stand
// exactly as the system has always printed them, odd spacing included.
#include "base/sm_errors.h"

#include "base/sm_base.h"
#include "w_error.h"
#include "w_rc.h"

namespace {

// Supplies the message texts for the storage manager's error codes and hands them to the w_error_t
// registry. Compile-time checks tie the main table to the enum in sm_errors.h: row i must carry
// code eSMFIRST + i. Three one-row tables hold the codes just past that range, and each is
// registered as a module of its own. smlevel_0::init_errorcodes inserts the four tables one after
// another and treats a refused insert as fatal. A file-local flag turns later calls into plain
// returns.
constexpr w_error_info_t sm_error_info[] = {
    {eUNUSED00, "unused storage manager error code"},
    {eUNUSED01, "unused storage manager error code"},
    {eCRASH, "Server told to crash or shutdown immediately"},
    {eUNUSED03, "unused storage manager error code"},
    {eOUTOFSPACE, "out of disk space"},
    {eALIGNPARM, "parameter is not aligned"},
    {eBADSTID, "Malformed or invalid store id"},
    {e1PAGESTORELIMIT, "1-page store needs to grown beyond 1 page"},
    {eBADPID, "invalid page id"},
    {eBADVOL, "invalid volume id"},
    {eVOLTOOLARGE, "volume is too large for device"},
    {eDEVTOOLARGE, "device is too large for OS file interface"},
    {eDEVICEVOLFULL, "device cannot hold anymore volumes"},
    {eDEVNOTMOUNTED, "device is not mounted"},
    {eALREADYMOUNTED, "device already mounted"},
    {eVOLEXISTS, "volume already exists"},
    {eBADFORMAT, "volume has bad format"},
    {eNVOL, "too many volumes"},
    {eEOF, "end of scan/record reached"},
    {eDUPLICATE, "duplicate entries found"},
    {eBADSTORETYPE, "bad store type"},
    {eBADSTOREFLAGS, "bad store flags"},
    {eBADNDXTYPE, "bad index type"},
    {eBADSCAN, "bad scan arguments"},
    {eKEYTYPENOTSUPPORTED, "key type unsupported for current index"},
    {eNDXNOTEMPTY, "index is not empty"},
    {eBADKEYTYPESTR, "bad key type descriptor"},
    {eBADKEY, "bad key value"},
    {eBADCMPOP, "bad compare operators"},
    {eOUTOFLOGSPACE, "out of log space"},
    {eRECWONTFIT, "record will not fit"},
    {eBADSLOTNUMBER, "record ID slot number is bad"},
    {eRECUPDATESIZE, "record update request is too large"},
    {eBADSTART, "start parameter larger than record size"},
    {eBADAPPEND, "append size too large for the record"},
    {eBADLENGTH, "bad length parameter"},
    {eBADSAVEPOINT, "bad save point "},
    {eUNUSED25, "unused storage manager error code"},
    {ePAGECHANGED, "page has changed"},
    {eINSUFFICIENTMEM, "memory limit imposed on function was insufficient"},
    {eBADARGUMENT, "bad argument or combination of arguments to function"},
    {eNOTSORTED, "input file for bulk load was not sorted"},
    {eTOOMANYTRANS, "too many active transactions"},
    {eUNUSED2B, "unused storage manager error code"},
    {eTWOTRANS, "multiple threads not allowed for this operation"},
    {eNOTRANS, "no active transaction"},
    {eINTRANS, "in active transaction (not allowed)"},
    {eTWOQUARK, "second quark in a single transaction is not allowed"},
    {eNOQUARK, "no quark is open"},
    {eINQUARK, "a quark is open"},
    {eUNUSED32, "unused storage manager error code"},
    {eNOTPREPARED, "transaction thread is not prepared -- cannot commit or abort"},
    {eISPREPARED, "transaction thread is prepared  -- cannot do this operaton"},
    {eEXTERN2PCTHREAD, "transaction is (already) participating in external 2-phase commit "},
    {eNOTEXTERN2PC, "transaction is not participating in external 2-phase commit "},
    {eNOSUCHPTRANS, "could not find a prepared transaction with given global transaction id"},
    {eBADLOCKMODE, "invalid lock mode"},
    {eLOCKTIMEOUT, "lock timeout"},
    {eMAYBLOCK, "lock req will block locally or may block remotely"},
    {eDEADLOCK, "deadlock detected"},
    {eUNUSED3C, "unused storage manager error code"},
    {eUNUSED3D, "unused storage manager error code"},
    {eBADCCLEVEL, "unsupported concurrency control level"},
    {eRETRY, "retry the request (used internally)"},
    {eFOUNDEXTTOFREE, "unlock duration found an ext to free (used internally)"},
    {eNOGLOBALDEADLOCKCLIENT, "no global deadlock client installed"},
    {eUNUSED42, "unused storage manager error code"},
    {eUNUSED43, "unused storage manager error code"},
    {eUNUSED44, "unused storage manager error code"},
    {eUNUSED45, "unused storage manager error code"},
    {eUNUSED46, "unused storage manager error code"},
    {eUNUSED47, "unused storage manager error code"},
    {eUNUSED48, "unused storage manager error code"},
    {eVOTEABORT, "prepare resulted in vote to abort (abort done)"},
    {eUNUSED4A, "unused storage manager error code"},
    {eBADLOGICALID, "logical ID does not exist "},
    {eBADLOGICALIDTYPE, "logical ID has different reference type"},
    {eMAXLOGICALID, "logical ID counter overflow"},
    {eNOLOGICALTEMPFILES, "logical temp files are prohibited"},
    {eVOLBUSY, "can't do to volume while there are active transactions"},
    {eUNUSED50, "unused storage manager error code"},
    {eNOTONREMOTEVOL, "this volume operation disallowed on remote volume"},
    {eNOCOORD, "Missing coordinator handle"},
    {ePROTOCOL, "Two-phase commit protocol error"},
    {eMIXEDABORT, "Aborted two-phase commit got mixed results"},
    {eLOGVERSIONTOONEW, "Log created with newer incompatible server"},
    {eLOGVERSIONTOOOLD, "Log created with older incompatible server"},
    {eBADMASTERCHKPTFORMAT, "Bad format for master checkpoint"},
};

// The registry finds a text by its distance from the first code.
constexpr bool dense() {
  // The row at index 4 must hold 0x80004, eOUTOFSPACE; a swapped, repeated or skipped row makes
  // some index disagree. The bound comes from the array itself, so the loop stays inside it even
  // when sm_error_count differs.
  for (uint32_t i = 0; i < sizeof sm_error_info / sizeof sm_error_info[0]; ++i)
    if (sm_error_info[i].err_num != eSMFIRST + i) return false;
  return true;
}
// dense() looks only at rows that exist, so a table lacking its last rows would still pass it.
// This check catches that case, in which init_errorcodes would give insert a count larger than the
// array.
static_assert(sizeof sm_error_info / sizeof sm_error_info[0] == sm_error_count);
// 0x80057 - 0x80000 + 1 = 88. Moving eSMLAST stops the build here; the next number, 0x80058,
// already belongs to eBADPAGE.
static_assert(sm_error_count == 88);
// Evaluated while compiling, so a misplaced row breaks the build instead of printing another
// code's text.
static_assert(dense());

// The page check's own code, past the module's table, under a name of its
// own so that a damaged page does not print as an unknown error.
constexpr w_error_info_t page_error_info[] = {
    {eBADPAGE, "page read from disk is damaged or torn"},
};

// eBADINDEX is 0x80059, while the main table ends at 0x80057, so a row there would break the index
// rule. The unit test looks for the words "rebuild the index" in this text.
constexpr w_error_info_t index_error_info[] = {
    {eBADINDEX, "index is damaged: an undo it refused was passed over; rebuild the index"},
};

// With eLOGMISMATCH at 0x8005A the four ranges stay disjoint: 0x80000 to 0x80057, then 0x80058,
// 0x80059 and 0x8005A.
constexpr w_error_info_t log_match_info[] = {
    {eLOGMISMATCH, "the volume and the log do not belong together"},
};

// A plain bool read and written without a lock, so the first init_errorcodes call must have
// finished before another thread makes one.
bool registered = false;

}  // namespace

void smlevel_0::init_errorcodes() {
  // Registering twice would overlap the module with itself; once per process.
  if (registered) return;
  // insert reports a refusal by returning false, as when another module already holds a code of
  // this range. The death test claims 0x80010 first and expects the process to end here.
  if (!w_error_t::insert("Storage Manager", sm_error_info, sm_error_count)) W_FATAL(fcINTERNAL);
  if (!w_error_t::insert("Page check", page_error_info, 1)) W_FATAL(fcINTERNAL);
  if (!w_error_t::insert("Index check", index_error_info, 1)) W_FATAL(fcINTERNAL);
  if (!w_error_t::insert("Log check", log_match_info, 1)) W_FATAL(fcINTERNAL);
  // Set last, so the flag is never true while only some of the tables are registered.
  registered = true;
}
