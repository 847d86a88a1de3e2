// Tests of the type registry: its answers for every type, value creation,
// type construction, the installation of prototypes in any order, the
// start-up check and the operator and function-number texts.
#include "adt_info.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "adt_test_fixture.h"
#include "base_adt.h"
#include "test_adts.h"

namespace {

using AttrType = AdtInfo::AttrType;
using Registry = AdtTest;

// What the registry answers for each registered type. Families: a array,
// r raster, o one-dimensional, m other array-based.
struct Row {
  // Both the type code cast to AttrType and the index into the registry's adtName and adtSize
  // arrays, so one number must serve for both lookups.
  int id;
  const char* name;
  // Compared exactly with adtSize, negative values included: -1 for types such as STRING and TEXT,
  // and -2 for DECIMAL alone.
  int size;
  bool hash, sort, spatial, btree, indexable;
  // A blank marks a type in none of these families. Each letter other than blank also means
  // array-based, so a raster is expected to answer true to both isRasType and isArrayBasedType.
  char family;
};
// One row per type code, 0 to 39 in ascending order. The values are written out rather than taken
// from the registry, so a changed answer there shows up as a failure. VerifyComplete's expected
// text also relies on the ascending order, because it is built by walking these rows.
const Row kRows[] = {
    {0, "INT", 4, true, true, false, true, true, ' '},
    {1, "REAL", 8, true, true, false, true, true, ' '},
    {2, "BOOL", 4, true, true, false, false, false, ' '},
    {3, "STRING", -1, true, true, false, true, true, ' '},
    {4, "POINT", 8, true, false, true, false, true, ' '},
    {5, "RECTANGLE", 16, true, false, true, false, true, ' '},
    {6, "CLOSEDPOLYGON", -1, true, false, true, false, true, ' '},
    {7, "POLYLINE", -1, true, false, true, false, true, ' '},
    {8, "CIRCLE", 12, true, false, true, false, true, ' '},
    {9, "RASTER8", -1, true, false, true, false, true, 'r'},
    {10, "RASTER16", -1, true, false, true, false, true, 'r'},
    {11, "RASTER24", -1, true, false, true, false, true, 'r'},
    {12, "ARRAYUINT1", -1, true, false, false, false, false, 'a'},
    {13, "ARRAYUINT2", -1, true, false, false, false, false, 'a'},
    {14, "ARRAYINT4", -1, true, false, false, false, false, 'a'},
    {15, "ONEDARRAYINT4", -1, true, false, false, false, false, 'o'},
    {16, "ONEDARRAYCHAR", -1, true, false, false, false, false, 'o'},
    {17, "GIF", -1, true, false, false, false, false, 'm'},
    {18, "TEXT", -1, true, false, false, false, true, 'm'},
    {19, "VIDEO", -1, true, false, false, false, false, 'm'},
    {20, "AUDIO", -1, true, false, false, false, false, 'm'},
    {21, "BLOB", -1, true, false, false, false, false, 'm'},
    {22, "DICOM3", -1, true, false, false, false, false, 'm'},
    {23, "VIDEO1", -1, true, false, false, false, false, 'm'},
    {24, "VIDEO2", -1, true, false, false, false, false, 'm'},
    {25, "CLOB", -1, true, false, false, false, false, 'm'},
    {26, "URL", -1, true, true, false, true, true, ' '},
    {27, "TVOID", 20, true, true, false, false, false, ' '},
    {28, "DATE", 4, true, true, false, true, true, ' '},
    {29, "FID", 12, false, false, false, false, false, ' '},
    {30, "LARGESTORES", -1, false, false, false, false, false, ' '},
    {31, "TIME", 4, true, true, false, false, false, ' '},
    {32, "HIST", -1, false, false, false, false, false, ' '},
    {33, "COUNTAPPROX", -1, false, false, false, false, false, ' '},
    {34, "SWCHEESEPOLY", -1, true, false, true, false, true, ' '},
    {35, "SMALLINT", 2, true, true, false, true, true, ' '},
    {36, "TINYINT", 1, true, true, false, true, true, ' '},
    {37, "BIGINT", 8, true, true, false, true, true, ' '},
    {38, "DECIMAL", -2, true, true, false, true, true, ' '},
    {39, "TIMESTAMP", 8, true, true, false, true, true, ' '},
};

void expectTable(const AdtInfo& r) {
  // A type added to the registry without a row here fails at once, instead of passing unchecked.
  ASSERT_EQ(sizeof(kRows) / sizeof(kRows[0]), static_cast<size_t>(AdtInfo::NUM_ADTS));
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const AttrType t(static_cast<AdtInfo::_AttrType>(row.id));
    EXPECT_STREQ(r.adtName[row.id], row.name);
    EXPECT_EQ(r.adtSize[row.id], row.size);
    EXPECT_EQ(r.isHashable(t), row.hash);
    EXPECT_EQ(r.isSortable(t), row.sort);
    EXPECT_EQ(r.isSpatialAttr(t), row.spatial);
    EXPECT_EQ(r.isBTreeIndexable(t), row.btree);
    EXPECT_EQ(r.isIndexable(t), row.indexable);
    EXPECT_EQ(r.isArrayType(t), row.family == 'a');
    EXPECT_EQ(r.isRasType(t), row.family == 'r');
    EXPECT_EQ(r.isOneDType(t), row.family == 'o');
    // For TEXT, family 'm', the three checks above expect false and this one true. For INT, family
    // blank, all four expect false.
    EXPECT_EQ(r.isArrayBasedType(t), row.family != ' ');
    // Codes 9 to 25 are RASTER8 to CLOB, the same rows that carry a family letter. A negative size
    // is not enough to be large: STRING and URL have -1 and are expected to answer false.
    EXPECT_EQ(r.isLarge(t), row.id >= 9 && row.id <= 25);
    // Left unset on purpose of the ASSERT below: it is read only once the lookup has returned 0.
    AdtInfo::_AttrType byName;
    ASSERT_EQ(AttrType::AdtNameToAttrType(row.name, byName), 0);
    EXPECT_EQ(byName, row.id);
  }
}

