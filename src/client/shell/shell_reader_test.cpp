// Tests of the shell's statement reader (quotes, nested comments, "--" and
// "//", the terminator, line counts, buffer growth), the word list, the
// masking of passwords, the password file, and the display names and tags
// of result printing.
#include "shell_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell_settings.h"

namespace {

// Checks the statement reader, the word list, the password file and the printing helpers by
// feeding them literal inputs and comparing the results. read_all drives the reader to the end of
// its input and gathers the finished statements, the leftover, the error text and the line count
// in a read_result. Where a test holds a table of cases, one loop runs them and SCOPED_TRACE names
// the failing entry. The password cases use real files in a temp_dir, because the mode bits on
// disk decide the outcome.
struct read_result {
  std::vector<std::string> statements;  // every statement ended by ";"
  std::string rest;                     // what the input left unfinished
  std::string err;
  int line = 0;
};

// Hands the same buffer and size back to the reader for each statement; the reader may replace
// both, so the pointer freed at the end is the current one.
read_result read_all(const std::string& input) {
  std::istringstream in(input);
  tarvql::SqlStream source(in, "test");
  int size = 1024;
  char* buffer = new char[size];
  read_result r;
  testing::internal::CaptureStderr();
  for (;;) {
    tarvql::read_query_string(source, buffer, size);
    // Tested before storing: the call that meets the end yields unfinished text, which belongs in
    // rest and not among the statements.
    if (source.Ended()) break;
    r.statements.emplace_back(buffer);
  }
  r.err = testing::internal::GetCapturedStderr();
  r.rest = buffer;
  r.line = source.line;
  delete[] buffer;
  return r;
}

TEST(ReadQueryString, QuotesCommentsAndTheTerminator) {
  // The NUL case gives its length, 14, because a string built from the bare literal would stop at
  // the NUL. Its first ';' stands inside quotes and must not end the statement, although nothing
  // is stored any more by then.
  const struct {
    const char* what;
    std::string input;
    std::vector<std::string> statements;
  } cases[] = {
      {"a ';' inside a string", "select 'a;b' from t;", {"select 'a;b' from t"}},
      {"two quotes end and restart a string", "select 'it''s';", {"select 'it''s'"}},
      {"comment markers inside a string", "select '--x/*y*/' ;", {"select '--x/*y*/' "}},
      {"a \"--\" comment keeps the newline that ended it",
       "select 1 -- note; more\n;",
       {"select 1 \n"}},
      {"\"//\" comments too: a division written so loses the line",
       "select a//b\nfrom t;",
       {"select a\nfrom t"}},
      {"a lone '-' or '/' is stored", "select 2 - 1 / 3;", {"select 2 - 1 / 3"}},
      {"a blank between two dashes", "x - - y;", {"x - - y"}},
      {"a nested comment before the first word vanishes",
       "/* a /* nested */ b */ select 1;",
       {"select 1"}},
      {"a comment between words is one blank besides the blanks around it",
       "select /* c */ 1;",
       {"select   1"}},
      {"an empty comment between words", "a /**/ b;", {"a   b"}},
      {"quotes inside a comment do nothing", "/* it's */ c;", {"c"}},
      {"a comment line before the statement", "-- comment\nselect 1;", {"select 1"}},
      {"leading blanks and newlines are dropped", " \t\n\r select 1;", {"select 1"}},
      {"an empty statement", "  ;", {""}},
      {"a star and a slash alone", "select */ 1;", {"select */ 1"}},
      {"statements one after the other", "a; b;\nc;", {"a", "b", "c"}},
      {"a NUL ends the text where it stands", std::string("sel\0ect 'x;' ;", 14), {"sel"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const read_result r = read_all(c.input);
    EXPECT_EQ(r.statements, c.statements);
    EXPECT_EQ(r.err, "");
    // Each input stops at its last ';', so the call that then meets the end stores nothing.
    EXPECT_EQ(r.rest, "");
  }
}

TEST(ReadQueryString, TheEndOfTheInputEndsTheStatementAndNamesWhatWasOpen) {
  const struct {
    std::string input;
    std::string rest;
    std::string err;
  } cases[] = {
      {"select 1", "select 1", ""},  // no ";": left unfinished
      {"select 'abc", "select 'abc", "*TARVQL ERROR:  Unterminated string literal\n"},
      {"select /* open /* two */", "select ", "*TARVQL ERROR:  Unterminated c-style comment\n"},
      {"-- only a comment", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const read_result r = read_all(c.input);
    EXPECT_TRUE(r.statements.empty());
    EXPECT_EQ(r.rest, c.rest);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(ReadQueryString, EveryLineFeedOrCarriageReturnCountsALine) {
  std::istringstream in("a\nb;\n'x\ny' /* \n */ -- \n;\r\nc;");
  tarvql::SqlStream source(in, "test");
  int size = 1024;
  char* buffer = new char[size];
  const int expected[] = {2, 6, 8};
  for (const int line : expected) {
    tarvql::read_query_string(source, buffer, size);
    EXPECT_EQ(source.line, line) << buffer;
  }
  delete[] buffer;
}

TEST(ReadQueryString, TheBufferGrowsBy1024AsItFills) {
  // 3000 characters fill the buffer at 1024 and again at 2048, so it grows twice and ends at 3072
  // bytes.
  const std::string text(3000, 'x');
  std::istringstream in(text + ";" + std::string(100, 'y') + ";");
  tarvql::SqlStream source(in, "test");
  int size = 1024;
  char* buffer = new char[size];
  tarvql::read_query_string(source, buffer, size);
  EXPECT_EQ(buffer, text);
  EXPECT_EQ(size, 3072);
  const char* kept = buffer;
  tarvql::read_query_string(source, buffer, size);
  EXPECT_EQ(buffer, std::string(100, 'y'));
  // Both sides are plain pointers, so this compares addresses and not text.
  EXPECT_EQ(buffer, kept);  // reused, never shrunk
  EXPECT_EQ(size, 3072);
  delete[] buffer;
}

// The first input mixes leading, doubled and trailing blanks, none of which may produce an empty
// word.
TEST(WordList, SplitsAtBlanksKeepsTwentyAndUpperCasesTheFirst) {
  const tarvql::WordList w("  echo\tHello \n world ");
  EXPECT_EQ(w.Count(), 3);
  EXPECT_STREQ(w[0], "ECHO");
  EXPECT_STREQ(w[1], "Hello");
  EXPECT_STREQ(w[2], "world");
  EXPECT_STREQ(w[3], "");
  std::string many;
  // Five words more than the list holds: w0 to w19 are kept and w20 to w24 dropped.
  for (int i = 0; i < 25; ++i) {
    // Appended piece by piece: "w" + std::to_string(i) draws a false
    // -Wrestrict from GCC 12 at -O3.
    many += 'w';
    many += std::to_string(i);
    many += ' ';
  }
  const tarvql::WordList m(many.c_str());
  EXPECT_EQ(m.Count(), 20);
  EXPECT_STREQ(m[19], "w19");
  // An index at the count reads as "" and does not reach past the array.
  EXPECT_STREQ(m[20], "");
  EXPECT_EQ(tarvql::WordList("").Count(), 0);
}

// A fresh folder for one test, removed with its contents when the object goes out of scope, also
// after a failed expectation.
struct temp_dir {
  temp_dir() {
    char d[] = "/tmp/tarvql_pw_XXXXXX";
    path = mkdtemp(d);
  }
  ~temp_dir() { std::filesystem::remove_all(path); }
  std::string file(const std::string& name, const std::string& content, mode_t mode) const {
    const std::string p = path + "/" + name;
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the mode changes.
    std::ofstream(p) << content;
    // Set by chmod and not at creation, because the umask could clear the very group and other
    // bits a case wants to test.
    chmod(p.c_str(), mode);
    return p;
  }
  std::string path;
};

TEST(ReadPasswordFile, OnlyTheOwnersFileAndOnlyItsFirstLine) {
  temp_dir dir;
  const struct {
    const char* what;
    std::string content;
    mode_t mode;
    bool ok;
    // In failing cases this holds text the error must contain, and the password itself must keep
    // its earlier value.
    std::string password;  // or a piece of the error
  } cases[] = {
      {"0600, two lines", "pw\nsecond\n", 0600, true, "pw"},
      {"0400", "pw", 0400, true, "pw"},
      {"an empty file", "", 0600, true, ""},
      {"a line of 256 bytes", std::string(256, 'p') + "\n", 0600, true, std::string(256, 'p')},
      {"a line of 257 bytes", std::string(257, 'p'), 0600, false, "longer than 256"},
      {"readable by the group", "pw\n", 0640, false, "make it mode 0600"},
      {"writable by others", "pw\n", 0602, false, "make it mode 0600"},
  };
  // Numbers the files so that no case reopens an earlier one: the 0400 file could not be written
  // again by an ordinary user.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string p = dir.file(std::to_string(n++) + ".pw", c.content, c.mode);
    std::string password = "before", error;
    EXPECT_EQ(tarvql::ReadPasswordFile(p.c_str(), password, error), c.ok);
    if (c.ok) {
      EXPECT_EQ(password, c.password);
    } else {
      EXPECT_EQ(password, "before");
      EXPECT_NE(error.find(c.password), std::string::npos) << error;
    }
  }
  std::string password, error;
  // A folder can be opened for reading, so it gets past the open and is turned down by the file
  // type check.
  EXPECT_FALSE(tarvql::ReadPasswordFile(dir.path.c_str(), password, error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos);
  EXPECT_FALSE(tarvql::ReadPasswordFile((dir.path + "/missing").c_str(), password, error));
  EXPECT_NE(error.find("cannot be opened"), std::string::npos);
}

// The names with an empty half, "x$" and "$r", show that the '$' alone decides whether a '.' is
// printed: ".x" and "r.".
TEST(ShellPrint, DisplayNamesOfAttributes) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"salary", "salary"},
      {"salary$emp", "emp.salary"},
      {"salary$emp$more", "emp.salary"},
      {"salary%3$emp%7", "emp.salary"},
      {"a^b%c", "a"},
      {"x$", ".x"},
      {"$r", "r."},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly as many bytes as the name holds: the display form fits.
    std::vector<char> out(std::strlen(c.name) + 1, '#');
    // The '#' filling makes a missing terminator show, which zero bytes would hide.
    tarvql::cleanAttrName(c.name, out.data());
    EXPECT_STREQ(out.data(), c.shown);
  }
}

// In "%%q" the two '%' are used up as a pair, so the 'q' is plain text and 12 must not appear; in
// "100%" the last '%' has nothing after it.
TEST(ShellPrint, TagSequences) {
  const struct {
    const char* tag;
    const char* out;
  } cases[] = {
      {"q%q r%r ", "q12 r345 "}, {"100%", "100%"}, {"%x%%", "%x%%"}, {"%%q", "%%q"}, {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    testing::internal::CaptureStdout();
    tarvql::PrintTagString(c.tag, 12, 345);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
  }
  // A null tag, the setting's initial value, prints nothing.
  testing::internal::CaptureStdout();
  tarvql::PrintTagString(nullptr, 1, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
