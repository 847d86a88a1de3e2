// The texts a tuple function puts into its statement: the object id, the
// delete statement and the literal of a value.
#include "func_call_action.h"

#include <gtest/gtest.h>

#include <sstream>

#include "ascii_writer.h"
#include "tv_oid.h"

namespace {

TV_Oid oid(uint16_t node, uint16_t disk, uint16_t vol, uint32_t store, uint32_t page,
           int16_t slot) {
  TV_Oid id;
  id.file.disk.node = node;
  id.file.disk.disk = disk;
  id.file.vol = vol;
  id.file.store = store;
  id.page = page;
  id.slot = slot;
  return id;
}

TEST(TupleStatement, TheObjectIdIsSixNumbersTheSlotSigned) {
  EXPECT_EQ(oidText(oid(1, 2, 3, 4, 5, 6)), "1.2.3.4.5.6");
  EXPECT_EQ(oidText(oid(65535, 65535, 65535, 4294967295u, 4294967295u, -1)),
            "65535.65535.65535.4294967295.4294967295.-1");
  EXPECT_EQ(deleteTupleStatement("t", oid(0, 0, 2, 12, 7, 3)),
            "delete from t where \"__oid\" = '0.0.2.12.7.3'\n");
}

TEST(TupleStatement, AValueIsOneLiteralWhateverItHolds) {
  struct Case {
    const char* value;
    const char* literal;
  } cases[] = {
      {"42", "42"},
      {"-17", "-17"},
      {"+3.25", "+3.25"},
      {"1.5e-3", "1.5e-3"},
      {".5", ".5"},
      {"1e", "'1e'"},
      {"-", "'-'"},
      {"", "''"},
      {"abc", "'abc'"},
      {"it's, fine", "'it''s, fine'"},
      {"x'; drop table t; --", "'x''; drop table t; --'"},
      {"a\\'b", "'a\\\\''b'"},
      {"two\nlines\r\tend", "'two\\nlines\\r\\tend'"},
      {"\x01\x7f", "'\\001\\177'"},
      {"5 or 1 = 1", "'5 or 1 = 1'"},
  };
  for (const Case& c : cases) EXPECT_EQ(sqlLiteral(c.value), c.literal) << c.value;
}

// What the value's writer escapes comes back as the value's own text, so
// the literal holds the value as the client gave it.
TEST(TupleStatement, AWrittenValueReadsBackAsItsOwnText) {
  for (const char* value : {"plain", "it's, \"quoted\"", "back\\slash\\", "cr\rlf\n", "NULL",
                            "NULLs and more", "\\r not a return", ""}) {
    std::ostringstream text;
    AsciiWriter writer;
    ASSERT_EQ(writer.attach(text, &AsciiStream::tarv_string), 0);
    ASSERT_EQ(writer.write_string(value), 0);
    writer.close();
    EXPECT_EQ(textOfWritten(text.str()), value) << text.str();
  }
}

}  // namespace
