// The built-in catalogue: the whole table as PRINT_FUNC_TABLE prints it
// against the golden file, the numbers each registration step must give, and
// the resolutions SQL relies on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "adt_test_fixture.h"
#include "fn_table.h"
#include "type_precedence.h"

#ifndef FUNC_TABLE_GOLDEN
#error "FUNC_TABLE_GOLDEN names the golden function table"
#endif

namespace {
namespace func_catalogue_tests {

using AttrType = AdtInfo::AttrType;
using T = AdtInfo;

constexpr int kEntries = 905;

std::string golden() {
  std::ifstream in(FUNC_TABLE_GOLDEN);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string printed(const FnEntry& e) {
  std::ostringstream o;
  e.write(o);
  return o.str();
}

FnEntry call(const char* name, std::initializer_list<AdtInfo::_AttrType> args, bool builtIn = true,
             AdtInfo::_AttrType self = T::_dummyAdt) {
  AttrType a[FnEntry::kMaxArgs];
  short n = 0;
  for (AdtInfo::_AttrType t : args) a[n++] = AttrType(t);
  return FnEntry(name, AttrType(self),
                 self == T::_dummyAdt ? AdtInfo::funcFunction : AdtInfo::funcMethod, builtIn,
                 AttrType(), n, a, 0, nullptr);
}

class Catalogue : public AdtTest {
 protected:
  void TearDown() override {
    unsetenv("PRINT_FUNC_TABLE");
    AdtTest::TearDown();
  }
  // The table printed by a registry built with PRINT_FUNC_TABLE set to value.
  static std::string printedAtStart(const char* value) {
    if (value == nullptr)
      unsetenv("PRINT_FUNC_TABLE");
    else
      setenv("PRINT_FUNC_TABLE", value, 1);
    testing::internal::CaptureStdout();
    initTypeSystem();
    std::string out = testing::internal::GetCapturedStdout();
    unsetenv("PRINT_FUNC_TABLE");
    return out;
  }
  FnEntry entry(short number) {
    FnEntry e = call("", {});
    EXPECT_EQ(tarvAdtInfo.getFunEntry(number, e), 0) << number;
    return e;
  }
};

TEST_F(Catalogue, PrintedTableMatchesTheGoldenFile) {
  const std::string want = golden();
  ASSERT_FALSE(want.empty()) << FUNC_TABLE_GOLDEN;
  EXPECT_EQ(printedAtStart(""), want);
  EXPECT_EQ(printedAtStart("yes"), want);
  EXPECT_EQ(printedAtStart(nullptr), "");
}

// Numbers the catalogue's order fixes, read back by number.
TEST_F(Catalogue, PinnedEntries) {
  const std::map<short, std::string> pinned = {
      {5, "5: COUNT, aggregate, builtIn, 0, 0 (), 3 (40-0, 0) (40-0, 0) (43-0, 0)"},
      {17, "17: -, function, builtIn, 0, 1 (0), 1 (1-0, 1: 0)"},
      {97, "97: COUNT, aggregate, builtIn, 0, 1 (41), 3 (40-0, 1: 41) (40-0, 0) (40-0, 1: 41)"},
      {276, "276: EQUALTO, function, builtIn, 2, 2 (36, 36), 1 (113-2, 2: 36, 36)"},
      {664, "664: EQUALTO, function, builtIn, 2, 2 (27, 3), 1 (113-2, 2: 27, 3)"},
      {665, "665: =, function, builtIn, 2, 2 (27, 3), 1 (113-2, 2: 27, 3)"},
      {817, "817: !=, function, builtIn, 2, 2 (18, 25), 1 (114-2, 2: 18, 25)"},
      {904, "904: DECIMAL, function, builtIn, 38, 1 (1), 1 (214-38, 1: 1)"},
  };
  for (const auto& [n, line] : pinned) EXPECT_EQ(printed(entry(n)), line);
  FnEntry e = call("", {});
  EXPECT_EQ(tarvAdtInfo.getFunEntry(kEntries, e), adtFUNC_NOT_FOUND);
  EXPECT_NE(internal().find("called "), std::string::npos);
  // Every number 0 to 904 finds the line the printed table gives it.
  std::istringstream lines(golden());
  std::string line;
  int seen = 0;
  while (std::getline(lines, line)) {
    const short n = static_cast<short>(std::atoi(line.c_str()));
    EXPECT_EQ(printed(entry(n)), line);
    ++seen;
  }
  EXPECT_EQ(seen, kEntries);
}

// The first and last entry of each step of the catalogue.
TEST_F(Catalogue, StepBoundaries) {
  struct Case {
    short n;
    const char* name;
    AdtInfo::_AttrType self, arg0;
  } cases[] = {
      {0, "SUM", T::_dummyAdt, T::_Int1Adt},
      {11, "AVG", T::_dummyAdt, T::_DecAdt},
      {12, "+", T::_dummyAdt, T::_Int1Adt},
      {23, "-", T::_dummyAdt, T::_RealAdt},
      {24, "AVERAGE", T::_Raster8bAdt, T::_dummyAdt},
      {35, "LOWER_RES", T::_Raster24bAdt, T::_Int4Adt},
      {36, "GETVAL", T::_Int4OneDArray, T::_Int4Adt},
      {42, "WRITESUBARRAY", T::_CharOneDArray, T::_Int4Adt},
      {43, "MAKEBOX", T::_PointAdt, T::_Int4Adt},
      {60, "MBR", T::_SCPolygonAdt, T::_dummyAdt},
      {61, "SYSNODE", T::_OidAdt, T::_dummyAdt},
      {66, "NOW", T::_dummyAdt, T::_Int4Adt},
      {67, "CIRCLE", T::_dummyAdt, T::_PointAdt},
      {95, "SWCHEESEPOLY", T::_dummyAdt, T::_StringAdt},
      {96, "ISNULL", T::_dummyAdt, T::_AnyAdt},
      {108, "MBR", T::_dummyAdt, T::_PointAdt},
      {109, "MIN", T::_dummyAdt, T::_Int1Adt},
      {125, "SUM", T::_dummyAdt, T::_RealAdt},
      {126, "+", T::_dummyAdt, T::_Int1Adt},
      {149, "/", T::_dummyAdt, T::_RealAdt},
      {150, "CONTAINS_QUERY", T::_TextAdt, T::_StringAdt},
      {193, "ESTIMATE", T::_HistAdt, T::_Int4Adt},
      {194, "AVERAGE", T::_dummyAdt, T::_UInt1ArrayAdt},
      {198, "AVERAGE", T::_dummyAdt, T::_CharOneDArray},
      {199, "TVOID", T::_dummyAdt, T::_StringAdt},
      {200, "ASCIIII", T::_UInt1ArrayAdt, T::_dummyAdt},
      {267, "COERCE_COPY", T::_ClobAdt, T::_dummyAdt},
      {268, "DISTANCE", T::_ClosedPolygonAdt, T::_PointAdt},
      {272, "AREA", T::_CircleAdt, T::_dummyAdt},
      {273, "BOOLEANAND", T::_dummyAdt, T::_BoolAdt},
      {275, "BOOLEANNOT", T::_dummyAdt, T::_BoolAdt},
      {818, "CHAR_LENGTH", T::_StringAdt, T::_dummyAdt},
      {865, "SUBSTRING", T::_TextAdt, T::_Int4Adt},
      {866, "CONCAT", T::_dummyAdt, T::_StringAdt},
      {873, "CONCAT", T::_dummyAdt, T::_ClobAdt},
      {874, "SMALLINT", T::_dummyAdt, T::_Int1Adt},
  };
  for (const Case& c : cases) {
    const FnEntry e = entry(c.n);
    EXPECT_STREQ(e.name(), c.name) << c.n;
    EXPECT_EQ(e.selfType().baseType(), c.self) << c.n;
    EXPECT_EQ(e.arg(0).baseType(), c.arg0) << c.n;
  }
}

// Resolution as a walk over every entry by number: the candidates of the
// name and count in registration order, kept when each declared type is in
// the call's precedence list, then pairwise elimination. The table's own
// resolution must answer every call as this does.
int resolveByScan(const std::vector<FnEntry>& table, const FnEntry& call, FnEntry& result) {
  std::vector<FnEntry> cand;
  for (const FnEntry& e : table)
    if (e.numArgs() == call.numArgs() && std::strcmp(e.name(), call.name()) == 0) cand.push_back(e);
  const TypePrecedenceList& self = call.selfType().getTPL();
  auto inList = [&](const FnEntry& c) {
    if (!self.isInList(c.selfType())) return false;
    for (int i = 0; i < call.numArgs(); ++i)
      if (!call.arg(i).getTPL().isInList(c.arg(i))) return false;
    return true;
  };
  std::erase_if(cand, [&](const FnEntry& c) { return !inList(c); });
  if (cand.empty()) return adtFUNC_NOT_FOUND;
  auto nearer = [&](const FnEntry& a, const FnEntry& b) {
    int r = self.compare(a.selfType(), b.selfType());
    for (int i = 0; r != 3 && r != 4 && i < call.numArgs(); ++i)
      r = call.arg(i).getTPL().compare(a.arg(i), b.arg(i));
    return r == 3 || r == 4 ? r : 0;
  };
  size_t first = 0;
  while (first < cand.size()) {
    size_t second = first + 1;
    bool firstGone = false;
    while (second < cand.size()) {
      const int r = nearer(cand[first], cand[second]);
      if (r == 0) {
        ++second;
      } else if ((r == 3) == call.builtIn()) {
        cand.erase(cand.begin() + static_cast<std::ptrdiff_t>(first));
        firstGone = true;
        break;
      } else {
        cand.erase(cand.begin() + static_cast<std::ptrdiff_t>(second));
        second = first + 1;
      }
    }
    first = firstGone ? 0 : first + 1;
  }
  if (cand.size() > 1) return adtFAILURE;
  result = cand.front();
  return adtNOERROR;
}

// Every registered name and count, called with the types of each of its
// entries, with each argument (and a method's self) put in turn to each type
// of a set of promotions and mismatches, two-argument calls over every pair
// of the set, with the built-in flag set and clear: the table's answer is
// the scan's, in code, number and entry.
TEST_F(Catalogue, ResolutionByNameAnswersAsAScanOfTheTable) {
  const AdtInfo::_AttrType kTypes[] = {T::_dummyAdt, T::_Int1Adt,      T::_Int2Adt, T::_Int4Adt,
                                       T::_Int8Adt,  T::_DecAdt,       T::_RealAdt, T::_StringAdt,
                                       T::_ClobAdt,  T::_BoolAdt,      T::_OidAdt,  T::_PointAdt,
                                       T::_DateAdt,  T::_RectangleAdt, T::_AnyAdt};
  std::vector<FnEntry> table;
  for (FnEntry e = call("x", {});
       tarvAdtInfo.getFunEntry(static_cast<short>(table.size()), e) == 0;)
    table.push_back(e);
  ASSERT_EQ(table.size(), static_cast<size_t>(kEntries));
  std::set<std::string> asked;
  int resolved = 0, failed = 0;
  auto check = [&](const FnEntry& c) {
    const std::string text = printed(c);
    if (!asked.insert(text).second) return;
    FnEntry want = c, got = c;
    const int wantCode = resolveByScan(table, c, want);
    em.Reset();
    const int gotCode = tarvAdtInfo.checkFunCall(got);
    ASSERT_EQ(gotCode, wantCode) << text;
    ASSERT_EQ(printed(got), printed(want)) << text;
    (wantCode == adtNOERROR ? resolved : failed)++;
  };
  for (const FnEntry& e : table) {
    for (const bool builtIn : {true, false}) {
      AttrType args[FnEntry::kMaxArgs];
      for (int i = 0; i < e.numArgs(); ++i) args[i] = e.arg(i);
      auto make = [&](const AttrType& self) {
        return FnEntry(e.name(), self, e.kind(), builtIn, AttrType(), e.numArgs(), args, 0,
                       nullptr);
      };
      check(make(e.selfType()));
      for (const AdtInfo::_AttrType t : kTypes) check(make(AttrType(t)));
      for (int i = 0; i < e.numArgs(); ++i) {
        for (const AdtInfo::_AttrType t : kTypes) {
          args[i] = AttrType(t);
          check(make(e.selfType()));
          if (e.numArgs() == 2 && i == 0)
            for (const AdtInfo::_AttrType u : kTypes) {
              args[1] = AttrType(u);
              check(make(e.selfType()));
              args[1] = e.arg(1);
            }
        }
        args[i] = e.arg(i);
      }
    }
  }
  // The set reaches both answers, so a resolution that always missed or
  // always matched the scan's first candidate would not pass.
  EXPECT_GT(resolved, 1000);
  EXPECT_GT(failed, 1000);
  FnEntry unknown = call("NO_SUCH_NAME", {T::_Int4Adt});
  EXPECT_EQ(tarvAdtInfo.checkFunCall(unknown), adtFUNC_NOT_FOUND);
}

// Resolutions through checkFunCall: the number reached, or the failure.
TEST_F(Catalogue, Resolutions) {
  struct Case {
    FnEntry c;
    int code;
    short n;
  } cases[] = {
      {call("+", {T::_Int4Adt, T::_Int2Adt}), 0, 134},
      {call("+", {T::_Int4Adt, T::_Int2Adt}, false), 0, 146},
      {call("-", {T::_Int4Adt}), 0, 17},
      {call("COUNT", {}), 0, 5},
      {call("COUNT", {T::_StringAdt}), 0, 97},
      {call("<", {T::_PointAdt, T::_RectangleAdt}), 0, -1},
      {call("<", {T::_RectangleAdt, T::_PointAdt}), adtFUNC_NOT_FOUND, 0},
      {call("=", {T::_PolyLineAdt, T::_PolyLineAdt}), 0, -1},
      {call("NOT_OVERLAPS", {T::_PolyLineAdt, T::_PolyLineAdt}), 0, -1},
      {call("<", {T::_PolyLineAdt, T::_PolyLineAdt}), adtFUNC_NOT_FOUND, 0},
      {call("BETWEEN", {T::_PolyLineAdt, T::_PolyLineAdt, T::_PolyLineAdt}), adtFUNC_NOT_FOUND, 0},
      {call("=", {T::_StringAdt, T::_ClobAdt}), 0, -1},
      {call("=", {T::_ClobAdt, T::_StringAdt}), 0, -1},
      {call("<", {T::_StringAdt, T::_ClobAdt}), adtFUNC_NOT_FOUND, 0},
      {call("<>", {T::_Int4Adt, T::_Int4Adt}), adtFUNC_NOT_FOUND, 0},
      {call("<", {T::_Raster8bAdt, T::_Raster8bAdt}), adtFUNC_NOT_FOUND, 0},
      {call("CONCAT", {T::_ClobAdt, T::_ClobAdt}), adtFUNC_NOT_FOUND, 0},
      {call("NOW", {}, false), adtFUNC_NOT_FOUND, 0},
      {call("NOW", {T::_Int4Adt}, false), 0, 66},
      {call("REAL", {T::_RealAdt}), adtFUNC_NOT_FOUND, 0},
      {call("sum", {T::_Int4Adt}), adtFUNC_NOT_FOUND, 0},
      {call("EQUALTO", {T::_OidAdt, T::_StringAdt}), 0, 664},
      // A method is not reached by a plain call, nor a function by a method call.
      {call("MBR", {}), adtFUNC_NOT_FOUND, 0},
      {call("+", {T::_Int4Adt, T::_Int4Adt}, true, T::_Int4Adt), adtFUNC_NOT_FOUND, 0},
  };
  for (Case& c : cases) {
    em.Reset();
    const std::string asked = printed(c.c);
    EXPECT_EQ(tarvAdtInfo.checkFunCall(c.c), c.code) << asked;
    if (c.code != 0) {
      EXPECT_EQ(printed(c.c), asked);
      EXPECT_NE(internal().find("called "), std::string::npos);
    } else if (c.n >= 0) {
      EXPECT_EQ(c.c.funcNum(), c.n) << asked;
    }
  }
}

TEST_F(Catalogue, ResolvedEntriesCarryTheirDefinitionsAndTypes) {
  FnEntry plus = call("+", {T::_Int4Adt, T::_Int2Adt});
  ASSERT_EQ(tarvAdtInfo.checkFunCall(plus), 0);
  EXPECT_EQ(printed(plus), "134: +, function, builtIn, 0, 2 (0, 0), 1 (51-0, 2: 0, 0)");

  FnEntry between = call("BETWEEN", {T::_DateAdt, T::_DateAdt, T::_DateAdt});
  ASSERT_EQ(tarvAdtInfo.checkFunCall(between), 0);
  ASSERT_EQ(between.numDefns(), 2);
  EXPECT_EQ(between.defn(0).funcId(), T::_greater_equal);
  EXPECT_EQ(between.defn(1).funcId(), T::_less_equal);
  FnEntry intBetween = call("BETWEEN", {T::_Int4Adt, T::_Int4Adt, T::_Int4Adt});
  ASSERT_EQ(tarvAdtInfo.checkFunCall(intBetween), 0);
  EXPECT_NE(printed(intBetween).find(", 2 (112-2, 2: 0, 0) (111-2, 2: 0, 0)"), std::string::npos);

  FnEntry min = call("MIN", {T::_StringAdt}), max = call("MAX", {T::_StringAdt});
  ASSERT_EQ(tarvAdtInfo.checkFunCall(min), 0);
  ASSERT_EQ(tarvAdtInfo.checkFunCall(max), 0);
  EXPECT_NE(min.funcNum(), max.funcNum());
  EXPECT_EQ(min.defn(0).funcId(), T::_min_agg_string);
  EXPECT_EQ(max.defn(0).funcId(), T::_max_agg_string);

  // MBR: an aggregate of one argument returning CLOSEDPOLYGON, a method
  // without arguments returning RECTANGLE.
  FnEntry agg = call("MBR", {T::_PolyLineAdt}, false);
  ASSERT_EQ(tarvAdtInfo.checkFunCall(agg), 0);
  EXPECT_EQ(agg.kind(), AdtInfo::funcAggregate);
  EXPECT_EQ(agg.retType(), AttrType(T::_ClosedPolygonAdt));
  FnEntry method = call("MBR", {}, false, T::_PointAdt);
  ASSERT_EQ(tarvAdtInfo.checkFunCall(method), 0);
  EXPECT_EQ(method.retType(), AttrType(T::_RectangleAdt));

  // AVERAGE: the aggregate keeps the raster type, the method gives REAL.
  FnEntry avgAgg = call("AVERAGE", {T::_Raster8bAdt}, false);
  ASSERT_EQ(tarvAdtInfo.checkFunCall(avgAgg), 0);
  EXPECT_EQ(avgAgg.retType(), AttrType(T::_Raster8bAdt));
  FnEntry avgMethod = call("AVERAGE", {}, false, T::_Raster8bAdt);
  ASSERT_EQ(tarvAdtInfo.checkFunCall(avgMethod), 0);
  EXPECT_EQ(avgMethod.retType(), AttrType(T::_RealAdt));

  // The definition of CLIP over RASTER16 takes the stores; GETVAL's does not.
  FnEntry clip = call("CLIP", {T::_PointAdt}, false, T::_Raster16bAdt);
  ASSERT_EQ(tarvAdtInfo.checkFunCall(clip), 0);
  EXPECT_EQ(clip.numArgs(), 1);
  ASSERT_EQ(clip.defn(0).numArgs(), 2);
  EXPECT_EQ(clip.defn(0).arg(1), AttrType(T::_LargeStoresAdt));
  FnEntry getval = call("GETVAL", {T::_Int4Adt}, false, T::_Int4OneDArray);
  ASSERT_EQ(tarvAdtInfo.checkFunCall(getval), 0);
  EXPECT_EQ(getval.defn(0).numArgs(), 1);
  EXPECT_EQ(getval.retType(), AttrType(T::_Int4Adt));

  // DECIMAL to DECIMAL exists with its result-type function.
  FnEntry dec = call("DECIMAL", {T::_DecAdt});
  ASSERT_EQ(tarvAdtInfo.checkFunCall(dec), 0);
  EXPECT_EQ(dec.rtypeFunc(), T::_cvt_dec_dec_rtype);
}

TEST_F(Catalogue, AggregateResultTypesAndSecondSteps) {
  struct Case {
    const char* name;
    AdtInfo::_AttrType arg, ret;
  } cases[] = {
      {"SUM", T::_Int1Adt, T::_Int4Adt}, {"SUM", T::_Int2Adt, T::_Int4Adt},
      {"SUM", T::_Int4Adt, T::_Int4Adt}, {"SUM", T::_Int8Adt, T::_Int8Adt},
      {"SUM", T::_DecAdt, T::_DecAdt},   {"SUM", T::_RealAdt, T::_RealAdt},
      {"AVG", T::_Int1Adt, T::_RealAdt}, {"AVG", T::_Int2Adt, T::_RealAdt},
      {"AVG", T::_Int4Adt, T::_RealAdt}, {"AVG", T::_Int8Adt, T::_RealAdt},
      {"AVG", T::_DecAdt, T::_DecAdt},   {"AVG", T::_RealAdt, T::_RealAdt},
  };
  for (const Case& c : cases) {
    FnEntry e = call(c.name, {c.arg});
    ASSERT_EQ(tarvAdtInfo.checkFunCall(e), 0) << c.name << c.arg;
    EXPECT_EQ(e.retType().baseType(), c.ret) << c.name << c.arg;
    EXPECT_EQ(e.selfType(), AttrType());
    ASSERT_EQ(e.numDefns(), 3);
    EXPECT_EQ(e.defn(1).funcId(), T::_count_agg);
    // SUM over TINYINT and SMALLINT and every AVG count the operand's
    // values in the second step (AVG weighs each partial mean by them); the
    // others count rows. Either count is an INT.
    const bool overOperand = std::string(c.name) == "AVG" || c.arg == T::_Int1Adt ||
                             c.arg == T::_Int2Adt;
    EXPECT_EQ(e.defn(1).numArgs(), overOperand ? 1 : 0) << c.name << c.arg;
    EXPECT_EQ(e.defn(1).retType().baseType(), T::_Int4Adt);
  }
}

// Properties over all 905 entries.
TEST_F(Catalogue, WholeTableProperties) {
  int constructorsFromString[AdtInfo::NUM_ADTS] = {};
  int withRtype = 0, flagClear = 0;
  for (short n = 0; n < kEntries; ++n) {
    const FnEntry e = entry(n);
    EXPECT_EQ(e.funcNum(), n);
    // The result-type function is set exactly where the result is DECIMAL.
    EXPECT_EQ(e.rtypeFunc() != T::_bogus, e.retType() == T::_DecAdt) << printed(e);
    withRtype += e.rtypeFunc() != T::_bogus;
    flagClear += !e.builtIn();
    if (std::string(e.name()) == "GETINTERNALSIZE") {
      const AdtInfo::_AttrType s = e.selfType().baseType();
      EXPECT_TRUE(s != T::_Int1Adt && s != T::_Int2Adt && s != T::_Int8Adt && s != T::_DecAdt);
    }
    if (e.kind() == AdtInfo::funcFunction && e.numArgs() == 1 && e.arg(0) == T::_StringAdt &&
        AdtInfo::inRange(e.retType().baseType()) &&
        std::string(e.name()) == tarvAdtInfo.adtName[e.retType()])
      ++constructorsFromString[e.retType().baseType()];
    // Large results take the stores in every definition, and nowhere else.
    for (int d = 0; d < e.numDefns(); ++d) {
      const FnEntry::FnDefn& def = e.defn(d);
      if (tarvAdtInfo.isLarge(def.retType())) {
        ASSERT_EQ(def.numArgs(), e.numArgs() + 1) << printed(e);
        EXPECT_EQ(def.arg(def.numArgs() - 1), AttrType(T::_LargeStoresAdt)) << printed(e);
      } else {
        EXPECT_LE(def.numArgs(), e.numArgs()) << printed(e);
      }
    }
  }
  EXPECT_EQ(withRtype, 6 + 2 + 2 + 6);
  EXPECT_EQ(constructorsFromString[T::_GifAdt], 1);
  EXPECT_EQ(constructorsFromString[T::_Video1Adt], 1);
  EXPECT_EQ(constructorsFromString[T::_TimeAdt], 1);
  FnEntry gif = call("GIF", {T::_StringAdt}, false), video = call("VIDEO1", {T::_StringAdt}, false);
  ASSERT_EQ(tarvAdtInfo.checkFunCall(gif), 0);
  ASSERT_EQ(tarvAdtInfo.checkFunCall(video), 0);
  EXPECT_EQ(gif.defn(0).funcId(), T::_gif_constructor);
  EXPECT_EQ(video.defn(0).funcId(), T::_video_constructor);
  // A method call on a narrow integer reaches a wider type's entry.
  for (AdtInfo::_AttrType t : {T::_Int1Adt, T::_Int2Adt, T::_Int8Adt, T::_DecAdt}) {
    FnEntry size = call("GETINTERNALSIZE", {}, false, t);
    ASSERT_EQ(tarvAdtInfo.checkFunCall(size), 0) << t;
    EXPECT_EQ(size.defn(0).funcId(), T::_internal_size);
    EXPECT_EQ(size.retType(), AttrType(T::_RealAdt));
  }
  EXPECT_GT(flagClear, 0);
}

TEST_F(Catalogue, DigestIsThatOfThePrintedTable) {
  // FNV-1a, 64 bits; the test's own copy is checked on a known vector first.
  auto fnv = [](const std::string& s) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : s) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ull;
    }
    return h;
  };
  ASSERT_EQ(fnv("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(tarvAdtInfo.funcTableDigest(), fnv(golden()));
  const uint64_t first = tarvAdtInfo.funcTableDigest();
  initTypeSystem();
  EXPECT_EQ(tarvAdtInfo.funcTableDigest(), first);
}

}  // namespace func_catalogue_tests
}  // namespace
