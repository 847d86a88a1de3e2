/*
 * Checks return codes by building error chains, passing them through the macros, and comparing
 * printed text, reference counts and iteration order with literal expectations. Small helper
 * functions stand for layers that fail or succeed, so that propagation runs through real returns.
 * Further tests cover the error registry, which is process-wide state, and the formatting of
 * system errors. Whatever ends the process or fills the registry runs as a death test in a child,
 * which leaves the other tests their registry unchanged.
 */
#include "w_rc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

#include "w_testing.h"

namespace {

using w_testing::printed;

// The path has directories, while the tests expect the printed place to be vol:120, the last
// component alone.
w_rc_t fails_in_vol() { return w_rc_t("/src/sm/vol", 120, fcOUTOFMEMORY); }

// W_DO adds the place where the macro stands, here inside this function, before it returns the
// error.
w_rc_t passes_up() {
  W_DO(fails_in_vol());
  return RCOK;
}

w_rc_t succeeds() { return RCOK; }

// On success W_DO falls through, so the final return is reached.
w_rc_t passes_success_up() {
  W_DO(succeeds());
  return RCOK;
}

}  // namespace

TEST(ReturnCode, DefaultIsSuccess) {
  w_rc_t rc;
  EXPECT_FALSE(rc.is_error());
  EXPECT_EQ(rc.err_num(), 0u);
  EXPECT_EQ(printed(rc), "no error");
  EXPECT_FALSE(passes_success_up().is_error());
}

TEST(ReturnCode, PrintsChainWithCalledFromPlaces) {
  w_rc_t rc = fails_in_vol();
  // Entries are numbered from 1 in the printout, the places below them from 0.
  rc.add_trace_info("sm", 400);
  EXPECT_EQ(printed(rc),
            "1. error in vol:120 Malloc failed : out of memory \n"
            "\tcalled from:\n"
            "\t0) sm:400\n");
}

TEST(ReturnCode, PropagationAddsThisPlace) {
  w_rc_t rc = passes_up();
  ASSERT_TRUE(rc.is_error());
  EXPECT_EQ(rc->trace_count(), 1u);
  // The pattern stops at the colon, so moving passes_up to another line does not break it.
  EXPECT_NE(printed(rc).find("\t0) w_rc_test.cpp:"), std::string::npos) << printed(rc);
}

TEST(ReturnCode, KeepsFirstThreeTracePlaces) {
  w_rc_t rc(w_rc_t("a/f", 1, fcINTERNAL));
  // Four places are added and the last is dropped: the places kept are those nearest to where the
  // error arose.
  for (uint32_t l = 10; l <= 13; ++l) rc.add_trace_info("g", l);
  EXPECT_EQ(rc->trace_count(), 3u);
  const std::string s = printed(rc);
  EXPECT_NE(s.find("\t0) g:10\n\t1) g:11\n\t2) g:12\n"), std::string::npos) << s;
  EXPECT_EQ(s.find("g:13"), std::string::npos) << s;
}

TEST(ReturnCode, CopiesShareTheChain) {
  // On the heap so that the source can die before its copy; the chain must then live on through
  // the copy's reference alone.
  w_rc_t* first = new w_rc_t("f", 1, fcNOTFOUND);
  w_error_t* head = (*first).operator->();
  EXPECT_EQ(head->ref_count(), 1u);
  w_rc_t copy(*first);
  EXPECT_EQ(head->ref_count(), 2u);
  delete first;
  EXPECT_EQ(head->ref_count(), 1u);
  EXPECT_EQ(copy.err_num(), fcNOTFOUND);
  w_rc_t assigned;
  assigned = copy;
  EXPECT_EQ(head->ref_count(), 2u);
  // The copy assignment skips itself, so the count stays at 2, one for copy and one for assigned.
  assigned = assigned;  // self-assignment keeps the chain
  EXPECT_EQ(head->ref_count(), 2u);
  EXPECT_EQ(assigned.err_num(), fcNOTFOUND);
}

TEST(ReturnCode, PushPutsNewEntryFirst) {
  w_rc_t rc("lower", 5, fcNOTFOUND);
  rc.push("upper", 9, fcINTERNAL);
  EXPECT_EQ(rc.err_num(), fcINTERNAL);
  EXPECT_EQ(printed(rc),
            "1. error in upper:9 Internal error\n"
            "2. error in lower:5 Item not found \n");
}

