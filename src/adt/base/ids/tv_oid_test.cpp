// Tests of the identifier records: null values and the tests for null, the
// fillers through reset, assignment and copies, the order, the stored bytes
// in both byte orders, the text forms read and written, and the object id's
// transfer form of the client protocol.
#include "tv_oid.h"

#include <gtest/gtest.h>

#include <climits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "adt_error.h"
#include "adt_test_fixture.h"
#include "qv_request.h"
#include "tv_ids.h"

namespace {

using B = std::vector<uint8_t>;
using Ids = AdtTest;

template <typename T>
B stored(const T& v) {
  // The parentheses make a vector of kStoredLen zero bytes; braces would make a vector holding
  // that one number.
  B b(T::kStoredLen);
  v.toBytes(b.data());
  return b;
}

// Goes through operator<<, so it also serves TV_Did, which has no formatText of its own.
template <typename T>
std::string text(const T& v) {
  std::ostringstream o;
  o << v;
  return o.str();
}

TEST(TV_Oid, DefaultsAreNullWithZeroFillers) {
  const TV_Oid o;
  EXPECT_TRUE(o.isEmpty());
  EXPECT_TRUE(o.isEmptyLocal());
  EXPECT_EQ(o.file.filler.u, 0);
  EXPECT_EQ(o.filler.u, 0);
  EXPECT_EQ(o, TV_Oid::null);
  // Bytes 4 to 7 are zero because the null volume is 0 and the filler is 0; the slot's -1 is
  // stored as FF FF at bytes 16 and 17, before the zero filler.
  EXPECT_EQ(stored(TV_Oid::null), (B{0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0}));
  EXPECT_TRUE(TV_Fid().isEmpty());
  EXPECT_TRUE(TV_Did().isEmpty());
  EXPECT_EQ(TV_Did().node, 65535);
}

// Each row after the first two changes what the null id holds in one place or sets a real node, to
// show which test notices it. With page 0 the file part is still wholly null, so both TV_Fid tests
// hold while both TV_Oid tests fail; with only a node set, the local tests hold and the full ones
// fail.
TEST(TV_Oid, EmptyLocalPartLooksOnlyAtVolumeStorePageAndSlot) {
  struct {
    const char* what;
    TV_Oid o;
    bool fidLocal, fidEmpty, local, empty;
  } cases[] = {
      {"null", TV_Oid(), true, true, true, true},
      {"node 3 disk 1", oid(3, 1, 0, 0xFFFFFFFF, 0xFFFFFFFF, -1), true, false, true, false},
      {"node only", oid(3, 0xFFFF, 0, 0xFFFFFFFF, 0xFFFFFFFF, -1), true, false, true, false},
      {"volume 1", oid(0xFFFF, 0xFFFF, 1, 0xFFFFFFFF, 0xFFFFFFFF, -1), false, false, false, false},
      {"store 0", oid(0xFFFF, 0xFFFF, 0, 0, 0xFFFFFFFF, -1), false, false, false, false},
      {"page 0", oid(0xFFFF, 0xFFFF, 0, 0xFFFFFFFF, 0, -1), true, true, false, false},
      {"slot 0", oid(0xFFFF, 0xFFFF, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0), true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.o.file.isEmptyLocal(), c.fidLocal);
    EXPECT_EQ(c.o.file.isEmpty(), c.fidEmpty);
    EXPECT_EQ(c.o.isEmptyLocal(), c.local);
    EXPECT_EQ(c.o.isEmpty(), c.empty);
  }
  // Fillers play no part.
  TV_Oid f;
  // Set directly, since no constructor argument, reset or assignment gives a filler a value.
  f.filler.u = 9;
  f.file.filler.u = 9;
  EXPECT_TRUE(f.isEmpty());
  EXPECT_EQ(f, TV_Oid::null);
}

TEST(TV_Oid, FillersSurviveResetAndAssignmentButTravelWithCopies) {
  TV_Oid o = oid(1, 2, 3, 4, 5, 6);
  o.filler.u = 7;
  o.file.filler.u = 7;
  o.reset();
  EXPECT_TRUE(o.isEmpty());
  EXPECT_EQ(o.filler.u, 7);
  EXPECT_EQ(o.file.filler.u, 7);

  // Declared first and assigned on a line of its own: written as an initialisation from o it would
  // run the copy constructor, which takes the fillers, and the zeros expected below would be 7.
  TV_Oid target = oid(9, 9, 9, 9, 9, 9);
  target = o;
  EXPECT_EQ(target, o);
  EXPECT_EQ(target.filler.u, 0);
  EXPECT_EQ(target.file.filler.u, 0);

  TV_Fid f;
  f.filler.u = 5;
  TV_Fid g;
  g = f;
  EXPECT_EQ(g.filler.u, 0);
  const TV_Fid copied(f);
  EXPECT_EQ(copied.filler.u, 5);
  const TV_Oid copiedOid(o);
  EXPECT_EQ(copiedOid.filler.u, 7);
}

TEST(TV_Oid, OrderIsFieldByFieldWithASignedSlot) {
  // Each pair: a < b.
  struct {
    const char* what;
    TV_Oid a, b;
  } cases[] = {
      {"slot -1 before 0", oid(2, 0, 1, 12, 7, -1), oid(2, 0, 1, 12, 7, 0)},
      {"slot -32768 before 32767", oid(2, 0, 1, 12, 7, INT16_MIN), oid(2, 0, 1, 12, 7, INT16_MAX)},
      {"node 1 before null", oid(1, 0, 0, 0, 0, 0), TV_Oid::null},
      {"node before page", oid(1, 0, 0, 0, 9, 0), oid(2, 0, 0, 0, 0, 0)},
      {"disk before volume", oid(1, 0, 9, 0, 0, 0), oid(1, 1, 0, 0, 0, 0)},
      {"volume before store", oid(1, 0, 0, 9, 0, 0), oid(1, 0, 1, 0, 0, 0)},
      {"store unsigned", oid(1, 0, 0, 1, 0, 0), oid(1, 0, 0, 0x80000000u, 0, 0)},
      {"page unsigned", oid(1, 0, 0, 0, 1, 0), oid(1, 0, 0, 0, 0x80000000u, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both directions of each operator are checked because >, <= and >= are derived from < and ==;
    // an error in either of those shows up in several lines here.
    EXPECT_TRUE(c.a < c.b);
    EXPECT_FALSE(c.b < c.a);
    EXPECT_FALSE(c.a == c.b);
    EXPECT_TRUE(c.b > c.a);
    EXPECT_FALSE(c.a > c.b);
    EXPECT_TRUE(c.a <= c.b);
    EXPECT_FALSE(c.b <= c.a);
    EXPECT_TRUE(c.b >= c.a);
    EXPECT_FALSE(c.a >= c.b);
    // The file part orders the same way where it differs.
    if (!(c.a.file == c.b.file)) {
      EXPECT_TRUE(c.a.file < c.b.file);
      EXPECT_TRUE(c.b.file > c.a.file);
      EXPECT_FALSE(c.a.file >= c.b.file);
    }
  }
  const TV_Oid x = oid(2, 0, 1, 12, 7, 3);
  TV_Oid y = x;
  // x and y now differ in a filler alone, so they must compare equal and neither may sort before
  // the other.
  y.filler.u = 1;
  EXPECT_TRUE(x == y);
  EXPECT_TRUE(x <= y && x >= y);
  EXPECT_FALSE(x < y || x > y);

  TV_Did d1, d2;
  d1.node = 1, d1.disk = 9;
  d2.node = 2, d2.disk = 0;
  EXPECT_TRUE(d1 < d2 && d2 > d1 && d1 <= d2 && d2 >= d1 && !(d1 == d2));
  // A default TV_Did is the null one, 65535.65535, and so sorts after node 2.
  EXPECT_TRUE(d2 < TV_Did());
}

TEST(TV_Oid, StoredBytesAreBigEndianWithFillers) {
  TV_Oid o = oid(2, 0, 1, 12, 7, 3);
  const B plain{0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 12, 0, 0, 0, 7, 0, 3, 0, 0};
  EXPECT_EQ(stored(o), plain);

  o.file.filler.u = 0xA1B2;
  o.filler.u = 0xC3D4;
  // As 16 unsigned bits -3 is 0xFFFD, hence the bytes FF FD at offset 16.
  o.slot = -3;
  const B withFillers{0, 2,  0, 0, 0, 1, 0xA1, 0xB2, 0,    0,
                      0, 12, 0, 0, 0, 7, 0xFF, 0xFD, 0xC3, 0xD4};
  EXPECT_EQ(stored(o), withFillers);
  TV_Oid back;
  back.fromBytes(withFillers.data());
  EXPECT_EQ(back, o);
  // The comparison above ignores fillers, so they need checks of their own.
  EXPECT_EQ(back.file.filler.u, 0xA1B2);
  EXPECT_EQ(back.filler.u, 0xC3D4);

  // A TV_Oid's form begins with its file's 12 bytes, and those with the disk's 4, so the same
  // buffer can be read as any of the three records.
  TV_Fid f;
  f.fromBytes(withFillers.data());
  EXPECT_EQ(f, o.file);
  EXPECT_EQ(stored(f), B(withFillers.begin(), withFillers.begin() + 12));
  EXPECT_EQ(stored(o.file.disk), (B{0, 2, 0, 0}));
  TV_Did d;
  d.fromBytes(withFillers.data());
  EXPECT_EQ(d, o.file.disk);
}

TEST(TV_Oid, SwappedBytesReverseEachFieldAndLeaveTheFillers) {
  const B plain{0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 12, 0, 0, 0, 7, 0, 3, 0, 0};
  TV_Oid o;
  o.filler.u = 5;
  o.file.filler.u = 6;
  o.fromSwappedBytes(plain.data());
  // Each field's bytes are turned round by themselves: 0 2 gives 2 * 256 = 512, 0 0 0 12 gives 12
  // * 2^24 = 201326592, and the slot's 0 3 gives 768.
  EXPECT_EQ(o, oid(512, 0, 256, 201326592u, 117440512u, 768));
  EXPECT_EQ(o.filler.u, 5);
  EXPECT_EQ(o.file.filler.u, 6);

  // A little-endian sender's own bytes of 2.0.1.12.7.-3 read as that id.
  const B little{2, 0, 0, 0, 1, 0, 0x99, 0x99, 12, 0, 0, 0, 7, 0, 0, 0, 0xFD, 0xFF, 0x99, 0x99};
  TV_Oid l;
  l.fromSwappedBytes(little.data());
  EXPECT_EQ(l, oid(2, 0, 1, 12, 7, -3));
  // The filler bytes in the input are 0x99, but fromSwappedBytes does not read them, so the zero
  // from the constructor stays.
  EXPECT_EQ(l.filler.u, 0);
  TV_Fid f;
  f.fromSwappedBytes(little.data());
  EXPECT_EQ(f, l.file);
  EXPECT_EQ(f.filler.u, 0);
}

TEST(TV_Oid, TextIsDottedDecimal) {
  EXPECT_EQ(text(oid(2, 0, 1, 12, 7, 3)), "2.0.1.12.7.3");
  EXPECT_EQ(text(TV_Oid::null), "65535.65535.0.4294967295.4294967295.-1");
  EXPECT_EQ(text(TV_Fid()), "65535.65535.0.4294967295");
  EXPECT_EQ(text(oid(3, 1, 0, 0, 0, 0).file.disk), "3.1");

  // The longest text fits the buffer the records declare.
  const TV_Oid widest = oid(65535, 65535, 65535, UINT32_MAX, UINT32_MAX, INT16_MIN);
  char buf[TV_Oid::kTextSize];
  // The returned length leaves out the NUL, so the widest text is one less than the buffer: 46
  // characters in 47 bytes.
  EXPECT_EQ(widest.formatText(buf), TV_Oid::kTextSize - 1);
  EXPECT_STREQ(buf, "65535.65535.65535.4294967295.4294967295.-32768");
  char fbuf[TV_Fid::kTextSize];
  EXPECT_EQ(widest.file.formatText(fbuf), TV_Fid::kTextSize - 1);

  // The stream's number format does not reach the text.
  std::ostringstream o;
  // Formatted insertion of the numbers would give c for 12 and 1e for 30; the text is made by
  // to_chars and sent with an unformatted write, which ignores these flags.
  o << std::hex << std::showpos << oid(2, 0, 1, 12, 7, 30);
  EXPECT_EQ(o.str(), "2.0.1.12.7.30");
}

TEST_F(Ids, TextReadsWithAnySeparator) {
  for (const char* t : {"2.0.1.12.7.3", "2/0/1/12/7/3", "2 . 0 . 1 . 12 . 7 . 3", "  2,0;1|12x7.3",
                        "\n2.0.1.12.7.3 trailing"}) {
    SCOPED_TRACE(t);
    std::istringstream in(t);
    TV_Oid o;
    // Reading stops after the slot's last digit, so the trailing word in the last text is no error
    // here, though parseIdText would refuse it.
    EXPECT_EQ(o.read(in), 0);
    EXPECT_EQ(o, oid(2, 0, 1, 12, 7, 3));
  }
  EXPECT_EQ(em.GetInternalErrorCode(), 0);

  // The written null id reads back as null and writes the same text.
  const std::string null = text(TV_Oid::null);
  std::istringstream in(null);
  // Starts from a non-null id, so that isEmpty below holds only if the read has set every field.
  TV_Oid o = oid(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(o.read(in), 0);
  EXPECT_TRUE(o.isEmpty());
  std::ostringstream out;
  EXPECT_EQ(o.write(out), 0);
  EXPECT_EQ(out.str(), null);

  std::istringstream fin("3.1.0.4294967295");
  TV_Fid f;
  EXPECT_TRUE(static_cast<bool>(fin >> f));
  EXPECT_EQ(text(f), "3.1.0.4294967295");
  EXPECT_TRUE(f.isEmptyLocal() && !f.isEmpty());
  std::istringstream din("7 : 8");
  TV_Did d;
  EXPECT_TRUE(static_cast<bool>(din >> d));
  EXPECT_EQ(text(d), "7.8");
}

// Reading stops at the first part that cannot be taken. In "2.0.70000.1.1.1" node and disk become
// 2 and 0, 70000 exceeds the volume's 65535, and volume, store, page and slot keep their 9. In
// "2.0.1.12.7.40000" just the slot is refused, its largest value being 32767.
TEST_F(Ids, FailedReadKeepsWhatWasReadAndReportsIt) {
  struct {
    const char* text;
    TV_Oid after;  // from 9.9.9.9.9.9
  } cases[] = {
      {"2.0.1", oid(2, 0, 1, 9, 9, 9)},           {"2.0.1.12.7.", oid(2, 0, 1, 12, 7, 9)},
      {"2.x.1.12.7.3", oid(2, 9, 9, 9, 9, 9)},    {"", oid(9, 9, 9, 9, 9, 9)},
      {"2.0.70000.1.1.1", oid(2, 0, 9, 9, 9, 9)}, {"2.0.1.12.7.40000", oid(2, 0, 1, 12, 7, 9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Clears the error of the case before, which could otherwise satisfy the checks below.
    em.Reset();
    std::istringstream in(c.text);
    TV_Oid o = oid(9, 9, 9, 9, 9, 9);
    EXPECT_EQ(o.read(in), adtINPUT_DATA_CORRUPT);
    EXPECT_EQ(o, c.after);
    EXPECT_NE(internal().find("Failed to read TV_Oid"), std::string::npos);
    // The file name comes from the ELoc that TV_Oid::read puts into the error.
    EXPECT_NE(internal().find("tv_oid.cpp"), std::string::npos);
    EXPECT_EQ(em.GetUserErrorCode(), -8005);
  }
}

// The reading the text form is defined by: each number and separator by the
// standard formatted extraction of its type, in the C locale.
std::istream& byStandardExtraction(std::istream& in, TV_Oid& o) {
  auto number = [&in](auto& field) {
    // Extracts into a copy, because a failed standard extraction may store 0 or the type's limit
    // in its target, while a field here must keep its old value.
    auto v = field;
    if (!(in >> v)) return false;
    field = v;
    return true;
  };
  auto sep = [&in] {
    char c;
    return static_cast<bool>(in >> c);
  };
  (void)(number(o.file.disk.node) && sep() && number(o.file.disk.disk) && sep() &&
         number(o.file.vol) && sep() && number(o.file.store) && sep() && number(o.page) && sep() &&
         number(o.slot));
  return in;
}

// Some texts succeed in unexpected ways: "0x10.0.0.0.0.0" takes x as the separator and gives node
// 0, disk 10. "1 2 3 4 5 6 7" fails: blanks are skipped, so 2, 4 and 6 are eaten as separators,
// node, disk, volume and store become 1, 3, 5 and 7, and the input ends before the next separator.
// An unsigned field takes -1 as its largest value but refuses a magnitude beyond that.
TEST(TV_Oid, ReadsAsTheStandardExtractionDoes) {
  const char* texts[] = {
      "2.0.1.12.7.3",
      "+2.+0.+1.+12.+7.+3",
      "-1.-65535.-0.-1.-4294967295.-32768",
      "-65536.0.0.0.0.0",
      "65535.65536.0.0.0.0",
      "0.0.0.4294967296.0.0",
      "0.0.0.0.0.32768",
      "0.0.0.0.0.-32769",
      "007.08.0009.10.11.012",
      "1..2.3.4.5.6",
      "1.2.3.4.5.6x",
      "1.2.3.4.5.",
      "1.2.3.4.5",
      "- 1.2.3.4.5.6",
      "+.1.2.3.4.5",
      "\t\v\f\r\n 1 .\n2\t.3.4.5.6",
      "1.2.3.4.5.6 ",
      "99999999999999999999.0.0.0.0.0",
      "",
      "   ",
      "0x10.0.0.0.0.0",
      "1-2-3-4-5-6",
      "1 2 3 4 5 6 7",
  };
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    std::istringstream a(t), b(t);
    TV_Oid mine = oid(9, 9, 9, 9, 9, 9), standard = mine;
    a >> mine;
    byStandardExtraction(b, standard);
    EXPECT_EQ(mine, standard);
    EXPECT_EQ(a.fail(), b.fail());
    EXPECT_EQ(a.eof(), b.eof());
    // tellg gives -1 on a failed stream, so without clearing both states the positions after a
    // failure would match wherever the two readers had stopped.
    a.clear();
    b.clear();
    EXPECT_EQ(a.tellg(), b.tellg());
  }
  // A stream whose locale groups digits with dots still reads dotted ids.
  struct DotGroups : std::numpunct<char> {
    // With dots grouping digits by threes, a locale-aware extraction could take "2.000" as the
    // start of one number; take reads plain digits and stops at the dot.
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  std::istringstream grouped("2.000.1.12.7.3");
  // The locale owns the facet and deletes it, so the new needs no matching delete.
  grouped.imbue(std::locale(grouped.getloc(), new DotGroups));
  TV_Oid o;
  grouped >> o;
  EXPECT_EQ(o, oid(2, 0, 1, 12, 7, 3)) << text(o);
}

TEST_F(Ids, FailedWriteIsReported) {
  std::ostringstream out;
  // With badbit set beforehand the insertion writes nothing, and fail() is true for badbit as well
  // as failbit, so write reports the error.
  out.setstate(std::ios::badbit);
  EXPECT_EQ(oid(2, 0, 1, 12, 7, 3).write(out), adtWRITE_STREAM);
  EXPECT_NE(internal().find("Failed to write TV_Oid"), std::string::npos);
  EXPECT_EQ(em.GetUserErrorCode(), -8028);
}

TEST(TV_Oid, TravelsInTheObjectFetchForm) {
  TV_Oid o = oid(1, 2, 3, 4, 5, -6);
  o.filler.u = 77;
  oidMsg m;
  m.set(&o);
  EXPECT_EQ(m.node, 1);
  EXPECT_EQ(m.disk, 2);
  EXPECT_EQ(m.vol, 3);
  EXPECT_EQ(m.store, 4u);
  EXPECT_EQ(m.page, 5u);
  // The message holds the slot as unsigned: -6 becomes 65536 - 6 = 0xFFFA, and the export below
  // must turn it back into -6.
  EXPECT_EQ(m.slot, 0xFFFA);

  TV_Oid back;
  // Fillers unlike the source's 77 and 0 show that the export neither carries them over nor clears
  // them.
  back.filler.u = 9;
  back.file.filler.u = 8;
  m.exportToBinary(&back);
  EXPECT_EQ(back, o);
  EXPECT_EQ(back.filler.u, 9);
  EXPECT_EQ(back.file.filler.u, 8);
}

}  // namespace
