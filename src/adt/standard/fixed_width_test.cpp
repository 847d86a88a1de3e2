// Tests of what the six fixed-width types share: their installation in the
// registry, stored and client byte forms with the read from a little-endian
// sender, sizes, index types, index and hash keys, and new values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "standard_fixture.h"
#include "type_table.h"

namespace {

using T = AdtInfo;
using Bytes = std::vector<unsigned char>;

TEST_F(StandardTest, InstallsTheSixTypesWithTheTableCapabilities) {
  const AdtInfo::_AttrType ids[] = {T::_Int4Adt, T::_RealAdt, T::_BoolAdt,
                                    T::_Int2Adt, T::_Int1Adt, T::_Int8Adt};
  for (AdtInfo::_AttrType t : ids) {
    SCOPED_TRACE(kAdtTypes[t].name);
    EXPECT_FALSE(tarvAdtInfo.isPlaceholder(t));
    const baseAdt* proto = tarvAdtInfo.adtPtr[t];
    EXPECT_EQ(proto->myType().baseType(), t);
    EXPECT_FALSE(proto->myType().isParameterized());
    EXPECT_EQ(proto->isBTreeIndexable(), kAdtTypes[t].btree);
    EXPECT_EQ(proto->isHashable(), kAdtTypes[t].hash);
    EXPECT_EQ(proto->isSortable(), kAdtTypes[t].sort);
    EXPECT_FALSE(proto->isSpatial());
    char key[16];
    ASSERT_EQ(tarvAdtInfo.getIndexType(AdtInfo::AttrType(t), key, kAdtTypes[t].keyMinBuf), 0);
    EXPECT_STREQ(key, kAdtTypes[t].key);

    // A new value: not null, no stored-form buffer, zero.
    std::unique_ptr<baseAdt> v = make(t);
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(v->isNull());
    EXPECT_EQ(v->data(), nullptr);
    EXPECT_EQ(v->size(), 0u);
    std::unique_ptr<baseAdt> fresh(v->dupBaseType());
    EXPECT_EQ(typeid(*fresh), typeid(*v));
    char text[16];
    ASSERT_EQ(v->memToPGStr(text, sizeof text, false), 0);
    EXPECT_STREQ(text, t == T::_RealAdt ? "0.000000" : "0");
  }
  EXPECT_TRUE(tarvAdtInfo.isPlaceholder(T::_ClobAdt));

  // The start-up check passes with these types off the not-built list; the
  // spatial, array, text and multimedia types' libraries, which this program does not
  // link, count as not built here.
  std::vector<int> notBuilt(kTypesNotBuiltYet, kTypesNotBuiltYet + kTypesNotBuiltYetCount);
  for (int t :
       {T::_PointAdt, T::_RectangleAdt, T::_ClosedPolygonAdt, T::_UInt1ArrayAdt, T::_UInt2ArrayAdt,
        T::_Int4ArrayAdt, T::_Int4OneDArray, T::_CharOneDArray, T::_PolyLineAdt, T::_CircleAdt,
        T::_SCPolygonAdt, T::_TextAdt, T::_BlobAdt, T::_ClobAdt, T::_Raster8bAdt, T::_Raster16bAdt, T::_Raster24bAdt, T::_GifAdt, T::_VideoAdt, T::_AudioAdt, T::_Dicom3Adt, T::_Video1Adt, T::_Video2Adt, T::_UrlAdt})
    notBuilt.push_back(t);
  std::ostringstream log;
  EXPECT_EQ(tarvAdtInfo.verifyComplete(log, notBuilt.data(), static_cast<int>(notBuilt.size())), 0);
  EXPECT_EQ(log.str().find("still listed"), std::string::npos);
  EXPECT_EQ(log.str().find(" INT "), std::string::npos);
}

TEST_F(StandardTest, AddingTheLibraryAgainInstallsItOnce) {
  useStandardTypes();
  initTypeSystem();
  EXPECT_FALSE(tarvAdtInfo.isPlaceholder(T::_Int8Adt));
  EXPECT_NE(dynamic_cast<const Int8Adt*>(tarvAdtInfo.adtPtr[T::_Int8Adt]), nullptr);
}

// The stored form of each type: big-endian bytes whatever the machine.
struct Form {
  AdtInfo::_AttrType type;
  int64_t n;  // integer types and BOOL
  double d;   // REAL
  Bytes stored;
};
const double kNegZero = -0.0;
const Form kForms[] = {
    {T::_Int4Adt, 0x01020304, 0, {0x01, 0x02, 0x03, 0x04}},
    {T::_Int4Adt, -2, 0, {0xFF, 0xFF, 0xFF, 0xFE}},
    {T::_Int4Adt, INT32_MIN, 0, {0x80, 0x00, 0x00, 0x00}},
    {T::_Int1Adt, -1, 0, {0xFF}},
    {T::_Int1Adt, 0x7F, 0, {0x7F}},
    {T::_Int2Adt, 0x1234, 0, {0x12, 0x34}},
    {T::_Int2Adt, -32768, 0, {0x80, 0x00}},
    {T::_Int8Adt, 0x0102030405060708, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
    {T::_Int8Adt, -1, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {T::_RealAdt, 0, 1.0, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
    {T::_RealAdt, 0, -2.5, {0xC0, 0x04, 0, 0, 0, 0, 0, 0}},
    {T::_RealAdt, 0, kNegZero, {0x80, 0, 0, 0, 0, 0, 0, 0}},
    {T::_BoolAdt, 1, 0, {0, 0, 0, 1}},
};

std::unique_ptr<baseAdt> holding(const Form& f) {
  switch (f.type) {
    case T::_RealAdt:
      return std::unique_ptr<baseAdt>(new RealAdt(f.d));
    case T::_BoolAdt:
      return std::unique_ptr<baseAdt>(new BoolAdt(f.n != 0));
    case T::_Int4Adt:
      return std::unique_ptr<baseAdt>(new Int4Adt(static_cast<int>(f.n)));
    case T::_Int1Adt:
      return std::unique_ptr<baseAdt>(new Int1Adt(static_cast<long>(f.n)));
    case T::_Int2Adt:
      return std::unique_ptr<baseAdt>(new Int2Adt(static_cast<long>(f.n)));
    default:
      return std::unique_ptr<baseAdt>(new Int8Adt(f.n));
  }
}

// Equal in the type's own terms, bit for bit (so -0.0 is not 0.0).
bool sameValue(const Form& f, const baseAdt& v) {
  if (f.type != T::_RealAdt) {
    char a[8], b[8];
    int la = 0, lb = 0;
    std::unique_ptr<baseAdt> expect = holding(f);
    expect->memToDb(a, la);
    const_cast<baseAdt&>(v).memToDb(b, lb);
    return la == lb && std::memcmp(a, b, la) == 0;
  }
  const double got = static_cast<const RealAdt&>(v).getRealVal();
  return std::memcmp(&got, &f.d, sizeof got) == 0;
}

TEST_F(StandardTest, StoredFormIsBigEndianAndReadsBack) {
  for (const Form& f : kForms) {
    SCOPED_TRACE(testing::Message() << kAdtTypes[f.type].name << " " << f.n << " " << f.d);
    std::unique_ptr<baseAdt> v = holding(f);
    const int w = static_cast<int>(f.stored.size());
    ASSERT_EQ(v->memToDb(), 0);
    ASSERT_EQ(v->size(), static_cast<uint32_t>(w));
    EXPECT_EQ(Bytes(v->data(), v->data() + w), f.stored);

    char buf[16];
    std::memset(buf, 0x55, sizeof buf);
    int len = 0;
    ASSERT_EQ(v->memToDb(buf, len), 0);
    EXPECT_EQ(len, w);
    EXPECT_EQ(Bytes(buf, buf + w), f.stored);
    EXPECT_EQ(static_cast<unsigned char>(buf[w]), 0x55) << "wrote past its width";

    // Read back into a value of the same type, also at an odd address.
    std::unique_ptr<baseAdt> back = make(f.type);
    char odd[17];
    std::memcpy(odd + 1, f.stored.data(), w);
    len = w;
    ASSERT_EQ(back->dbToMem(odd + 1, len, false), 0);
    EXPECT_TRUE(sameValue(f, *back));
    // The client form with the flag clear is the stored form.
    std::unique_ptr<baseAdt> client = make(f.type);
    len = w;
    ASSERT_EQ(client->deLinearize(0, odd + 1, len, false), 0);
    EXPECT_TRUE(sameValue(f, *client));
  }
}

TEST_F(StandardTest, ClientFormFromALittleEndianSenderIsReadSwapped) {
  for (const Form& f : kForms) {
    SCOPED_TRACE(testing::Message() << kAdtTypes[f.type].name << " " << f.n << " " << f.d);
    const Bytes little(f.stored.rbegin(), f.stored.rend());
    int len = static_cast<int>(little.size());
    // Any non-zero flag is the sender's "little-endian" bit.
    for (uint16_t flag : {1, 0x8000}) {
      std::unique_ptr<baseAdt> v = make(f.type);
      ASSERT_EQ(v->deLinearize(flag, reinterpret_cast<const char*>(little.data()), len, false), 0);
      EXPECT_TRUE(sameValue(f, *v));
    }
  }
  // As a reference machine of the other byte order receives them: the bytes
  // 01 02 03 04 of a swapped INT give the value whose stored bytes are
  // 04 03 02 01; SMALLINT 12 34 gives 0x3412; REAL 00 .. F0 3F gives 1.0.
  Int4Adt i;
  int len = 4;
  ASSERT_EQ(i.deLinearize(1, "\x01\x02\x03\x04", len, false), 0);
  EXPECT_EQ(i.getIntVal(), 0x04030201);
  Int2Adt s;
  len = 2;
  ASSERT_EQ(s.deLinearize(1, "\x12\x34", len, false), 0);
  EXPECT_EQ(s.getIntVal(), 0x3412);
  RealAdt r;
  len = 8;
  ASSERT_EQ(r.deLinearize(1, "\0\0\0\0\0\0\xF0\x3F", len, false), 0);
  EXPECT_EQ(r.getRealVal(), 1.0);
}

TEST_F(StandardTest, AWrongLengthIsCorruptDataAndKeepsTheValue) {
  const AdtInfo::_AttrType ids[] = {T::_Int4Adt, T::_RealAdt, T::_BoolAdt,
                                    T::_Int2Adt, T::_Int1Adt, T::_Int8Adt};
  const char bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (AdtInfo::_AttrType t : ids) {
    std::unique_ptr<baseAdt> v = make(t);
    ASSERT_EQ(v->memToDb(), 0);
    const int w = static_cast<int>(v->size());
    const Bytes before(v->data(), v->data() + w);
    for (int len : {w - 1, w + 1, 0, -1, 16}) {
      // dbToMem itself, deLinearize with the flag clear (through dbToMem:
      // one trace entry more) and with the flag set.
      for (int way : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << kAdtTypes[t].name << " len " << len << " way " << way);
        em.Reset();
        int l = len;
        const int rc = way == 0 ? v->dbToMem(bytes, l, false)
                                : v->deLinearize(way == 1 ? 0 : 1, bytes, l, false);
        EXPECT_EQ(rc, adtCORRUPT_ADT_DATA);
        EXPECT_EQ(em.GetUserErrorCode(), -8006);
        EXPECT_EQ(internal().find("called ") != std::string::npos, way == 1);
        ASSERT_EQ(v->memToDb(), 0);
        EXPECT_EQ(Bytes(v->data(), v->data() + w), before);
      }
    }
  }
}

struct Shape {
  AdtInfo::_AttrType type;
  int width;
  const char* indexType;
  int minBuf;
  AdtKey::AdtKeyType key;
};
const Shape kShapes[] = {
    {T::_Int4Adt, 4, "i4", 5, AdtKey::_IntKey},  {T::_Int1Adt, 1, "i1", 5, AdtKey::_IntKey},
    {T::_Int2Adt, 2, "i2", 5, AdtKey::_IntKey},  {T::_Int8Adt, 8, "i8", 5, AdtKey::_IntKey},
    {T::_RealAdt, 8, "f8", 6, AdtKey::_RealKey}, {T::_BoolAdt, 4, "i4", 5, AdtKey::_IntKey},
};

TEST_F(StandardTest, SizesAndIndexTypes) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(kAdtTypes[s.type].name);
    std::unique_ptr<baseAdt> v = make(s.type);
    int size = 0;
    EXPECT_EQ(v->estSize("whatever text", 13, size), 0);
    EXPECT_EQ(size, s.width);
    size = 0;
    EXPECT_EQ(v->estDbSize(size), 0);
    EXPECT_EQ(size, s.width);
    float internalSize = 0;
    EXPECT_EQ(v->getInternalSize(internalSize), 0);
    EXPECT_EQ(internalSize, static_cast<float>(s.width));
    EXPECT_EQ(tarvAdtInfo.adtSize[AdtInfo::AttrType(s.type)], s.width);
    // The base part and the stored-form buffer, and the width.
    const uint32_t empty = v->instanceSize();
    EXPECT_GE(empty, sizeof(baseAdt) + s.width);
    v->memToDb();
    EXPECT_EQ(v->instanceSize(), empty + s.width);

    char buf[8];
    std::memset(buf, '#', sizeof buf);
    em.Reset();
    EXPECT_EQ(v->getIndexType(buf, s.minBuf - 1), adtFAILURE);
    EXPECT_EQ(em.GetUserErrorCode(), -8001);
    EXPECT_EQ(buf[0], '#') << "wrote into a buffer it refused";
    EXPECT_EQ(v->getIndexType(nullptr, 100), adtFAILURE);
    ASSERT_EQ(v->getIndexType(buf, s.minBuf), 0);
    EXPECT_STREQ(buf, s.indexType);
  }
}

TEST_F(StandardTest, IndexKeyIsTheValueInMachineOrderAndHashKeyTheStoredBytes) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(kAdtTypes[s.type].name);
    std::unique_ptr<baseAdt> v = make(s.type);
    if (s.type == T::_RealAdt)
      static_cast<RealAdt&>(*v).setRealVal(-3.75);
    else
      setInt(*v, s.type == T::_BoolAdt ? 1 : -100);
    AdtKey key;
    ASSERT_EQ(v->indexKey(key), 0);
    EXPECT_EQ(key.getType(), s.key);
    EXPECT_EQ(key.getLen(), s.width);
    EXPECT_FALSE(key.ownsValue());
    // The machine's own order, as the B+-tree's integer and float keys read.
    const int64_t n = s.type == T::_BoolAdt ? 1 : -100;
    const int8_t n1 = static_cast<int8_t>(n);
    const int16_t n2 = static_cast<int16_t>(n);
    const int32_t n4 = static_cast<int32_t>(n);
    const double d = -3.75;
    const void* native = s.type == T::_RealAdt ? static_cast<const void*>(&d)
                         : s.width == 1        ? static_cast<const void*>(&n1)
                         : s.width == 2        ? static_cast<const void*>(&n2)
                         : s.width == 4        ? static_cast<const void*>(&n4)
                                               : static_cast<const void*>(&n);
    EXPECT_EQ(std::memcmp(key.getValue(), native, s.width), 0);
    // It points into the value: a change shows through the same key.
    if (s.type == T::_RealAdt)
      static_cast<RealAdt&>(*v).setRealVal(0.5);
    else
      setInt(*v, 0);
    EXPECT_NE(std::memcmp(key.getValue(), native, s.width), 0);