std::vector<baseAdt*> tablePrototypes() {
  std::vector<baseAdt*> v;
  for (int i = 0; i < AdtInfo::NUM_ADTS; ++i)
    v.push_back(new TestTableAdt(static_cast<AdtInfo::_AttrType>(i)));
  return v;
}

// Nothing is installed first, so the capability answers must be right before any type library has
// supplied a prototype.
TEST_F(Registry, CapabilitiesOfPlaceholders) { expectTable(tarvAdtInfo); }

TEST_F(Registry, CapabilitiesOfInstalledPrototypes) {
  std::vector<baseAdt*> protos = tablePrototypes();
  ASSERT_EQ(tarvAdtInfo.installPrototypes(protos.data(), static_cast<int>(protos.size())), 0);
  for (int i = 0; i < AdtInfo::NUM_ADTS; ++i) EXPECT_FALSE(tarvAdtInfo.isPlaceholder(i));
  expectTable(tarvAdtInfo);
}

TEST_F(Registry, IdentifiersOutsideTheTable) {
  // Valid codes end at 39, so 40 is the first one past the table. The negative codes check the
  // lower bound, which an upper limit test on a signed number would let through.
  for (int id : {-2, -1, 40, 41, 42, 1000, INT_MIN}) {
    SCOPED_TRACE(id);
    const AttrType t(static_cast<AdtInfo::_AttrType>(id));
    EXPECT_FALSE(tarvAdtInfo.isHashable(t));
    EXPECT_FALSE(tarvAdtInfo.isSortable(t));
    EXPECT_FALSE(tarvAdtInfo.isSpatialAttr(t));
    EXPECT_FALSE(tarvAdtInfo.isIndexable(t));
    EXPECT_FALSE(tarvAdtInfo.isLarge(t));
    em.Reset();
    // A non-null address that is never followed. It makes the null check below meaningful: v can
    // be null afterwards only if getInstance wrote it.
    baseAdt* v = reinterpret_cast<baseAdt*>(1);
    EXPECT_EQ(tarvAdtInfo.getInstance(t, v), adtUNKNOWN_TYPE);
    EXPECT_EQ(v, nullptr);
    char buf[16];
    EXPECT_EQ(tarvAdtInfo.getIndexType(t, buf, sizeof buf), adtUNKNOWN_TYPE);
    // False here means "not a placeholder slot", not "installed": a code outside the table gives
    // the same answer as a filled slot.
    EXPECT_FALSE(tarvAdtInfo.isPlaceholder(id));
  }
}

