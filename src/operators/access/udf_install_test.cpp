// The installation of user-defined functions: the names a function may
// have, the write of only the first array-based value to the function's file
// beneath the data-files root, an empty input writing nothing, the messages
// of both operators, and RemoveUDF run on a data server changing nothing.
#include "access/udf_install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "array_fixture.h"
#include "client_desc.h"
#include "error_table.h"
#include "in_stream.h"
#include "integer_adt.h"
#include "operator_harness.h"
#include "tuple.h"
#include "tuple_processor.h"
#include "valise.h"
#include "w_endian.h"

namespace {

namespace fs = std::filesystem;

// Takes the same names through validFunctionName and both initialize methods, so the three cannot
// come to differ unnoticed.
TEST(FunctionName, OnlyLettersDigitsAndUnderscores) {
  struct Case {
    std::string name;
    bool valid;
  };
  // 79 and 80 characters sit on the two sides of the length limit.
  const Case cases[] = {
      {"f", true},
      {"area_of_2", true},
      {std::string(79, 'x'), true},
      {"", false},
      {std::string(80, 'x'), false},
      {"a/b", false},
      {"../x", false},
      {"x.so", false},
      {"a b", false},
      {"..", false},
      {"/etc/passwd", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validFunctionName(c.name.c_str()), c.valid) << c.name;
    // Cut to 79 characters, the name of 80 would become valid and initialize would return 0
    // instead of the expected refusal.
    if (c.name.size() > 79) continue;  // a char_array_t would cut it
    StoreUDF s;
    RemoveUDF r;
    const int expected = c.valid ? 0 : tarvBAD_PARAMS;
    EXPECT_EQ(s.initialize(nullptr, char_array_t(c.name.c_str(), "")), expected) << c.name;
    EXPECT_EQ(r.initialize(nullptr, char_array_t(c.name.c_str(), "")), expected) << c.name;
  }
  EXPECT_EQ(functionFile("area"), "functions/area");
}

// Array values and their function files beneath a data-files root.
class FunctionFile : public ArrayTest {
 protected:
  // A missing file gives an empty string, so comparing with non-empty contents also proves that
  // the file exists.
  std::string contents(const std::string& name) {
    std::ifstream f(root + "/functions/" + name, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

// The scalar in front and the second array behind show both halves of the rule: values that are
// not arrays are skipped, and the search ends at the first array.
TEST_F(FunctionFile, OnlyTheFirstArrayIsWritten) {
  Int4Adt scalar(5);
  Int4ArrayAdt first, second;
  ASSERT_EQ(readText(first, "<2>;<1, -2>"), 0);
  ASSERT_EQ(readText(second, "<1>;<7>"), 0);
  baseAdt* values[] = {&scalar, &first, &second};
  bool written = false;
  ASSERT_EQ(StoreUDF::dumpFirstArray(values, 3, "area", written), 0);
  EXPECT_TRUE(written);
  // Two 4-byte big-endian elements: 1 is 00 00 00 01 and -2 is ff ff ff fe. The length 8 has to be
  // given, since the leading NUL would otherwise end the literal and leave an empty string.
  EXPECT_EQ(contents("area"), std::string("\0\0\0\1\xff\xff\xff\xfe", 8));
}

TEST_F(FunctionFile, NoArrayWritesNothing) {
  Int4Adt a(1), b(2);
  baseAdt* values[] = {&a, &b, nullptr};
  // Starts as true, so the check below proves that the call cleared it.
  bool written = true;
  ASSERT_EQ(StoreUDF::dumpFirstArray(values, 3, "plain", written), 0);
  EXPECT_FALSE(written);
  EXPECT_FALSE(fs::exists(root + "/functions/plain"));
}

TEST_F(FunctionFile, ANameThatCouldSteerThePathIsRefused) {
  Int4ArrayAdt v;
  ASSERT_EQ(readText(v, "<1>;<7>"), 0);
  baseAdt* values[] = {&v};
  for (const char* name : {"../escape", "a/b", ""}) {
    bool written = true;
    EXPECT_EQ(StoreUDF::dumpFirstArray(values, 1, name, written), tarvBAD_PARAMS) << name;
    EXPECT_FALSE(written);
  }
  // Joined to the folder, "../escape" would be functions/../escape, which is escape directly
  // beneath the root.
  EXPECT_FALSE(fs::exists(base + "/escape"));
  EXPECT_FALSE(fs::exists(root + "/escape"));
}

TEST_F(FunctionFile, AFileInPlaceOfTheFolderIsAnError) {
  // The temporary stream is closed at the end of this statement, so the file is in place before
  // the dump tries to use its name as a folder.
  std::ofstream(root + "/functions") << "not a folder";
  Int4ArrayAdt v;
  ASSERT_EQ(readText(v, "<1>;<7>"), 0);
  baseAdt* values[] = {&v};
  bool written = true;
  EXPECT_NE(StoreUDF::dumpFirstArray(values, 1, "f", written), 0);
  EXPECT_FALSE(written);
}

// An input without a tuple.
class EmptyInput : public InputStream {
 public:
  // Reports the end at the first call and leaves the tuple untouched; the count lets the test see
  // how often it was asked.
  int getNextTuple(Tuple&, bool& eof) override {
    ++reads;
    eof = true;
    return 0;
  }
  int close() override { return 0; }
  int isAfileStream() override { return 0; }
  int reads = 0;
};

TEST_F(FunctionFile, AnEmptyInputWritesNothing) {
  StoreUDF s;
  ASSERT_EQ(s.initialize(nullptr, char_array_t("f", "")), 0);
  EmptyInput in;
  // A processor that was never set up is enough, because execute returns at the end of input
  // before it touches it.
  TupleProcessor proc;
  EXPECT_EQ(s.execute(in, proc), 0);
  // One read and no more: the early return also skips the draining loop.
  EXPECT_EQ(in.reads, 1);
  // Looks for the folder and not just the file, since makeFolder must not be reached without an
  // array.
  EXPECT_FALSE(fs::exists(root + "/functions"));
}

TEST(RemoveUDFMessage, TheNameAloneAndItsCheckOnTheDataServer) {
  RemoveUDF r;
  ASSERT_EQ(r.initialize(nullptr, char_array_t("area", "")), 0);
  Valise v;
  ASSERT_EQ(r.pack(v), 0);
  // 4 bytes of opcode, 4 of length and 8 of padded text make 16.
  ASSERT_EQ(v.size(), 16u);  // "area" and its NUL padded to 8
  EXPECT_EQ(w_be::load32(v.data()), 148u);
  // The packed length counts the NUL: four letters and one make 5.
  EXPECT_EQ(w_be::load32(v.data() + 4), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.data()) + 8), "area");
  EXPECT_EQ(r.statsEntry()->opcode, tarv_op_t::REMOVE_UDF);

  struct Case {
    const char* name;
    int expected;
  };
  // The messages are packed by hand because initialize would refuse "../x" before pack could ship
  // it. They hold no opcode, as start begins at the name.
  for (const Case& c :
       {Case{"area", 0}, Case{"../x", tarvCORRUPT_ARG_DATA}, Case{"a/b", tarvCORRUPT_ARG_DATA}}) {
    Valise m;
    m.packAString(c.name);
    Valise in(m.data(), m.size(), Valise::Source::received);
    RemoveUDF back;
    EXPECT_EQ(back.start(in), c.expected) << c.name;
  }
}

TEST(RemoveUDFRun, SucceedsAndChangesNothing) {
  operators_testing::OperatorHarness h(1, 1);
  // The process id keeps test processes running at the same time apart; remove_all clears what an
  // earlier run with the same id may have left.
  const fs::path dir = fs::temp_directory_path() / ("remove_udf_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "functions");
  // Bears the name of the function being removed, so a deletion or a rewrite would show in the
  // text read back below.
  std::ofstream(dir / "functions" / "area") << "code";
  ASSERT_EQ(DataFiles::setRoot(dir.c_str()), 0);
  RemoveUDF r;
  ASSERT_EQ(r.initialize(nullptr, char_array_t("area", "")), 0);
  Placement p;
  ASSERT_EQ(p.initOnePerNode(), 0);
  r.setPlacement(p);
  ClientDesc session(-1);
  const auto res = h.run(r, session);
  EXPECT_EQ(res.wait, 0) << res.errorText;
  std::ifstream f(dir / "functions" / "area");
  std::string text;
  f >> text;
  EXPECT_EQ(text, "code");
  // The root is process-wide state: it is reset before its directory goes, so later tests do not
  // inherit a path that no longer exists.
  DataFiles::setRoot(nullptr);
  fs::remove_all(dir);
}

}  // namespace
