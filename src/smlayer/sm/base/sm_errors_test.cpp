// The storage manager's error module: its registration, the texts users see
// for the codes the layers raise, and the refusal of a clashing module.
#include "base/sm_errors.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/sm_base.h"
#include "w_error.h"
#include "w_rc.h"

namespace {

TEST(SmErrors, RegisteredTextsAreTheSystemsOwn) {
  smlevel_0::init_errorcodes();
  smlevel_0::init_errorcodes();  // a second call must not clash with the first
  struct {
    uint32_t code;
    const char* text;
  } cases[] = {
      {0x80002, "Server told to crash or shutdown immediately"},
      {eOUTOFSPACE, "out of disk space"},
      {eBADSTID, "Malformed or invalid store id"},
      {e1PAGESTORELIMIT, "1-page store needs to grown beyond 1 page"},
      {eBADVOL, "invalid volume id"},
      {0x8000B, "device is too large for OS file interface"},
      {eBADFORMAT, "volume has bad format"},
      {eEOF, "end of scan/record reached"},
      {0x80018, "key type unsupported for current index"},
      {eRECWONTFIT, "record will not fit"},
      {0x80024, "bad save point "},
      {0x8002A, "too many active transactions"},
      {eNOTRANS, "no active transaction"},
      {eISPREPARED, "transaction thread is prepared  -- cannot do this operaton"},
      {eEXTERN2PCTHREAD, "transaction is (already) participating in external 2-phase commit "},
      {0x80049, "prepare resulted in vote to abort (abort done)"},
      {eBADLOGICALID, "logical ID does not exist "},
      {0x8004F, "can't do to volume while there are active transactions"},
      {0x80054, "Aborted two-phase commit got mixed results"},
      {eBADMASTERCHKPTFORMAT, "Bad format for master checkpoint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(w_error_t::error_string(c.code), c.text);
    EXPECT_STREQ(w_error_t::module_name(c.code), "Storage Manager");
  }
}

TEST(SmErrors, ModuleCoversExactlyEightyEightCodes) {
  smlevel_0::init_errorcodes();
  EXPECT_EQ(sm_error_count, 88u);
  for (uint32_t code = 0x80000; code <= 0x80057; ++code) {
    SCOPED_TRACE(code);
    EXPECT_STREQ(w_error_t::module_name(code), "Storage Manager");
    EXPECT_NE(std::string(w_error_t::error_string(code)), "");
  }
  EXPECT_STRNE(w_error_t::module_name(0x7FFFF), "Storage Manager");
  // A torn page is reported past the table; it is not one of the module's.
  EXPECT_STRNE(w_error_t::module_name(eBADPAGE), "Storage Manager");
  EXPECT_STREQ(w_error_t::error_string(eBADPAGE), "page read from disk is damaged or torn");
  // So is a damaged index.
  EXPECT_STRNE(w_error_t::module_name(eBADINDEX), "Storage Manager");
  EXPECT_NE(std::string(w_error_t::error_string(eBADINDEX)).find("rebuild the index"),
            std::string::npos);
}

TEST(SmErrors, PrintedChainNamesTheCodeText) {
  smlevel_0::init_errorcodes();
  std::ostringstream o;
  o << RC(eDEADLOCK);
  EXPECT_NE(o.str().find("deadlock detected"), std::string::npos) << o.str();
}

using SmErrorsDeathTest = ::testing::Test;

TEST(SmErrorsDeathTest, ClashingModuleStopsTheProcess) {
  // A fresh process: the module must not be registered yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static const w_error_info_t clash[] = {{0x80010, "someone else's code"}};
  EXPECT_DEATH(
      {
        w_error_t::insert("Other", clash, 1);
        smlevel_0::init_errorcodes();
      },
      "Internal error");
}

}  // namespace