    AdtKey hash;
    ASSERT_EQ(v->hashKey(hash), 0);
    EXPECT_EQ(hash.getType(), s.key);
    EXPECT_EQ(hash.getLen(), s.width);
    EXPECT_FALSE(hash.ownsValue());
    char stored[8];
    int len = 0;
    v->memToDb(stored, len);
    EXPECT_EQ(std::memcmp(hash.getValue(), stored, s.width), 0);
  }
}

TEST_F(StandardTest, RealHashKeyTakesNegativeZeroAsPositiveZero) {
  RealAdt pos(0.0), neg(-0.0), one(1.0);
  AdtKey kp, kn, k1;
  ASSERT_EQ(pos.hashKey(kp), 0);
  ASSERT_EQ(neg.hashKey(kn), 0);
  ASSERT_EQ(one.hashKey(k1), 0);
  EXPECT_EQ(Bytes(kn.getValue(), kn.getValue() + 8), Bytes(8, 0));
  EXPECT_EQ(Bytes(kp.getValue(), kp.getValue() + 8), Bytes(8, 0));
  EXPECT_EQ(Bytes(k1.getValue(), k1.getValue() + 8), (Bytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
  // The stored form keeps the sign.
  ASSERT_EQ(neg.memToDb(), 0);
  EXPECT_EQ(static_cast<unsigned char>(neg.data()[0]), 0x80);
}

TEST_F(StandardTest, CopyAndCloneGoThroughTheStoredForm) {
  Int8Adt a(-5);
  a.setNullFlag(true);
  std::unique_ptr<baseAdt> b = make(T::_Int8Adt);
  ASSERT_EQ(b->copy(a), 0);
  EXPECT_EQ(intOf(*b), -5);
  EXPECT_TRUE(b->isNull());
  RealAdt r(2.25);
  std::unique_ptr<baseAdt> c(r.clone());
  EXPECT_EQ(realOf(*c), 2.25);
  // A copy from another type fails on the length and changes nothing.
  Int4Adt i(9);
  em.Reset();
  EXPECT_EQ(i.copy(r), adtCORRUPT_ADT_DATA);
  EXPECT_EQ(i.getIntVal(), 9);
}

}  // namespace
