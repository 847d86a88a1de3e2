// Tests of device ids: the id of a real file, of a missing path, and the
// text form.
#include "devid_t.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

class DevidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "devid_testXXXXXX";
    // mkdtemp replaces the X's in place, so it needs the writable buffer, and the directory's name
    // is known only after the call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/dev";
    FILE* f = std::fopen(path_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The file stays empty: an id needs its inode and device, not its contents.
    std::fclose(f);
  }
  // rmdir removes only an empty directory, so both names go first. Most tests make no link; that
  // unlink then fails, and its result is ignored.
  void TearDown() override {
    unlink(path_.c_str());
    unlink((dir_ + "/link").c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, path_;
};

TEST_F(DevidTest, IdOfFileIsItsInodeAndDevice) {
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  devid_t d(path_.c_str());
  EXPECT_NE(d, devid_t::null);
  EXPECT_EQ(d.id, static_cast<uint64_t>(st.st_ino));
  // The same narrowing to 32 bits as in the constructor, so the two sides agree even where st_dev
  // is wider.
  EXPECT_EQ(d.dev, static_cast<uint32_t>(st.st_dev));
}

TEST_F(DevidTest, TwoNamesOfOneFileGiveOneId) {
  std::string link = dir_ + "/link";
  ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
  // The constructor's open follows the symbolic link, so fstat describes the target rather than
  // the link's own inode.
  EXPECT_EQ(devid_t(link.c_str()), devid_t(path_.c_str()));
}

TEST_F(DevidTest, MissingPathIsNull) {
  std::string missing = dir_ + "/none";
  EXPECT_EQ(devid_t(missing.c_str()), devid_t::null);
  EXPECT_EQ(devid_t(""), devid_t::null);
}

TEST(DevidT, TextFormIsDeviceThenId) {
  devid_t d;
  d.dev = 32;
  d.id = 17;
  std::ostringstream os;
  os << d;
  EXPECT_EQ(os.str(), "32.17");
  EXPECT_EQ(devid_t(), devid_t::null);
  EXPECT_NE(d, devid_t::null);
}

}  // namespace
