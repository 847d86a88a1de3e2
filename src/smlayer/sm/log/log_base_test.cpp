// Tests of the log base: the master checkpoint text and its parse errors,
// the version check, the global minimum LSN, the raw-device test and the
// identity file with the positions it records for volumes.
#include "log/log_base.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "w_testing.h"

namespace {

// Going through a string stream lets the tests compare the text as a whole; a stray terminator or
// a trailing character would make the comparison fail.
std::string master_text(const lsn_t& m, const lsn_t& n, bool old_style) {
  std::ostringstream s;
  log_base::create_master_chkpt_string(s, m, n, old_style);
  return s.str();
}

TEST(LogMasterText, NewAndOldStyle) {
  EXPECT_EQ(master_text(lsn_t(12, 3456), lsn_t(11, 80), false), "v3.0_12.3456_11.80");
  EXPECT_EQ(master_text(lsn_t(12, 3456), lsn_t(11, 80), true), "12.3456.11.80");
  EXPECT_EQ(master_text(lsn_t(1, 0), lsn_t(1, 0), false), "v3.0_1.0_1.0");
  EXPECT_EQ(master_text(lsn_t(1, 0), lsn_t(1, 0), true), "1.0.1.0");
  // Both halves of lsn_t::max print as 2147483647, the largest signed 32-bit value, so this is the
  // longest text of the cases here.
  EXPECT_EQ(master_text(lsn_t::max, lsn_t::max, false),
            "v3.0_2147483647.2147483647_2147483647.2147483647");
}

TEST(LogMasterText, ParseRoundTrip) {
  const struct {
    lsn_t master, min;
    bool old_style;
  } cases[] = {{lsn_t(1, 0), lsn_t(1, 0), false},
               {lsn_t(1, 0), lsn_t(1, 0), true},
               {lsn_t(12, 3456), lsn_t(11, 80), false},
               {lsn_t(7, 40), lsn_t(5, 100), true},
               {lsn_t::max, lsn_t(3, 0), false}};
  for (const auto& c : cases) {
    std::istringstream s(master_text(c.master, c.min, c.old_style));
    lsn_t m, n;
    // Starts as the opposite of the expected style, so a parse that never writes the flag fails
    // the comparison below.
    bool old_style = !c.old_style;
    ASSERT_FALSE(log_base::parse_master_chkpt_string(s, m, n, old_style).is_error()) << s.str();
    EXPECT_EQ(m, c.master);
    EXPECT_EQ(n, c.min);
    EXPECT_EQ(old_style, c.old_style);
  }
}

// Two kinds of failure are told apart. A well-formed text whose version is refused reports too new
// or too old: v3.1 is too new by its minor number alone, v1.1 too old although 1.0 is accepted. A
// text that does not parse reports a bad format: a missing second LSN, three numbers instead of
// four in the old style, or 99999999999, which does not fit 32 bits.
TEST(LogMasterText, ParseErrors) {
  const struct {
    const char* text;
    uint32_t err;
  } cases[] = {
      {"v4.0_1.0_1.0", eLOGVERSIONTOONEW},
      {"v3.1_1.0_1.0", eLOGVERSIONTOONEW},
      {"v2.0_1.0_1.0", eLOGVERSIONTOOOLD},
      {"v1.1_1.0_1.0", eLOGVERSIONTOOOLD},
      {"v0.5_1.0_1.0", eLOGVERSIONTOOOLD},
      {"x1.0_1.0_1.0", eBADMASTERCHKPTFORMAT},
      {"", eBADMASTERCHKPTFORMAT},
      {"v1.0_1.0", eBADMASTERCHKPTFORMAT},
      {"12.34.56", eBADMASTERCHKPTFORMAT},
      {"v1.0_99999999999.0_1.0", eBADMASTERCHKPTFORMAT},
      {"v1.0_a.b_c.d", eBADMASTERCHKPTFORMAT},
  };
  for (const auto& c : cases) {
    std::istringstream s(c.text);
    lsn_t m, n;
    bool old_style;
    w_rc_t rc = log_base::parse_master_chkpt_string(s, m, n, old_style);
    EXPECT_EQ(rc.err_num(), c.err) << '"' << c.text << '"';
  }
}

// Only the places of the separators count, not which characters stand there: the text reads as
// version 1.0, master 12.3456 and minimum 11.80. The leading v is different, since x1.0 in the
// cases above is refused.
TEST(LogMasterText, SeparatorsAreNotChecked) {
  std::istringstream s("v1x0y12z3456w11q80");
  lsn_t m, n;
  bool old_style;
  ASSERT_FALSE(log_base::parse_master_chkpt_string(s, m, n, old_style).is_error());
  EXPECT_EQ(m, lsn_t(12, 3456));
  EXPECT_EQ(n, lsn_t(11, 80));
}

// Format 3 and the 1.0 of formats 1 and 2, which their records tell apart.
TEST(LogVersion, AcceptsThisMajorAndTheMarkerOfFormatsOneAndTwo) {
  EXPECT_FALSE(log_base::check_version(3, 0).is_error());
  EXPECT_FALSE(log_base::check_version(1, 0).is_error());
  // The major number matches, so the minor decides: 1 is above version_minor, which is 0.
  EXPECT_EQ(log_base::check_version(3, 1).err_num(), eLOGVERSIONTOONEW);
  EXPECT_EQ(log_base::check_version(4, 0).err_num(), eLOGVERSIONTOONEW);
  EXPECT_EQ(log_base::check_version(2, 0).err_num(), eLOGVERSIONTOOOLD);
  EXPECT_EQ(log_base::check_version(1, 1).err_num(), eLOGVERSIONTOOOLD);
  // A high minor number does not help an old major: 0.9 is judged by its 0.
  EXPECT_EQ(log_base::check_version(0, 9).err_num(), eLOGVERSIONTOOOLD);
}

TEST(LogMasterText, ParseReportsTheMajorVersion) {
  const struct {
    const char* text;
    uint32_t major;
  } cases[] = {{"v3.0_1.0_1.0", 3}, {"v1.0_1.0_1.0", 1}, {"v7.0_1.0_1.0", 7}, {"12.34.1.0", 1}};
  for (const auto& c : cases) {
    std::istringstream s(c.text);
    lsn_t m, n;
    bool old_style;
    // No case expects 0, so a parse that leaves the major version unwritten is noticed.
    uint32_t major = 0;
    (void)log_base::parse_master_chkpt_string(s, m, n, old_style, &major).is_error();
    EXPECT_EQ(major, c.major) << c.text;
  }
}

// Device names as the log records them: inside the folder that holds the
// log directory, relative to it (the folder may move whole); outside it,
// absolute; with no folder (a raw log), as given. Names read back resolve
// against the folder where it is now.
TEST(LogDeviceNames, RelativeInsideTheLogsFolderAbsoluteOutside) {
  w_testing::temp_dir dir;
  // The temporary directory may be reached through symbolic links. Resolving them first keeps the
  // expected names comparable with resolved paths.
  const std::string base = std::filesystem::weakly_canonical(dir.path()).string();
  std::filesystem::create_directories(base + "/sub");
  log_base::set_parent_folder(base);
  // The third and last cases show that comparing text prefixes would not do. The path with
  // sub/../d3 must be reduced to d3, and the one with /../outside begins with the folder's text
  // yet lies beside the folder, so it is recorded as absolute.
  const struct {
    std::string given, recorded;
  } cases[] = {
      {base + "/cat.dev", "cat.dev"},
      {base + "/sub/d2", "sub/d2"},
      {base + "/sub/../d3", "d3"},
      {"/elsewhere/d4", "/elsewhere/d4"},
      {base + "/../outside", std::filesystem::path(base).parent_path().string() + "/outside"}};
  for (const auto& c : cases) {
    EXPECT_EQ(log_base::recorded_device(c.given.c_str()), c.recorded) << c.given;
  }
  EXPECT_EQ(log_base::device_path("cat.dev"), base + "/cat.dev");
  EXPECT_EQ(log_base::device_path("/elsewhere/d4"), "/elsewhere/d4");
  // The folder moved: the same relative name names the device there.
  log_base::set_parent_folder("/moved/to");
  // sub/d2 was recorded under the earlier folder; the name is resolved against the folder set when
  // device_path is called.
  EXPECT_EQ(log_base::device_path("sub/d2"), "/moved/to/sub/d2");
  // The folder is state of the whole process, so clearing it both sets up the raw log case and
  // keeps later tests from inheriting /moved/to.
  log_base::set_parent_folder("");
  EXPECT_EQ(log_base::recorded_device("rel.dev"), "rel.dev");
  EXPECT_EQ(log_base::device_path("rel.dev"), "rel.dev");
}

// A log_base over the shared state, to exercise its accessors.
class bare_log : public log_base {
 public:
  // log_base leaves these six methods pure, so they need bodies before an object can be made. This
  // one changes nothing, which is why the test below sets the master directly in the shared state.
  void set_master(const lsn_t&, const lsn_t&, const lsn_t&) override {}
  w_rc_t insert(logrec_t&, lsn_t*) override { return RC(fcNOTIMPLEMENTED); }
  w_rc_t compensate(const lsn_t&, const lsn_t&) override { return RC(fcNOTIMPLEMENTED); }
  w_rc_t fetch(lsn_t&, logrec_t*&, lsn_t*) override { return RC(fcNOTIMPLEMENTED); }
  w_rc_t flush(const lsn_t&) override { return RC(fcNOTIMPLEMENTED); }
  w_rc_t scavenge(const lsn_t&, const lsn_t&) override { return RC(fcNOTIMPLEMENTED); }
};

TEST(LogBase, GlobalMinimum) {
  // Copied before bare_log is constructed, because construction already changes the shared state;
  // the copy is put back at the end for other tests in the process.
  const log_shared_info_t saved = log_base::_shared_log_info;
  bare_log b;
  EXPECT_EQ(b.min_chkpt_rec_lsn(), lsn_t(1, 0));  // set by construction
  log_base::_shared_log_info._master_lsn = lsn_t(5, 0);
  log_base::_shared_log_info._min_chkpt_rec_lsn = lsn_t(4, 100);
  EXPECT_EQ(b.global_min_lsn(), lsn_t(4, 100));
  // An argument counts only when it is lower than what the shared state holds: 3.7 wins over
  // 4.100, while 6.0 in the next line does not. With two arguments 4.99 wins, as the partitions
  // are equal and 99 is below 100.
  EXPECT_EQ(b.global_min_lsn(lsn_t(3, 7)), lsn_t(3, 7));
  EXPECT_EQ(b.global_min_lsn(lsn_t(6, 0)), lsn_t(4, 100));
  EXPECT_EQ(b.global_min_lsn(lsn_t(6, 0), lsn_t(4, 99)), lsn_t(4, 99));
  log_base::_shared_log_info = saved;
}

TEST(LogBase, RawDeviceTest) {
  // Starts true so that the false expected for a directory must have been written by the call.
  bool raw = true;
  w_testing::temp_dir dir;
  EXPECT_FALSE(log_base::check_raw_device(dir.path().c_str(), raw).is_error());
  EXPECT_FALSE(raw);
  EXPECT_FALSE(log_base::check_raw_device("/dev/null", raw).is_error());
  EXPECT_TRUE(raw);
  // The flag is still true from /dev/null here, so the check after this shows that a failed open
  // resets it as well.
  EXPECT_EQ(log_base::check_raw_device(dir.file("missing").c_str(), raw).err_num(), fcOS);
  EXPECT_FALSE(raw);
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file can be read at once. Truncation drops the text of the case before.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The identity file as older builds wrote it (the identity alone) and with
// the positions recorded for volumes after it; anything else in it refuses
// the start, naming the file.
TEST(LogIdentityFile, ReadsTheIdentityAloneOrWithPositionsAndRefusesTheRest) {
  w_testing::temp_dir dir;
  const std::string path = log_base::identity_path(dir.path());
  // A volume line is the volume id as two hexadecimal words, then a decimal LSN:
  // "7f000001.00000002 5.100" gives the key 0x7f00000100000002 at 5.100. The last line needs its
  // end of line, since 5.1 may be the beginning of 5.100; the identity has a fixed width of 16
  // digits and can do without. An id of 0 can mark the refused cases because an identity of zeros
  // is itself refused.
  const struct {
    const char* what;
    const char* text;
    uint64_t id;  // 0: refused
    log_base::positions_t positions;
    const char* refusal;
  } cases[] = {
      {"the identity alone", "00000000deadbeef\n", 0xdeadbeef, {}, ""},
      {"the identity without its end of line", "00000000deadbeef", 0xdeadbeef, {}, ""},
      {"the identity and two volumes",
       "0123456789abcdef\n7f000001.00000002 5.100\n80690207.00000369 12.8192\n",
       0x0123456789abcdef,
       {{0x7f00000100000002ull, lsn_t(5, 100)}, {0x8069020700000369ull, lsn_t(12, 8192)}},
       ""},
      {"an identity of zeros", "0000000000000000\n", 0, {}, "holds no identity"},
      {"a short identity", "deadbeef\n", 0, {}, "holds no identity"},
      {"an identity that is no number", "00000000deadbeeg\n", 0, {}, "holds no identity"},
      {"a volume line cut short",
       "00000000deadbeef\n7f000001.00000002 5.1",
       0,
       {},
       "holds a line \"7f000001.00000002 5.1\" that names no volume and position"},
      {"a volume line without its position",
       "00000000deadbeef\n7f000001.00000002\n",
       0,
       {},
       "holds a line \"7f000001.00000002\" that names no volume and position"},
      {"a volume line with more after it",
       "00000000deadbeef\n7f000001.00000002 5.100 x\n",
       0,
       {},
       "names no volume and position"},
      {"an empty line", "00000000deadbeef\n\n", 0, {}, "names no volume and position"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, c.text);
    // The first refusal is the one kept, so without this a case would be checked against the line
    // of an earlier one.
    log_base::forget_refusal();
    // The id and the map start with values that no case expects: a read must replace the positions
    // rather than add to them, and a refused read must leave 0 and an empty map.
    uint64_t id = 7;
    log_base::positions_t positions{{1, lsn_t(1, 1)}};
    const w_rc_t rc = log_base::read_identity(dir.path(), id, &positions);
    if (c.id != 0) {
      ASSERT_FALSE(rc.is_error()) << rc;
      EXPECT_EQ(id, c.id);
      EXPECT_EQ(positions, c.positions);
      EXPECT_EQ(log_base::refusal(), "");
      continue;
    }
    EXPECT_TRUE(rc.is_error());
    EXPECT_EQ(id, 0u);
    EXPECT_TRUE(positions.empty());
    // Found at 0 means that the line begins with this text, and the blank after the path makes
    // sure that the path is named in full.
    EXPECT_EQ(log_base::refusal().find("the log identity file " + path + " "), 0u)
        << log_base::refusal();
    EXPECT_NE(log_base::refusal().find(c.refusal), std::string::npos) << log_base::refusal();
  }
  log_base::forget_refusal();
  std::filesystem::remove(path);
  uint64_t id = 7;
  EXPECT_FALSE(log_base::read_identity(dir.path(), id).is_error());
  EXPECT_EQ(id, 0u) << "no identity file: no identity";
}

// A log takes its identity at the first volume's mount, records a position
// for each volume in the file, and a later start reads them back; the first
// line stays the identity alone, as older builds read it. A log that keeps
// no identity (on a raw device) records nothing.
TEST(LogIdentityFile, PositionsRecordedAreDurableInTheFileAndReadBack) {
  w_testing::temp_dir dir;
  const std::string path = log_base::identity_path(dir.path());
  // An id of 0 stands for a log that has no identity yet, which is what makes take_identity create
  // one.
  log_base::set_identity(dir.path(), 0, true);
  uint64_t id = 0;
  ASSERT_FALSE(log_base::take_identity(id).is_error());
  ASSERT_NE(id, 0u);
  EXPECT_EQ(log_base::recorded_position(0x7f00000100000001ull), lsn_t::null);
  ASSERT_FALSE(log_base::record_position(0x7f00000100000001ull, lsn_t(3, 40)).is_error());
  ASSERT_FALSE(log_base::record_position(0x7f00000100000002ull, lsn_t(3, 80)).is_error());
  // A second position for the same volume replaces the first, so 4.0 takes the place of 3.40 and
  // the file keeps one line for the volume.
  ASSERT_FALSE(log_base::record_position(0x7f00000100000001ull, lsn_t(4, 0)).is_error());
  EXPECT_EQ(log_base::recorded_position(0x7f00000100000001ull), lsn_t(4, 0));
  // Sixteen digits, the end of line and the terminating null make 18 bytes.
  char first[18];
  std::snprintf(first, sizeof first, "%016llx\n", static_cast<unsigned long long>(id));
  // Lines follow the order of the map's keys, not the order of recording: volume 1 comes first
  // although it was recorded last.
  EXPECT_EQ(file_text(path),
            std::string(first) + "7f000001.00000001 4.0\n7f000001.00000002 3.80\n");
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));

