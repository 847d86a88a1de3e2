// Starts of the server program on an installation whose log and devices do
// not belong together, or whose files were removed, emptied, cut or replaced:
// each is refused with status 1 and one line naming the file, never started
// on what is there and never ended by a signal. Also a second server on a
// data directory in use, and a restart that finds a damaged page.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "qv_reply.h"
#include "server_process.h"

namespace {

namespace fs = std::filesystem;

// A database's catalog needs more room than the standard catalog device
// leaves.
constexpr const char* kCatQuota = "60000";

// Replaces name in the data directory to by its copy from the one from.
void copyOver(const std::string& from, const std::string& to, const std::string& name) {
  fs::remove_all(to + "/" + name);
  fs::copy(from + "/" + name, to + "/" + name, fs::copy_options::recursive);
}

// Copies a whole data directory over another (device names in the log are
// relative to it, so the copy starts on its own files).
void copyInstallation(const std::string& from, const std::string& to) {
  for (const auto& e : fs::directory_iterator(from)) {
    const std::string name = e.path().filename().string();
    if (name != "old") copyOver(from, to, name);
  }
}

std::vector<std::string> partitions(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir + "/log")) {
    const std::string name = e.path().filename().string();
    if (name.rfind("log.", 0) == 0) names.push_back(dir + "/log/" + name);
  }
  // In the order of the partitions' numbers.
  std::sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) {
    const auto number = [](const std::string& p) { return std::stoul(p.substr(p.rfind('.') + 1)); };
    return number(x) < number(y);
  });
  return names;
}

// Runs statements as the administrator; each must succeed.
void run(const ServerProcess& s, const std::vector<const char*>& statements) {
  TestClient c(s.port());
  ASSERT_TRUE(c.connected());
  auto r = c.login("_SYSTEM", ServerProcess::kPassword);
  ASSERT_EQ(replyErrorCode(r.get()), 0) << replyErrorText(r.get());
  for (const char* statement : statements) {
    auto reply = c.sql(statement);
    ASSERT_EQ(replyErrorCode(reply.get()), 0)
        << statement << ": " << replyErrorText(reply.get()) << "\n"
        << s.err();
  }
}

// Two installations, made once: "a" lived twice (stopped in order, its log
// and catalog device copied then into a/old, then killed with committed
// work and an open transaction in its log), "b" once.
class Installations : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    a = new ServerProcess;
    b = new ServerProcess;
    a->start(a->standardArgs(true, kCatQuota));
    ASSERT_TRUE(a->waitForOutput("(QC) KEL Ready")) << a->out() << a->err();
    run(*a, {"create db d", "open db d", "create table t (k int, v int)",
             "insert into t values (1, 1)"});
    a->signal(SIGTERM);
    ASSERT_EQ(a->wait(), 0) << a->out() << a->err();
    fs::create_directory(a->file("old"));
    copyOver(a->dir(), a->file("old"), "log");
    copyOver(a->dir(), a->file("old"), "cat.dev");

    a->start(a->standardArgs(false, kCatQuota));
    ASSERT_TRUE(a->waitForOutput("(QC) KEL Ready")) << a->out() << a->err();
    run(*a, {"open db d", "create table u (k int, v int)", "insert into u values (2, 2)",
             "insert into t values (3, 3)"});
    a->signal(SIGKILL);
    ASSERT_EQ(a->wait(), 128 + SIGKILL);

    b->start(b->standardArgs(true, kCatQuota));
    ASSERT_TRUE(b->waitForOutput("(QC) KEL Ready")) << b->out() << b->err();
    b->signal(SIGTERM);
    ASSERT_EQ(b->wait(), 0) << b->out() << b->err();
  }
  static void TearDownTestSuite() {
    delete a;
    delete b;
    a = b = nullptr;
  }

  static ServerProcess* a;
  static ServerProcess* b;
};
ServerProcess* Installations::a = nullptr;
ServerProcess* Installations::b = nullptr;

struct RefusedCase {
  const char* what;
  std::function<void(const std::string& dir)> change;
  const char* line;  // the refusal's text; "" when the start goes ahead
};

