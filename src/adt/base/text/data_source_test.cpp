// Tests of the data sources and sinks: files beneath the data root and the
// names refused there, the load directory, gzip files read without being
// touched, texts and streams, short reads and the sinks.
#include "data_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "adt_error.h"
#include "text_fixture.h"

namespace {

using DataSource = TextTest;

// Drains the source to its end through get_char, which gives bytes as 0 to 255 and a negative
// value at the end. A byte 0xff therefore arrives as 255 and does not stop the loop early.
std::string readAll(tarv_uniform_data_input_t& in) {
  std::string s;
  for (int c; (c = in.get_char()) >= 0;) s.push_back(static_cast<char>(c));
  return s;
}

// Compresses bytes into one complete gzip stream held in memory. Equal input gives equal output,
// since zlib writes a header without name or time here; the test of the untouched file relies on
// this when it compresses the text again to compare.
std::string gzipped(const std::string& bytes) {
  z_stream z{};
  // 15 asks for the largest window and the added 16 for a gzip wrapper in place of the zlib one.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound plus some spare room lets the single deflate call below finish. With a smaller
  // buffer it would return Z_OK instead of Z_STREAM_END and the stream would be cut.
  std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The bare names directly in dir. As a set, two listings compare equal whatever order the file
// system returns the entries in.
std::set<std::string> listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

TEST_F(DataSource, ReadsAFileBeneathTheRootWithItsSize) {
  put("a.txt", "hello\nworld");
  tarv_uniform_data_input_t in;
  ASSERT_EQ(in.open_tarv_URL("a.txt"), 0);
  long size = -1;
  EXPECT_EQ(in.get_file_size(size), 0);
  // "hello" and "world" are 5 bytes each and the newline makes 11. Asking for the size must not
  // move the read position, as the full text is still read below.
  EXPECT_EQ(size, 11);
  EXPECT_EQ(readAll(in), "hello\nworld");
  EXPECT_TRUE(in.eof());
  EXPECT_EQ(in.close(), 0);
  // Closing a source that is already closed is no error.
  EXPECT_EQ(in.close(), 0);
  EXPECT_EQ(internal(), "");
}

TEST_F(DataSource, HostileNamesAreRefusedAndNothingOutsideIsRead) {
  put("inside", "in");
  std::ofstream(base + "/secret") << "outside";
  std::filesystem::create_symlink(base + "/secret", root + "/link_out");
  std::filesystem::create_symlink("inside", root + "/link_in");
  std::filesystem::create_directory(root + "/dir");
  // Opening a fifo for reading normally waits for a writer, and none exists here. An open that
  // waited would hang this loop instead of returning a refusal.
  ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0600), 0);
  const std::string outside = base + "/secret";
  // "link_in" is refused although its target lies inside the root, so a name that is itself a
  // symbolic link does not open wherever it points. The empty name and a folder are refused too.
  for (const char* name : {"../secret", "dir/../../secret", outside.c_str(), "/etc/passwd",
                           "link_out", "link_in", "dir", "fifo", "missing", ""}) {
    SCOPED_TRACE(name);
    // Clears the previous name's message, so that the search below can only find the one reported
    // for this name.
    em.Reset();
    tarv_uniform_data_input_t in;
    EXPECT_EQ(in.open_tarv_URL(name), adtFILE_OPEN_FAILURE);
    EXPECT_FALSE(in.is_open());
    EXPECT_NE(internal().find(std::string("trying to open local machine file ") + name),
              std::string::npos)
        << internal();
  }
}

TEST_F(DataSource, NamesWithShellCharactersAreOrdinaryFiles) {
  for (const char* name : {"a b", "x;rm -rf y", "$HOME", "-rf", "quote\"s'"}) {
    SCOPED_TRACE(name);
    // The file holds its own name as content, so opening some other file, or a name cut at a blank
    // or quote, would show in the text read.
    put(name, name);
    tarv_uniform_data_input_t in;
    ASSERT_EQ(in.open_tarv_URL(name), 0);
    EXPECT_EQ(readAll(in), name);
  }
  EXPECT_EQ(internal(), "");
}

