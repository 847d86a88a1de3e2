// Tests of the error managers: the error reply a server builds, what a
// client reads back from replies good, odd and hostile, how a thread finds
// its manager, and the fatal stop.
#include "error_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "errlog.h"
#include "plan_token.h"
#include "qv_raw.h"
#include "qv_text.h"
#include "save_error.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Built from dataLen rather than as a C string, so the final NUL takes part in the comparisons.
std::string body(const QV_Data_t& reply) { return std::string(reply.data, reply.dataLen); }

// An error reply as a client receives it: a copy of the bytes in a fresh
// buffer, decoded in the given order.
std::unique_ptr<QV_ErrorMsg_t> received(const std::string& bytes, unsigned short order) {
  auto msg = std::make_unique<QV_ErrorMsg_t>();
  msg->data = new char[bytes.size()];
  std::memcpy(msg->data, bytes.data(), bytes.size());
  msg->dataLen = static_cast<uint32_t>(bytes.size());
  // Must come after data and dataLen are set, because the received body is checked in this step.
  msg->DeLinearize(order);
  return msg;
}

// The server's manager is the thread's manager; its log is a file in a
// directory of the test's own.
class ServerReply : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's directory.
    dir = std::filesystem::path(testing::TempDir()) /
          ("error_manager_test." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    log_path = (dir / "server.log").string();
    log = std::make_unique<ErrLog>("error_manager_test", log_to_unix_file, log_path.c_str(),
                                   log_info);
    ServerErrorManager::SetLog(log.get());
    // From here on, error objects made without a manager report to m, because no lookup is
    // installed and MyErrorManager answers the current one.
    BaseErrorManager::SetCurrent(&m);
  }
  void TearDown() override {
    BaseErrorManager::SetCurrent(nullptr);
    // Unset before the log is destroyed, because the manager keeps only a pointer to it. The
    // directory goes last, once the log is gone.
    ServerErrorManager::SetLog(nullptr);
    log.reset();
    std::filesystem::remove_all(dir);
  }
  std::string logged() const {
    // Opened afresh on each call, so it shows all that has been logged so far in the test, not
    // just what the last reply added.
    std::ifstream in(log_path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir;
  std::string log_path;
  std::unique_ptr<ErrLog> log;
  ServerErrorManager m;
};

TEST_F(ServerReply, AResetManagerAnswersTheEmptyReply) {
  std::unique_ptr<QV_Data_t> reply(m.CreateResponse());
  EXPECT_EQ(reply->GetPktType(), 7);
  // 3 bytes for the count "[6]", 9 for three empty items, 4 for "[1]0", 5 for "[2]00", 6 for
  // "[3]000" and the final NUL make 28. The expected string is given that length explicitly, or it
  // would stop before the NUL.
  EXPECT_EQ(reply->dataLen, 28u);
  EXPECT_EQ(body(*reply), std::string("[6][0][0][0][1]0[2]00[3]000\0", 28));
  EXPECT_EQ(reply->Linearize(), 1);
  EXPECT_EQ(reply->IsMoreData(), 0);
  // An empty internal text is not logged, not even as an empty line.
  EXPECT_EQ(logged(), "");
}

TEST_F(ServerReply, CarriesUserTextCodeAndSqlState) {
  {
    UserError u(-5);
    u << "abc";
    u.SetSqlState("QA", "000");
    // Handed over before u ends, so the text has no line end yet and the item is "[3]abc" rather
    // than four characters long.
    m.SetUserError(u);
    u.SetCode(0);  // handed over by hand, so that its end adds nothing
  }
  std::unique_ptr<QV_Data_t> reply(m.CreateResponse());
  EXPECT_EQ(body(*reply), std::string("[6][3]abc[0][0][2]-5[2]QA[3]000\0", 32));
  // The reply left the manager reset: the next one is empty.
  std::unique_ptr<QV_Data_t> again(m.CreateResponse());
  EXPECT_EQ(body(*again), std::string("[6][0][0][0][1]0[2]00[3]000\0", 28));
  EXPECT_EQ(m.GetUserErrorCode(), 0);
  EXPECT_STREQ(m.GetSqlClass(), "00");
}

TEST_F(ServerReply, KeepsTraceLinesInTheServersLog) {
  // Goes through the layer installed by the manager's constructor to an IntError. As the first
  // internal error it also sets the user error and the SQL state QA.
  saveError(tarvDB_NOT_OPEN, "/src/catalog/open.cpp", 88);
  // Replaces the internal code with 13, yet the reply below still carries -1013, because the code
  // item is the user error's.
  Error(13) << "called " << ELoc("/src/server/handler.cpp", 41);
  ExplainError() << "open a database first";
  std::unique_ptr<QV_Data_t> reply(m.CreateResponse());
  const std::string user = "-1013: KEL Error \"Database not open.\"\n";
  const std::string explain = "open a database first\n";
  // The second item is "[0]" because replies do not carry the internal text by default. The
  // explanation still arrives in its own item.
  EXPECT_EQ(body(*reply), "[6][" + std::to_string(user.size()) + "]" + user + "[0][" +
                              std::to_string(explain.size()) + "]" + explain +
                              "[5]-1013[2]QA[3]000" + std::string(1, '\0'));
  EXPECT_EQ(body(*reply).find("open.cpp"), std::string::npos);
  // A place given by its whole path is logged by the file's own name.
  EXPECT_EQ(logged(),
            "-1013: KEL Error \"Database not open.\" occurred at open.cpp:88\t\n"
            "called at handler.cpp:41\t\n"
            "open a database first\n");
  EXPECT_EQ(m.GetInternalErrorCode(), 0);
  EXPECT_STREQ(m.GetInternalErrorString(), "");
}

// A failure passed up through the utilities (a plan text used up, then the
// name buffer's read) reaches the thread's manager as the error and a trace.
TEST_F(ServerReply, TracesOfTheUtilitiesReachTheManager) {
  // Only blanks, so there is no name to read and the read fails with the plan error.
  std::istringstream in("   ");
  char_array_t name("", "");
  EXPECT_EQ(name.read(in), tarvCORRUPT_ASCII_PLAN);
  // The trace returns the code it was given, so a caller can record its place and pass the failure
  // up in one statement.
  EXPECT_EQ(traceError(tarvCORRUPT_ASCII_PLAN, "reader.cpp", 7), tarvCORRUPT_ASCII_PLAN);
  const std::string text = m.GetInternalErrorString();
  // Compared as a prefix that ends before the line number, so the test does not depend on where in
  // the utility the error is raised.
  const std::string first =
      "-1023: KEL Error \"Error in ASCII string representing a plan or predicate\" occurred at "
      "plan_token.cpp:";
  ASSERT_EQ(text.rfind(first, 0), 0u) << text;
  const std::size_t called = text.find("\ncalled at plan_token.cpp:");
  ASSERT_NE(called, std::string::npos) << text;
  // The expected ending is 25 characters: a line end, "called at " (10), "reader.cpp:7" (12), a
  // tab and a line end.
  EXPECT_EQ(text.substr(text.size() - 25), "\ncalled at reader.cpp:7\t\n");
  EXPECT_EQ(m.GetInternalErrorCode(), tarvCORRUPT_ASCII_PLAN);
  // The two codes differ in kind: the internal one is the error's index in the table, the user one
  // is the code of that table row.
  EXPECT_EQ(m.GetUserErrorCode(), -1023);
}

// A logged-in session's replies carry the internal text (its reasons, a
// data server's among them), still logged; cut to its first 64 KiB with a
// note of what is left out. Off again, the item is empty; resets keep the
// setting.
TEST_F(ServerReply, WithTheInternalTextOnTheReplyCarriesItAndTheLogStillHasIt) {
  const std::string reason = "Storage Manager Error 1. out of log space";
  const struct {
    std::size_t extra;  // bytes of padding after the reason
    bool cut;
  } cases[] = {{0, false}, {ServerErrorManager::kMaxReplyInternalText, true}};
  m.ReplyWithInternalText(true);
  // The C string is needed because a temporary error takes only the plain overloads; a std::string
  // would be ambiguous with the library's own insertion into a temporary stream.
  Error(tarvLOCAL_SERVER_ERR) << reason.c_str() << " " << ELoc("/src/sm/log.cpp", 9);
  {
    std::unique_ptr<QV_Data_t> reply(m.CreateResponse());
    // The same error is seen from both sides: its place is missing from the reply but stands in
    // the log.
    EXPECT_EQ(body(*reply).find("log.cpp"), std::string::npos) << body(*reply);
    EXPECT_NE(body(*reply).find(reason), std::string::npos) << body(*reply);
    EXPECT_NE(logged().find(" log.cpp:9"), std::string::npos) << logged();
  }
  for (const auto& c : cases) {
    Error(tarvLOCAL_SERVER_ERR) << reason.c_str() << std::string(c.extra, 'x').c_str();
    // Taken before the reply is built, since building it resets the manager.
    const std::string internal = m.GetInternalErrorString();
    std::unique_ptr<QV_Data_t> reply(m.CreateResponse());
    ClientErrorManager client;
    auto msg = received(body(*reply), QV_BIG_ENDIAN);
    client.SetServerResponse(msg.get());
    const std::string got = client.GetInternalErrorString();
    EXPECT_EQ(got.rfind(reason, 0), 0u) << got.substr(0, 200);
    if (c.cut) {
      // The reason is 41 bytes, so with 65536 of padding and the line end the text has 65578 bytes
      // and the note reports 42 more. The line end is among the bytes cut off.
      const std::string note =
          "\n... (" + std::to_string(internal.size() - ServerErrorManager::kMaxReplyInternalText) +
          " more bytes in the server's log)\n";
      EXPECT_EQ(got, internal.substr(0, ServerErrorManager::kMaxReplyInternalText) + note);
    } else {
      // Equal to the whole internal text because this one holds no places and no runs of blanks
      // that would be changed.
      EXPECT_EQ(got, internal);
    }
    EXPECT_NE(logged().find(reason), std::string::npos);
  }
  // The setting had outlived the resets made by the three replies above, so it has to be turned
  // off explicitly.
  m.ReplyWithInternalText(false);
  Error(tarvLOCAL_SERVER_ERR) << reason.c_str();
  std::unique_ptr<QV_Data_t> reply(m.CreateResponse());
  EXPECT_EQ(body(*reply).find(reason), std::string::npos);
}

// The reasons keep their words; places, the "at" or "in" before them and
// the trace lines go.
TEST(ReplyReasons, PlacesAndTracesGoTheWordsStay) {
  // The first case also shows the tab after a place becoming a blank and the "called at" line
  // going. The second drops "in" with its place and loses the indented stack lines, while
  // "occurred" stays on its own line. In the third the line holding just a place vanishes, but the
  // dashes and the empty line remain. The last has near misses that must survive unchanged, apart
  // from the line end it gains.
  const struct {
    const char* text;
    const char* reasons;
  } cases[] = {
      {"-8043: ADT Error Error opening data file occurred at data_source.cpp:351\ttrying to "
       "open local machine file nosuch.load\ncalled at ../src/catalog/storage/load_file.cpp:50\t\n",
       "-8043: ADT Error Error opening data file occurred trying to open local machine file "
       "nosuch.load\n"},
      {"Storage Manager Error 1. error in xct_impl.cpp:162 out of log space\n\tcalled from:\n"
       "\t0) logstub_writers.cpp:26\n\t1) io.cpp:713\noccurred at file_out_stream.cpp:38\t\n",
       "Storage Manager Error 1. error out of log space\noccurred\n"},
      {"The following occurred on node 0 disk 0\n-----\n\nat w.h:7\t\n",
       "The following occurred on node 0 disk 0\n-----\n\n"},
      {"a.cpp:x is no place, nor is b.cpp: or load.txt:3",
       "a.cpp:x is no place, nor is b.cpp: or load.txt:3\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ServerErrorManager::WithoutPlaces(c.text), c.reasons);
}

TEST_F(ServerReply, WithoutALogTheInternalTextGoesToStandardError) {
  ServerErrorManager::SetLog(nullptr);
  // Made before the capture starts; as there is a manager, nothing is written to standard error
  // until the reply is built.
  Error(2) << "detail";
  CaptureStderr();
  std::unique_ptr<QV_Data_t> reply(m.CreateResponse());
  // One line end, not two: the one added when the error ended is removed and the stream writes its
  // own.
  EXPECT_EQ(GetCapturedStderr(), "detail\n");
}

TEST_F(ServerReply, AClientReadsBackWhatTheServerSent) {
  saveError(tarvFAIL_NOTNULLCONST, "insert.cpp", 12);
  ExplainError() << "column b";
  std::unique_ptr<QV_Data_t> reply(m.CreateResponse());
  // The body is plain text, so both byte orders must read the same.
  for (unsigned short order : {QV_BIG_ENDIAN, QV_LITTLE_ENDIAN}) {
    ClientErrorManager c;
    auto msg = received(body(*reply), order);
    c.SetServerResponse(msg.get());
    EXPECT_STREQ(c.GetUserErrorString(),
                 "-1025: KEL Error \"Attribute can not be null; the NOT NULL contraint has "
                 "failed.\"\n");
    EXPECT_STREQ(c.GetExplanation(), "column b\n");
    // The server logged the internal text but sent an empty item, as its setting is off.
    EXPECT_STREQ(c.GetInternalErrorString(), "");
    EXPECT_EQ(c.GetServerErrorCode(), -1025);
    EXPECT_STREQ(c.GetSqlClass(), "QA");
    EXPECT_STREQ(c.GetSqlSubclass(), "000");
    // The reply sets the server's code, not the client's own codes.
    EXPECT_EQ(c.GetUserErrorCode(), 0);
    EXPECT_EQ(c.GetInternalErrorCode(), 0);
  }
}

TEST(ClientErrorManager, ReadsRepliesOfEveryForm) {
  // "Fourth item empty" has no code but still delivers its SQL state. With fewer items the missing
  // SQL state comes out empty, not "00". A count beyond the text yields no items at all, whereas a
  // length beyond the text is cut to what is there, giving "ab".
  struct {
    const char* name;
    std::string bytes;
    const char* user;
    const char* internal;
    const char* explanation;
    int code;
    const char* cls;
    const char* sub;
  } cases[] = {
      {"full", std::string("[6][2]u\n[2]i\n[2]e\n[4]-999[2]3D[3]001\0", 37), "u\n", "i\n", "e\n",
       -999, "3D", "001"},
      {"fourth item empty", std::string("[6][0][0][0][0][2]QA[3]000\0", 27), "", "", "", -1, "QA",
       "000"},
      {"fewer items", std::string("[2][1]x[0]\0", 11), "x", "", "", -1, "", ""},
      {"code not a number", std::string("[4][0][0][0][3]abc\0", 19), "", "", "", -1, "", ""},
      {"plain text", std::string("Transaction Not Found\0", 22), "", "", "", -1, "", ""},
      // Refused on receipt (no final NUL): the body holds nothing to read.
      {"no final NUL", "[6][3]abc[0][0][2]-5[2]QA[3]000", "", "", "", -1, "", ""},
      {"count beyond the text", std::string("[9999][1]a\0", 11), "", "", "", -1, "", ""},
      {"length beyond the text", std::string("[1][99999]ab\0", 13), "ab", "", "", -1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new manager for each case, because texts accumulate from one reply to the next.
    ClientErrorManager cm;
    auto msg = received(c.bytes, QV_BIG_ENDIAN);
    cm.SetServerResponse(msg.get());
    EXPECT_STREQ(cm.GetUserErrorString(), c.user);
    EXPECT_STREQ(cm.GetInternalErrorString(), c.internal);
    EXPECT_STREQ(cm.GetExplanation(), c.explanation);
    EXPECT_EQ(cm.GetServerErrorCode(), c.code);
    EXPECT_STREQ(cm.GetSqlClass(), c.cls);
    EXPECT_STREQ(cm.GetSqlSubclass(), c.sub);
  }
}

TEST(ClientErrorManager, NoReplyAndOtherRepliesAndReset) {
  ClientErrorManager c;
  c.SetServerResponse(nullptr);
  EXPECT_STREQ(c.GetUserErrorString(), "No Error Message Avaliable");
  EXPECT_STREQ(c.GetInternalErrorString(), "  ");
  EXPECT_STREQ(c.GetExplanation(), "  ");
  EXPECT_EQ(c.GetServerErrorCode(), -2);
  // A success message changes nothing; neither does an empty request.
  QV_SuccessMsg_t ok;
  QV_CommitXct_t commit;
  c.SetServerResponse(&ok);
  c.SetServerResponse(&commit);
  EXPECT_STREQ(c.GetUserErrorString(), "No Error Message Avaliable");
  EXPECT_EQ(c.GetServerErrorCode(), -2);
  EXPECT_STREQ(c.GetSqlClass(), "00");
  // Texts accumulate across replies until a reset.
  auto msg = received(std::string("[1][3]two\0", 10), QV_BIG_ENDIAN);
  c.SetServerResponse(msg.get());
  // Joined without a separator: the manager adds none, and "two" brought no line end.
  EXPECT_STREQ(c.GetUserErrorString(), "No Error Message Avaliabletwo");
  c.HandleError();
  EXPECT_EQ(c.GetServerErrorCode(), 0);
  EXPECT_STREQ(c.GetUserErrorString(), "");
  // The reply of one item had emptied the SQL state, so this shows that the reset brings back
  // "00".
  EXPECT_STREQ(c.GetSqlClass(), "00");
  EXPECT_STREQ(c.GetSqlSubclass(), "000");
  EXPECT_EQ(c.AsClientErrorManager(), &c);
  EXPECT_EQ(c.AsServerErrorManager(), nullptr);
}

TEST(ClientErrorManager, DoesNotBuildReplies) {
  ClientErrorManager c;
  // The call ends the process, so it runs in a child. An exit status keeps only its low 8 bits,
  // which turns -1 into 255.
  EXPECT_EXIT(c.CreateResponse(), testing::ExitedWithCode(255),
              "ERROR, called CreateResponse on client!!\n");
}

TEST(ServerErrorManager, DoesNotReadReplies) {
  ServerErrorManager s;
  QV_ErrorMsg_t reply;
  CaptureStderr();
  s.SetServerResponse(&reply);
  EXPECT_EQ(GetCapturedStderr(), "ERROR, called SetServerResponse on server!!\n");
  EXPECT_EQ(s.AsServerErrorManager(), &s);
  EXPECT_EQ(s.AsClientErrorManager(), nullptr);
}

// A lookup is a plain function pointer and cannot capture anything, so the manager it should
// answer is passed through this variable.
ServerErrorManager* installed_for_lookup = nullptr;
BaseErrorManager* test_lookup() { return installed_for_lookup; }

TEST(BaseErrorManager, AProgramDecidesHowAThreadFindsItsManager) {
  // Holds only if earlier tests in this thread left no manager behind, which is why the fixture
  // clears its own in TearDown.
  EXPECT_EQ(BaseErrorManager::MyErrorManager(), nullptr);
  ServerErrorManager a, b;
  BaseErrorManager::SetCurrent(&a);
  EXPECT_EQ(BaseErrorManager::MyErrorManager(), &a);
  installed_for_lookup = &b;
  BaseErrorManager::SetLookup(test_lookup);
  EXPECT_EQ(BaseErrorManager::MyErrorManager(), &b);
  saveError(tarvFAILURE, "l.cpp", 1);
  // The error went to the manager the lookup answers, and a, though still current, saw nothing of
  // it.
  EXPECT_EQ(b.GetInternalErrorCode(), 2);
  EXPECT_EQ(a.GetInternalErrorCode(), 0);
  // Must be undone before the test ends: the lookup holds for the whole process and would override
  // the managers other tests set as current. Since current was not touched, a is found again.
  BaseErrorManager::SetLookup(nullptr);
  EXPECT_EQ(BaseErrorManager::MyErrorManager(), &a);
  {
    ServerErrorManager gone;
    BaseErrorManager::SetCurrent(&gone);
  }
  // The destroyed manager cleared the pointer itself; a, which was current before it, does not
  // come back.
  EXPECT_EQ(BaseErrorManager::MyErrorManager(), nullptr);
}

TEST(BaseErrorManager, FatalErrorWithoutAManager) {
  // The call aborts, so it runs in a child process and its standard error is matched. The number
  // is left open as it moves with the source, and the last line comes from the printError call
  // that precedes the abort.
  EXPECT_DEATH(BaseErrorManager::FatalError("stop"),
               "stop\nFatal Tarvenal Error\nKEL checking failed in \"error_manager.cpp [0-9]+\"\n"
               " No error manager present\n");
}

}  // namespace
