// Tests of the file-server client against a stand-in helper on loopback: the
// exact request, files of every size read through a data source, the size
// and error replies, helpers that close early, send too much or fall silent,
// names the helper could not take, and the sources that refuse.
#include "file_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "adt_error.h"
#include "ascii_reader.h"
#include "fake_ftp_helper.h"
#include "qv_comm_server.h"
#include "text_fixture.h"

namespace {
namespace file_server_tests {

// Port that loopbackHelper gives out. Zero stands for a client that reported no helper, so a test
// must set it before it opens a "tarvftp:" name.
int helperPort = 0;

// The address is in network order, as socket_file_t::open takes it. With helperPort at 0 the
// result is false and no connection can be tried.
bool loopbackHelper(unsigned long& address, int& port) {
  address = htonl(INADDR_LOOPBACK);
  port = helperPort;
  return helperPort != 0;
}

// Waits that a loaded machine does not run out of, but that end a test
// whose helper falls silent; the time-out test shortens them.
int transferTimeout = 5000;
// Each call makes a new buffer, which the source that asked for it owns and deletes in close().
// transferTimeout is read here, when the buffer is made, so changing it later has no effect on a
// connection that is already open.
sockbuf* testSockBuf() {
  auto* b = new server_sockbuf;
  b->set_timeouts(5000, transferTimeout);
  return b;
}

// Both DataFiles hooks are shared by the whole process, so TearDown clears them and puts the port
// and the time-out back. Otherwise the 250 ms wait of one test would carry over into the next.
class FileServer : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    DataFiles::setFtpHelperLookup(loopbackHelper);
    DataFiles::setSockBufMaker(testSockBuf);
  }
  void TearDown() override {
    DataFiles::setFtpHelperLookup(nullptr);
    DataFiles::setSockBufMaker(nullptr);
    helperPort = 0;
    transferTimeout = 5000;
    TextTest::TearDown();
  }
  // Where a piece of the internal error text is, npos when it is not there.
  size_t at(const std::string& piece) const { return internal().find(piece); }
};

// get_char gives a negative value at the end and after a failure alike, so the result alone does
// not show that a file was whole. Callers check eof() and io_error() afterwards.
std::string readAll(tarv_uniform_data_input_t& in) {
  std::string s;
  for (int c; (c = in.get_char()) >= 0;) s.push_back(static_cast<char>(c));
  return s;
}

// The text has 16 characters and 7 shares no factor with 16, so 16 bytes in a row hold each
// character once: positions 0, 1, 2 and 3 give indexes 0, 7, 14 and 5, that is '0', '7', 'b' and
// '5'. Separators, newlines and quotes are among them, so a raw read must pass them through
// unchanged.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>("0123456789|\n\"abc"[i * 7 % 16]);
  return s;
}

TEST_F(FileServer, SendsTheExactRequestAndReadsTheFile) {
  const std::string file = "1|\"a\"\n2|\"b\"\n";
  FakeFtpHelper helper(FakeFtpHelper::size(static_cast<int>(file.size())) + file);
  helperPort = helper.port();
  // Neither the load directory nor decompression applies.
  DataFiles::setLoadDirLookup([] { return "loads"; });
  tarv_uniform_data_input_t in;
  // The constructor of the source sends the request and reads the size before the open returns, so
  // the request can be compared before a byte of the file is read.
  ASSERT_EQ(in.open_tarv_URL("tarvftp:/home/me/data.txt.gz"), 0) << internal();
  EXPECT_EQ(helper.request(), "GET /home/me/data.txt.gz");
  long size = -1;
  EXPECT_EQ(in.get_file_size(size), 0);
  EXPECT_EQ(size, static_cast<long>(file.size()));
  EXPECT_EQ(readAll(in), file);
  // Both checks are needed: a file cut short also stops giving characters, but it sets io_error()
  // and leaves eof() false.
  EXPECT_TRUE(in.eof());
  EXPECT_FALSE(in.io_error());
  EXPECT_EQ(internal(), "");
}

TEST_F(FileServer, FilesOfManyRefillsArriveWhole) {
  // The four size bytes share the connection with the file, so 1020 makes a reply of exactly 1024
  // bytes, while 1024 and 1025 go just past that. 300000 is more than four times the stream's 64
  // KB buffer and needs at least five refills.
  for (size_t n : {size_t{1}, size_t{1020}, size_t{1024}, size_t{1025}, size_t{300000}}) {
    SCOPED_TRACE(n);
    const std::string file = pattern(n);
    FakeFtpHelper helper(FakeFtpHelper::size(static_cast<int>(n)) + file);
    helperPort = helper.port();
    tarv_uniform_data_input_t in;
    ASSERT_EQ(in.open_tarv_URL("tarvftp:big"), 0) << internal();
    std::string got(n + 10, '\0');
    int count = -1;
    // Asking for ten bytes more than the file has forces the read into its end. It then returns
    // adtEND_OF_FILE together with the count of bytes that did arrive.
    EXPECT_EQ(in.read(got.data(), static_cast<int>(n + 10), count), adtEND_OF_FILE);
    ASSERT_EQ(count, static_cast<int>(n));
    got.resize(n);
    EXPECT_EQ(got, file);
    EXPECT_EQ(internal(), "");
  }
}