TEST_F(DataSource, WithoutARootNothingOpensByName) {
  put("a.txt", "x");
  DataFiles::setRoot(nullptr);
  tarv_uniform_data_input_t in;
  EXPECT_EQ(in.open_tarv_URL("a.txt"), adtFILE_OPEN_FAILURE);
  tarv_uniform_data_output_t out;
  EXPECT_EQ(out.open_tarv_URL("b.txt"), adtFILE_OPEN_FAILURE);
}

// LoadDirLookup is a plain function pointer and cannot carry state, so the test hands each case's
// folder to the lookup through this variable.
const char* loadDirValue = nullptr;
const char* lookupLoadDir() { return loadDirValue; }

TEST_F(DataSource, RelativeNamesResolveInTheLoadDirectoryInsideTheRoot) {
  std::filesystem::create_directory(root + "/client");
  put("client/f", "from load dir");
  put("f", "from root");
  DataFiles::setLoadDirLookup(lookupLoadDir);
  // The two files named f differ in content, so the text tells which folder was used. A null or
  // empty load directory means the root itself. The load directory obeys the same rules as a name:
  // "..", or one beginning with "/", makes the open fail.
  struct {
    const char* dir;
    const char* name;
    int rc;
    const char* text;
  } cases[] = {
      {"client", "f", 0, "from load dir"},
      {"client/", "f", 0, "from load dir"},  // the doubled slash is harmless
      {"", "f", 0, "from root"},
      {nullptr, "f", 0, "from root"},
      {"client", "/f", adtFILE_OPEN_FAILURE, ""},  // absolute: refused, not read from /
      {"..", "root/f", adtFILE_OPEN_FAILURE, ""},
      {"/tmp", "f", adtFILE_OPEN_FAILURE, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dir ? c.dir : "(null)") + " " + c.name);
    loadDirValue = c.dir;
    tarv_uniform_data_input_t in;
    ASSERT_EQ(in.open_tarv_URL(c.name), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(readAll(in), c.text);
    }
  }
}

int yields = 0;
void countYield() { ++yields; }