TEST_F(Registry, IndexKeyTexts) {
  struct {
    int id;
    // The buffer size told to getIndexType, not the real one. The pairs pin the smallest size
    // accepted: INT takes 5 and refuses 4, REAL takes 6 and refuses 5, STRING takes 7 and refuses
    // 6. For "b*1000" that is its six characters and the terminator; for "i4" it is more than the
    // three bytes needed.
    int len;
    int rc;
    // Null means that the call must fail and leave the buffer as it was.
    const char* key;
  } cases[] = {
      {0, 5, 0, "i4"},
      {0, 4, adtFAILURE, nullptr},
      {1, 6, 0, "f8"},
      {1, 5, adtFAILURE, nullptr},
      {2, 5, 0, "i4"},  // BOOL writes a key though no B-tree takes it
      {3, 7, 0, "b*1000"},
      {3, 6, adtFAILURE, nullptr},
      {18, 5, 0, "i4"},
      {26, 7, 0, "b*1000"},
      {35, 5, 0, "i2"},
      {36, 5, 0, "i1"},
      {37, 5, 0, "i8"},
      {39, 6, 0, "f8"},
      {4, 16, adtNOT_IMPLEMENTED, nullptr},
      {31, 16, adtNOT_IMPLEMENTED, nullptr},
      // DECIMAL's key carries its stored length, which only its type knows.
      {38, 16, adtNOT_IMPLEMENTED, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Clears the error of the previous case, so that the text looked up below can only come from
    // this call.
    em.Reset();
    // The buffer really holds 16 bytes whatever length is passed. The marker text reveals a
    // refusal that wrote part of a key before giving up.
    char buf[16] = "unchanged";
    EXPECT_EQ(tarvAdtInfo.getIndexType(AttrType(static_cast<AdtInfo::_AttrType>(c.id)), buf, c.len),
              c.rc);
    EXPECT_STREQ(buf, c.key ? c.key : "unchanged");
    if (c.rc != 0) {
      EXPECT_NE(internal().find("called at adt_info.cpp:"), std::string::npos);
    }
  }
}

// A placeholder answers questions about its type but cannot make values. The caller gets a null
// pointer, an internal text naming the type, and a separate user error code.
TEST_F(Registry, GetInstanceOfAPlaceholderIsNotImplemented) {
  baseAdt* v = nullptr;
  EXPECT_EQ(tarvAdtInfo.getInstance(AttrType(AdtInfo::_PointAdt), v), adtNOT_IMPLEMENTED);
  EXPECT_EQ(v, nullptr);
  EXPECT_NE(internal().find("type POINT is not built"), std::string::npos);
  EXPECT_EQ(em.GetUserErrorCode(), -8021);
}

TEST_F(Registry, GetInstanceMakesValuesWithParametersAndAccess) {
  // The registry's prototypes and the values made from them are expected to return this very
  // address, so the object has to live as long as they use it.
  TestAccess access;
  tarvAdtInfo.setAccessPtr(&access);
  // The 77 marks the prototype: a value copied from it would read 77 below instead of 0.
  ASSERT_EQ(tarvAdtInfo.installPrototypes({new TestIntAdt(77), new TestDecAdt}), 0);

  baseAdt* raw = nullptr;
  ASSERT_EQ(tarvAdtInfo.getInstance(AttrType(AdtInfo::_Int4Adt), raw), 0);
  // The caller owns what getInstance returns. The smart pointer takes it over, which leaves raw
  // free for the next call.
  std::unique_ptr<baseAdt> i(raw);
  ASSERT_NE(dynamic_cast<TestIntAdt*>(i.get()), nullptr);
  EXPECT_EQ(static_cast<TestIntAdt&>(*i).value, 0);  // a default value, not a copy
  EXPECT_FALSE(i->isNull());
  EXPECT_EQ(i->getAccessPtr(), &access);
  EXPECT_NE(i.get(), tarvAdtInfo.adtPtr[AdtInfo::_Int4Adt]);

  // The packed text is a count, then a length and text for each parameter: [2] parameters, [2]
  // characters "10", [1] character "2". The type reads them as precision 10 and scale 2.
  ASSERT_EQ(tarvAdtInfo.getInstance(AttrType(AdtInfo::_DecAdt, StringArray("[2][2]10[1]2")), raw),
            0);
  std::unique_ptr<baseAdt> d(raw);
  EXPECT_EQ(static_cast<TestDecAdt&>(*d).precision, 10);
  EXPECT_EQ(static_cast<TestDecAdt&>(*d).scale, 2);
  EXPECT_EQ(packed(d->myType()), "DECIMAL[2][2]10[1]2");
  EXPECT_EQ(d->getAccessPtr(), &access);

  // Parameters the type refuses: its code, and the value is still handed
  // over for the caller to delete.
  EXPECT_EQ(tarvAdtInfo.getInstance(AttrType(AdtInfo::_DecAdt, StringArray("[2][2]40[1]2")), raw),
            adtBAD_PARAMS);
  // Before the refused call raw still held the address owned by d. The call must have replaced it
  // with the new value, or the delete below would release d's object a second time.
  ASSERT_NE(raw, nullptr);
  delete raw;
  EXPECT_NE(internal().find("called at adt_info.cpp:"), std::string::npos);
}

TEST_F(Registry, AccessPointerReachesEarlierAndLaterPrototypes) {
  TestAccess access;
  ASSERT_EQ(tarvAdtInfo.installPrototypes({new TestIntAdt}), 0);
  tarvAdtInfo.setAccessPtr(&access);
  ASSERT_EQ(tarvAdtInfo.installPrototypes({new TestDecAdt}), 0);
  // Three ways to get the pointer: INT (0) was installed before setAccessPtr, DECIMAL (38) after
  // it, and RECTANGLE (5) was never installed, so its placeholder must carry the pointer too.
  for (int t : {0, 38, 5}) EXPECT_EQ(tarvAdtInfo.adtPtr[t]->getAccessPtr(), &access) << t;
}

// A fingerprint of everything the registry answers per type.
std::string describe(const AdtInfo& r) {
  std::ostringstream o;
  for (int i = 0; i < AdtInfo::NUM_ADTS; ++i) {
    const AttrType t(static_cast<AdtInfo::_AttrType>(i));
    // Each slot must hold an object, placeholder or not, since typeid on a null pointer
    // dereference throws.
    const baseAdt* p = r.adtPtr[i];
    // When the type has no key text the dash stays, so a refusal is part of the fingerprint as
    // well.
    char key[16] = "-";
    r.getIndexType(t, key, sizeof key);
    o << i << ' ' << r.adtName[i] << ' ' << r.adtSize[i] << ' ' << r.isPlaceholder(i) << ' '
      << typeid(*p).name() << ' ' << p->myType().baseType() << ' ' << r.isHashable(t)
      << r.isSortable(t) << r.isSpatialAttr(t) << r.isBTreeIndexable(t) << r.isIndexable(t) << ' '
      << key << '\n';
  }
  return o.str();
}

TEST_F(Registry, InstallOrderDoesNotMatter) {
  // Builds a new set on each call because each registry is given objects of its own. Codes 30 and
  // 33 are slots the registry fills by itself, so for these two the install is a replacement.
  auto prototypes = [] {
    std::vector<baseAdt*> v = {new TestIntAdt, new TestDecAdt};
    for (int id : {4, 9, 18, 27, 29, 30, 33, 39})
      v.push_back(new TestTableAdt(static_cast<AdtInfo::_AttrType>(id)));
    return v;
  };
  // Registries separate from the global one, which stays without these installs and serves as the
  // contrast at the end. Each needs init before it can take prototypes.
  AdtInfo forward, backward, oneByOne;
  forward.init();
  backward.init();
  oneByOne.init();
  std::vector<baseAdt*> a = prototypes();
  ASSERT_EQ(forward.installPrototypes(a.data(), static_cast<int>(a.size())), 0);
  std::vector<baseAdt*> b = prototypes();
  std::vector<baseAdt*> reversed(b.rbegin(), b.rend());
  ASSERT_EQ(backward.installPrototypes(reversed.data(), static_cast<int>(reversed.size())), 0);
  // Ten calls with one prototype each, against one call with ten: splitting the work over several
  // calls must not change the outcome either.
  for (baseAdt* p : prototypes()) ASSERT_EQ(oneByOne.installPrototypes({p}), 0);

  const std::string want = describe(forward);
  EXPECT_EQ(describe(backward), want);
  EXPECT_EQ(describe(oneByOne), want);
  EXPECT_NE(want, describe(tarvAdtInfo));  // the installs changed something
  EXPECT_FALSE(forward.isPlaceholder(0));
  EXPECT_TRUE(forward.isPlaceholder(1));
}

TEST_F(Registry, LaterInstallReplacesEarlier) {
  ASSERT_EQ(tarvAdtInfo.installPrototypes({new TestTableAdt(AdtInfo::_Int4Adt)}), 0);
  ASSERT_EQ(tarvAdtInfo.installPrototypes({new TestIntAdt}), 0);
  EXPECT_NE(dynamic_cast<const TestIntAdt*>(tarvAdtInfo.adtPtr[0]), nullptr);
}

TEST_F(Registry, BadInstallsKeepNothing) {
  // A prototype claiming a code outside the table spoils its whole call.
  EXPECT_EQ(tarvAdtInfo.installPrototypes(
                {new TestIntAdt, new TestTableAdt(static_cast<AdtInfo::_AttrType>(40))}),
            tarvFAILURE);
  // INT was valid and came first in the list, yet its slot is still a placeholder: one bad entry
  // must leave none of the call's prototypes installed.
  EXPECT_TRUE(tarvAdtInfo.isPlaceholder(0));
  EXPECT_NE(internal().find("type code outside 0 - 39: 40"), std::string::npos);
  EXPECT_EQ(em.GetInternalErrorCode(), tarvFAILURE);

  em.Reset();
  // From here on even a valid prototype is refused, so all installs have to come before the
  // freeze.
  tarvAdtInfo.freeze();
  EXPECT_TRUE(tarvAdtInfo.frozen());
  EXPECT_EQ(tarvAdtInfo.installPrototypes({new TestIntAdt}), tarvFAILURE);
  EXPECT_TRUE(tarvAdtInfo.isPlaceholder(0));
  EXPECT_NE(internal().find("after the type registry was frozen"), std::string::npos);
  EXPECT_EQ(em.GetUserErrorCode(), -1002);

  // A new registry may be filled again.
  initTypeSystem();
  // Building the registry again lifts the freeze.
  EXPECT_FALSE(tarvAdtInfo.frozen());
  EXPECT_EQ(tarvAdtInfo.installPrototypes({new TestIntAdt}), 0);
}

TEST_F(Registry, VerifyCompleteNamesTypesNotBuiltYet) {
  bool listed[AdtInfo::NUM_ADTS] = {};
  for (int i = 0; i < kTypesNotBuiltYetCount; ++i) listed[kTypesNotBuiltYet[i]] = true;
  std::string notYet, built;
  std::vector<baseAdt*> protos;
  for (const Row& row : kRows) {
    if (listed[row.id]) {
      notYet += std::string(" ") + row.name;
    } else if (tarvAdtInfo.isPlaceholder(row.id)) {
      built += std::string(" ") + row.name;
      // Only collected here. Installing now would fill the slots that the first verifyComplete
      // call has to find missing.
      protos.push_back(new TestTableAdt(static_cast<AdtInfo::_AttrType>(row.id)));
    }
  }
  // The types of this library the registry installs itself.
  EXPECT_FALSE(tarvAdtInfo.isPlaceholder(AdtInfo::_LargeStoresAdt));
  EXPECT_FALSE(tarvAdtInfo.isPlaceholder(AdtInfo::_CountApproxAdt));
  EXPECT_EQ(built,
            " INT REAL BOOL STRING POINT RECTANGLE CLOSEDPOLYGON POLYLINE CIRCLE RASTER8 RASTER16 "
            "RASTER24 ARRAYUINT1 ARRAYUINT2 ARRAYINT4 ONEDARRAYINT4 ONEDARRAYCHAR GIF TEXT VIDEO AUDIO "
            "BLOB DICOM3 VIDEO1 VIDEO2 CLOB URL DATE TIME HIST SWCHEESEPOLY SMALLINT TINYINT BIGINT "
            "DECIMAL TIMESTAMP");
  // Every type's library is built: none is listed.
  EXPECT_EQ(notYet, "");
  const std::string notYetLine = notYet.empty() ? "" : "type registry: not built yet:" + notYet + "\n";

  // The built types' libraries are not linked here: their slots stop the start.
  std::ostringstream missing;
  // The failure is reported twice: as the return value that stops the start, and as a line naming
  // the types in ascending code order.
  EXPECT_EQ(tarvAdtInfo.verifyComplete(missing), tarvFAILURE);
  EXPECT_EQ(missing.str(), notYetLine + "type registry: no prototype for:" + built + "\n");

  // Stand-ins in those slots, and the start goes on naming the others.
  em.Reset();
  ASSERT_EQ(tarvAdtInfo.installPrototypes(protos.data(), static_cast<int>(protos.size())), 0);
  std::ostringstream log;
  EXPECT_EQ(tarvAdtInfo.verifyComplete(log), 0);
  EXPECT_EQ(em.GetInternalErrorCode(), 0);
  EXPECT_EQ(log.str(), notYetLine);
}

// An installer for the hook test: the INT stand-in.
int installTestInt(AdtInfo& registry) { return registry.installPrototypes({new TestIntAdt(7)}); }
// The null entry is what makes installPrototypes fail, as the death test below needs.
int installNothingValid(AdtInfo& registry) { return registry.installPrototypes({nullptr}); }

// The libraries added stay for the life of the process, so each case runs in
// a child of its own.
TEST(RegistryHook, InitTypeSystemInstallsEveryAddedLibraryEachTime) {
  // Checks made in the child do not reach the parent, so the four results are folded into the exit
  // code: 0 only if INT was a placeholder before the library was added, and was installed, usable
  // and installed again afterwards.
  EXPECT_EXIT(
      {
        initTypeSystem();
        const bool before = tarvAdtInfo.isPlaceholder(AdtInfo::_Int4Adt);
        addTypeLibrary(installTestInt);
        addTypeLibrary(installTestInt);  // once only
        initTypeSystem();
        const bool installed = !tarvAdtInfo.isPlaceholder(AdtInfo::_Int4Adt);
        baseAdt* v = nullptr;
        tarvAdtInfo.getInstance(AttrType(AdtInfo::_Int4Adt), v);
        const bool made = dynamic_cast<TestIntAdt*>(v) != nullptr;
        delete v;
        // A registry built again is filled again.
        initTypeSystem();
        const bool again = !tarvAdtInfo.isPlaceholder(AdtInfo::_Int4Adt);
        std::exit(before && installed && made && again ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(RegistryHook, AFailingInstallerStopsTheProcess) {
  // There is no fixture here, so the child sets up its own error manager before the install fails.
  // The text is matched against what the child writes to stderr.
  EXPECT_DEATH(
      {
        ServerErrorManager em;
        BaseErrorManager::SetCurrent(&em);
        addTypeLibrary(installNothingValid);
        initTypeSystem();
      },
      "A type library could not install its prototypes");
}

TEST_F(Registry, VerifyCompleteStopsOnATypeMissingFromTheList) {
  // Only BOOL and DECIMAL may be missing; INT is installed.
  const int notBuilt[] = {AdtInfo::_BoolAdt, AdtInfo::_DecAdt};
  // Leaves four slots out: BOOL and DECIMAL, which the list excuses, and POINT and HIST, which it
  // does not. Only the second pair may stop the start.
  std::vector<baseAdt*> protos;
  for (int i = 0; i < AdtInfo::NUM_ADTS; ++i)
    if (i != AdtInfo::_BoolAdt && i != AdtInfo::_DecAdt && i != AdtInfo::_PointAdt &&
        i != AdtInfo::_HistAdt)
      protos.push_back(new TestTableAdt(static_cast<AdtInfo::_AttrType>(i)));
  ASSERT_EQ(tarvAdtInfo.installPrototypes(protos.data(), static_cast<int>(protos.size())), 0);

  std::ostringstream log;
  // Passes its own list in place of the registry's, and the 2 is its entry count, to be kept in
  // step with notBuilt.
  EXPECT_EQ(tarvAdtInfo.verifyComplete(log, notBuilt, 2), tarvFAILURE);
  EXPECT_EQ(log.str(),
            "type registry: not built yet: BOOL DECIMAL\n"
            "type registry: no prototype for: POINT HIST\n");
  EXPECT_NE(internal().find("no prototype for: POINT HIST"), std::string::npos);

  // Once they are installed the start goes on, and a listed type that is
  // installed after all is named too.
  em.Reset();
  ASSERT_EQ(tarvAdtInfo.installPrototypes({new TestTableAdt(AdtInfo::_PointAdt),
                                           new TestTableAdt(AdtInfo::_HistAdt),
                                           new TestTableAdt(AdtInfo::_BoolAdt)}),
            0);
  std::ostringstream log2;
  // DECIMAL is still missing but listed, and BOOL is listed but installed. Both are only mentioned
  // in the log; neither stops the start.
  EXPECT_EQ(tarvAdtInfo.verifyComplete(log2, notBuilt, 2), 0);
  EXPECT_EQ(log2.str(),
            "type registry: not built yet: DECIMAL\n"
            "type registry: installed but still listed as not built: BOOL\n");
}

TEST_F(Registry, ConstructType) {
  const char* decParams[] = {"12", "4"};
  // Shared by the calls below without being reset, because some results depend on what the call
  // before left in it.
  AttrType r;
  EXPECT_EQ(tarvAdtInfo.constructType(AttrType(AdtInfo::_DecAdt), AdtInfo::params, decParams, 2, r),
            0);
  // Two strings become a count of 2, then "12" with length 2 and "4" with length 1.
  EXPECT_EQ(packed(r), "DECIMAL[2][2]12[1]4");

  // With no strings the identifier changes and the parameters stay.
  EXPECT_EQ(tarvAdtInfo.constructType(AttrType(AdtInfo::_RealAdt), AdtInfo::params, nullptr, 0, r),
            0);
  // The 12 and 4 come from the earlier DECIMAL result still in r, not from the REAL type passed
  // in. A caller who wants no parameters must therefore not reuse a filled result this way.
  EXPECT_EQ(packed(r), "REAL[2][2]12[1]4");

  // A null string is a null entry; nothing is validated here.
  const char* withNull[] = {"x", nullptr};
  EXPECT_EQ(tarvAdtInfo.constructType(AttrType(AdtInfo::_Int4Adt), AdtInfo::params, withNull, 2, r),
            0);
  // The null entry still counts towards the 2 and is written as length 0 with no text.
  EXPECT_EQ(packed(r), "INT[2][1]x[0]");

  // Unlike params without strings, base drops the parameters that r held from the call before.
  EXPECT_EQ(tarvAdtInfo.constructType(AttrType(AdtInfo::_TimeAdt), AdtInfo::base, nullptr, 0, r),
            0);
  EXPECT_EQ(packed(r), "TIME");
  EXPECT_FALSE(r.isParameterized());

  em.Reset();
  const char* one[] = {"5"};
  // The base form accepts no strings, so a single one is refused.
  EXPECT_EQ(tarvAdtInfo.constructType(AttrType(AdtInfo::_Int4Adt), AdtInfo::base, one, 1, r),
            adtBAD_PARAMS);
  EXPECT_EQ(tarvAdtInfo.constructType(AttrType(AdtInfo::_Int4Adt),
                                      static_cast<AdtInfo::TypeConstructor>(3), one, 1, r),
            adtBAD_PARAMS);
  const char* dims[] = {"100", "200"};
  EXPECT_EQ(tarvAdtInfo.constructType(AttrType(AdtInfo::_Int4Adt), AdtInfo::array, dims, 2, r), 0);
  EXPECT_EQ(packed(r), "ARRAYINT4[2][3]100[3]200");
  // The same sizes worked for INT just above; REAL has no array type to map to.
  EXPECT_EQ(tarvAdtInfo.constructType(AttrType(AdtInfo::_RealAdt), AdtInfo::array, dims, 2, r),
            adtBAD_PARAMS);
  EXPECT_NE(internal().find("called at adt_info.cpp:"), std::string::npos);
}

TEST_F(Registry, ConstructArrayType) {
  const StringArray decimal("[2][2]10[1]2");
  struct {
    // An element type with parameters of its own is refused, even INT. That happens before the
    // result is touched, so those cases expect TIME.
    AttrType base;
    // One size gives ONEDARRAYINT4, two to five give ARRAYINT4, six are refused. Zero is accepted
    // as the sole size but not among several. With 4 bytes per element, 65536 x 16384 x 4 is
    // exactly 2^32 and is refused, while 16383 gives 4294705152 and passes. The UNLIMITED pair
    // fits counting it as 3000: 3000 x 357913 x 4 = 4294956000 is below 2^32, and 357914 gives
    // 4294968000.
    std::vector<const char*> dims;
    int rc;
    const char* result;  // packed; null where the result is not looked at
  } cases[] = {
      {AttrType(AdtInfo::_Int4Adt), {"100", "200"}, 0, "ARRAYINT4[2][3]100[3]200"},
      {AttrType(AdtInfo::_Int4Adt), {"UNLIMITED", "10"}, 0, "ARRAYINT4[2][9]UNLIMITED[2]10"},
      {AttrType(AdtInfo::_Int4Adt), {"50"}, 0, "ONEDARRAYINT4[1][2]50"},
      {AttrType(AdtInfo::_Int4Adt), {"0"}, 0, "ONEDARRAYINT4[1][1]0"},
      {AttrType(AdtInfo::_Int4Adt), {"1", "2", "3", "4", "5"}, 0, nullptr},
      {AttrType(AdtInfo::_Int4Adt), {"1", "2", "3", "4", "5", "6"}, adtBAD_PARAMS, nullptr},
      // Refused after the result is set: it keeps the identifier and sizes.
      {AttrType(AdtInfo::_Int4Adt), {"0", "5"}, adtBAD_PARAMS, "ARRAYINT4[2][1]0[1]5"},
      {AttrType(AdtInfo::_Int4Adt), {"10", "0"}, adtBAD_PARAMS, nullptr},
      {AttrType(AdtInfo::_Int4Adt), {"10", "x"}, adtBAD_PARAMS, nullptr},
      // Negative sizes and shapes of 2^32 bytes or more have no 32-bit size.
      {AttrType(AdtInfo::_Int4Adt), {"10", "-3"}, adtBAD_PARAMS, nullptr},
      {AttrType(AdtInfo::_Int4Adt), {"-1"}, adtBAD_PARAMS, nullptr},
      {AttrType(AdtInfo::_Int4Adt), {"4294967296"}, adtBAD_PARAMS, nullptr},
      {AttrType(AdtInfo::_Int4Adt), {"65536", "16384"}, adtBAD_PARAMS, nullptr},
      {AttrType(AdtInfo::_Int4Adt), {"65536", "16383"}, 0, nullptr},
      {AttrType(AdtInfo::_Int4Adt), {"UNLIMITED", "357913"}, 0, nullptr},
      {AttrType(AdtInfo::_Int4Adt), {"UNLIMITED", "357914"}, adtBAD_PARAMS, nullptr},
      {AttrType(AdtInfo::_Int4Adt), {"unlimited"}, adtBAD_PARAMS, nullptr},
      {AttrType(AdtInfo::_Int4Adt), {nullptr}, adtBAD_PARAMS, nullptr},
      {AttrType(AdtInfo::_Int4Adt), {}, adtBAD_PARAMS, "TIME"},
      {AttrType(AdtInfo::_RealAdt), {"10"}, adtBAD_PARAMS, "TIME"},
      {AttrType(AdtInfo::_Int4Adt, StringArray("[1][1]4")), {"10"}, adtBAD_PARAMS, "TIME"},
      {AttrType(AdtInfo::_DecAdt, decimal), {"10"}, adtBAD_PARAMS, "TIME"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(packed(c.base) + " " + std::to_string(c.dims.size()));
    em.Reset();
    // Starts as TIME, a type this call cannot produce, to tell refusals that leave the result
    // alone from those that come after it was set.
    AttrType r(AdtInfo::_TimeAdt);
    EXPECT_EQ(tarvAdtInfo.constructArrayType(c.base, c.dims.data(),
                                             static_cast<int32_t>(c.dims.size()), r),
              c.rc);
    if (c.result != nullptr) {
      EXPECT_EQ(packed(r), c.result);
    }
    // The recorded code must equal the returned one, which after the reset also means that an
    // accepted shape records no error.
    EXPECT_EQ(em.GetInternalErrorCode(), c.rc);
  }
}

TEST(RegistryTexts, RelationalOperators) {
  struct {
    const char* text;
    AdtInfo::Operators op;
  } cases[] = {
      {"IS NULL", AdtInfo::_isnull},
      {"IS NOT NULL", AdtInfo::_isnotnull},
      {"=", AdtInfo::_eq},
      {"!=", AdtInfo::_neq},
      {"<", AdtInfo::_lt},
      {"<=", AdtInfo::_le},
      {">", AdtInfo::_gt},
      {">=", AdtInfo::_ge},
      {"OVERLAPS", AdtInfo::_overlap},
      {"NOT_OVERLAPS", AdtInfo::_notoverlap},
  };
  // Each pair is checked in both directions, so the two functions cannot drift apart for these
  // operators.
  for (const auto& c : cases) {
    EXPECT_EQ(AdtInfo::stringToRelOp(c.text), c.op) << c.text;
    EXPECT_STREQ(AdtInfo::relOpToString(c.op), c.text);
  }
  // Matching is exact: no case folding, no trimming and no "==" as another form of "=". Even
  // "unknown", which relOpToString gives for a bad operator, does not convert back to one.
  for (const char* text : {"==", "is null", "", " =", "overlaps", "unknown"})
    EXPECT_EQ(AdtInfo::stringToRelOp(text), AdtInfo::_noop) << text;
  EXPECT_EQ(AdtInfo::stringToRelOp(nullptr), AdtInfo::_noop);
  for (int op : {-1, 10, 42, INT_MIN})
    EXPECT_STREQ(AdtInfo::relOpToString(static_cast<AdtInfo::Operators>(op)), "unknown");
}

// Parsing skips leading spaces, takes an optional sign and stops at the first character that is no
// digit, so "-3x" gives -3. Text without digits and a null pointer both give 0, which a caller
// cannot tell from a real 0. Numbers too large for an int are held at INT_MAX or INT_MIN.
TEST(RegistryTexts, FunctionNumbers) {
  struct {
    const char* text;
    int id;
  } cases[] = {{"17", 17},
               {"-3x", -3},
               {"abc", 0},
               {"  42", 42},
               {"+8", 8},
               {"", 0},
               {nullptr, 0},
               {"99999999999", INT_MAX},
               {"-99999999999", INT_MIN}};
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<int>(AdtInfo::stringToFuncId(c.text)), c.id)
        << (c.text ? c.text : "null");
  std::ostringstream o;
  o << AdtInfo::FuncId(123) << ' ' << AdtInfo::FuncId(-4);
  EXPECT_EQ(o.str(), "123 -4");
}

TEST(RegistryTexts, TraceMemUseFollowsTheEnvironment) {
  // Having the variable set turns tracing on, and removing it turns tracing off. The test calls
  // setTraceVariables after each change to pick it up, and ends with tracing off for the tests
  // that follow in the same process.
  setenv("TRACE_MEMUSE", "", 1);
  AdtInfo::setTraceVariables();
  EXPECT_TRUE(AdtInfo::traceMemUse());
  unsetenv("TRACE_MEMUSE");
  AdtInfo::setTraceVariables();
  EXPECT_FALSE(AdtInfo::traceMemUse());
}

}  // namespace