  uint64_t read = 0;
  log_base::positions_t positions;
  ASSERT_FALSE(log_base::read_identity(dir.path(), read, &positions).is_error());
  EXPECT_EQ(read, id);
  // The parentheses keep the commas inside the braces from being taken as separators of the
  // macro's arguments.
  EXPECT_EQ(positions, (log_base::positions_t{{0x7f00000100000001ull, lsn_t(4, 0)},
                                              {0x7f00000100000002ull, lsn_t(3, 80)}}));

  // A start on the directory again: the positions are those read.
  log_base::set_identity(dir.path(), read, false, positions);
  EXPECT_EQ(log_base::recorded_position(0x7f00000100000002ull), lsn_t(3, 80));

  // Now the log keeps no identity. Recording still succeeds but leaves neither a position in
  // memory nor a change in the file written earlier, which the last comparison checks byte for
  // byte.
  log_base::set_identity("", 0, false);
  EXPECT_FALSE(log_base::record_position(0x7f00000100000003ull, lsn_t(5, 0)).is_error());
  EXPECT_EQ(log_base::recorded_position(0x7f00000100000003ull), lsn_t::null);
  EXPECT_EQ(file_text(path),
            std::string(first) + "7f000001.00000001 4.0\n7f000001.00000002 3.80\n");
}

}  // namespace