// Each tuple takes three lines: the integer, the quoted string and an empty line that closes it.
// Tuple 2, for example, is 74, then "row 2", then the empty line.
TEST_F(FileServer, ALoadFileOfTheClientReadsAsTuples) {
  std::string file;
  for (int i = 0; i < 400; ++i)
    file += std::to_string(i * 37) + "\n\"row " + std::to_string(i) + "\"\n\n";
  FakeFtpHelper helper(FakeFtpHelper::size(static_cast<int>(file.size())) + file);
  helperPort = helper.port();
  AsciiReader r;
  ASSERT_EQ(r.open("tarvftp:rows.txt"), 0) << internal();
  for (int i = 0; i < 400; ++i) {
    int v = -1;
    char* s = nullptr;
    int len = 0;
    ASSERT_EQ(r.read_integer(v, AsciiStream::none, false), 0) << i;
    EXPECT_EQ(v, i * 37);
    ASSERT_EQ(r.read_attr_separator(), 0);
    ASSERT_EQ(r.allocate_and_read_string(s, len), 0) << i;
    EXPECT_EQ(std::string(s), "row " + std::to_string(i));
    // The reader allocates the string and the caller frees it, once for each tuple.
    delete[] s;
    ASSERT_EQ(r.read_close_tuple_delimiter(), 0) << i;
  }
  // 400 tuples of three newlines each make 1200.
  EXPECT_EQ(r.line_number(), 1200);
}

TEST_F(FileServer, ACutLoadFileIsAnErrorNotItsEnd) {
  // These are 17 bytes: two whole tuples of 7, then "3", a newline and an opening quote. The reply
  // announces 100, so the connection ends inside the third tuple's string.
  const std::string file = "1\n\"a\"\n\n2\n\"b\"\n\n3\n\"";
  FakeFtpHelper helper(FakeFtpHelper::size(100) + file);
  helperPort = helper.port();
  {
    AsciiReader r;
    ASSERT_EQ(r.open("tarvftp:rows.txt"), 0);
    int v;
    char* s = nullptr;
    int len;
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(r.read_integer(v, AsciiStream::none, false), 0);
      ASSERT_EQ(r.read_attr_separator(), 0);
      ASSERT_EQ(r.allocate_and_read_string(s, len), 0);
      delete[] s;
      ASSERT_EQ(r.read_close_tuple_delimiter(), 0);
    }
    ASSERT_EQ(r.read_integer(v, AsciiStream::none, false), 0);
    EXPECT_EQ(r.read_attr_separator(), 0);
    // The failure must differ from adtEND_OF_FILE, or a load would take the two whole tuples for
    // the complete file.
    const int rc = r.allocate_and_read_string(s, len);
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, adtEND_OF_FILE);
    EXPECT_TRUE(r.io_error());
  }
  EXPECT_NE(at("ended after 17 of 100 bytes"), std::string::npos) << internal();
}

// Zero is a valid size, since fetch treats just negative ones as errors. The stream starts with
// nothing left to read, so its first refill only checks that the helper sends no further byte.
TEST_F(FileServer, SizeZeroOpensAndEndsAtOnce) {
  FakeFtpHelper helper(FakeFtpHelper::size(0));
  helperPort = helper.port();
  tarv_uniform_data_input_t in;
  ASSERT_EQ(in.open_tarv_URL("tarvftp:empty"), 0);
  long size = -1;
  EXPECT_EQ(in.get_file_size(size), 0);
  EXPECT_EQ(size, 0);
  char buf[4];
  int count = -1;
  EXPECT_EQ(in.read(buf, 4, count), adtEND_OF_FILE);
  EXPECT_EQ(count, 0);
}

