// Golden tests of the rows tarvql prints, run as a process against the fake
// server, whose scans answer with result pages of either byte order: the
// row form (header of display names, 79 dashes, cells padded to 12, NULL,
// ERROR, AN OID), granularity with the record-number tag, the list form,
// an empty result, and the row-form reader the comparison suites use.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "array_types.h"
#include "fake_server.h"
#include "one_d_array_adt.h"
#include "row_form.h"
#include "run_program.h"
#include "tv_oid.h"

namespace {

constexpr int32_t kInt4 = 0, kString = 3, kOid = 27, kFid = 29;

std::string text(const std::string& s) { return s + '\0'; }

// A result relation the fake serves: its attributes and rows.
struct Result {
  std::vector<FakeAttr> attrs;
  std::vector<std::vector<std::optional<std::string>>> rows;
};

// A server that logs alice in and answers "select ... from <name>" with the
// result relation "__QTMPF_<name>", serves its scans with the rows of
// results[name] in one batch (in little-endian order when little), and
// answers the drop.
FakeServer::Script serving(std::map<std::string, Result> results, bool little) {
  auto standard = FakeServer::Standard({{"alice", "pw"}}, [](FakeConn& c, const std::string& sql) {
    const size_t from = sql.rfind("from ");
    if (sql.rfind("drop table", 0) == 0 || from == std::string::npos)
      c.SendSqlReply(0, 1);
    else
      c.SendSqlReply(0, 0, ("__QTMPF_" + sql.substr(from + 5)).c_str());
    return true;
  });
  return [standard, results, little](FakeConn& c, const Frame& f) {
    if (f.type() != 4) return standard(c, f);
    const std::string relation = f.body.c_str();
    // The broken relation's second batch fails on the server.
    const bool resumed = f.body.size() > relation.size() + 5 &&
                         f.body.substr(relation.size() + 5) != ResumeList({TV_Oid::null});
    if (relation == "__QTMPF_broken" && resumed) {
      c.SendError("-1062: KEL Error \"Error writing to the client socket\"", -1062);
      return true;
    }
    const Result& r = results.at(relation.substr(8));
    FakeBatch batch(little);
    for (size_t i = 0; i < r.rows.size(); ++i) {
      std::vector<std::optional<std::string>> row = r.rows[i];
      // The integer attributes go in the sender's order.
      for (size_t a = 0; a < row.size(); ++a)
        if (row[a] && r.attrs[a].type == kInt4 && little)
          row[a] = std::string(row[a]->rbegin(), row[a]->rend());
      batch.AddTuple(row, ResultRowId(static_cast<uint32_t>(i)));
    }
    std::string resume = ResumeList({relation == "__QTMPF_broken" ? ResultRowId(1) : TV_Oid::null});
    if (little) resume = SwapOids(resume);
    c.SendBatch(batch, relation, resume, r.attrs);
    return true;
  };
}

ProgramRun tarvql(FakeServer& server, const std::string& input, std::vector<std::string> extra,
                  const std::string& cwd = "") {
  ProgramSpec spec;
  spec.cwd = cwd;
  spec.path = TARVQL_PATH;
  spec.args = {"-p", std::to_string(server.Port()), "-U", "alice/pw"};
  spec.args.insert(spec.args.end(), extra.begin(), extra.end());
  spec.input = input;
  return RunProgram(spec);
}

// The stored form of a local one-dimensional INT array.
std::string intArray(std::vector<int> values) {
  OneDArrayAdt<int> a(static_cast<unsigned>(values.size()), values.data());
  a.memToDb();
  return std::string(a.data(), a.size());
}

const std::map<std::string, Result> kResults = {
    {"people",
     {{{"id$people%1", 4, kInt4},
       {"name", 0, kString},
       {"a_rather_long_name", 0, kString},
       {"f", 12, kFid},
       {"oid", 20, kOid}},
      {{Word(1), text("ann"), text("short"), StoredFid()},
       {Word(static_cast<uint32_t>(-42)), std::nullopt, text("a value wider than its cell"),
        StoredFid()}}}},
    {"three", {{{"n", 4, kInt4}, {"oid", 20, kOid}}, {{Word(7)}, {Word(8)}, {Word(9)}}}},
    {"empty", {{{"n", 4, kInt4}, {"oid", 20, kOid}}, {}}},
    // A text longer than the display buffer of 512000 bytes.
    {"huge", {{{"s", 0, kString}, {"oid", 20, kOid}}, {{text(std::string(600000, 'x'))}}}},
    {"broken", {{{"n", 4, kInt4}, {"oid", 20, kOid}}, {{Word(1)}, {Word(2)}}}},
    {"arrays", {{{"a", 0, 15}, {"oid", 20, kOid}}, {{intArray({1, 2, 3})}, {intArray({4, 5})}}}},
    {"mixed",
     {{{"n", 4, kInt4}, {"who", 0, kString}, {"ref", 20, kOid}, {"oid", 20, kOid}},
      {{Word(1), text("ann"), ResumeList({ResultRowId(4)})},
       {std::nullopt, text("a value wider than its cell"), ResumeList({ResultRowId(5)})}}}},
};

// What the shell writes for the people relation in row form.
const char* const kPeopleRows =
    "\n"
    "| people.id   | name        | a_rather_long_name| f           | oid         \n"
    "-------------------------------------------------------------------------------\n"
    "| 1           | ann         | short       | ERROR       | AN OID\n"
    "| -42         | NULL        | a value wider than its cell| ERROR       | AN OID\n"
    "\n";

TEST(TarvqlPrint, RowFormOfAResultFromEitherByteOrder) {
  for (bool little : {false, true}) {
    SCOPED_TRACE(little ? "little-endian server" : "big-endian server");
    FakeServer server(serving(kResults, little));
    const ProgramRun r = tarvql(server, "select * from people;\n", {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("Evaluating the query: select * from people\n") +
                         "Did you add an entry to the switch statement in clientBaseAdt for the "
                         "new adt??\nType number is 29\nTuples affected: 0\n" +
                         kPeopleRows + "RETURN CODE 0\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");
    // The result was read, then dropped.
    const std::vector<Frame> sql = server.Frames(3);
    ASSERT_EQ(sql.size(), 2u);
    EXPECT_EQ(sql[1].text(), "drop table \"__QTMPF_people\"");
  }
}

TEST(TarvqlPrint, GranularityPrintsEveryTupleOnceWithItsRecordNumber) {
  FakeServer server(serving(kResults, false));
  const ProgramRun r = tarvql(server, "select * from three;\n", {"-g", "3", "-T", "%r:%q%x%"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.out.find("| n           | oid         \n"
                 "-------------------------------------------------------------------------------\n"
                 "3:1%x%| 7           | AN OID\n"
                 "6:1%x%| 8           | AN OID\n"
                 "9:1%x%| 9           | AN OID\n"
                 "\n"),
      std::string::npos)
      << r.out;
}

TEST(TarvqlPrint, ListFormWritesEachValueOnItsLine) {
  FakeServer server(serving(kResults, false));
  const ProgramRun r = tarvql(server, "select * from people;\nselect * from empty;\n", {"-l"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The empty result after it prints nothing either.
  EXPECT_NE(r.out.find("select * from empty\nTuples affected: 0\nRETURN CODE 0\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\n-ATTRIBUTES: 4\n"
                       "INT people.id\n"
                       "STRING name\n"
                       "STRING a_rather_long_name\n"
                       "FID f\n"
                       "\n"
                       "1\nann\nshort\nERROR\n"
                       "-42\nNULL\na value wider than its cell\nERROR\n"
                       "\n"),
            std::string::npos)
      << r.out;
}

// Array values in list form write their elements to a file each, in one
// folder of the shell's working folder that only the user may enter, and
// name the file in their text.
TEST(TarvqlPrint, ListFormArraysGoToFilesOfAPrivateFolder) {
  char work[] = "/tmp/tarv_print_XXXXXX";
  ASSERT_NE(mkdtemp(work), nullptr);
  FakeServer server(serving(kResults, false));
  const ProgramRun r = tarvql(server, "select * from arrays;\n", {"-l"}, work);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("-ATTRIBUTES: 1\nONEDARRAYINT4 a\n\n"), std::string::npos) << r.out;
  std::vector<std::string> files;
  for (size_t at = r.out.find("tarvql_"); at != std::string::npos;
       at = r.out.find("tarvql_", at + 1))
    files.push_back(std::string(work) + "/" +
                    r.out.substr(at, r.out.find_first_of("\"\n", at) - at));
  ASSERT_EQ(files.size(), 2u) << r.out;
  const std::filesystem::path dir = std::filesystem::path(files[0]).parent_path();
  EXPECT_EQ(std::filesystem::path(files[1]).parent_path(), dir);
  EXPECT_NE(files[0], files[1]);
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The elements, big-endian, one file per value.
  std::ifstream first(files[0], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(first)),
                          std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, Word(1) + Word(2) + Word(3));
  std::filesystem::remove_all(work);
}

TEST(TarvqlPrint, AValueWithoutDisplayTextPrintsError) {
  FakeServer server(serving(kResults, false));
  const ProgramRun r = tarvql(server, "select * from huge;\nselect * from broken;\n", {});
  EXPECT_EQ(r.status, 0) << r.err;
  // The value's own failure is reported with the statement, which printed
  // every row; the next statement's report is its own.
  EXPECT_NE(r.err.find("SQLSTATE QT-000\nError in query ending on line 1 in stdin\n-8014: ADT "
                       "Error The postgres string buffer overflows."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("-8014", r.err.find("line 2")), std::string::npos) << r.err;
  EXPECT_NE(
      r.out.find("| s           | oid         \n"
                 "-------------------------------------------------------------------------------\n"
                 "| ERROR       | AN OID\n\nRETURN CODE 0\n"),
      std::string::npos)
      << r.out.substr(0, 2000);
}

// A batch after the first fails: the rows read so far are printed, the
// failure is reported with the place printing stopped, and the shell goes
// on with the next statement.
TEST(TarvqlPrint, AFailureWhilePrintingIsReportedAndTheShellGoesOn) {
  FakeServer server(serving(kResults, false));
  const ProgramRun r = tarvql(server, "select * from broken;\nselect * from three;\n", {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("| 1           | AN OID\n| 2           | AN OID\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("Cursor Error at: shell_reader.cpp"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("-5019: KEL Client Error \"Error in call to server.\""), std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("| 9           | AN OID\n"), std::string::npos) << r.out;
}

// The reader of the row form over what the shell printed: the tag and the
// oid column dropped, padding trimmed, NULL a null, a wide value whole, and
// an object id attribute kept as its text.
TEST(TarvqlPrint, TheRowFormReadsBackAsCells) {
  FakeServer server(serving(kResults, false));
  const ProgramRun r =
      tarvql(server, "select * from mixed;\nselect * from three;\n", {"-T", "%r "});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<RowFormResult> results;
  std::string error;
  ASSERT_TRUE(ReadRowForm(r.out, results, error)) << error << "\n" << r.out;
  ASSERT_EQ(results.size(), 2u) << r.out;
  using Row = std::vector<std::optional<std::string>>;
  EXPECT_EQ(results[0].columns, (std::vector<std::string>{"n", "who", "ref"}));
  ASSERT_EQ(results[0].rows.size(), 2u);
  const std::string ref4 = results[0].rows[0][2].value_or("");
  EXPECT_NE(ref4, "");
  EXPECT_EQ(results[0].rows[0], (Row{"1", "ann", ref4}));
  EXPECT_EQ(results[0].rows[1][0], std::nullopt);
  EXPECT_EQ(results[0].rows[1][1], "a value wider than its cell");
  EXPECT_NE(results[0].rows[1][2], ref4);  // another id, another text
  EXPECT_EQ(results[1].columns, std::vector<std::string>{"n"});
  EXPECT_EQ(results[1].rows, (std::vector<Row>{{"7"}, {"8"}, {"9"}}));
}

TEST(RowForm, ABlockItCannotReadIsRefusedWithItsLine) {
  const std::string dashes(79, '-');
  const struct {
    const char* what;
    std::string text;
    const char* error;
  } cases[] = {
      {"a row short of a cell", "| a           | oid\n" + dashes + "\n| AN OID\n\n", "line 3 "},
      {"a row without its oid", "| a           | oid\n" + dashes + "\n| 1           | 2\n\n",
       "line 3 "},
      {"no header", "\n" + dashes + "\n", "line 1 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RowFormResult> results;
    std::string error;
    EXPECT_FALSE(ReadRowForm(c.text, results, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  // Text around the blocks, and no block at all, read as nothing more.
  std::vector<RowFormResult> results;
  std::string error;
  EXPECT_TRUE(ReadRowForm("Ready> Evaluating the query: x\nTuples affected: 0\n", results, error));
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(ReadRowForm(kPeopleRows, results, error)) << error;
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].columns,
            (std::vector<std::string>{"people.id", "name", "a_rather_long_name", "f"}));
  EXPECT_EQ(results[0].rows[1], (std::vector<std::optional<std::string>>{
                                    "-42", std::nullopt, "a value wider than its cell", "ERROR"}));
}

TEST(TarvqlPrint, AnEmptyResultPrintsNothing) {
  FakeServer server(serving(kResults, false));
  const ProgramRun r = tarvql(server, "select * from empty;\n", {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.out.find("Evaluating the query: select * from empty\nTuples affected: 0\nRETURN CODE 0\n"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("---"), std::string::npos);
  EXPECT_EQ(server.Frames(4).size(), 1u);
}

}  // namespace
