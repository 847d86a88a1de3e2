// The storage manager's options: the table setup_options adds, the checks
// and effects of the log-size and escalation setters, and the store-flag and
// configuration text forms the interface object reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/sm_stats_info.h"
#include "buffer/bf.h"
#include "errlog.h"
#include "interface/sm.h"
#include "option.h"
#include "sthread.h"
#include "volume/io.h"

namespace {

// Names come out in the order of the group's list, so a caller can check the order of adding as
// well as the set of names.
std::vector<std::string> option_names(option_group_t& group) {
  std::vector<std::string> names;
  w_list_i<option_t> it(group.option_list());
  while (option_t* o = it.next()) names.push_back(o->name());
  return names;
}

// Gives the setters a known file-size limit and puts back the process-wide
// values they change.
class SmOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_limit_ = sthread_init_t::max_os_file_size;
    // The limit is 2^40 bytes, 1099511627776, which is the number the refusals in
    // LogSizeLimitsAndEffects print. A change here moves the boundary rows of that table.
    sthread_init_t::max_os_file_size = int64_t{1} << 40;
    saved_log_ = smlevel_0::log;
    // The log-size setter does nothing while a log exists, so without this null the size checks
    // would pass or fail by what ran earlier.
    smlevel_0::log = nullptr;
    saved_logsz_ = smlevel_0::max_logsz;
    saved_displacement_ = smlevel_0::chkpt_displacement;
    saved_thresholds_[0] = smlevel_0::defaultLockEscalateToPageThreshold;
    saved_thresholds_[1] = smlevel_0::defaultLockEscalateToStoreThreshold;
    saved_thresholds_[2] = smlevel_0::defaultLockEscalateToVolumeThreshold;
  }
  // Runs after the test body's locals are destroyed, so any option group made there no longer
  // exists at this point.
  void TearDown() override {
    sthread_init_t::max_os_file_size = saved_limit_;
    smlevel_0::log = saved_log_;
    smlevel_0::max_logsz = saved_logsz_;
    smlevel_0::chkpt_displacement = saved_displacement_;
    smlevel_0::defaultLockEscalateToPageThreshold = saved_thresholds_[0];
    smlevel_0::defaultLockEscalateToStoreThreshold = saved_thresholds_[1];
    smlevel_0::defaultLockEscalateToVolumeThreshold = saved_thresholds_[2];
    // The group each test made is gone: nothing may read its options after it.
    os_m::_options = nullptr;
    // config_info reports the value of this option, and PoolSizeAndFrameCounts calls it without
    // making a group. A pointer left behind would lead into a destroyed option.
    os_m::_numLidCacheEntries = nullptr;
    // The option's default names the helper "vexlor"; this program's other
    // tests start it from where the build put it.
    sthread_t::set_vexlor_name(VEXLOR_PATH);
  }

  // A stand-alone option run through the given setter.
  w_rc_t set(option_t::set_func_t f, const char* value, std::string* said = nullptr) {
    // The stream is new on each call, so said receives the text of this call alone and becomes
    // empty when the setter writes nothing.
    std::ostringstream err;
    w_rc_t rc = f(&opt_, value, &err);
    if (said != nullptr) *said = err.str();
    return rc;
  }

  option_t opt_;
  int64_t saved_limit_ = 0;
  log_m* saved_log_ = nullptr;
  // Indexed page, store, volume; SetUp and TearDown must keep the same order.
  int32_t saved_thresholds_[3] = {};
  uint64_t saved_logsz_ = 0;
  uint64_t saved_displacement_ = 0;
};