TEST(ReturnCode, PushLeavesSharingCodeIntact) {
  w_rc_t original("lower", 5, fcNOTFOUND);
  {
    // The copy raises the count to 2, and push hands that second reference to the new entry. When
    // wrapped dies, the new entry must give it back, leaving original with 1.
    w_rc_t wrapped(original);
    wrapped.push("upper", 9, fcINTERNAL);
    // Comparing addresses shows that the tail is shared and not duplicated.
    EXPECT_EQ(wrapped->next(), original.operator->());
  }
  // The wrapper is gone; the shared tail must still be whole.
  EXPECT_EQ(printed(original), "1. error in lower:5 Item not found \n");
  EXPECT_EQ(original->ref_count(), 1u);
}

TEST(ReturnCode, PushOnSuccessMakesOneEntry) {
  // push passes a null tail in place of the shared no-error entry, so success never appears as the
  // second entry of a chain.
  w_rc_t rc;
  rc.push("here", 3, fcFULL);
  EXPECT_EQ(rc->next(), nullptr);
  EXPECT_EQ(printed(rc), "1. error in here:3 Container is full\n");
}

TEST(ReturnCode, OperatingSystemErrorCapturesErrno) {
  errno = ENOENT;
  w_rc_t rc("io", 7, fcOS);
  // Cleared before the number is read, so ENOENT can only come from the moment of construction.
  errno = 0;
  EXPECT_EQ(rc.sys_err_num(), ENOENT);
  EXPECT_EQ(printed(rc), std::string("1. error in io:7 Operating system error  --- ") +
                             std::strerror(ENOENT) + "\n");
  w_rc_t explicit_sys("io", 8, fcOS, EACCES);
  EXPECT_EQ(explicit_sys.sys_err_num(), EACCES);
  w_rc_t other("io", 9, fcINTERNAL);
  EXPECT_EQ(other.sys_err_num(), 0);
}

TEST(ReturnCode, DelegateHandsOverTheChain) {
  w_rc_t rc("f", 1, fcEMPTY);
  // The count does not change on the way out or back: delegate gives up its reference without
  // dropping it, and the pointer constructor adopts it without adding one. Hence the count of 1
  // below.
  w_error_t* e = rc.delegate();
  EXPECT_FALSE(rc.is_error());
  w_rc_t again(e);  // takes the reference back
  EXPECT_EQ(again.err_num(), fcEMPTY);
  EXPECT_EQ(e->ref_count(), 1u);
}

TEST(ReturnCode, CheckedBitFollowsInspection) {
  w_rc_t rc("f", 1, fcEMPTY);
  w_rc_t copy(rc);  // the source becomes checked, the copy carries the duty
  std::ostringstream o;
  o << copy;
  rc.reset();
  copy.verify();
  // The checked flag lives in the pointer's lowest bit, so printing and reset leave the error
  // number as it was.
  EXPECT_TRUE(copy.is_error());
}

TEST(ReturnCode, LongChainIsCutNotFatal) {
  w_rc_t rc("f", 0, fcINTERNAL);
  // The chain has 25 entries with f:24 at its head, so printed entry k is f:(25 - k) and the
  // twentieth is f:5. Printing must stop there with a note.
  for (uint32_t i = 1; i < 25; ++i) rc.push("f", i, fcINTERNAL);
  const std::string s = printed(rc);
  EXPECT_NE(s.find("20. error in f:5 "), std::string::npos) << s;
  EXPECT_EQ(s.find("21. error"), std::string::npos) << s;
  EXPECT_NE(s.find("error chain cut"), std::string::npos) << s;
}

TEST(ReturnCodeIterator, YieldsChainInOrderThenZero) {
  w_rc_t rc("a", 1, fcNOTFOUND);
  rc.push("b", 2, fcFULL);
  rc.push("c", 3, fcINTERNAL);
  w_rc_i it(rc);
  EXPECT_EQ(it.next_errnum(), fcINTERNAL);
  EXPECT_EQ(it.next_errnum(), fcFULL);
  EXPECT_EQ(it.next_errnum(), fcNOTFOUND);
  // Zero is also the number of the no-error entry, so next_errnum cannot tell the end of a chain
  // from success; next can, by its null.
  EXPECT_EQ(it.next_errnum(), 0u);
  EXPECT_EQ(it.next(), nullptr);

  w_rc_t ok;
  w_rc_i ok_it(ok);
  // A loop over next runs once even on success, because the iterator starts at the no-error entry.
  EXPECT_EQ(ok_it.next(), w_error_t::no_error);
  EXPECT_EQ(ok_it.next(), nullptr);
}