TEST_F(FileServer, RepliesThatOpenNothing) {
  // 1024 is kMaxErrorText, so the report must hold all of the 'a' part and none of the 'b' part.
  const std::string longText = std::string(1024, 'a') + std::string(976, 'b');
  const struct {
    const char* name;
    std::string reply;
    std::string report;
  } cases[] = {
      {"closed inside the size", std::string("\0\0", 2), "TarvFtp protocol error"},
      {"closed before the size", "", "TarvFtp protocol error"},
      {"error text", FakeFtpHelper::size(-1) + std::string("no such file\0after", 18),
       "TarvFtp Error: no such file\n"},
      {"error text of 2000 bytes", FakeFtpHelper::size(-1) + longText + '\0',
       "TarvFtp Error: " + std::string(1024, 'a') + "\n"},
      {"another negative size", FakeFtpHelper::size(-7) + "odd" + '\0', "TarvFtp Error: odd\n"},
  };
  // The negative replies differ in value, -1 and -7, but the sign alone makes them errors. The
  // explicit length 18 in the table keeps the bytes after the NUL in the reply, and the newline
  // expected right after the text shows that they are not reported.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    em.Reset();
    FakeFtpHelper helper(c.reply);
    helperPort = helper.port();
    tarv_uniform_data_input_t in;
    EXPECT_EQ(in.open_tarv_URL("tarvftp:f"), adtFILE_OPEN_FAILURE);
    EXPECT_FALSE(in.is_open());
    EXPECT_EQ(em.GetInternalErrorCode(), adtFILE_OPEN_FAILURE);
    EXPECT_NE(at(c.report), std::string::npos) << internal();
    EXPECT_EQ(at("bbb"), std::string::npos);
    // The request goes out before the reply is read, so the helper has it even when the open
    // fails.
    EXPECT_EQ(helper.request(), "GET f");
  }
}

TEST_F(FileServer, NoHelperListeningGivesEachReportInOrder) {
  {
    // This helper exists only to obtain a port number. Once the block ends nobody listens there
    // and the connect fails.
    FakeFtpHelper gone("");
    helperPort = gone.port();
  }  // its port is closed now
  tarv_uniform_data_input_t in;
  EXPECT_EQ(in.open_tarv_URL("tarvftp:f"), adtFILE_OPEN_FAILURE);
  // The reports come from the inside out: the socket buffer's own, the trace that
  // socket_file_t::open adds, then the one from the constructor of tarv_ftp_file_t.
  const size_t socket = at("Socket connect failed"), trace = at("called "),
               mine = at("could not connect to tarvFtp server");
  ASSERT_NE(socket, std::string::npos) << internal();
  ASSERT_NE(trace, std::string::npos) << internal();
  ASSERT_NE(mine, std::string::npos) << internal();
  EXPECT_LT(socket, trace);
  EXPECT_LT(trace, mine);
  EXPECT_EQ(em.GetUserErrorCode(), -8043);  // the first failure decides

  em.Reset();
  helperPort = 0;  // the client reported no helper
  EXPECT_EQ(in.open_tarv_URL("tarvftp:f"), adtFILE_OPEN_FAILURE);
  EXPECT_NE(at("the client reported no file-transfer helper"), std::string::npos) << internal();
}

