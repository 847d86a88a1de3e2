// Tests of the error log: thresholds for stream and formatted text, fatal text, the
// destinations and file names, the registry, threshold names and the debug-flag log.
#include "errlog.h"

#include <gmock/gmock.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "w_testing.h"

namespace {

namespace fs = std::filesystem;

// A private temporary directory, removed with everything in it.
class ErrLogTest : public testing::Test {
 protected:
  std::string path(const char* name) const { return dir_.file(name); }
  // Gives the whole file as text, and an empty string when the file can't be opened, so a missing
  // log fails a comparison instead of throwing. The tests read only after the log that wrote the
  // file is gone.
  static std::string read(const std::string& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // As a fixture member this is destroyed after the test body, so logs local to a test have closed
  // their files before the directory is removed.
  w_testing::temp_dir dir_{"errlog_test"};
};

using ErrLogDeathTest = ErrLogTest;

// A priority passes when it is not greater than the threshold: at log_error (3) the values 0, 2
// and 3 are written, while 4, 6 and 7 are dropped. Fatal is left out of the table because it would
// end the test process.
TEST_F(ErrLogTest, ThresholdErrorKeepsSevereTextOfBothKinds) {
  const std::string file = path("log");
  {
    ErrLog log("thresholds", log_to_unix_file, file.c_str(), log_error);
    // Pairs each stream manipulator with the priority that log() takes, so both ways of writing
    // are held to the same threshold.
    struct Case {
      std::ostream& (*manip)(std::ostream&);
      LogPriority prio;
      const char* name;
    };
    const Case cases[] = {
        {emerg_prio, log_emerg, "emerg"}, {internal_prio, log_internal, "internal"},
        {error_prio, log_error, "error"}, {warning_prio, log_warning, "warning"},
        {info_prio, log_info, "info"},    {debug_prio, log_debug, "debug"},
    };
    for (const Case& c : cases) {
      // The flushl leaves the stream empty before log() runs, which fixes the order of the two
      // lines in the file.
      log.stream() << c.manip << "stream " << c.name << flushl;
      log.log(c.prio, "call %s %d", c.name, static_cast<int>(c.prio));
    }
  }
  EXPECT_EQ(read(file),
            "stream emerg\ncall emerg 0\n"
            "stream internal\ncall internal 2\n"
            "stream error\ncall error 3\n");
}

TEST_F(ErrLogTest, PriorityHoldsAcrossLinesAndTextWithoutPriorityIsWritten) {
  const std::string file = path("log");
  {
    // Text with no priority carries log_none (-1), which still passes a threshold of -1. Error
    // text (3) does not.
    ErrLog log("noprio", log_to_unix_file, file.c_str(), log_none);
    log.stream() << "no priority " << 42 << flushl;
    log.stream() << error_prio << "dropped at log_none" << flushl;
    EXPECT_EQ(log.setloglevel(log_error), log_none);
    // flushl keeps the priority set earlier, so this line is still error text.
    log.stream() << "kept at error" << flushl;
    // A manipulator writes what came before it at the earlier priority.
    log.stream() << "pending " << debug_prio << "debug text" << flushl;
  }
  // "pending " has no line end because a manipulator writes only what has accumulated. The debug
  // text (7 against a threshold of 3) is dropped together with the line end that flushl gave it.
  EXPECT_EQ(read(file), "no priority 42\nkept at error\npending ");
}

TEST_F(ErrLogTest, DashIsStandardErrorAndPrefixesAreDropped) {
  testing::internal::CaptureStderr();
  {
    ErrLog log("dash", log_to_unix_file, "-", log_error);
    // The destination asked for was a Unix file; the name "-" changed it.
    EXPECT_EQ(log.destination(), log_to_stderr);
    log.log(log_error, "to stderr");
    log.stream() << error_prio << "streamed" << flushl;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\nstreamed\n");

  for (const char* prefix : {"unix:", "ormel:"}) {
    const std::string file = path("prefixed");
    const std::string name = prefix + file;
    {
      // The log name can be used again in the second pass because the inner scope ends the first
      // log and so removes it from the registry.
      ErrLog log("prefixed", log_to_unix_file, name.c_str(), log_error);
      EXPECT_EQ(log.destination(), log_to_unix_file);
      log.log(log_error, "line %s", prefix);
    }
    EXPECT_EQ(read(file), std::string("line ") + prefix + "\n");
    // Logs append to an existing file, so without this the second pass would also read the line of
    // the first.
    fs::remove(file);
  }
}

TEST_F(ErrLogTest, FileIsAppendedAndEtherWritesNothing) {
  const std::string file = path("log");
  // The temporary stream is closed at the end of this statement, so its text is in the file before
  // the log opens it.
  std::ofstream(file) << "earlier\n";
  {
    ErrLog log("append", log_to_unix_file, file.c_str(), log_info);
    log.log(log_info, "later");
    // The cast picks the constructor that takes a file name; a bare nullptr would fit the FILE*
    // one equally well. With log_all every priority used here passes, so it is the destination
    // alone that keeps the text from being written.
    ErrLog ether("ether", log_to_ether, static_cast<const char*>(nullptr), log_all);
    testing::internal::CaptureStderr();
    ether.log(log_emerg, "nowhere");
    ether.stream() << emerg_prio << "nowhere" << flushl;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  EXPECT_EQ(read(file), "earlier\nlater\n");
}

// The log file is private to its user and not inherited by the programs the
// process starts; a link in its place is not followed.
TEST_F(ErrLogTest, LogFileIsPrivateAndKeptFromStartedPrograms) {
  const std::string file = path("private");
  // With no mask the file gets exactly the permission bits the log asks for. A mask of 077 would
  // turn even a request for 0666 into 0600 and hide a wrong mode.
  const mode_t old_mask = ::umask(0);
  ErrLog log("private", log_to_unix_file, file.c_str(), log_info);
  ::umask(old_mask);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The descriptor that names the file is closed on exec.
  int found = 0;
  // On Linux each entry here is a link to what the descriptor has open, which lets the test find
  // the log's descriptor without access to the log's private file field.
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // The error_code form returns an empty path for a link that can't be read, so such an entry is
    // skipped instead of throwing.
    if (fs::read_symlink(e.path(), ec) != fs::path(file)) continue;
    const int fd = std::stoi(e.path().filename().string());
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ++found;
  }
  // Without this count the test would pass even if no descriptor matched and the flag was never
  // checked.
  EXPECT_EQ(found, 1);
}

TEST_F(ErrLogDeathTest, LinkInThePlaceOfTheLogIsNotFollowed) {
  const std::string target = path("target");
  std::ofstream(target) << "someone else's\n";
  const std::string link = path("link");
  fs::create_symlink(target, link);
  // The statement runs in a child process. The expected text is the system's message for ELOOP,
  // the error given when a link is met where none may be followed.
  EXPECT_DEATH(ErrLog("linked", log_to_unix_file, link.c_str()),
               "Cannot fopen Unix file .*link\n.*Too many levels of symbolic links");
  // The target must be unchanged: neither truncated nor appended to.
  EXPECT_EQ(read(target), "someone else's\n");
}

TEST_F(ErrLogTest, OpenFileIsWrittenAndClosedByTheLog) {
  const std::string file = path("open");
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  {
    // The FILE* argument picks the other constructor. From here the log owns f, so the test must
    // not close it.
    ErrLog log("openfile", log_to_open_file, f, log_warning);
    EXPECT_EQ(log.destination(), log_to_open_file);
    log.stream() << warning_prio << "warned" << flushl;
  }
  // The text is in the file although the test never calls fclose: destroying the log closed it.
  EXPECT_EQ(read(file), "warned\n");
}

TEST_F(ErrLogTest, TextBeyondTheBufferIsDropped) {
  const std::string file = path("log");
  // Declared outside the log's scope because the log's stream writes into it for as long as the
  // log lives.
  char buf[8];
  {
    ErrLog log("small", log_to_unix_file, file.c_str(), log_error, buf, sizeof buf);
    log.stream() << error_prio << "0123456789abcdef" << flushl;
    // No line end separates this from the text before it, since the first line's own line end fell
    // beyond the full buffer and was dropped too. The error priority still holds.
    log.stream() << "ok" << flushl;
  }
  // Seven characters fit beside the terminator; the stream stays usable afterwards.
  EXPECT_EQ(read(file), "0123456ok\n");
}

TEST_F(ErrLogTest, ManipulatorOnAnOrdinaryStreamComplains) {
  std::ostringstream o;
  testing::internal::CaptureStderr();
  // Both manipulators complain, hence two messages. The ordinary stream still receives its text,
  // and flushl still adds the line end.
  o << "text" << error_prio << "more" << flushl;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), " NOT log stream\n NOT log stream\n");
  EXPECT_EQ(o.str(), "textmore\n");
  EXPECT_EQ(is_logstream(o), nullptr);
}

TEST_F(ErrLogTest, RegistryFindsLogsAndAppliesNewestFirst) {
  std::vector<std::string> seen;
  // A lambda without captures converts to the plain function pointer that apply() takes, so the
  // vector has to travel through arg.
  auto collect = [](ErrLog* log, void* arg) {
    static_cast<std::vector<std::string>*>(arg)->push_back(log->ident());
  };
  {
    ErrLog first("reg_first", log_to_ether, static_cast<const char*>(nullptr));
    ErrLog second("reg_second", log_to_ether, static_cast<const char*>(nullptr));
    EXPECT_EQ(ErrLog::find("reg_first"), &first);
    EXPECT_EQ(ErrLog::find("reg_second"), &second);
    EXPECT_EQ(ErrLog::find("reg_none"), nullptr);
    ErrLog::apply(collect, &seen);
    EXPECT_THAT(seen, testing::ElementsAre("reg_second", "reg_first"));
    testing::internal::CaptureStderr();
    errlog_dummy::dump();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "reg_second\nreg_first\n");
  }
  // Leaving the scope destroyed both logs, and each destructor took its entry out of the registry.
  EXPECT_EQ(ErrLog::find("reg_first"), nullptr);
  // The name is free again once its log is gone.
  ErrLog again("reg_first", log_to_ether, static_cast<const char*>(nullptr));
  EXPECT_EQ(ErrLog::find("reg_first"), &again);
}