TEST_F(SmOptions, SetupAddsTheTableInOrderAndAppliesDefaults) {
  option_group_t group(3);
  ASSERT_FALSE(os_m::setup_options(&group).is_error());
  EXPECT_EQ(os_m::_options, &group);
  std::vector<std::string> names = option_names(group);
  const std::vector<std::string> want = {"sm_processor_set",
                                         "sm_reformat_log",
                                         "sm_prefetch",
                                         "sm_bfm_strategy",
                                         "sm_bufpoolsize",
                                         "sm_locktablesize",
                                         "sm_logdir",
                                         "sm_logging",
                                         "sm_backgroundflush",
                                         "sm_logbufsize",
                                         "sm_logsize",
                                         "sm_vexlor",
                                         "sm_multiserver",
                                         "sm_errlog",
                                         "sm_errlog_level",
                                         "sm_scriptlog",
                                         "sm_scriptlog_level",
                                         "sm_lock_escalate_to_page_threshold",
                                         "sm_lock_escalate_to_store_threshold",
                                         "sm_lock_escalate_to_volume_threshold",
                                         "sm_num_lid_cache_entries",
                                         "sm_dcommit_timeout",
                                         "sm_cc_alg"};
  // Whole vectors are compared, so an added, dropped or moved option needs the same change in the
  // list above.
  EXPECT_EQ(names, want);
  // The special setters ran with their defaults.
  EXPECT_EQ(smlevel_0::max_logsz, 1280000u);
  // Half of max_logsz, since that half is under the cap of 1048576. The pair is what a sm_logsize
  // of 10000 gives: 10000 * 1024 / 8 = 1280000, and half of it is 640000.
  EXPECT_EQ(smlevel_0::chkpt_displacement, 640000u);
  EXPECT_EQ(smlevel_0::defaultLockEscalateToPageThreshold, 5);
  EXPECT_EQ(smlevel_0::defaultLockEscalateToStoreThreshold, 25);
  // The same number the setter stores for "0", as EscalationThresholds shows.
  EXPECT_EQ(smlevel_0::defaultLockEscalateToVolumeThreshold, 2147483646);
  EXPECT_STREQ(os_m::_vexlor->value(), "vexlor");
  EXPECT_STREQ(os_m::_cc_alg_option->value(), "record");
  EXPECT_STREQ(os_m::_error_loglevel->description(),
               "none|emerg|fatal|alert|internal|error|warning|info|debug");
  EXPECT_STREQ(smlevel_0::_backgroundflush->name(), "sm_backgroundflush");
  // The two required options have no default.
  std::ostringstream err;
  // The check does not end at the first option without a value: one call reports both names in the
  // same text.
  EXPECT_EQ(group.check_required(&err).err_num(), optNOTSET);
  EXPECT_NE(err.str().find("sm_bufpoolsize"), std::string::npos);
  EXPECT_NE(err.str().find("sm_logdir"), std::string::npos);
  os_m::_options = nullptr;
}

// The two switches follow their options: each value the yes/no setter takes
// sets its switch, a refused one leaves it.
TEST_F(SmOptions, PrefetchAndBackgroundFlushSwitchesFollowTheirOptions) {
  // The fixture does not save these two switches, so the test keeps them itself and puts them back
  // at its end.
  const bool saved_prefetch = smlevel_0::do_prefetch;
  const bool saved_flush = bf_m::backgroundflush;
  struct {
    option_t::set_func_t set;
    bool* flag;
  } const switches[] = {{os_m::_set_option_prefetch, &smlevel_0::do_prefetch},
                        {os_m::_set_option_backgroundflush, &bf_m::backgroundflush}};
  const struct {
    const char* value;
    bool want;
  } cases[] = {{"yes", true}, {"no", false}, {"True", true}, {"false", false},
               {"Y", true},   {"N", false},  {"t", true},    {"F", false}};
  for (const auto& sw : switches) {
    for (const auto& c : cases) {
      *sw.flag = !c.want;
      // The switch was just set to the opposite of the wanted value, so a setter that accepted the
      // text but changed nothing would be caught by the next check.
      EXPECT_FALSE(set(sw.set, c.value).is_error()) << c.value;
      EXPECT_EQ(*sw.flag, c.want) << c.value;
    }
    // Both starting values are tried, because with one alone a refusal that forced the switch to
    // that value would look like leaving it alone.
    for (bool before : {false, true}) {
      *sw.flag = before;
      std::string said;
      EXPECT_EQ(set(sw.set, "maybe", &said).err_num(), optBADVALUE);
      EXPECT_EQ(said, "value must be true,false,yes,no");
      EXPECT_EQ(*sw.flag, before);
    }
  }
  // setup_options applies the defaults through the same setters: prefetching
  // off, background flushing on.
  smlevel_0::do_prefetch = true;
  // Both switches now hold the opposite of their defaults, so the checks after setup_options can
  // hold only if it wrote them.
  bf_m::backgroundflush = false;
  option_group_t group(3);
  ASSERT_FALSE(os_m::setup_options(&group).is_error());
  EXPECT_FALSE(smlevel_0::do_prefetch);
  EXPECT_TRUE(bf_m::backgroundflush);
  std::ostringstream err;
  // Setting the option itself, not calling the setter directly, shows that the table tied this
  // setter to sm_prefetch.
  ASSERT_FALSE(os_m::_prefetch->set_value("yes", true, &err).is_error()) << err.str();
  EXPECT_TRUE(smlevel_0::do_prefetch);
  os_m::_options = nullptr;
  smlevel_0::do_prefetch = saved_prefetch;
  bf_m::backgroundflush = saved_flush;
}

