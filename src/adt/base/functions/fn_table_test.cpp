// The function table on small tables of its own: resolution by precedence
// with the built-in flag set and clear, the duplicate rule, the large-result
// rule, removal, numbers, the printed form and the limits of an entry.
#include "fn_table.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "adt_test_fixture.h"

namespace {

using AttrType = AdtInfo::AttrType;
using T = AdtInfo;  // type and function identifiers

// The none type has three uses in these tests: as the self type of a plain function, as the result
// type of a call, which resolution does not look at, and as an argument that ANY must not accept.
const AttrType kNone;

// Builds both the entries that are registered and the calls that are resolved. The definition gets
// the same arguments and result as the entry, and the kind follows from whether a self type is
// given. Calls pass _bogus as the function, since resolution does not read the definitions of a
// call.
FnEntry fn(const char* name, std::initializer_list<AttrType> args, const AttrType& ret,
           AdtInfo::FuncId id, bool builtIn = true, const AttrType& self = kNone) {
  const short n = static_cast<short>(args.size());
  return FnEntry(name, self, self == kNone ? AdtInfo::funcFunction : AdtInfo::funcMethod, builtIn,
                 ret, n, args.begin(), FnEntry::FnDefn(id, ret, n, args.begin()));
}

std::string printed(const FnEntry& e) {
  std::ostringstream o;
  e.write(o);
  return o.str();
}

// Each test gets a new fixture object and with it an empty table, so the numbers expected below
// start at 0.
class FnTable : public AdtTest {
 protected:
  // "+" over the six numeric types, numbered 0 to 5 in this order.
  void addPluses() {
    const AdtInfo::_AttrType types[] = {T::_Int1Adt, T::_Int2Adt, T::_Int4Adt,
                                        T::_Int8Adt, T::_DecAdt,  T::_RealAdt};
    for (AdtInfo::_AttrType t : types)
      tbl.registerBinaryOp("+", AttrType(t), T::_int_plus, T::_bogus);
  }
  FnHashTbl tbl;
};

// The entries are all built-in; what changes the outcome is the flag of the call. For (INT4, INT2)
// the built-in call keeps entry 2, INT4, and the other call keeps entry 5, REAL. An entry must
// take both arguments before nearness counts, which is why (INT2, INT8) ends at entry 3, INT8.
TEST_F(FnTable, NearestWinsForBuiltInCallsFarthestOtherwise) {
  addPluses();
  struct Case {
    bool builtIn;
    AdtInfo::_AttrType a, b;
    short want;
  } cases[] = {
      {true, T::_Int4Adt, T::_Int2Adt, 2}, {false, T::_Int4Adt, T::_Int2Adt, 5},
      {true, T::_Int1Adt, T::_Int1Adt, 0}, {true, T::_Int2Adt, T::_Int8Adt, 3},
      {true, T::_DecAdt, T::_Int4Adt, 4},  {false, T::_Int1Adt, T::_Int1Adt, 5},
      {true, T::_RealAdt, T::_Int1Adt, 5},
  };
  for (const Case& c : cases) {
    FnEntry call = fn("+", {AttrType(c.a), AttrType(c.b)}, kNone, T::_bogus, c.builtIn);
    ASSERT_EQ(tbl.lookup(call, call), adtNOERROR) << c.a << "," << c.b;
    EXPECT_EQ(call.funcNum(), c.want) << c.a << "," << c.b << " builtIn " << c.builtIn;
    // The call has become the entry: its declared types and definition.
    EXPECT_EQ(call.arg(0), call.arg(1));
    EXPECT_EQ(call.defn(0).funcId(), T::_int_plus);
    EXPECT_EQ(call.numDefns(), 1);
  }
}

TEST_F(FnTable, NotFoundAndAmbiguousLeaveTheResultAlone) {
  addPluses();
  // The six pluses hold numbers 0 to 5, so these get 6, 7 and 8. The second is identical to the
  // first and is still added, because its built-in flag is set.
  tbl.registerFunc(fn("F", {AttrType(T::_Int4Adt)}, AttrType(T::_Int4Adt), T::_now));
  tbl.registerFunc(fn("F", {AttrType(T::_Int4Adt)}, AttrType(T::_Int4Adt), T::_now));
  tbl.registerFunc(fn("F", {AttrType(T::_Int2Adt)}, AttrType(T::_Int4Adt), T::_now));
  EXPECT_EQ(tbl.count(), 9);
  FnEntry before = fn("keep", {}, AttrType(T::_BoolAdt), T::_is_null);
  // The misses cover an argument type that does not fit, a wrong argument count, an unknown name,
  // a name in the other letter case and a none-type argument.
  struct Case {
    FnEntry call;
    int want;
  } cases[] = {
      {fn("+", {AttrType(T::_StringAdt), AttrType(T::_Int4Adt)}, kNone, T::_bogus),
       adtFUNC_NOT_FOUND},
      {fn("+", {AttrType(T::_Int4Adt)}, kNone, T::_bogus), adtFUNC_NOT_FOUND},
      {fn("plus", {AttrType(T::_Int4Adt), AttrType(T::_Int4Adt)}, kNone, T::_bogus),
       adtFUNC_NOT_FOUND},
      {fn("f", {AttrType(T::_Int4Adt)}, kNone, T::_bogus), adtFUNC_NOT_FOUND},
      {fn("+", {AttrType(T::_RealAdt), AttrType(T::_dummyAdt)}, kNone, T::_bogus),
       adtFUNC_NOT_FOUND},
      // Two identical built-in entries are the best candidates of an INT call.
      {fn("F", {AttrType(T::_Int4Adt)}, kNone, T::_bogus), adtFAILURE},
  };
  for (const Case& c : cases) {
    // The result starts as a copy of a recognisable entry, so a failed lookup that wrote to it
    // would show in the printed form.
    FnEntry result = before;
    EXPECT_EQ(tbl.lookup(c.call, result), c.want) << printed(c.call);
    EXPECT_EQ(printed(result), printed(before));
  }
  // A third candidate that stands nearer is not disturbed by the pair.
  FnEntry call = fn("F", {AttrType(T::_Int2Adt)}, kNone, T::_bogus);
  // Entry 6 meets 7 without a decision and then loses to 8; the scan restarts and 7 loses to 8 as
  // well, which leaves a single candidate.
  ASSERT_EQ(tbl.lookup(call, call), adtNOERROR);
  EXPECT_EQ(call.funcNum(), 8);
}

TEST_F(FnTable, FlagClearRegistrationThatResolvesTakesNoNumber) {
  tbl.registerFunc(fn("G", {AttrType(T::_RealAdt)}, AttrType(T::_RealAdt), T::_now, false));
  // Taken as a call, the INT entry already resolves to the REAL one by promotion, so it is dropped
  // and the count stays 1.
  tbl.registerFunc(fn("G", {AttrType(T::_Int4Adt)}, AttrType(T::_Int4Adt), T::_now, false));
  EXPECT_EQ(tbl.count(), 1);
  // Not resolving (STRING is not promoted to REAL): added with the next number.
  tbl.registerFunc(fn("G", {AttrType(T::_StringAdt)}, AttrType(T::_Int4Adt), T::_now, false));
  EXPECT_EQ(tbl.count(), 2);
  // The built-in flag skips the rule.
  tbl.registerFunc(fn("G", {AttrType(T::_Int4Adt)}, AttrType(T::_Int4Adt), T::_now, true));
  EXPECT_EQ(tbl.count(), 3);
  FnEntry e = fn("x", {}, kNone, T::_bogus);
  // Numbers 0 and 1 went to the REAL and STRING entries and the dropped one used none, so number 2
  // is the built-in INT entry.
  ASSERT_EQ(tbl.lookupByFuncid(2, e), adtNOERROR);
  EXPECT_EQ(e.arg(0), AttrType(T::_Int4Adt));
  EXPECT_EQ(tbl.lookupByFuncid(3, e), adtFUNC_NOT_FOUND);
  EXPECT_EQ(tbl.lookupByFuncid(-1, e), adtFUNC_NOT_FOUND);
}

TEST_F(FnTable, WildcardsAndTheNoneType) {
  const AttrType any(T::_AnyAdt), same(T::_SameAdt);
  tbl.registerFunc(fn("M", {}, AttrType(T::_Int4Adt), T::_internal_size, true, any));
  tbl.registerFunc(fn("A", {any}, AttrType(T::_BoolAdt), T::_is_null));
  tbl.registerFunc(fn("S", {same}, AttrType(T::_BoolAdt), T::_is_null));
  // The loop casts 0 to NUM_ADTS - 1 to type identifiers, so a type added within that range is
  // covered without a change here.
  for (int t = 0; t < AdtInfo::NUM_ADTS; ++t) {
    const AttrType type(static_cast<AdtInfo::_AttrType>(t));
    // The flag is clear for M and set for A and S; with a single candidate there is no
    // elimination, so it makes no difference.
    FnEntry m = fn("M", {}, kNone, T::_bogus, false, type);
    EXPECT_EQ(tbl.lookup(m, m), adtNOERROR) << t;
    FnEntry a = fn("A", {type}, kNone, T::_bogus);
    EXPECT_EQ(tbl.lookup(a, a), adtNOERROR) << t;
    FnEntry s = fn("S", {type}, kNone, T::_bogus);
    EXPECT_EQ(tbl.lookup(s, s), adtFUNC_NOT_FOUND) << t;
  }
  // A plain call does not reach a method, and ANY does not take the none type.
  FnEntry plain = fn("M", {}, kNone, T::_bogus);
  EXPECT_EQ(tbl.lookup(plain, plain), adtFUNC_NOT_FOUND);
  FnEntry noneArg = fn("A", {kNone}, kNone, T::_bogus);
  EXPECT_EQ(tbl.lookup(noneArg, noneArg), adtFUNC_NOT_FOUND);
}

TEST_F(FnTable, CallWithoutArgumentsIsDecidedBySelfType) {
  tbl.registerFunc(
      fn("SIZE", {}, AttrType(T::_RealAdt), T::_internal_size, true, AttrType(T::_RealAdt)));
  tbl.registerFunc(
      fn("SIZE", {}, AttrType(T::_RealAdt), T::_hash_real, true, AttrType(T::_Int4Adt)));
  // With no arguments the self type alone can decide. INT2 stands nearer to INT4 than to REAL, so
  // the built-in call drops entry 0 and keeps 1; the call with the flag clear does the reverse.
  FnEntry onSmall = fn("SIZE", {}, kNone, T::_bogus, true, AttrType(T::_Int2Adt));
  ASSERT_EQ(tbl.lookup(onSmall, onSmall), adtNOERROR);
  EXPECT_EQ(onSmall.funcNum(), 1);
  FnEntry farther = fn("SIZE", {}, kNone, T::_bogus, false, AttrType(T::_Int2Adt));
  ASSERT_EQ(tbl.lookup(farther, farther), adtNOERROR);
  EXPECT_EQ(farther.funcNum(), 0);
}

TEST_F(FnTable, LargeResultGetsTheStoresArgument) {
  const AttrType r16(T::_Raster16bAdt);
  // Both are methods of array-based types, but CLIP returns a raster and GETVAL an INT. The
  // large-result rule looks at the result of the definition, not at the self type.
  tbl.registerFunc(fn("CLIP", {AttrType(T::_PointAdt)}, r16, T::_clip_raster, false, r16));
  tbl.registerFunc(fn("GETVAL", {AttrType(T::_Int4Adt)}, AttrType(T::_Int4Adt), T::_get_val, false,
                      AttrType(T::_Int4OneDArray)));
  FnEntry clip = fn("CLIP", {AttrType(T::_PointAdt)}, kNone, T::_bogus, false, r16);
  ASSERT_EQ(tbl.lookup(clip, clip), adtNOERROR);
  EXPECT_EQ(clip.numArgs(), 1);
  // The entry still shows one argument, type 4, while its definition shows two: type 4 and the
  // appended stores, type 30. That is why a call with one argument resolves.
  EXPECT_EQ(printed(clip), "0: CLIP, method(10), !builtIn, 10, 1 (4), 1 (5-10, 2: 4, 30)");
  FnEntry get =
      fn("GETVAL", {AttrType(T::_Int4Adt)}, kNone, T::_bogus, false, AttrType(T::_Int4OneDArray));
  ASSERT_EQ(tbl.lookup(get, get), adtNOERROR);
  EXPECT_EQ(get.defn(0).numArgs(), 1);
}

TEST_F(FnTable, RemoveHeadOfChainKeepsTheRest) {
  // Same name and count: one chain, in registration order.
  tbl.registerFunc(fn("R", {AttrType(T::_Int4Adt)}, AttrType(T::_Int4Adt), T::_now));
  tbl.registerFunc(fn("R", {AttrType(T::_RealAdt)}, AttrType(T::_RealAdt), T::_now));
  tbl.registerFunc(fn("R", {AttrType(T::_StringAdt)}, AttrType(T::_RealAdt), T::_now));
  // The function and the flag differ from the registered entry on purpose: removal compares
  // neither, only the name and the types.
  tbl.removeFunc(fn("R", {AttrType(T::_Int4Adt)}, AttrType(T::_Int4Adt), T::_bogus, false));
  std::ostringstream o;
  tbl.write(o);
  // The removed entry was the head of its chain, so the bucket itself has to point to entry 1
  // afterwards. The remaining entries keep their numbers.
  EXPECT_EQ(o.str(),
            "1: R, function, builtIn, 1, 1 (1), 1 (216-1, 1: 1)\n"
            "2: R, function, builtIn, 1, 1 (3), 1 (216-1, 1: 3)\n");
  // The count is of numbers handed out, so removal does not lower it.
  EXPECT_EQ(tbl.count(), 3);
  FnEntry e = fn("x", {}, kNone, T::_bogus);
  EXPECT_EQ(tbl.lookupByFuncid(0, e), adtFUNC_NOT_FOUND);
  ASSERT_EQ(tbl.lookupByFuncid(2, e), adtNOERROR);
  EXPECT_EQ(e.arg(0), AttrType(T::_StringAdt));
  // An INT call now promotes to the REAL entry; an unknown entry removes nothing.
  tbl.removeFunc(fn("R", {AttrType(T::_BoolAdt)}, AttrType(T::_RealAdt), T::_bogus));
  FnEntry call = fn("R", {AttrType(T::_Int4Adt)}, kNone, T::_bogus);
  // If entry 0 were still listed under its name, it would be the nearest match here and lookup
  // would read a destroyed entry.
  ASSERT_EQ(tbl.lookup(call, call), adtNOERROR);
  EXPECT_EQ(call.funcNum(), 1);
}

TEST_F(FnTable, PrintedFormsOfAggregateAndMethod) {
  const AttrType i1(T::_Int1Adt), i4(T::_Int4Adt);
  // MIN runs one function, 41, as the first local and the global step and counts rows. SUM has
  // three different functions and, with countOnly false, its count step takes the operand.
  tbl.registerSimpleTwoPhaseAggregate("MIN", true, i4, i4, T::_min_agg_integers);
  tbl.registerTwoPhaseAggregate("SUM", false, i4, 1, &i1, T::_sum_agg_int1, T::_count_agg,
                                T::_sum_agg_integers, false, T::_bogus);
  tbl.registerFunc(fn("HASH", {}, i4, T::_hash_string, false, AttrType(T::_StringAdt)));
  FnEntry e = fn("x", {}, kNone, T::_bogus);
  std::string lines[3];
  for (short n = 0; n < 3; ++n) {
    ASSERT_EQ(tbl.lookupByFuncid(n, e), adtNOERROR);
    lines[n] = printed(e);
  }
  // The middle definition, (40-0, 0), has no arguments, and then the colon is left out too.
  EXPECT_EQ(lines[0],
            "0: MIN, aggregate, builtIn, 0, 1 (0), 3 (41-0, 1: 0) (40-0, 0) (41-0, 1: 0)");
  // The count step shows its operand here, (40-0, 1: 36), and the clear flag prints as !builtIn.
  EXPECT_EQ(lines[1],
            "1: SUM, aggregate, !builtIn, 0, 1 (36), 3 (147-0, 1: 36) (40-0, 1: 36) (43-0, 1: 36)");
  EXPECT_EQ(lines[2], "2: HASH, method(3), !builtIn, 0, 0 (), 1 (92-0, 0)");
}

// The byte 0xE9 is -23 as a signed value, so h becomes 0xFFFFFFE9. Folding the top four bits gives
// 0x0FFFFF19, and 4 times that plus 1 is 1073740901, which leaves 80 modulo 97. The empty name
// with no arguments leaves h at 0 and lands in bucket 0.
TEST_F(FnTable, BucketIsTheSignedElfHash) {
  struct Case {
    const char* name;
    short n;
    uint32_t bucket;
  } cases[] = {{"main", 0, 68},
               {"+", 2, 77},
               {"EQUALTO", 2, 26},
               {"\xe9", 1, 80},  // a byte above 127 counts as negative
               {"GETINTERNALSIZE", 0, 10},
               {"ABCDEFGHIJ", 0, 38},
               {"", 0, 0}};
  for (const Case& c : cases) {
    // Two slots are enough for the largest count in the cases; the types do not enter the hash.
    AttrType args[2] = {AttrType(T::_Int4Adt), AttrType(T::_Int4Adt)};
    FnEntry e(c.name, kNone, AdtInfo::funcFunction, true, kNone, c.n, args, 0, nullptr);
    EXPECT_EQ(e.makeHash(), c.bucket) << c.name;
  }
}

// Names and counts past the fixed sizes of an entry are refused, never
// written past them or cut to a shorter name.
TEST_F(FnTable, EntriesPastTheLimitsAreRefused) {
  // With the terminator, 79 characters fill the 80 bytes of a name exactly, and 80 is the first
  // length refused.
  const std::string name79(79, 'N'), name80(80, 'N');
  AttrType many[21];
  for (AttrType& a : many) a = AttrType(T::_Int4Adt);
  const FnEntry::FnDefn d(T::_now, AttrType(T::_Int4Adt), 0, nullptr);

  FnEntry ok(name79.c_str(), kNone, AdtInfo::funcFunction, true, AttrType(T::_Int4Adt), 20, many,
             d);
  EXPECT_EQ(ok.refusal(), 0);
  tbl.registerFunc(ok);
  EXPECT_EQ(tbl.count(), 1);

  // The first five are marked as refused while they are built, by their name, argument count or
  // definition. The last is within the limits until the large-result rule tries to append a 21st
  // argument, so its refusal is set only on the copy made during registration.
  struct Case {
    FnEntry e;
    int code;
  } cases[] = {
      {FnEntry(name80.c_str(), kNone, AdtInfo::funcFunction, true, kNone, 0, nullptr, d),
       adtFUNC_NOT_FOUND},
      {FnEntry(nullptr, kNone, AdtInfo::funcFunction, true, kNone, 0, nullptr, d),
       adtFUNC_NOT_FOUND},
      {FnEntry("W", kNone, AdtInfo::funcFunction, true, kNone, 21, many, d), adtTOO_MANY_ARGS},
      {FnEntry("W", kNone, AdtInfo::funcFunction, true, kNone, -1, many, d), adtTOO_MANY_ARGS},
      {FnEntry("W", kNone, AdtInfo::funcFunction, true, kNone, 0, nullptr,
               FnEntry::FnDefn(T::_now, kNone, 21, many)),
       adtTOO_MANY_ARGS},
      // A large result with 20 arguments has no room for the stores.
      {FnEntry("W", kNone, AdtInfo::funcFunction, true, kNone, 0, nullptr,
               FnEntry::FnDefn(T::_now, AttrType(T::_ClobAdt), 20, many)),
       adtTOO_MANY_ARGS},
  };
  for (Case& c : cases) {
    // The reset comes before each registration, so a message from the previous case cannot satisfy
    // the search below.
    em.Reset();
    tbl.registerFunc(c.e);
    EXPECT_EQ(tbl.count(), 1) << printed(c.e);
    EXPECT_NE(internal().find("function not registered"), std::string::npos) << internal();
  }
  // These four have a bad name or argument count. Used as calls, they get their own refusal code
  // back before the table is searched, and the result keeps its former name.
  for (int i = 0; i < 4; ++i) {
    FnEntry result = ok;
    EXPECT_EQ(tbl.lookup(cases[i].e, result), cases[i].code);
    EXPECT_EQ(result.funcNum(), 0);
    EXPECT_STREQ(result.name(), name79.c_str());
  }
  // The 79-character name resolves with its 20 arguments.
  FnEntry call(name79.c_str(), kNone, AdtInfo::funcFunction, true, kNone, 20, many, 0, nullptr);
  // This fills all 20 slots of the list array in lookup. The call carries no definitions, and
  // resolution needs none.
  EXPECT_EQ(tbl.lookup(call, call), adtNOERROR);
  // A definition refuses a 21st argument it is handed one by one.
  FnEntry::FnDefn grow(T::_now, kNone, 20, many);
  // The constructor filled the 20 slots without setting the mark; this call sets it, and the REAL
  // type is not stored.
  grow.addArg(AttrType(T::_RealAdt));
  EXPECT_TRUE(grow.overLimit());
  EXPECT_EQ(grow.numArgs(), 20);
}

TEST_F(FnTable, FamiliesAndSameResult) {
  // The pattern entry has none types throughout. With sameResult set, each copy takes the family
  // member as its self type and result type and as the result of its definition.
  tbl.registerArrayBasedFcn(FnEntry("COPY", kNone, AdtInfo::funcMethod, false, kNone, 0, nullptr,
                                    FnEntry::FnDefn(T::_large_copy, kNone, 0, nullptr)),
                            true);
  tbl.registerOneDFcn(
      FnEntry("AVG1", kNone, AdtInfo::funcMethod, false, AttrType(T::_RealAdt), 0, nullptr,
              FnEntry::FnDefn(T::_avg_raster, AttrType(T::_RealAdt), 0, nullptr)),
      false);
  // COPY takes 17 numbers, one for each array-based type, and AVG1 takes 2, one for each
  // one-dimensional type.
  ASSERT_EQ(tbl.count(), 19);
  // Three arrays, three rasters, two one-dimensional arrays and nine other types: the position in
  // this list is the registration number, so it has to follow the order of the families.
  const AdtInfo::_AttrType order[] = {
      T::_UInt1ArrayAdt, T::_UInt2ArrayAdt, T::_Int4ArrayAdt,  T::_Raster8bAdt, T::_Raster16bAdt,
      T::_Raster24bAdt,  T::_Int4OneDArray, T::_CharOneDArray, T::_GifAdt,      T::_TextAdt,
      T::_AudioAdt,      T::_VideoAdt,      T::_BlobAdt,       T::_Dicom3Adt,   T::_Video1Adt,
      T::_Video2Adt,     T::_ClobAdt};
  FnEntry e = fn("x", {}, kNone, T::_bogus);
  for (short n = 0; n < 17; ++n) {
    ASSERT_EQ(tbl.lookupByFuncid(n, e), adtNOERROR);
    EXPECT_EQ(e.selfType(), AttrType(order[n])) << n;
    EXPECT_EQ(e.retType(), AttrType(order[n])) << n;
    EXPECT_EQ(e.defn(0).retType(), AttrType(order[n])) << n;
    // COPY was declared without arguments, so the one found here was appended by the large-result
    // rule, which saw the member type as the result.
    EXPECT_EQ(e.defn(0).numArgs(), 1) << n;  // the stores
  }
  // Numbers 17 and 18 belong to AVG1, and 18 is the second one-dimensional type. With sameResult
  // false the REAL result is kept, so no stores argument is added.
  ASSERT_EQ(tbl.lookupByFuncid(18, e), adtNOERROR);
  EXPECT_EQ(e.selfType(), AttrType(T::_CharOneDArray));
  EXPECT_EQ(e.retType(), AttrType(T::_RealAdt));
  EXPECT_EQ(e.defn(0).numArgs(), 0);
}

}  // namespace