TEST(ErrLogNames, ParseAndLevelNames) {
  struct Case {
    const char* text;
    LogPriority prio;
    bool ok;
  };
  // Several names share one priority, such as "trace" and "debug". Matching is case-sensitive, and
  // "none" is unknown although "off" gives the same log_none, so only ok tells the two apart.
  const Case cases[] = {
      {"off", log_none, true},          {"trace", log_debug, true},
      {"debug", log_debug, true},       {"info", log_info, true},
      {"warning", log_warning, true},   {"error", log_error, true},
      {"internal", log_internal, true}, {"critical", log_internal, true},
      {"fatal", log_fatal, true},       {"alert", log_fatal, true},
      {"emerg", log_emerg, true},       {"none", log_none, false},
      {"Error", log_none, false},       {"", log_none, false},
  };
  for (const Case& c : cases) {
    // Starts true so that the rows with an unknown name prove that parse() itself sets it to
    // false.
    bool ok = true;
    EXPECT_EQ(ErrLog::parse(c.text, &ok), c.prio) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
  EXPECT_EQ(ErrLog::parse("bogus"), log_none);  // ok may be left out

  ErrLog log("levelnames", log_to_ether, static_cast<const char*>(nullptr));
  // The value 1 belongs to both log_fatal and log_alert and is reported as log_fatal. No
  // enumerator has the value 5 or 9, so these give the unknown text.
  const std::pair<int, const char*> names[] = {
      {0, "log_emerg"},   {1, "log_fatal"},      {2, "log_internal"},  {3, "log_error"},
      {4, "log_warning"}, {5, "error: unknown"}, {6, "log_info"},      {7, "log_debug"},
      {8, "log_all"},     {-1, "log_none"},      {9, "error: unknown"}};
  for (const auto& [value, name] : names) {
    log.setloglevel(static_cast<LogPriority>(value));
    EXPECT_STREQ(log.getloglevelname(), name) << value;
  }
}

TEST_F(ErrLogDeathTest, FatalStreamTextIsWrittenThenAborts) {
  const std::string file = path("fatal");
  EXPECT_DEATH(
      {
        ErrLog log("fatal_stream", log_to_unix_file, file.c_str(), log_error);
        log.stream() << fatal_prio << "the end" << flushl;
      },
      "");
  // The child process wrote this line before it ended. An abort need not flush stdio buffers, so
  // the text has to reach the file first.
  EXPECT_EQ(read(file), "the end\n");
  // Fatal stream text ends the process whatever the threshold.
  EXPECT_DEATH(
      {
        ErrLog log("fatal_stream_none", log_to_ether, static_cast<const char*>(nullptr), log_none);
        log.stream() << fatal_prio << "the end" << flushl;
        std::exit(0);
      },
      "");
}

TEST_F(ErrLogDeathTest, FatalCallAbortsOnlyWhenItPassesTheThreshold) {
  const std::string file = path("fatal");
  EXPECT_DEATH(
      {
        ErrLog log("fatal_call", log_to_unix_file, file.c_str(), log_error);
        log.log(log_fatal, "fatal %d", 1);
      },
      "");
  // Fatal is 1 and the threshold 3, so the line passes, is written and ends the child.
  EXPECT_EQ(read(file), "fatal 1\n");
  {
    ErrLog log("fatal_call_none", log_to_unix_file, file.c_str(), log_none);
    // Here 1 is above the threshold of -1, so log() drops the line and returns. Fatal stream text
    // would end the process even at this threshold.
    log.log(log_fatal, "dropped");
  }
  EXPECT_EQ(read(file), "fatal 1\n");
}

TEST_F(ErrLogDeathTest, ConstructionFailuresEndTheProcess) {
  // Stays alive through the test so that its name is taken when the next statement tries to
  // register it again.
  ErrLog keep("dup_name", log_to_ether, static_cast<const char*>(nullptr));
  EXPECT_DEATH(ErrLog("dup_name", log_to_ether, static_cast<const char*>(nullptr)),
               "An ErrLog called dup_name already exists.\n");
  // log_to_open_file needs a FILE*, so the constructor that takes a file name refuses it.
  EXPECT_DEATH(ErrLog("bad_dest", log_to_open_file, "x"),
               "Bad argument 2 to ErrLog constructor\n.*assertion failed in \"errlog:292\"");
  // The parent directories don't exist, so opening fails with "No such file or directory" whatever
  // the user's rights are.
  const std::string missing = path("no/such/dir");
  // The second line has the form of a printed error entry. The two spaces before the dashes come
  // from the message text, which ends in a space, and the separator, which begins with one.
  EXPECT_DEATH(ErrLog("no_file", log_to_unix_file, missing.c_str()),
               "Cannot fopen Unix file .*no/such/dir\n"
               "1\\. error in errlog\\.cpp:[0-9]+ Operating system error  --- "
               "No such file or directory\n");
  EXPECT_DEATH(ErrLog("null_name", log_to_unix_file, static_cast<const char*>(nullptr)),
               "Unknown logging destination.\n");
}

TEST_F(ErrLogDeathTest, UseOfADestroyedLogExits) {
  // Checks for a normal exit with status 1, which an abort would not give because it ends the
  // process by a signal.
  EXPECT_EXIT(
      {
        alignas(ErrLog) unsigned char raw[sizeof(ErrLog)];
        ErrLog* log =
            new (raw) ErrLog("destroyed", log_to_ether, static_cast<const char*>(nullptr));
        log->~ErrLog();
        log->log(log_error, "after");
      },
      testing::ExitedWithCode(1), "Trying to use uninitialized ErrLog.\n");
}

// DEBUG_FLAGS is read when a debug log is made; each case sets it first.
class DebugFlags : public testing::Test {
 protected:
  // Keeps the flags of one test from reaching debug logs made by later tests in the same process.
  void TearDown() override { unsetenv("DEBUG_FLAGS"); }
};

TEST_F(DebugFlags, EnvironmentSelectsFilesAndFunctions) {
  unsetenv("DEBUG_FLAGS");
  {
    __debug d("debug_unset", nullptr);
    // An unset variable counts as no flags, while flags() still gives an empty string and not
    // null.
    EXPECT_TRUE(d.none());
    EXPECT_STREQ(d.flags(), "");
    EXPECT_EQ(d.destination(), log_to_stderr);
    EXPECT_EQ(d.getloglevel(), log_error);
    EXPECT_FALSE(d.flag_on("anything", "any.cpp"));
    EXPECT_FALSE(d.flag_on(nullptr, nullptr));
  }
  setenv("DEBUG_FLAGS", "w_error.cpp lookup", 1);
  {
    __debug d("debug_file", nullptr);
    // With neither bit set, flag_on() has to search the flag text.
    EXPECT_FALSE(d.none());
    EXPECT_FALSE(d.all());
    EXPECT_TRUE(d.flag_on(nullptr, "w_error.cpp"));
    EXPECT_TRUE(d.flag_on("lookup", "other.cpp"));
    EXPECT_TRUE(d.flag_on("look", nullptr));  // a substring of the flag text
    EXPECT_FALSE(d.flag_on("insert", "w_rc.cpp"));
  }
  setenv("DEBUG_FLAGS", "all", 1);
  {
    __debug d("debug_all", nullptr);
    EXPECT_TRUE(d.all());
    // Neither name occurs in the text "all"; the bit alone makes this true.
    EXPECT_TRUE(d.flag_on("insert", "w_rc.cpp"));
    d.setflags(nullptr);
    EXPECT_TRUE(d.all());
    // New flags replace the old state: "" sets none and clears all, and the "w_rc" below clears
    // none again.
    d.setflags("");
    EXPECT_TRUE(d.none());
    EXPECT_FALSE(d.all());
    EXPECT_FALSE(d.flag_on("insert", "w_rc.cpp"));
    d.setflags("w_rc");
    // The name is looked for in the flag text, not the other way round, so "w_rc" matches here but
    // "w_rc.cpp" would not.
    EXPECT_TRUE(d.flag_on(nullptr, "w_rc"));
    EXPECT_FALSE(d.flag_on("insert", nullptr));
  }
}

TEST_F(DebugFlags, MemdumpGroupsBytes) {
  testing::internal::CaptureStderr();
  {
    __debug d("debug_dump", nullptr);
    unsigned char bytes[36];
    // The largest value is 35 * 7 = 245, so nothing wraps, and each byte in the dump shows its own
    // index: 0xe0 is 224, byte 32.
    for (int i = 0; i < 36; ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    d.stream() << error_prio;
    // 36 bytes make nine groups of four. Eight fill the first line and the ninth starts the
    // second, before the end mark.
    d.memdump(bytes, 36);
    d.stream() << flushl;
    d.memdump(bytes, 0);
    // A length of 0 leaves only the end mark. The blank line follows because memdump ends its own
    // line and flushl adds another line end.
    d.stream() << flushl;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "x00070e15 x1c232a31 x383f464d x545b6269 x70777e85 x8c939aa1 xa8afb6bd xc4cbd2d9\n"
            "xe0e7eef5 x--done\n\n"
            "x--done\n\n");
}

}  // namespace
