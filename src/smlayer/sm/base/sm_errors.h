// Every error number of the storage manager (module "Storage Manager",
// 0x80000 to 0x80057) in one place, so that no layer declares a code of its
// own; smlevel_0::init_errorcodes registers their texts (sm_errors.cpp).
#pragma once

#include <cstdint>

// The eUNUSEDnn codes keep the table dense; nothing raises them.
enum : uint32_t {
  eUNUSED00 = 0x80000,
  eUNUSED01 = 0x80001,
  eCRASH = 0x80002,
  eUNUSED03 = 0x80003,
  eOUTOFSPACE = 0x80004,
  eALIGNPARM = 0x80005,
  eBADSTID = 0x80006,
  e1PAGESTORELIMIT = 0x80007,
  eBADPID = 0x80008,
  eBADVOL = 0x80009,
  eVOLTOOLARGE = 0x8000A,
  eDEVTOOLARGE = 0x8000B,
  eDEVICEVOLFULL = 0x8000C,
  eDEVNOTMOUNTED = 0x8000D,
  eALREADYMOUNTED = 0x8000E,
  eVOLEXISTS = 0x8000F,
  // Also a size too small to format and an extent chain that does not end
  // within the volume (a damaged volume).
  eBADFORMAT = 0x80010,
  eNVOL = 0x80011,
  eEOF = 0x80012,
  eDUPLICATE = 0x80013,
  eBADSTORETYPE = 0x80014,
  eBADSTOREFLAGS = 0x80015,
  eBADNDXTYPE = 0x80016,
  eBADSCAN = 0x80017,
  eKEYTYPENOTSUPPORTED = 0x80018,
  eNDXNOTEMPTY = 0x80019,
  eBADKEYTYPESTR = 0x8001A,
  eBADKEY = 0x8001B,
  eBADCMPOP = 0x8001C,
  eOUTOFLOGSPACE = 0x8001D,
  eRECWONTFIT = 0x8001E,
  eBADSLOTNUMBER = 0x8001F,
  eRECUPDATESIZE = 0x80020,
  eBADSTART = 0x80021,
  eBADAPPEND = 0x80022,
  eBADLENGTH = 0x80023,
  eBADSAVEPOINT = 0x80024,
  eUNUSED25 = 0x80025,
  ePAGECHANGED = 0x80026,
  eINSUFFICIENTMEM = 0x80027,
  eBADARGUMENT = 0x80028,
  eNOTSORTED = 0x80029,
  eTOOMANYTRANS = 0x8002A,
  eUNUSED2B = 0x8002B,
  eTWOTRANS = 0x8002C,
  eNOTRANS = 0x8002D,
  eINTRANS = 0x8002E,
  eTWOQUARK = 0x8002F,
  eNOQUARK = 0x80030,
  eINQUARK = 0x80031,
  eUNUSED32 = 0x80032,
  eNOTPREPARED = 0x80033,
  eISPREPARED = 0x80034,
  eEXTERN2PCTHREAD = 0x80035,
  eNOTEXTERN2PC = 0x80036,
  eNOSUCHPTRANS = 0x80037,
  eBADLOCKMODE = 0x80038,
  eLOCKTIMEOUT = 0x80039,
  eMAYBLOCK = 0x8003A,
  eDEADLOCK = 0x8003B,
  eUNUSED3C = 0x8003C,
  eUNUSED3D = 0x8003D,
  eBADCCLEVEL = 0x8003E,
  eRETRY = 0x8003F,
  eFOUNDEXTTOFREE = 0x80040,
  eNOGLOBALDEADLOCKCLIENT = 0x80041,
  eUNUSED42 = 0x80042,
  eUNUSED43 = 0x80043,
  eUNUSED44 = 0x80044,
  eUNUSED45 = 0x80045,
  eUNUSED46 = 0x80046,
  eUNUSED47 = 0x80047,
  eUNUSED48 = 0x80048,
  eVOTEABORT = 0x80049,
  eUNUSED4A = 0x8004A,
  eBADLOGICALID = 0x8004B,
  eBADLOGICALIDTYPE = 0x8004C,
  eMAXLOGICALID = 0x8004D,
  eNOLOGICALTEMPFILES = 0x8004E,
  eVOLBUSY = 0x8004F,
  eUNUSED50 = 0x80050,
  eNOTONREMOTEVOL = 0x80051,
  eNOCOORD = 0x80052,
  ePROTOCOL = 0x80053,
  eMIXEDABORT = 0x80054,
  eLOGVERSIONTOONEW = 0x80055,
  eLOGVERSIONTOOOLD = 0x80056,
  eBADMASTERCHKPTFORMAT = 0x80057,
  eSMFIRST = eUNUSED00,
  eSMLAST = eBADMASTERCHKPTFORMAT,

  // A page read from a volume whose two LSN copies differ: the write that
  // last reached it was torn, and restart recovery rewrites it from the log.
  // It lies past the module's table and is registered on its own.
  eBADPAGE = 0x80058,
  // An index whose root is marked damaged: a rollback or restart passed
  // over an undo the index refused, so the index no longer matches what
  // its transactions left. Refused until the index is rebuilt; registered
  // on its own like eBADPAGE.
  eBADINDEX = 0x80059,
  // A volume that belongs to another log than the one running, or has seen
  // a position beyond its end (vol_t::_check_log); registered on its own.
  eLOGMISMATCH = 0x8005A,
};

// Number of codes of the module and its message table, in code order.
inline constexpr uint32_t sm_error_count = eSMLAST - eSMFIRST + 1;