TEST_F(SmOptions, FirstRefusalStopsTheAdding) {
  option_group_t group(3);
  option_t* taken = nullptr;
  // Takes the name of the third table entry in advance, so two options go in before setup_options
  // meets the clash.
  ASSERT_FALSE(
      group.add_option("sm_prefetch", "x", nullptr, "x", false, option_t::set_value_charstr, taken)
          .is_error());
  w_rc_t rc = os_m::setup_options(&group);
  EXPECT_EQ(rc.err_num(), optDUPLICATE);
  // The one already there, then the two before the clash.
  EXPECT_EQ(option_names(group),
            (std::vector<std::string>{"sm_prefetch", "sm_processor_set", "sm_reformat_log"}));
  // A failed setup leaves _options null, although the options added before the clash stay in the
  // group.
  EXPECT_EQ(os_m::_options, nullptr);
}

TEST_F(SmOptions, LogSizeLimitsAndEffects) {
  // Values are in KB. An accepted one gives max_logsz = KB * 1024 / 8, and a displacement of half
  // that, at most 1048576. So 4096 gives 524288 and 262144; 16384 reaches the cap exactly; 100000
  // gives 12800000, whose half, 6400000, is cut to the cap. "0" is accepted although 1023 is
  // refused. The largest 64-bit value would overflow when turned into bytes, and its message gives
  // the size in KB instead.
  struct {
    const char* value;
    bool ok;
    uint64_t max_logsz, displacement;
    const char* said;
  } cases[] = {
      {"1023", false, 7, 7, "Log size (sm_logsize) must be more than 1024\n"},
      {"-5", false, 7, 7, "Log size (sm_logsize) must be more than 1024\n"},
      {"1024", true, 131072, 65536, ""},
      {"0", true, 0, 0, ""},
      {"4096", true, 524288, 262144, ""},
      {"16384", true, 2097152, 1048576, ""},
      {"100000", true, 12800000, 1048576, ""},
      {"0x400", true, 131072, 65536, ""},
      // 2^30 KB is exactly the limit; one more is past it.
      {"1073741824", true, 137438953472, 1048576, ""},
      {"1073741825", false, 7, 7,
       "Log size (sm_logsize) (1099511628800) exceeds limit (1099511627776) imposed by the "
       "operating system.\n"},
      {"9223372036854775807", false, 7, 7,
       "Log size (sm_logsize) (9223372036854775807 KB) exceeds limit (1099511627776) imposed by "
       "the operating system.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // No accepted row yields 7, so finding it afterwards proves that a refused value wrote neither
    // variable.
    smlevel_0::max_logsz = 7;
    smlevel_0::chkpt_displacement = 7;
    std::string said;
    w_rc_t rc = set(os_m::_set_option_logsize, c.value, &said);
    if (c.ok) {
      EXPECT_FALSE(rc.is_error());
    } else {
      EXPECT_EQ(rc.err_num(), optBADVALUE);
    }
    // Accepted rows expect an empty string, so this also checks that success writes no message.
    EXPECT_EQ(said, c.said);
    EXPECT_EQ(smlevel_0::max_logsz, c.max_logsz);
    EXPECT_EQ(smlevel_0::chkpt_displacement, c.displacement);
  }
  // Text that is not a number is the 64-bit setter's refusal.
  EXPECT_EQ(set(os_m::_set_option_logsize, "lots").err_num(), optBADVALUE);
}

TEST_F(SmOptions, LogSizeIsLeftAloneWhileTheLogIsOpen) {
  // Sets the baseline while no log exists: 4096 KB gives the 524288 checked at the end.
  ASSERT_FALSE(set(os_m::_set_option_logsize, "4096").is_error());
  // Only whether a log exists matters here; the pointer is never followed.
  log_m* open_log = reinterpret_cast<log_m*>(&opt_);
  smlevel_0::log = open_log;
  // The same text is refused when no log exists. Success here means the setter returns before it
  // checks the range.
  EXPECT_FALSE(set(os_m::_set_option_logsize, "1023").is_error());
  EXPECT_FALSE(set(os_m::_set_option_logsize, "8192").is_error());
  smlevel_0::log = nullptr;
  EXPECT_EQ(smlevel_0::max_logsz, 524288u);
  // The option's text stays as it was too, so it still agrees with max_logsz.
  EXPECT_STREQ(opt_.value(), "4096");
}

TEST_F(SmOptions, EscalationThresholds) {
  struct {
    option_t::set_func_t set;
    int32_t* threshold;
    const char* level;
  } setters[] = {
      {os_m::_set_option_lock_escalate_to_page, &smlevel_0::defaultLockEscalateToPageThreshold,
       "page"},
      {os_m::_set_option_lock_escalate_to_store, &smlevel_0::defaultLockEscalateToStoreThreshold,
       "store"},
      {os_m::_set_option_lock_escalate_to_volume, &smlevel_0::defaultLockEscalateToVolumeThreshold,
       "volume"},
  };
  for (const auto& s : setters) {
    SCOPED_TRACE(s.level);
    const int32_t saved = *s.threshold;
    EXPECT_FALSE(set(s.set, "0").is_error());
    // "0" is not stored as zero but as 2^31 - 2, one below the largest int32_t.
    EXPECT_EQ(*s.threshold, 2147483646);
    EXPECT_FALSE(set(s.set, "0x10").is_error());
    EXPECT_EQ(*s.threshold, 16);
    EXPECT_FALSE(set(s.set, "7").is_error());
    EXPECT_EQ(*s.threshold, 7);
    std::string said;
    EXPECT_EQ(set(s.set, "-1", &said).err_num(), optBADVALUE);
    // The three setters share one wording and differ only in the level name, which the table
    // supplies.
    EXPECT_EQ(said, std::string("Default mininum children to escalate to a ") + s.level +
                        " lock must be >= 0.\n");
    EXPECT_EQ(*s.threshold, 7);
    // Past 32 bits is the long setter's refusal, and changes nothing either.
    EXPECT_EQ(set(s.set, "4294967296").err_num(), optBADVALUE);
    // 4294967296 is 2^32 and would become 0 if cut to 32 bits, which the setter would then turn
    // into 2147483646. A threshold still at 7 rules that out.
    EXPECT_EQ(*s.threshold, 7);
    *s.threshold = saved;
  }
}

TEST_F(SmOptions, ConfigurationReportsTheFixedSizes) {
  option_group_t group(3);
  ASSERT_FALSE(os_m::setup_options(&group).is_error());
  sm_config_info_t c;
  ASSERT_FALSE(os_m::config_info(c).is_error());
  EXPECT_EQ(c.page_size, 8192u);
  EXPECT_EQ(c.max_small_rec, 8096u);
  EXPECT_EQ(c.lg_rec_page_space, 8116u);
  EXPECT_EQ(c.pages_per_ext, 8u);
  // This is the default of sm_num_lid_cache_entries, read from the group made above.
  EXPECT_EQ(c.lid_cache_size, 10000u);
  // Only bounds are checked for this field and exts_on_page, so a layout change that moves them
  // within bounds passes.
  EXPECT_GT(c.max_btree_entry_size, 0u);
  EXPECT_LT(c.max_btree_entry_size, 8192u);
  EXPECT_GT(c.exts_on_page, 0u);
  EXPECT_EQ(c.multi_threaded_xct, 1u);
  EXPECT_EQ(c.preemptive, 1u);
  EXPECT_EQ(c.serial_bits64, 0u);
  EXPECT_EQ(c.logging, 0u);  // no log manager in this test
  // Only whether a log exists matters here; the pointer is never followed.
  smlevel_0::log = reinterpret_cast<log_m*>(&opt_);
  ASSERT_FALSE(os_m::config_info(c).is_error());
  smlevel_0::log = nullptr;
  EXPECT_EQ(c.logging, 1u);
  ASSERT_FALSE(group.set_value("sm_num_lid_cache_entries", true, "77", true, nullptr).is_error());
  ASSERT_FALSE(os_m::config_info(c).is_error());
  // The new value shows up at once: config_info reads the option on each call and keeps no copy
  // from the earlier ones.
  EXPECT_EQ(c.lid_cache_size, 77u);
}

// A buffer pool of ten frames with nothing in it; no page is ever read or
// written, so it needs no volume.
class OsmBuffers : public ::testing::Test {
 protected:
  static constexpr int kFrames = 10;
  void SetUp() override {
    saved_stats_ = smlevel_0::stats;
    saved_clean_ = smlevel_0::shutdown_clean;
    smlevel_0::stats = &stats_;
    smlevel_0::shutdown_clean = false;
    // The frame memory belongs to the fixture and the pool only works in it, so it must exist
    // before bf_ is made and outlive it.
    frames_.reset(new page_s[kFrames]);
    bf_ = std::make_unique<bf_m>(kFrames, reinterpret_cast<char*>(frames_.get()), 0);
  }
  void TearDown() override {
    // The pool goes first, while smlevel_0::stats still points to stats_ and shutdown_clean is
    // still false, so its destructor sees the values it ran with.
    bf_.reset();
    smlevel_0::stats = saved_stats_;
    smlevel_0::shutdown_clean = saved_clean_;
  }

  sm_stats_info_t stats_;
  sm_stats_info_t* saved_stats_ = nullptr;
  bool saved_clean_ = true;
  std::unique_ptr<page_s[]> frames_;
  // Declared after frames_, so that member destruction, which runs in reverse, would also end the
  // pool before its memory.
  std::unique_ptr<bf_m> bf_;
};

TEST_F(OsmBuffers, PoolSizeAndFrameCounts) {
  sm_config_info_t c;
  ASSERT_FALSE(os_m::config_info(c).is_error());
  EXPECT_EQ(c.buffer_pool_size, 80u);  // ten 8 KB frames, as 73 KB asks for
  // Each count starts at a value the empty pool cannot give, so one that was never written shows
  // up below.
  uint32_t ndirty = 9, nclean = 9, nfree = 0, nfixed = 9;
  ASSERT_FALSE(os_m::snapshot_buffers(ndirty, nclean, nfree, nfixed).is_error());
  EXPECT_EQ(ndirty, 0u);
  EXPECT_EQ(nclean, 0u);
  EXPECT_EQ(nfree, 10u);
  EXPECT_EQ(nfixed, 0u);
  // With no dirty frame, forcing has nothing to write and succeeds, for the whole pool and for a
  // single store.
  EXPECT_FALSE(os_m::force_buffers(true).is_error());
  EXPECT_FALSE(os_m::force_store_buffers(stid_t(vid_t(1), 5)).is_error());
}

TEST_F(OsmBuffers, VolumeHeaderOfAnUnmountedVolumeIsRefused) {
  lvid_t lvid;
  lvid.high = 0x1234;
  lvid.low = 0x5678;
  // No volume is mounted here, so the logical id matches none; a default-made id gets the same
  // error.
  EXPECT_EQ(os_m::force_vol_hdr_buffers(lvid).err_num(), eBADVOL);
  EXPECT_EQ(os_m::force_vol_hdr_buffers(lvid_t()).err_num(), eBADVOL);
}

TEST(SmStoreFlag, EachPropertyGivesItsFlag) {
  EXPECT_EQ(os_m::_make_store_flag(smlevel_3::t_regular), smlevel_0::st_regular);
  EXPECT_EQ(os_m::_make_store_flag(smlevel_3::t_temporary), smlevel_0::st_tmp);
  EXPECT_EQ(os_m::_make_store_flag(smlevel_3::t_load_file), smlevel_0::st_load_file);
  EXPECT_EQ(os_m::_make_store_flag(smlevel_3::t_insert_file), smlevel_0::st_insert_file);
}

using SmStoreFlagDeathTest = ::testing::Test;

TEST(SmStoreFlagDeathTest, AnyOtherPropertyStopsTheProcess) {
  // EXPECT_DEATH runs the call in a child process and matches the pattern against its stderr, so
  // the test itself carries on.
  EXPECT_DEATH(os_m::_make_store_flag(smlevel_3::t_bad_storeproperty), "fatal error");
  // 3 is a value without a name of its own: StoreProperties below shows it printing as nothing.
  EXPECT_DEATH(os_m::_make_store_flag(static_cast<smlevel_3::sm_store_property_t>(3)),
               "fatal error");
}

// Goes through the type's own operator<<, so the tests below check exactly what a stream would
// receive.
template <typename T>
std::string text(const T& v) {
  std::ostringstream o;
  o << v;
  return o.str();
}

TEST(SmText, StoreProperties) {
  using p = smlevel_3::sm_store_property_t;
  EXPECT_EQ(text(smlevel_3::t_regular), "regular");
  EXPECT_EQ(text(smlevel_3::t_temporary), "temporary");
  EXPECT_EQ(text(smlevel_3::t_load_file), "load_file");
  EXPECT_EQ(text(smlevel_3::t_insert_file), "insert_file");
  EXPECT_EQ(text(smlevel_3::t_bad_storeproperty), "bad_storeproperty");
  // A value without a name prints as an empty string, not as its number, and leaves no error text.
  EXPECT_EQ(text(static_cast<p>(3)), "");
  EXPECT_EQ(text(static_cast<p>(0)), "");
}

TEST(SmText, ConfigurationIsOneRunOfLabelsAndValues) {
  sm_config_info_t c;
  c.page_size = 8192;
  c.max_small_rec = 8096;
  c.lg_rec_page_space = 8116;
  c.buffer_pool_size = 80;
  c.lid_cache_size = 10000;
  c.max_btree_entry_size = 2000;
  c.exts_on_page = 100;
  c.pages_per_ext = 8;
  c.multi_threaded_xct = 1;
  c.preemptive = 1;
  c.serial_bits64 = 0;
  c.logging = 1;
  // Two spaces stand before each label, the first included, and no newline ends the text. The
  // output order is not the order of assignment above: serial_bits64 comes before preemptive and
  // multi_threaded_xct.
  EXPECT_EQ(text(c),
            "  page_size 8192  max_small_rec 8096  lg_rec_page_space 8116  buffer_pool_size 80"
            "  lid_cache_size 10000  max_btree_entry_size 2000  exts_on_page 100"
            "  pages_per_ext 8  serial_bits64 0  preemptive 1  multi_threaded_xct 1  logging 1");
}

// Reads the environment while the error log goes to a scratch file, so the
// line written for an unset variable can be checked.
class SmGetenv : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file is open for both writing and reading and vanishes when closed, so nothing has to be
    // removed afterwards.
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    log_ = std::make_unique<ErrLog>("getenv_test", log_to_open_file, file_, log_error);
    saved_ = smlevel_0::errlog;
    smlevel_0::errlog = log_.get();
  }
  void TearDown() override {
    // The global pointer is put back before the log is destroyed, so it never points to a dead
    // ErrLog.
    smlevel_0::errlog = saved_;
    log_.reset();  // closes file_
    ::unsetenv(kName);
  }
  // Flushes what the log has written, then reads from the start. Calling it again gives the whole
  // text again, which the last test relies on when it also prints the log on failure.
  std::string logged() {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }

  static constexpr const char* kName = "TARV_SM_GETENV_TEST";
  // Closed through log_, which takes it over in SetUp; closing it here as well would be a double
  // close.
  FILE* file_ = nullptr;
  std::unique_ptr<ErrLog> log_;
  ErrLog* saved_ = nullptr;
};

TEST_F(SmGetenv, SetVariableGivesItsValueEvenWhenEmpty) {
  // The empty string separates a variable set to nothing from one that is not set: it must come
  // back as "", without an error.
  for (const char* v : {"/tmp/some where", ""}) {
    ASSERT_EQ(::setenv(kName, v, 1), 0);
    // Reset for each value, so the pointer from the previous round cannot pass for a new result.
    const char* got = nullptr;
    ASSERT_FALSE(os_m::getenv(kName, got).is_error());
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, v);
  }
  EXPECT_EQ(logged(), "");
}

TEST_F(SmGetenv, UnsetVariableIsLoggedAndReturnedAsNotFound) {
  ::unsetenv(kName);
  // A non-null start value shows that the failing call leaves the caller's pointer alone instead
  // of clearing it.
  const char* got = "untouched";
  w_rc_t rc = os_m::getenv(kName, got);
  EXPECT_EQ(rc.err_num(), fcNOTFOUND);
  EXPECT_STREQ(got, "untouched");
  // Searched for, not compared whole, so any text the log puts around the message does not matter.
  EXPECT_NE(logged().find("os_m: TARV_SM_GETENV_TEST environment not set\n"), std::string::npos)
      << logged();
}

}  // namespace