TEST(ErrorRegistry, MessagesAndModules) {
  struct Case {
    uint32_t err;
    const char* message;
    const char* module;
  };
  // fcWIN32 is the last code of its module, so the code after it tests the upper edge of the
  // range.
  const Case cases[] = {
      {0, "no error", "all modules"},
      {fcINTERNAL, "Internal error", "Foundation Classes"},
      {fcWIN32, "Win32 error", "Foundation Classes"},
      {fcWIN32 + 1, "unknown error code", "unknown module"},
      {12345, "unknown error code", "unknown module"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(w_error_t::error_string(c.err), c.message) << c.err;
    EXPECT_STREQ(w_error_t::module_name(c.err), c.module) << c.err;
  }
}

TEST(ErrorRegistry, PrintListsEveryCode) {
  std::ostringstream o;
  w_error_t::print(o);
  const std::string s = o.str();
  // Searching backwards from position 0 makes this a test that the listing starts with the line.
  EXPECT_EQ(s.rfind("Foundation Classes:65536:Internal error\n", 0), 0u) << s;
  EXPECT_NE(s.find("Foundation Classes:65547:Win32 error\n"), std::string::npos);
}

// The registry is process-wide and permanent: the filling runs in a child.
void fill_registry_and_exit() {
  // Each step exits with its own status, so a failure tells which one went wrong. This table
  // repeats just the last foundation code, to show that a partial overlap is refused too.
  static const w_error_info_t dup[] = {{fcWIN32, "dup"}};
  if (w_error_t::insert("again", w_error_t::error_info, 12)) std::exit(1);
  if (w_error_t::insert("overlap", dup, 1)) std::exit(2);
  static w_error_info_t tables[9][2];
  // Nine modules beside the foundation one make ten. Their codes lie 0x100 apart, so a refusal
  // here could not come from an overlap.
  for (uint32_t i = 0; i < 9; ++i) {
    tables[i][0] = {0x30000u + i * 0x100u, "first"};
    tables[i][1] = {0x30001u + i * 0x100u, "last"};
    if (!w_error_t::insert("m", tables[i], 2)) std::exit(3);
  }
  // The second code of the ninth table: 0x30001 + 8 * 0x100.
  if (std::string(w_error_t::error_string(0x30801)) != "last") std::exit(4);
  static const w_error_info_t extra[] = {{0x50000, "x"}};
  if (w_error_t::insert("eleventh", extra, 1)) std::exit(5);
  std::exit(0);
}

TEST(ErrorRegistryDeathTest, RefusesOverlapAndAnEleventhModule) {
  EXPECT_EXIT(fill_registry_and_exit(), testing::ExitedWithCode(0), "");
}

TEST(ErrorRegistryDeathTest, InitAfterStartIsRefusedAndFatal) {
  EXPECT_DEATH(w_error_t::init_errorcodes(), "refused");
}

TEST(ReturnCodeDeathTest, FatalPrintsTheChain) {
  EXPECT_DEATH(w_rc_t("disk", 4, fcFULL).fatal(),
               "fatal error:\n1. error in disk:4 Container is full");
  EXPECT_DEATH(W_COERCE(fails_in_vol()), "Malloc failed");
}

TEST(ReturnCodeDeathTest, DanglingNoErrorEntryAsserts) {
  EXPECT_DEATH(w_error_t::no_error->_dangle(), "assertion failed in \"w_error:92\"");
}

TEST(UnixError, FormatTruncatesWithinLength) {
  char buf[8];
  // Filled with x so that strlen finds an end only if the function wrote the terminator: 7
  // characters and the zero byte.
  std::memset(buf, 'x', sizeof buf);
  format_unix_error(ENOENT, buf, sizeof buf);
  EXPECT_EQ(std::strlen(buf), 7u);
  EXPECT_EQ(std::string(buf), std::string(std::strerror(ENOENT)).substr(0, 7));
  errno = EBADF;
  EXPECT_EQ(last_unix_error(), EBADF);
}