TEST_F(Installations, DamagedAndMismatchedLogsAndDevicesAreRefusedNamingTheFile) {
  const std::string old = a->file("old"), other = b->dir();
  const RefusedCase cases[] = {
      {"nothing changed", [](const std::string&) {}, ""},
      {"the log's files removed",
       [](const std::string& d) {
         for (const auto& e : fs::directory_iterator(d + "/log")) fs::remove(e.path());
       },
       "The storage manager cannot start: the log in log is new (it held no partition), but the "
       "device cat.dev was used with log "},
      {"the log directory removed", [](const std::string& d) { fs::remove_all(d + "/log"); },
       "The storage manager cannot start: the log directory log cannot be opened: No such file "
       "or directory"},
      {"the partitions emptied",
       [](const std::string& d) {
         for (const std::string& p : partitions(d)) fs::resize_file(p, 0);
       },
       "The storage manager cannot start: the log in log "},
      {"a byte of the oldest partition's first record changed",
       [](const std::string& d) {
         std::fstream f(partitions(d).front(), std::ios::in | std::ios::out | std::ios::binary);
         f.seekg(40);
         const char c = static_cast<char>(f.get());
         f.seekp(40);
         f.put(static_cast<char>(c ^ 0x10));
       },
       "The storage manager cannot start: the log in log is damaged at partition "},
      {"an older copy of the log", [old](const std::string& d) { copyOver(old, d, "log"); },
       "that the device cat.dev has seen: the log is older than the device"},
      {"an older copy of the catalog device",
       [old](const std::string& d) { copyOver(old, d, "cat.dev"); },
       "cat.dev was last written at partition "},
      {"another installation's log", [other](const std::string& d) { copyOver(other, d, "log"); },
       "cat.dev belongs to log "},
      {"another installation's catalog device",
       [other](const std::string& d) { copyOver(other, d, "cat.dev"); }, "cat.dev belongs to log "},
      {"the log's identity file removed",
       [](const std::string& d) { fs::remove(d + "/log/identity"); },
       "the log in log has no identity file (identity), but the device "},
      {"a partition replaced by a directory",
       [](const std::string& d) {
         const std::string p = partitions(d).front();
         fs::remove(p);
         fs::create_directory(p);
       },
       "The storage manager cannot start: the log file log/log."},
      {"the catalog device removed", [](const std::string& d) { fs::remove(d + "/cat.dev"); },
       "cat.dev that the log names at partition "},
      {"the data pages damaged",
       [](const std::string& d) {
         // A byte changed in every page in use past the header extent:
         // redo meets one it must read.
         std::fstream f(d + "/cat.dev", std::ios::in | std::ios::out | std::ios::binary);
         const uintmax_t pages = fs::file_size(d + "/cat.dev") / 8192;
         std::vector<char> page(8192);
         for (uintmax_t p = 16; p < pages; ++p) {
           f.seekg(static_cast<std::streamoff>(p * 8192));
           f.read(page.data(), 8192);
           if (std::all_of(page.begin(), page.end(), [](char c) { return c == 0; })) continue;
           f.seekp(static_cast<std::streamoff>(p * 8192 + 4000));
           f.put(static_cast<char>(page[4000] ^ 0x55));
         }
       },
       "cat.dev (volume 1) is damaged or torn, and the log in log holds no image of it from "
       "partition "},
      {"a volume header of another version",
       [](const std::string& d) {
         std::fstream f(d + "/cat.dev", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(24);  // the version of the header's copy at byte 0
         f.put('9');
       },
       "cat.dev that the log names at partition "},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    ServerProcess s;
    copyInstallation(a->dir(), s.dir());
    c.change(s.dir());
    s.start(s.standardArgs(false, kCatQuota));
    if (c.line[0] == '\0') {
      ASSERT_TRUE(s.waitForOutput("(QC) KEL Ready")) << s.out() << s.err();
      // Restart kept the committed rows and undid none of them.
      TestClient client(s.port());
      auto r = client.login("_SYSTEM", ServerProcess::kPassword);
      ASSERT_EQ(replyErrorCode(r.get()), 0) << replyErrorText(r.get());
      EXPECT_EQ(replyErrorCode(client.sql("open db d").get()), 0);
      EXPECT_EQ(replyErrorCode(client.sql("select * from u").get()), 0);
      s.signal(SIGTERM);
      EXPECT_EQ(s.wait(), 0) << s.out() << s.err();
      continue;
    }
    EXPECT_EQ(s.wait(), 1) << s.out() << s.err();
    EXPECT_EQ(s.out().find("KEL Ready"), std::string::npos) << s.out();
    const std::string err = s.err();
    const size_t at = err.find(c.line);
    ASSERT_NE(at, std::string::npos) << err;
    // The refusal is one line, and the last one.
    EXPECT_EQ(err.find('\n', at), err.size() - 1) << err;
  }
}

// After a clean shutdown no checkpoint names the catalog device, and the
// log remembers where it last wrote the device's header: the copy of the
// device taken after an earlier clean shutdown, put back after the server
// ran again and stopped in order, is refused at the server's start with
// status 1 and one line; the device used last starts with every row.
TEST_F(Installations, AnOlderCopyOfTheCatalogDeviceAfterACleanShutdownIsRefused) {
  ServerProcess s;
  copyInstallation(a->dir(), s.dir());
  s.start(s.standardArgs(false, kCatQuota));
  ASSERT_TRUE(s.waitForOutput("(QC) KEL Ready")) << s.out() << s.err();
  run(s, {"open db d", "insert into u values (4, 4)"});
  s.signal(SIGTERM);
  ASSERT_EQ(s.wait(), 0) << s.out() << s.err();
  fs::create_directory(s.file("last"));
  copyOver(s.dir(), s.file("last"), "cat.dev");

  copyOver(a->file("old"), s.dir(), "cat.dev");
  s.start(s.standardArgs(false, kCatQuota));
  EXPECT_EQ(s.wait(), 1) << s.out() << s.err();
  EXPECT_EQ(s.out().find("KEL Ready"), std::string::npos) << s.out();
  const std::string err = s.err();
  const size_t at = err.find(
      "The storage manager cannot start: the device cat.dev was last written at partition ");
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_NE(err.find(" that the log in log recorded for it: the device is older than the log; put "
                     "back the device that was used with the log last",
                     at),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find('\n', at), err.size() - 1) << err;

  copyOver(s.file("last"), s.dir(), "cat.dev");
  s.start(s.standardArgs(false, kCatQuota));
  ASSERT_TRUE(s.waitForOutput("(QC) KEL Ready")) << s.out() << s.err();
  TestClient client(s.port());
  auto r = client.login("_SYSTEM", ServerProcess::kPassword);
  ASSERT_EQ(replyErrorCode(r.get()), 0) << replyErrorText(r.get());
  EXPECT_EQ(replyErrorCode(client.sql("open db d").get()), 0);
  // The row committed after the copy was taken is there.
  auto changed = client.sql("update u set v = 5 where k = 4");
  ASSERT_NE(changed, nullptr);
  ASSERT_EQ(changed->GetPktType(), QV_SqlReply_t::kPktType) << replyErrorText(changed.get());
  EXPECT_EQ(static_cast<QV_SqlReply_t*>(changed.get())->ResultCnt(), 1u);
  s.signal(SIGTERM);
  EXPECT_EQ(s.wait(), 0) << s.out() << s.err();
}

// A second server on a data directory in use is refused while the first
// runs; the lock of a server that died does not hold the next start back.
TEST_F(Installations, ASecondServerOnADataDirectoryInUseIsRefused) {
  ServerProcess first;
  copyInstallation(a->dir(), first.dir());
  first.start(first.standardArgs(false, kCatQuota));
  ASSERT_TRUE(first.waitForOutput("(QC) KEL Ready")) << first.out() << first.err();
  for (const bool format : {false, true}) {
    ServerProcess second;
    second.start(first.standardArgs(format, kCatQuota));
    EXPECT_EQ(second.wait(), 1) << second.out() << second.err();
    EXPECT_NE(second.err().find("The data directory " + fs::canonical(first.dir()).string() +
                                " is in use by another server (process "),
              std::string::npos)
        << second.err();
    EXPECT_EQ(second.out().find("KEL Ready"), std::string::npos);
  }
  EXPECT_TRUE(first.running());
  run(first, {"open db d", "select * from t"});
  first.signal(SIGKILL);
  EXPECT_EQ(first.wait(), 128 + SIGKILL);
  first.start(first.standardArgs(false, kCatQuota));
  ASSERT_TRUE(first.waitForOutput("(QC) KEL Ready")) << first.out() << first.err();
  run(first, {"open db d", "select * from u"});
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0) << first.out() << first.err();
}

}  // namespace
