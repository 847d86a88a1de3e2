// DICOM3: GETMEMBER over encoded objects built here (DICOM files and bare
// data sets, both value representations and byte orders, sequences and
// items), the parser's limits and its refusals of hostile bytes, the
// transfer syntax flags, the dictionary and the value printer.
#include "dicom3_adt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "chunk.h"
#include "dicom_parse.h"
#include "func_id.h"
#include "integer_adt.h"
#include "media_fixture.h"
#include "string_adt.h"

namespace {

using T = AdtInfo;

// Each test builds an object with DicomBytes, loads it with make and asks for one element with
// member, so the checks cover the dispatch in invoke as well as the walk.
class Dicom : public MediaTest {
 protected:
  // v holds bytes: read from a data file, chunked when large.
  int make(Dicom3Adt& v, const std::string& bytes) {
    // The counter gives every object of a test its own file, so a second make does not overwrite
    // the bytes an earlier value was loaded from. The first file is obj1.dcm.
    const std::string name = "obj" + std::to_string(++files) + ".dcm";
    put(name, bytes);
    v.setAccessPtr(&access);
    // The text form is three empty strings, the byte count and the quoted file name, so 5 bytes in
    // the first file give "", "", ""; 5; "obj1.dcm".
    const std::string text =
        "\"\", \"\", \"\"; " + std::to_string(bytes.size()) + "; \"" + name + "\"";
    if (int rc = readText(v, text)) return rc;
    // The value is taken out of external form before it is handed out, since getMetaDataMember
    // answers a value still in that form with adtLARGE_UNLOADED instead of searching it.
    return v.intAdtAsciiToMemII(stores);
  }
  // GETMEMBER(group, element) through the value's invoke.
  int member(Dicom3Adt& v, int group, int element, std::string& out) {
    Int4Adt g(group), e(element);
    // The preset text differs from "Unrecognized", so a call that never wrote its result can be
    // told from a search that found nothing.
    StringAdt result("(unset)");
    const int rc = call(v, T::_dicom3_get_member, {&g, &e}, &result);
    out = result.str();
    return rc;
  }
  // GETMEMBER on a fresh value holding bytes.
  int member(const std::string& bytes, int group, int element, std::string& out) {
    Dicom3Adt v;
    // A failed load comes back as the code of the whole call and leaves out as it was.
    if (int rc = make(v, bytes)) return rc;
    return member(v, group, element, out);
  }