TEST_F(DataSource, GzipFileIsReadWithoutTouchingIt) {
  std::string plain;
  for (int i = 0; i < 200000; ++i) plain += std::to_string(i) + "\n";
  const std::string name = "load $x; -y.gz";
  put(name, gzipped(plain));
  struct stat before;
  // Inode, size and modification time are compared after the read. The access time is left out,
  // since reading may change it.
  ASSERT_EQ(stat((root + "/" + name).c_str(), &before), 0);
  const auto filesBefore = listing(root);
  yields = 0;
  DataFiles::setYield(countYield);

  tarv_uniform_data_input_t in;
  ASSERT_EQ(in.open_tarv_URL(name.c_str()), 0) << internal();
  EXPECT_EQ(listing(root), filesBefore);  // no uncompressed file beside it
  long size = 0;
  EXPECT_EQ(in.get_file_size(size), 0);
  // The size reported is that of the expanded text, not of the compressed file: 200000 numbers
  // with their newlines, 1288890 bytes.
  EXPECT_EQ(size, static_cast<long>(plain.size()));
  EXPECT_EQ(readAll(in), plain);
  EXPECT_GT(yields, 1);  // the decompression let others run between chunks
  in.close();

  struct stat after;
  ASSERT_EQ(stat((root + "/" + name).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(get(root + "/" + name), gzipped(plain));
  EXPECT_EQ(listing(root), filesBefore);
  EXPECT_EQ(internal(), "");
}

// Counts the descriptors this process has open. The iterator's own descriptor on the folder is
// counted in each call, so it cancels out when two counts are compared.
size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(DataSource, AGzipFileThatExpandsPastTheLimitIsRefusedAndItsCopyGone) {
  std::string plain;
  for (int i = 0; i < 100000; ++i) plain += std::to_string(i) + "\n";
  put("big.gz", gzipped(plain));
  const auto filesBefore = listing(root);
  const int64_t size = static_cast<int64_t>(plain.size());
  // The limit is inclusive: a text of exactly size bytes opens, while one byte less of limit
  // refuses it. A limit of 0 refuses this file as well and does not mean unlimited.
  const struct {
    int64_t limit;
    bool refused;
  } cases[] = {{size - 1, true}, {1, true}, {0, true}, {size, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    em.Reset();
    DataFiles::setGzLimit(c.limit);
    const size_t fds = openDescriptors();
    {
      tarv_uniform_data_input_t in;
      const int rc = in.open_tarv_URL("big.gz");
      if (c.refused) {
        EXPECT_EQ(rc, adtFILE_OPEN_FAILURE);
        EXPECT_NE(internal().find("uncompress failed for file big.gz: it expands past the "
                                  "server's limit of " +
                                  std::to_string(c.limit < 0 ? 0 : c.limit) + " bytes"),
                  std::string::npos)
            << internal();
        // Neither the source nor its private copy stays open.
        EXPECT_EQ(openDescriptors(), fds);
      } else {
        ASSERT_EQ(rc, 0) << internal();
        EXPECT_EQ(readAll(in), plain);
      }
    }
    EXPECT_EQ(openDescriptors(), fds);
    EXPECT_EQ(listing(root), filesBefore);
  }
  // The limit is static and shared by the whole process, so it is put back for the tests that run
  // later.
  DataFiles::setGzLimit(DataFiles::kDefaultGzLimit);
  EXPECT_EQ(DataFiles::gzLimit(), int64_t{16} << 30);
}

TEST_F(DataSource, DamagedOrForeignGzipIsRefused) {
  const std::string good = gzipped(std::string(5000, 'a') + "tail");
  std::string badCrc = good;
  // The gzip trailer is 8 bytes, the CRC in the first four and the length in the last four, so
  // size - 6 falls in the CRC.
  badCrc[badCrc.size() - 6] ^= 0x55;  // in the CRC of the trailer
  std::string badLength = good;
  // This is the third byte of the little-endian length, so the flipped bit turns 5004 into 70540
  // while data and CRC stay right. The length has to be checked by itself to catch it.
  badLength[badLength.size() - 2] ^= 0x01;
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"crc.gz", badCrc},
      {"length.gz", badLength},
      {"cut.gz", good.substr(0, good.size() / 2)},
      {"plain.gz", "just text, not gzip"},
      {"empty.gz", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    em.Reset();
    put(c.name, c.bytes);
    tarv_uniform_data_input_t in;
    EXPECT_EQ(in.open_tarv_URL(c.name), adtFILE_OPEN_FAILURE);
    EXPECT_NE(internal().find(std::string("uncompress failed for file ") + c.name),
              std::string::npos)
        << internal();
    // A refused file keeps its bytes.
    EXPECT_EQ(get(root + "/" + c.name), c.bytes);
  }
  em.Reset();
  tarv_uniform_data_input_t in;
  EXPECT_EQ(in.open_tarv_URL("missing.gz"), adtFILE_OPEN_FAILURE);
  // A missing file fails at the open, so its message differs from that of a failed decompression.
  EXPECT_NE(internal().find("trying to open local machine file missing.gz"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(root + "/missing"));
}

TEST_F(DataSource, SuffixTestIsExact) {
  put("x.GZ", "plain");
  // A name that is nothing but ".gz" has no stem and is read as a plain file, as is one with the
  // suffix in capitals.
  put(".gz", "dot");
  tarv_uniform_data_input_t in;
  ASSERT_EQ(in.open_tarv_URL("x.GZ"), 0);
  EXPECT_EQ(readAll(in), "plain");
  // The source is opened again without a close between; the new file replaces the earlier one.
  ASSERT_EQ(in.open_tarv_URL(".gz"), 0);
  EXPECT_EQ(readAll(in), "dot");
}

TEST_F(DataSource, NetworkNamesAreRefused) {
  for (const char* name : {"http://host/x", "ftp://host/x"}) {
    em.Reset();
    tarv_uniform_data_input_t in;
    EXPECT_EQ(in.open_tarv_URL(name), adtFILE_OPEN_FAILURE);
    // The two codes differ: the open returns the general failure, while the error manager holds
    // the precise reason. Both prefixes get the same message.
    EXPECT_EQ(em.GetInternalErrorCode(), adtNOT_IMPLEMENTED);
    EXPECT_NE(internal().find("http protocol not supported yet"), std::string::npos);
  }
  tarv_uniform_data_input_t in;
  EXPECT_EQ(in.open_tarv_URL("tarvftp:x.gz"), adtFILE_OPEN_FAILURE);
}

TEST_F(DataSource, ShortReadsAndTextSources) {
  tarv_uniform_data_input_t in;
  ASSERT_EQ(in.open_string("abcdef"), 0);
  char buf[10];
  int count = -1;
  EXPECT_EQ(in.read(buf, 2, count), 0);
  EXPECT_EQ(count, 2);
  // The end is reported together with the last bytes: 10 were asked for, 4 were left. A caller
  // must use count before it treats this result as the end.
  EXPECT_EQ(in.read(buf, 10, count), adtEND_OF_FILE);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  EXPECT_EQ(in.read(buf, 10, count), adtEND_OF_FILE);
  EXPECT_EQ(count, 0);
  long size;
  EXPECT_EQ(in.get_file_size(size), adtFILE_IO_FAILURE);
  EXPECT_NE(internal().find("Could not get file size"), std::string::npos);

  std::istringstream s("\xff\xe9z");
  ASSERT_EQ(in.open_istream(s), 0);
  EXPECT_EQ(in.peek_char(), 255);
  EXPECT_EQ(in.get_char(), 255);
  EXPECT_EQ(in.get_char(), 0xe9);
  in.putback_char('\xe9');
  EXPECT_EQ(in.get_char(), 0xe9);
  EXPECT_EQ(in.get_char(), 'z');
  EXPECT_EQ(in.get_char(), -1);
  EXPECT_TRUE(in.eof());
  // Reaching the end sets only the end mark. The stream's own get would also set failbit there,
  // and io_error would then take a normal end for a failure.
  EXPECT_FALSE(in.io_error());
}

// Reads larger than the source's buffer go straight to the caller, mixed
// with small reads and characters in file order; the last byte can still be
// put back.
TEST_F(DataSource, LargeAndSmallReadsOfAFileKeepTheOrder) {
  std::string bytes(300000, '\0');
  // The values run through 0 to 250 and repeat after 251 bytes, so a block read twice, skipped or
  // misplaced would normally show in the final comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  put("big.bin", bytes);
  tarv_uniform_data_input_t in;
  ASSERT_EQ(in.open_tarv_URL("big.bin"), 0);
  std::string got(bytes.size(), '\0');
  int count = -1;
  ASSERT_EQ(in.read(&got[0], 10, count), 0);
  ASSERT_EQ(count, 10);
  ASSERT_EQ(in.read(&got[10], 200000, count), 0);
  ASSERT_EQ(count, 200000);
  // The position is now 200010. The byte before it came in by the large read, yet it must still be
  // possible to put it back and get it again.
  in.putback_char(got[200009]);
  EXPECT_EQ(in.get_char(), static_cast<unsigned char>(bytes[200009]));
  EXPECT_FALSE(in.io_error());
  EXPECT_EQ(in.get_char(), static_cast<unsigned char>(bytes[200010]));
  // get_char took this byte out of the source, so it is filled in by hand; the next read goes on
  // at 200011 and gets the remaining 99989 bytes.
  got[200010] = bytes[200010];
  EXPECT_EQ(in.read(&got[200011], 100000, count), adtEND_OF_FILE);
  EXPECT_EQ(count, 300000 - 200011);
  EXPECT_EQ(got, bytes);
}

TEST_F(DataSource, SinkRefusesNetworkNamesAndCompression) {
  struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"tarvftp:x", "output to tarvFTP not implemented yet"},
      {"http://x", "output to http not implemented yet"},
      {"ftp://x", "output to ftp not implemented yet"},
      {"dump.gz", "automatic compression of output not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    em.Reset();
    tarv_uniform_data_output_t out;
    // Unlike a source, a sink returns the not-implemented code from the open itself.
    EXPECT_EQ(out.open_tarv_URL(c.name), adtNOT_IMPLEMENTED);
    EXPECT_FALSE(out.is_open());
    EXPECT_NE(internal().find(c.text), std::string::npos) << internal();
  }
  EXPECT_FALSE(std::filesystem::exists(root + "/dump.gz"));
}

TEST_F(DataSource, SinkCreatesPrivateFilesBeneathTheRootOnly) {
  // With this mask a file created with the usual 0666 would become 0644, while 0640 passes
  // unchanged. The mask belongs to the process, so it is restored after the file is made.
  const mode_t old = umask(022);
  {
    tarv_uniform_data_output_t out;
    ASSERT_EQ(out.open_tarv_URL("dump.txt"), 0);
    EXPECT_EQ(out.write("abc", 3), 0);
    out.put_char('d');
    EXPECT_EQ(out.close(), 0);
  }
  umask(old);
  struct stat st;
  ASSERT_EQ(stat((root + "/dump.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(get(root + "/dump.txt"), "abcd");

  // The old content is longer than the new, so a file that was not emptied on opening would keep a
  // tail after "new".
  put("old.txt", "previous content that is long");
  {
    tarv_uniform_data_output_t out;
    ASSERT_EQ(out.open_tarv_URL("old.txt"), 0);
    EXPECT_EQ(out.write("new", 3), 0);
  }
  EXPECT_EQ(get(root + "/old.txt"), "new");

  std::ofstream(base + "/victim") << "keep me";
  std::filesystem::create_symlink(base + "/victim", root + "/link_out");
  const std::string victim = base + "/victim";
  for (const char* name : {"../victim", "link_out", victim.c_str(), "no/such/dir/x"}) {
    SCOPED_TRACE(name);
    em.Reset();
    tarv_uniform_data_output_t out;
    EXPECT_EQ(out.open_tarv_URL(name), adtFILE_OPEN_FAILURE);
    EXPECT_NE(internal().find(std::string("could not open file ") + name + " for output"),
              std::string::npos);
  }
  // A link that was followed and emptied before being refused would have lost this text.
  EXPECT_EQ(get(base + "/victim"), "keep me");
}

TEST_F(DataSource, BufferSinkTakesWhatFitsAndRefusesMore) {
  char buf[8];
  tarv_uniform_data_output_t out;
  ASSERT_EQ(out.open_string(buf, 8), 0);
  EXPECT_EQ(out.write("12345678", 8), 0);
  // The eight bytes fill buf and no NUL follows, so the string is built with an explicit length.
  EXPECT_EQ(std::string(buf, 8), "12345678");
  // The ninth byte is refused by write itself; close afterwards still returns 0.
  EXPECT_EQ(out.write("9", 1), adtFILE_IO_FAILURE);
  EXPECT_EQ(out.close(), 0);
  EXPECT_EQ(out.close(), 0);
}

}  // namespace

TEST_F(DataSource, AFolderIsMadeInTheRootOnlyByItsOwnName) {
  ASSERT_EQ(DataFiles::makeFolder("functions"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(root + "/functions"));
  EXPECT_EQ(DataFiles::makeFolder("functions"), 0) << "there already";
  put("plain", "x");
  // Cleared first, so that the value checked next comes from this call.
  errno = 0;
  EXPECT_EQ(DataFiles::makeFolder("plain"), -1);
  EXPECT_EQ(errno, ENOTDIR);
  std::filesystem::create_directory(base + "/elsewhere");
  std::filesystem::create_symlink(base + "/elsewhere", root + "/link");
  EXPECT_EQ(DataFiles::makeFolder("link"), -1) << "a link is no folder of the root";
  // EINVAL for "a/b", where no folder a exists, shows that the name is judged by its form and not
  // by what the file system finds.
  for (const char* name : {"../out", "a/b", "", ".", ".."}) {
    errno = 0;
    EXPECT_EQ(DataFiles::makeFolder(name), -1) << name;
    EXPECT_EQ(errno, EINVAL) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(base + "/out"));
}