// In the first case 40 of 100 bytes arrive and the next refill gets nothing. In the second the
// stream asks for no more than the 3 announced bytes, hands out "abc", and then finds 'd' where
// the connection should have ended.
TEST_F(FileServer, AFileCutShortOrTooLongFailsTheRead) {
  const struct {
    const char* name;
    std::string reply;
    std::string delivered;
    std::string report;
  } cases[] = {
      {"cut", FakeFtpHelper::size(100) + std::string(40, 'c'), std::string(40, 'c'),
       "TarvFtp file cut short: the connection ended after 40 of 100 bytes"},
      {"too long", FakeFtpHelper::size(3) + "abcdef", "abc",
       "the helper sent more than the 3 bytes it announced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    em.Reset();
    FakeFtpHelper helper(c.reply);
    helperPort = helper.port();
    tarv_uniform_data_input_t in;
    ASSERT_EQ(in.open_tarv_URL("tarvftp:f"), 0);
    char buf[200];
    int count = -1;
    EXPECT_EQ(in.read(buf, 200, count), adtFILE_IO_FAILURE);
    // The bytes that came before the failure are still delivered and counted.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(count)), c.delivered);
    EXPECT_TRUE(in.io_error());
    EXPECT_FALSE(in.eof());
    EXPECT_NE(at(c.report), std::string::npos) << internal();
    // A failed stream stays failed: later reads get nothing and add no second report.
    EXPECT_EQ(in.get_char(), -1);
  }
}

TEST_F(FileServer, ASilentHelperTimesOut) {
  // This must come before the open, because testSockBuf copies the value into the new buffer.
  transferTimeout = 250;
  {
    FakeFtpHelper silent("", /*hold=*/true);
    helperPort = silent.port();
    tarv_uniform_data_input_t in;
    testing::internal::CaptureStdout();
    EXPECT_EQ(in.open_tarv_URL("tarvftp:f"), adtFILE_OPEN_FAILURE);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(at("TarvFtp protocol error"), std::string::npos) << internal();
  }
  em.Reset();
  // The size and half of the file arrive, so the open succeeds and the wait runs out in the read.
  // The stream handles a time-out like a closed connection, hence "ended after 5 of 10".
  FakeFtpHelper stalls(FakeFtpHelper::size(10) + "12345", /*hold=*/true);
  helperPort = stalls.port();
  tarv_uniform_data_input_t in;
  ASSERT_EQ(in.open_tarv_URL("tarvftp:f"), 0);
  char buf[20];
  int count = -1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(in.read(buf, 20, count), adtFILE_IO_FAILURE);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(count, 5);
  EXPECT_NE(at("ended after 5 of 10 bytes"), std::string::npos) << internal();
}

TEST_F(FileServer, NamesTheHelperCouldNotTakeAreRefusedBeforeConnecting) {
  FakeFtpHelper helper(FakeFtpHelper::size(0));
  helperPort = helper.port();
  // kMaxName is 4092, so this name has 4093 bytes; with "GET " the request would exceed 4096.
  const std::string tooLong = "tarvftp:" + std::string(tarv_ftp_file_t::kMaxName + 1, 'n');
  for (const std::string& name :
       {std::string("tarvftp:"), std::string("tarvftp:a b"), std::string("tarvftp:a\tb"),
        std::string("tarvftp:x\n"), tooLong}) {
    SCOPED_TRACE(name.substr(0, 20));
    em.Reset();
    tarv_uniform_data_input_t in;
    EXPECT_EQ(in.open_tarv_URL(name.c_str()), adtFILE_OPEN_FAILURE);
    EXPECT_NE(at("TarvFtp file name refused"), std::string::npos) << internal();
  }
  // The name is checked before the connection is opened, so five refusals leave the helper
  // untouched and it can still serve the longest name below.
  EXPECT_FALSE(helper.connected());
  // The longest name the request holds goes out whole.
  const std::string longest = "tarvftp:" + std::string(tarv_ftp_file_t::kMaxName, 'n');
  tarv_uniform_data_input_t in;
  ASSERT_EQ(in.open_tarv_URL(longest.c_str()), 0) << internal();
  // substr(8) drops the prefix "tarvftp:". The request is 4 + 4092 = 4096 bytes, the most that may
  // go out in one write.
  EXPECT_EQ(helper.request(), "GET " + longest.substr(8));
}

TEST_F(FileServer, SourcesThatRefuse) {
  {
    socket_file_t byName("localhost", 21);
    EXPECT_FALSE(byName.is_open());
    EXPECT_NE(at("I am too lazy to convert from hostname to IP address"), std::string::npos);
    EXPECT_EQ(em.GetInternalErrorCode(), adtFILE_OPEN_FAILURE);
  }
  em.Reset();
  {
    tarv_ftp_file_t byName("localhost", 21, "f");
    EXPECT_FALSE(byName.is_open());
    EXPECT_NE(at("tarvFTP not yet done"), std::string::npos);
    EXPECT_EQ(em.GetInternalErrorCode(), adtNOT_IMPLEMENTED);
  }
  for (const char* name : {"http://host/f", "ftp://host/f"}) {
    em.Reset();
    tarv_uniform_data_input_t in;
    // The open returns its own code, while the error manager keeps the one reported by the
    // constructor of the source.
    EXPECT_EQ(in.open_tarv_URL(name), adtFILE_OPEN_FAILURE);
    EXPECT_EQ(em.GetInternalErrorCode(), adtNOT_IMPLEMENTED);
    EXPECT_NE(at("http protocol not supported yet"), std::string::npos);
  }
  em.Reset();
  ftp_file_t ftp("ftp://host/f");
  EXPECT_FALSE(ftp.is_open());
  EXPECT_NE(at("http protocol not supported yet"), std::string::npos);
}

TEST_F(FileServer, ClosingASourceReleasesItsStreamAndConnection) {
  FakeFtpHelper helper(FakeFtpHelper::size(4) + "data");
  helperPort = helper.port();
  tarv_ftp_file_t source(htonl(INADDR_LOOPBACK), helper.port(), "f");
  ASSERT_TRUE(source.is_open()) << internal();
  EXPECT_EQ(source.get_char(), 'd');
  // The source is closed after one of its four bytes, so closing does not depend on reaching the
  // end. The second close finds the buffer pointer and the ownership flag already reset and
  // deletes nothing again.
  EXPECT_EQ(source.close(), 0);
  EXPECT_FALSE(source.is_open());
  EXPECT_EQ(source.close(), 0);
}

}  // namespace file_server_tests
}  // namespace