  int files = 0;
};

// The implicit syntax is a prefix of the two explicit ones, so a match on leading characters alone
// could not tell the three apart.
const std::string kExplicitLE = "1.2.840.10008.1.2.1";
const std::string kImplicitLE = "1.2.840.10008.1.2";
const std::string kExplicitBE = "1.2.840.10008.1.2.2";

// A DICOM file in explicit VR little endian with a few elements around
// the patient name.
DicomBytes patientFile() {
  DicomBytes d;
  // The pixel data stands before (0020,0010), against ascending tag order, so that a search for
  // the later element shows whether the walk goes on past the pixel data.
  d.fileStart(kExplicitLE)
      .element(0x0008, 0x0060, "CS", "MR")
      .element(0x0010, 0x0010, "PN", "DOE^JOHN")
      .element(0x0010, 0x0020, "LO", "ID0042")
      .element(0x7FE0, 0x0010, "OB", std::string(16, '\x7f'))
      .element(0x0020, 0x0010, "SH", "AFTER ");
  return d;
}

TEST_F(Dicom, TypeIsABlobUnderItsOwnNumber) {
  Dicom3Adt v;
  EXPECT_EQ(v.myType().baseType(), T::_Dicom3Adt);
  // dupBaseType hands over a new value that the caller must delete, hence the unique_ptr.
  std::unique_ptr<baseAdt> fresh(v.dupBaseType());
  EXPECT_NE(dynamic_cast<Dicom3Adt*>(fresh.get()), nullptr);
  EXPECT_EQ(static_cast<Dicom3Adt&>(*fresh).dim(), 0u);
  // Stored and written exactly as a BLOB.
  ASSERT_EQ(readText(v, "\"a\", \"b\", \"c\"; 3; <1, 2, 3>"), 0);
  // A plain BlobAdt read from the same text is the yardstick: stored form and written text must
  // agree byte for byte, so a change to either in Dicom3Adt shows up here.
  BlobAdt b;
  ASSERT_EQ(readText(b, "\"a\", \"b\", \"c\"; 3; <1, 2, 3>"), 0);
  EXPECT_EQ(stored(v), stored(b));
  EXPECT_EQ(writeText(v), writeText(b));
  baseAdt* made = nullptr;
  ASSERT_EQ(tarvAdtInfo.getInstance(AdtInfo::AttrType(T::_Dicom3Adt), made), 0);
  std::unique_ptr<baseAdt> hold(made);
  EXPECT_NE(dynamic_cast<Dicom3Adt*>(made), nullptr);
}

TEST_F(Dicom, MemberOfAPart10FileAndItsRefusals) {
  struct Case {
    const char* what;
    std::string bytes;
    int group, element;
    int rc;
    std::string out;
  };
  const std::string file = patientFile().bytes;
  std::string badMagic = file;
  // The magic DICM follows a 128-byte preamble and fills bytes 128 to 131, so index 129 is its
  // second letter.
  badMagic[129] = 'X';
  // Not finding an element is no error: absent elements, an empty object and one cut short give
  // code 0 with "Unrecognized". Only a wrong or incomplete magic gives an error code here, and the
  // result is still set to "Unrecognized" then.
  const Case cases[] = {
      {"patient name", file, 16, 16, 0, "DOE^JOHN"},
      {"modality", file, 8, 0x60, 0, "MR"},
      {"transfer syntax", file, 2, 0x10, 0, kExplicitLE},
      {"absent", file, 0x0018, 0x0050, 0, "Unrecognized"},
      {"after the pixel data", file, 0x0020, 0x0010, 0, "Unrecognized"},
      {"the pixel data itself", file, 0x7FE0, 0x0010, 0, "Unrecognized"},
      {"bad magic", badMagic, 16, 16, adtDICOM3_WRONG_IMAGE, "Unrecognized"},
      {"preamble only", std::string(130, '\0'), 16, 16, adtDICOM3_WRONG_IMAGE, "Unrecognized"},
      {"empty object", "", 16, 16, 0, "Unrecognized"},
      {"cut in the middle", file.substr(0, 160), 16, 16, 0, "Unrecognized"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    EXPECT_EQ(member(c.bytes, c.group, c.element, out), c.rc);
    EXPECT_EQ(out, c.out);
  }
}

TEST_F(Dicom, ValuesAreCutAt255BytesAndAtTheirFirstZero) {
  std::string long300;
  // The letters cycle, so a value copied from the wrong place would differ, not just one of the
  // wrong length. The last byte kept is index 254, and 254 % 26 = 20 makes it a U.
  for (int i = 0; i < 300; ++i) long300.push_back(static_cast<char>('A' + i % 26));
  DicomBytes d;
  d.fileStart(kExplicitLE)
      .element(0x0008, 0x0018, "UI", std::string("1.2.3.4") + '\0')
      .element(0x0008, 0x0060, "CS", "CT ")
      .element(0x0008, 0x0070, "LO", "")
      .element(0x0008, 0x1030, "LT", long300);
  std::string out;
  EXPECT_EQ(member(d.bytes, 8, 0x1030, out), 0);
  EXPECT_EQ(out, long300.substr(0, 255));
  EXPECT_EQ(member(d.bytes, 8, 0x18, out), 0);
  // The stored value has a zero byte after the 4. The result is set from a C string, so it ends
  // before that byte, while the blank that pads "CT " below is part of the value and stays.
  EXPECT_EQ(out, "1.2.3.4");
  EXPECT_EQ(member(d.bytes, 8, 0x60, out), 0);
  EXPECT_EQ(out, "CT ");
  // A length 0 element is passed over, never found.
  EXPECT_EQ(member(d.bytes, 8, 0x70, out), 0);
  EXPECT_EQ(out, "Unrecognized");
}

TEST_F(Dicom, BareDataSetsAreImplicitLittleEndian) {
  DicomBytes d;
  // Implicit VR elements hold a tag, a 4-byte length and the value, with no VR letters, which is
  // why the VR arguments here are empty.
  d.explicitVR = false;
  d.element(0x0008, 0x0060, "", "US").element(0x0010, 0x0010, "", "ROE^JANE");
  std::string out;
  EXPECT_EQ(member(d.bytes, 16, 16, out), 0);
  EXPECT_EQ(out, "ROE^JANE");
  // An implicit-VR file names its syntax in the meta group.
  DicomBytes f;
  f.fileStart(kImplicitLE);
  // The switch comes after fileStart because the meta group is in explicit VR even when the data
  // set behind it is implicit.
  f.explicitVR = false;
  f.element(0x0010, 0x0010, "", "IMPL^ICIT");
  EXPECT_EQ(member(f.bytes, 16, 16, out), 0);
  EXPECT_EQ(out, "IMPL^ICIT");
}

TEST_F(Dicom, BigEndianSyntaxReadsTheMetaGroupLittleEndianAndTheRestBigEndian) {
  DicomBytes d;
  d.fileStart(kExplicitBE);
  // The byte order changes only after fileStart, so the meta group stays little endian and the
  // elements that follow are big endian.
  d.little = false;
  d.element(0x0008, 0x0060, "CS", "MR").element(0x0010, 0x0010, "PN", "BIG^ENDIAN");
  std::string out;
  EXPECT_EQ(member(d.bytes, 16, 16, out), 0);
  EXPECT_EQ(out, "BIG^ENDIAN");
  // Read as little endian, the same data set is not understood.
  DicomBytes l;
  l.fileStart(kExplicitLE);
  // Group 0x0010 written big endian is the bytes 00 10, which read as little endian give 0x1000.
  // The name's tag then looks like (1000,1000) and never matches, and the call still returns 0.
  l.little = false;
  l.element(0x0008, 0x0060, "CS", "MR").element(0x0010, 0x0010, "PN", "BIG^ENDIAN");
  EXPECT_EQ(member(l.bytes, 16, 16, out), 0);
  EXPECT_EQ(out, "Unrecognized");
  // A syntax padded with a blank is compared without it.
  DicomBytes p;
  // The syntax has 19 characters, and DICOM values have even length, so a blank brings it to 20.
  p.fileStart(kExplicitBE + " ");
  p.little = false;
  p.element(0x0010, 0x0010, "PN", "PADDED");
  EXPECT_EQ(member(p.bytes, 16, 16, out), 0);
  EXPECT_EQ(out, "PADDED");
}

TEST_F(Dicom, SequencesAreSearchedInUndefinedLengthItemsOnly) {
  // The item opened with 14 holds exactly one element, 8 bytes of header and the 6 of "HIDDEN".
  // Its length ends it, so it has no closeItem. The elements after each sequence also check that
  // the walk resumes at the right position.
  DicomBytes d;
  d.fileStart(kExplicitLE)
      .openSequence(0x0008, 0x1140)
      .openItem()
      .element(0x0008, 0x1150, "UI", "NESTED")
      .closeItem()
      .openItem(14)
      .element(0x0008, 0x1155, "UI", "HIDDEN")
      .closeSequence();
  DicomBytes inner;
  // These 10 bytes begin 08 00, the little endian group number. Asked for as the value of
  // (0008,1199) they are cut at that zero, which leaves the single byte 08.
  inner.element(0x0008, 0x1160, "IS", "IN");
  d.element(0x0008, 0x1199, "SQ", inner.bytes)
      .openSequence(0x0040, 0x0100)
      .openItem()
      .openSequence(0x0040, 0x0200)
      .openItem()
      .element(0x0010, 0x0010, "PN", "DEEP^NAME")
      .closeItem()
      .closeSequence()
      .closeItem()
      .closeSequence()
      .element(0x0020, 0x0013, "IS", "7 ");
  struct Case {
    int group, element;
    std::string out;
  } cases[] = {
      {0x0008, 0x1150, "NESTED"},
      {0x0008, 0x1155, "Unrecognized"},            // in a defined-length item
      {0x0008, 0x1160, "Unrecognized"},            // in a defined-length sequence
      {0x0008, 0x1199, inner.bytes.substr(0, 1)},  // the sequence's raw bytes, cut at a zero
      {0x0010, 0x0010, "DEEP^NAME"},
      {0x0020, 0x0013, "7 "},  // after the sequences
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    std::string out;
    EXPECT_EQ(member(d.bytes, c.group, c.element, out), 0);
    EXPECT_EQ(out, c.out);
  }
}

TEST_F(Dicom, MalformedSequencesAndHostileLengthsAreRefusedOrNotFound) {
  std::string out;
  // Neither an item nor the sequence's end inside a sequence.
  DicomBytes stray;
  // A patient name tag stands where only an item or the sequence's end may come. The parser prints
  // the offending tag and length, so stdout is captured before the call and compared after it.
  stray.fileStart(kExplicitLE).openSequence(0x0008, 0x1140).tag(0x0010, 0x0010).u32(4).raw("ABCD");
  testing::internal::CaptureStdout();
  EXPECT_EQ(member(stray.bytes, 16, 16, out), adtDICOM3_BAD_PARSING);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tag1=0010 tag2=0010 eLength=00000004 ");
  EXPECT_EQ(out, "Unrecognized");
  // An item closed by something else than an item delimitation of length 0.
  DicomBytes unclosed;
  // The item delimitation is there but carries length 4 instead of 0, which must be refused.
  // Unlike the stray tag, this refusal prints nothing.
  unclosed.fileStart(kExplicitLE)
      .openSequence(0x0008, 0x1140)
      .openItem()
      .element(0x0008, 0x1150, "UI", "X")
      .closeItem(4)
      .closeSequence()
      .element(0x0010, 0x0010, "PN", "AFTER");
  testing::internal::CaptureStdout();
  EXPECT_EQ(member(unclosed.bytes, 16, 16, out), adtDICOM3_BAD_PARSING);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // An item whose search stops at the element limit is not closed, even
  // when an item nested in it was and zeros follow.
  DicomBytes capped;
  // The nested sequence and the kMaxElements - 1 fillers make kMaxElements elements in the outer
  // item, so its search ends by count. The nested item's proper close must not be taken for the
  // outer item's.
  capped.fileStart(kExplicitLE)
      .openSequence(0x0008, 0x1140)
      .openItem()
      .openSequence(0x0008, 0x1141)
      .openItem()
      .closeItem()
      .closeSequence();
  for (int i = 0; i < dicom::kMaxElements - 1; ++i) capped.element(0x0009, 0x0010, "LO", "ab");
  capped.u32(0).closeSequence().element(0x0010, 0x0010, "PN", "AFTER");
  EXPECT_EQ(member(capped.bytes, 16, 16, out), adtDICOM3_BAD_PARSING);
  // 20 000 nested sequences: refused at the nesting cap, no stack overflow.
  DicomBytes deep;
  deep.fileStart(kExplicitLE);
  for (int i = 0; i < 20000; ++i) deep.openSequence(0x0008, 0x1140).openItem();
  EXPECT_EQ(member(deep.bytes, 16, 16, out), adtDICOM3_BAD_PARSING);
  EXPECT_EQ(out, "Unrecognized");
  // Nesting just under the cap is searched.
  DicomBytes ok;
  ok.fileStart(kExplicitLE);
  // None of these sequences is closed. The name is reached before the missing ends matter, so the
  // search succeeds.
  for (int i = 0; i < dicom::kMaxNesting; ++i) ok.openSequence(0x0008, 0x1140).openItem();
  ok.element(0x0010, 0x0010, "PN", "BOTTOM");
  EXPECT_EQ(member(ok.bytes, 16, 16, out), 0);
  EXPECT_EQ(out, "BOTTOM");
  // Lengths that would wrap a 32-bit position run off the data: not found.
  for (uint32_t length : {0xFFFFFFF0u, 0xFFFFFFFEu, 0x7FFFFFFFu}) {
    // Added to a position in 32 bits, 0xFFFFFFF0 would step back by 16 and the walk could read the
    // same bytes again, and 0x7FFFFFFF would turn a signed position negative. 0xFFFFFFFF is left
    // out because it marks an undefined length.
    DicomBytes big;
    big.fileStart(kExplicitLE)
        .element(0x0009, 0x0010, "OB", "", length)
        .element(0x0010, 0x0010, "PN", "WRAPPED");
    EXPECT_EQ(member(big.bytes, 16, 16, out), 0) << length;
    EXPECT_EQ(out, "Unrecognized");
    // The same lengths on an item inside a sequence must also end the search with code 0.
    DicomBytes item;
    item.fileStart(kExplicitLE).openSequence(0x0008, 0x1140).openItem(length).raw("PN");
    EXPECT_EQ(member(item.bytes, 16, 16, out), 0) << length;
  }
  // A sought value that runs past the data is cut to what is there.
  DicomBytes cut;
  // The header declares 200 bytes but the data ends after the 5 of "SHORT".
  cut.fileStart(kExplicitLE).element(0x0010, 0x0010, "PN", "SHORT", 200);
  EXPECT_EQ(member(cut.bytes, 16, 16, out), 0);
  EXPECT_EQ(out, "SHORT");
  // A transfer syntax of more than 256 bytes.
  DicomBytes syntax;
  syntax.fileStart(std::string(257, '1'));
  EXPECT_EQ(member(syntax.bytes, 16, 16, out), adtDICOM3_BAD_SYNTAX);
  DicomBytes syntax256;
  // 256 bytes is the longest syntax accepted, though it names none that is known. The name is
  // found under either value representation: a PN header takes 8 bytes in both, so the value
  // starts at the same place. Read as implicit, the bytes of PN and the length 2 would form a
  // length far past the end, and the value would be cut to "OK".
  syntax256.fileStart(std::string(256, '1')).element(0x0010, 0x0010, "PN", "OK");
  EXPECT_EQ(member(syntax256.bytes, 16, 16, out), 0);
  EXPECT_EQ(out, "OK");
}

TEST_F(Dicom, OnlyTheFirstMiBAndTheFirst5000ElementsAreSearched) {
  std::string out;
  // One large element, then the name: inside or beyond the first 1 MiB.
  for (int64_t fill : {int64_t{1048576 - 300}, int64_t{1048576}}) {
    DicomBytes d;
    // With 300 bytes to spare, the preamble, the meta group, both headers and the name fit below 1
    // MiB. With a fill of 1 MiB the large value alone reaches past the limit, and the name's tag
    // lies beyond it.
    d.fileStart(kExplicitLE)
        .element(0x0009, 0x1000, "OB", std::string(static_cast<size_t>(fill), 'x'))
        .element(0x0010, 0x0010, "PN", "FAR^AWAY");
    Dicom3Adt v;
    ASSERT_EQ(make(v, d.bytes), 0);
    // The value must be chunked here, so that the search goes through the chunk branch of
    // ValueSource and not the local bytes.
    EXPECT_FALSE(v.islocal());
    EXPECT_EQ(member(v, 16, 16, out), 0);
    EXPECT_EQ(out, fill < 1048576 ? "FAR^AWAY" : "Unrecognized") << fill;
  }
  // The meta group's elements count too: the syntax is element 1.
  for (int before : {4998, 4999}) {
    DicomBytes d;
    d.fileStart(kExplicitLE);
    // With 4998 fillers the name is element 1 + 4998 + 1 = 5000 and is found. With 4999 it is
    // element 5001 and is not.
    for (int i = 0; i < before; ++i) d.element(0x0009, 0x0010, "LO", "ab");
    d.element(0x0010, 0x0010, "PN", "LAST");
    EXPECT_EQ(member(d.bytes, 16, 16, out), 0);
    EXPECT_EQ(out, before < 4999 ? "LAST" : "Unrecognized") << before;
  }
}

TEST_F(Dicom, ElementsAcrossChunkBoundariesAreReadWhole) {
  // The chunk extent of an object of this size, from a value of that size.
  constexpr size_t kSize = 300000;
  // The extent is read from a loaded value instead of being written down here, so the test follows
  // a change of chunk size. Every object below must have exactly kSize bytes for that extent to
  // hold.
  Dicom3Adt probe;
  ASSERT_EQ(make(probe, std::string(kSize, 'p')), 0);
  NChunk<char>* c = nullptr;
  ASSERT_EQ(probe.getChunk(0, c), 0);
  const int64_t extent = c->dimenSz()[0];
  // At least 100 bytes must follow the first boundary, to hold the elements that are laid across
  // it and behind it.
  ASSERT_LT(extent, static_cast<int64_t>(kSize) - 100);
  // The name's header starts `before` bytes ahead of the boundary: cut in
  // its tag, its length, or its value.
  for (int64_t before : {2, 6, 10, 12, 20}) {
    SCOPED_TRACE(before);
    DicomBytes d;
    d.fileStart(kExplicitLE);
    // The 12 is the header of an explicit VR OB element: tag 4, VR 2, reserved 2, length 4. With
    // this fill the name's header starts exactly `before` bytes ahead of the boundary, which the
    // assertion below confirms.
    const int64_t fill = extent - before - static_cast<int64_t>(d.bytes.size()) - 12;
    d.element(0x0009, 0x1000, "OB", std::string(static_cast<size_t>(fill), 'x'));
    ASSERT_EQ(static_cast<int64_t>(d.bytes.size()), extent - before);
    // The name takes 8 + 10 = 18 bytes. At 2 the boundary halves its tag, at 6 it falls between VR
    // and length, at 10 and 12 inside the value. At 20 the name is whole and the tag of the next
    // element is cut.
    d.element(0x0010, 0x0010, "PN", "SPLIT^NAME").element(0x0010, 0x0020, "LO", "AFTER");
    // The filler brings the object to kSize, less the 12 bytes of its own header.
    d.element(0x0009, 0x1001, "OB", std::string(kSize - d.bytes.size() - 12, 'y'));
    ASSERT_EQ(d.bytes.size(), kSize);
    Dicom3Adt v;
    ASSERT_EQ(make(v, d.bytes), 0);
    std::string out;
    EXPECT_EQ(member(v, 16, 16, out), 0);
    EXPECT_EQ(out, "SPLIT^NAME");
    EXPECT_EQ(member(v, 16, 32, out), 0);
    EXPECT_EQ(out, "AFTER");
  }
}

TEST_F(Dicom, WrongArgumentsAndAFailedReadLeaveTheResultAlone) {
  Dicom3Adt v;
  ASSERT_EQ(make(v, patientFile().bytes), 0);
  StringAdt result("kept");
  Int4Adt g(16);
  StringAdt notInt("16");
  // A string that reads as a number is not converted: both arguments must be Int4Adt and there
  // must be exactly two.
  EXPECT_EQ(call(v, T::_dicom3_get_member, {&g, &notInt}, &result), adtFAILURE);
  EXPECT_EQ(call(v, T::_dicom3_get_member, {&g}, &result), adtFAILURE);
  Int4Adt wrongResult;
  // A result that is no StringAdt is turned down in invoke, before the object is searched.
  EXPECT_EQ(call(v, T::_dicom3_get_member, {&g, &g}, &wrongResult), adtFAILURE);
  EXPECT_STREQ(result.str(), "kept");
  // A chunked object whose chunk cannot be read.
  DicomBytes d;
  d.fileStart(kExplicitLE).element(0x0009, 0x1000, "OB", std::string(5000, 'x'));
  Dicom3Adt big;
  ASSERT_EQ(make(big, d.bytes), 0);
  std::unique_ptr<baseAdt> fresh(big.clone());
  auto& copy = static_cast<Dicom3Adt&>(*fresh);
  // The failure is armed after loading and cloning, so that it strikes the chunk read of GETMEMBER
  // and not the setup.
  access.failAt(MemAccess::kGet);
  Int4Adt e(16);
  // ValueSource remembers the failed read, and getMetaDataMember then returns before it sets the
  // result, so "kept" survives instead of becoming "Unrecognized".
  EXPECT_NE(call(copy, T::_dicom3_get_member, {&g, &e}, &result), 0);
  EXPECT_STREQ(result.str(), "kept");
}

TEST(DicomParser, Read32IsBoundedByTheData) {
  const char data[] = {1, 2, 3, 4, 5, 6, 7};
  int64_t pos = 0;
  uint32_t v = 0;
  EXPECT_TRUE(Read32(1, 7, pos, data, v));
  EXPECT_EQ(v, 0x04030201u);
  EXPECT_EQ(pos, 4);
  // Only 3 bytes are left at position 4. The read fails, gives 0 and moves the position to the
  // end, so a loop that goes on by position cannot stand still.
  EXPECT_FALSE(Read32(0, 7, pos, data, v));
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(pos, 7);
  pos = 3;
  // Position 3 is the last from which 4 of the 7 bytes can be read, so this checks the upper bound
  // as well as the big endian order.
  EXPECT_TRUE(Read32(0, 7, pos, data, v));
  EXPECT_EQ(v, 0x04050607u);
  pos = -1;
  EXPECT_FALSE(Read32(1, 7, pos, data, v));
}

TEST(DicomParser, TransferSyntaxFlags) {
  // One trailing blank, dot or zero is ignored, but two blanks make the syntax unknown. The 4.50
  // to 4.66 cases count as compressed, while the neighbours 4.49 and 4.67 do not, and an unknown
  // syntax clears all three flags.
  struct Case {
    std::string uid;
    int explicitVR, big, compressed;
  } cases[] = {
      {"1.2.840.10008.1.2", 0, 0, 0},
      {"1.2.840.10008.1.20", 0, 0, 0},
      {"1.2.840.10008.1.2.1", 1, 0, 0},
      {"1.2.840.10008.1.2.1 ", 1, 0, 0},
      {"1.2.840.10008.1.2.1.", 1, 0, 0},
      {std::string("1.2.840.10008.1.2.1") + '\0', 1, 0, 0},
      {"1.2.840.10008.1.2.2", 1, 1, 0},
      {"1.2.840.10008.1.2.4.50", 1, 0, 1},
      {"1.2.840.10008.1.2.4.57", 1, 0, 1},
      {"1.2.840.10008.1.2.4.66", 1, 0, 1},
      {"1.2.840.10008.1.2.4.67", 0, 0, 0},
      {"1.2.840.10008.1.2.4.49", 0, 0, 0},
      {"1.2.840.10008.1.2.4.70", 1, 0, 1},
      {"1.2.840.10008.1.2.5", 1, 0, 1},
      {"1.2.840.113619.5.2", 0, 0, 0},
      {"1.2.840.10008.1.2.1  ", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    // No flag can be 9, so a flag that SetVR left unwritten fails the comparison.
    int x = 9, b = 9, z = 9;
    SetVR(static_cast<int>(c.uid.size()), c.uid.data(), x, b, z);
    EXPECT_EQ(x, c.explicitVR);
    EXPECT_EQ(b, c.big);
    EXPECT_EQ(z, c.compressed);
  }
}

TEST(DicomDictionary, EntriesAndGroupRules) {
  struct Case {
    int group, element;
    const char* name;
    int kind;
    bool known;
  } cases[] = {
      {0x0002, 0x0010, "transfer syntax uid", 0, true},
      {0x0008, 0x0060, "modality", 7, true},
      {0x0008, 0x103E, "series description", 0, true},
      {0x0010, 0x0010, "patient name", 7, true},
      {0x0018, 0x5100, "Patient Position", 0, true},
      {0x0020, 0x0013, "image number", 7, true},
      {0x0028, 0x1203, "blue table", 0, true},
      {0x0028, 0x1204, "unrecognized", 0, false},
      {0x4000, 0x0000, "text", 0, true},
      {0x4000, 0x1234, "text", 0, true},
      {0x6000, 0x3000, "overlay", 0, true},
      {0x601E, 0x0010, "overlay", 0, true},
      {0x6000, 0x0000, "group length", 0, true},
      {0x6002, 0x4000, "comments", 0, true},
      {0x6001, 0x3000, "unrecognized", 0, false},
      {0x6020, 0x3000, "unrecognized", 0, false},
      {0x7FE0, 0x0000, "pixel data", 0, true},
      {0x7FE0, 0x0010, "pixel data", 0, true},
      {0x7FE0, 0x4000, "unrecognized", 0, false},
      {0x0032, 0x0000, "group length", 0, true},
      {0x0032, 0x4000, "comments", 0, true},
      {0x0032, 0x0001, "unrecognized", 0, false},
      {0x0008, 0x4000, "unrecognized", 0, false},
      {-1, 0, "unrecognized", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char name[dicom::kNameSize];
    // The kind starts as one that no case expects, which shows that a failed lookup resets it too.
    dicomTypes kind = kDicomHex;
    EXPECT_EQ(LookUpElement(c.group, c.element, name, sizeof name, kind), c.known);
    EXPECT_STREQ(name, c.name);
    EXPECT_EQ(kind, c.kind);
  }
  // Every exact entry is found, eleven of them characters.
  int known = 0, text = 0;
  char name[dicom::kNameSize];
  // These are the six groups of the table, and no group rule applies to them, so each hit is an
  // exact row. A duplicate row would be found once only and leave the count short.
  for (int g : {0x0002, 0x0008, 0x0010, 0x0018, 0x0020, 0x0028})
    for (int e = 0; e <= 0xFFFF; ++e) {
      dicomTypes kind;
      if (LookUpElement(g, e, name, sizeof name, kind)) ++known;
      if (kind == kDicomText) ++text;
    }
  EXPECT_EQ(known, dicom::kDictionaryEntries);
  EXPECT_EQ(text, 11);
  // A name is cut to the room given.
  dicomTypes kind;
  // Room for 5 means four characters and the closing zero.
  LookUpElement(0x0028, 0x1100, name, 5, kind);
  EXPECT_STREQ(name, "gray");
}

TEST(DicomPrinter, ValuesByKind) {
  struct Case {
    // Values go in with their size and may hold zero bytes, so strings with an embedded zero are
    // built with an explicit length.
    std::string value;
    int kind, little;
    const char* printed;
  } cases[] = {
      {"\xff", 0, 1, "-1"},
      {"\x01\x02", 0, 1, "513"},
      {"\x01\x02", 0, 0, "258"},
      {"\xff\xfe", 0, 0, "-2"},
      {std::string("\x10\x00\x00\x00", 4), 0, 1, "16"},
      {std::string("\xff\xff\xff\x7f", 4), 0, 1, "2147483647"},
      {std::string("A b\x01z", 5), 0, 1, "A b.z"},
      {std::string("\x0a\xff", 2), 4, 1, "0a ff "},
      {"MR", 7, 1, "MR"},
      {"xy", 3, 1, "xy"},
      {"xy", 8, 1, ""},
      {std::string(128, 'a'), 7, 1, "value longer than 128!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    testing::internal::CaptureStdout();
    // The return value is the length given, even when nothing or only the message is printed.
    EXPECT_EQ(PrintBuff(static_cast<int>(c.value.size()), c.value.data(),
                        static_cast<dicomTypes>(c.kind), c.little),
              static_cast<int>(c.value.size()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
  }
}

}  // namespace
