// The built-in function catalogue: every function, method, operator and
// aggregate SQL can call on the built-in types, registered in one fixed order.
// Entry numbers follow that order and travel in plans between processes, so
// an entry is never inserted, moved or dropped here without a new table on
// every server; the golden table of the tests pins it.
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "adt_error.h"
#include "adt_info.h"
#include "base_adt.h"
#include "fn_table.h"
#include "type_precedence.h"

namespace {

using AttrType = AdtInfo::AttrType;
using F = AdtInfo;  // the identifiers, F::_int_plus and so on

// Stands for "no type" in a signature: as the self type it makes an entry a plain function, and as
// the result type of a familyMethod entry it is a placeholder that the family operation fills in.
const AttrType kNone(AdtInfo::_dummyAdt);
const AttrType kInt(AdtInfo::_Int4Adt);
const AttrType kReal(AdtInfo::_RealAdt);
const AttrType kBool(AdtInfo::_BoolAdt);
const AttrType kString(AdtInfo::_StringAdt);
const AttrType kPoint(AdtInfo::_PointAdt);
const AttrType kRect(AdtInfo::_RectangleAdt);
const AttrType kPolygon(AdtInfo::_ClosedPolygonAdt);
const AttrType kPolyline(AdtInfo::_PolyLineAdt);
const AttrType kCircle(AdtInfo::_CircleAdt);
const AttrType kText(AdtInfo::_TextAdt);
const AttrType kClob(AdtInfo::_ClobAdt);
const AttrType kOid(AdtInfo::_OidAdt);
const AttrType kHist(AdtInfo::_HistAdt);
const AttrType kCountApprox(AdtInfo::_CountApproxAdt);
const AttrType kSwiss(AdtInfo::_SCPolygonAdt);
const AttrType kOneDInt(AdtInfo::_Int4OneDArray);
const AttrType kOneDChar(AdtInfo::_CharOneDArray);
const AttrType kDicom(AdtInfo::_Dicom3Adt);
const AttrType kTinyint(AdtInfo::_Int1Adt);
const AttrType kSmallint(AdtInfo::_Int2Adt);
const AttrType kBigint(AdtInfo::_Int8Adt);
const AttrType kDecimal(AdtInfo::_DecAdt);
// Used as the operand type of "ISNULL" and of the one-operand "COUNT", which take a value whatever
// its type.
const AttrType kAny(AdtInfo::_AnyAdt);

// The numeric types in the order the catalogue walks them.
const AttrType* const kNumerics[] = {&kTinyint, &kSmallint, &kInt, &kBigint, &kDecimal, &kReal};

// Builds an entry with exactly one definition. The result type and the arguments are passed twice,
// once as the signature a call is matched against and once as the signature of the definition
// behind it, so the two cannot differ. An entry with several definitions, such as "BETWEEN", has
// to be built by hand.
FnEntry entry(const char* name, const AttrType& self, AdtInfo::FuncKind kind, bool builtIn,
              const AttrType& ret, std::initializer_list<AttrType> args, AdtInfo::FuncId id) {
  // An empty list gives 0, which is how methods that take nothing besides self, such as "AREA",
  // are described; self is not counted among the arguments.
  const short n = static_cast<short>(args.size());
  return FnEntry(name, self, kind, builtIn, ret, n, args.begin(),
                 FnEntry::FnDefn(id, ret, n, args.begin()));
}

// A function (self none) or a method of one definition over the entry's own
// signature.
FnEntry one(const char* name, const AttrType& self, bool builtIn, const AttrType& ret,
            std::initializer_list<AttrType> args, AdtInfo::FuncId id) {
  // The kind follows from the self type alone, so passing kNone by mistake for a method silently
  // registers a free function instead.
  const AdtInfo::FuncKind kind = self == kNone ? AdtInfo::funcFunction : AdtInfo::funcMethod;
  return entry(name, self, kind, builtIn, ret, args, id);
}

// A method for a family operation, which sets the self type (and with
// sameResult the result type) per member; built-in flag clear.
FnEntry familyMethod(const char* name, const AttrType& ret, std::initializer_list<AttrType> args,
                     AdtInfo::FuncId id) {
  // The self type is left as kNone on purpose, which is why the kind is given explicitly here;
  // going through one() would turn the entry into a function.
  return entry(name, kNone, AdtInfo::funcMethod, false, ret, args, id);
}

// Flags of the comparison groups of a pair of types.
enum : unsigned { kLt = 1, kGt = 2, kGe = 4, kLe = 8, kEq = 16, kNe = 32, kOv = 64 };
// The seven flags are distinct bits, so they add up to 127, and a row with kAll registers fourteen
// entries, a word and a symbol (or two overlap words) for each group.
constexpr unsigned kAll = kLt | kGt | kGe | kLe | kEq | kNe | kOv;

// One call of the comparison sequence: registerRelOps of t1 (t2 none) with
// the order and overlap groups as flags kLt and kOv, or registerSpatialRel
// of the pair with its groups.
struct RelCall {
  // t2 equal to kSelf selects registerRelOps; any other value selects registerSpatialRel for the
  // ordered pair (t1, t2).
  AdtInfo::_AttrType t1, t2;
  // In a kSelf row just kLt and kOv are read: kLt stands for the whole ordered set with "BETWEEN",
  // and equality is registered without being asked for. In a pair row each flag stands for its own
  // group.
  unsigned groups;
};

// Borrows the "no type" value as a marker, which works because no row needs it as a real second
// operand.
constexpr AdtInfo::_AttrType kSelf = AdtInfo::_dummyAdt;

// The order of the rows fixes the entry numbers from 276 on. The TINYINT row yields thirteen
// entries, 276 to 288, so SMALLINT starts at 289; a flag added to one row moves all entries after
// it. The two orders of a pair are separate rows and need not mirror each other: (POINT, polygon)
// has both "<" and ">", while (polygon, POINT) has ">" but no "<". Do not derive one row from the
// other.
const RelCall kRelCalls[] = {
    {AdtInfo::_Int1Adt, kSelf, kLt},
    {AdtInfo::_Int2Adt, kSelf, kLt},
    {AdtInfo::_Int4Adt, kSelf, kLt},
    {AdtInfo::_Int8Adt, kSelf, kLt},
    {AdtInfo::_DecAdt, kSelf, kLt},
    {AdtInfo::_RealAdt, kSelf, kLt},
    {AdtInfo::_BoolAdt, kSelf, kLt},
    {AdtInfo::_StringAdt, kSelf, kLt},
    {AdtInfo::_PointAdt, kSelf, kLt | kOv},
    {AdtInfo::_PointAdt, AdtInfo::_ClosedPolygonAdt, kEq | kNe | kLt | kGt | kOv},
    {AdtInfo::_PointAdt, AdtInfo::_RectangleAdt, kEq | kNe | kLt | kGt | kOv},
    {AdtInfo::_PointAdt, AdtInfo::_CircleAdt, kEq | kNe | kLt | kOv},
    {AdtInfo::_PointAdt, AdtInfo::_SCPolygonAdt, kEq | kNe | kLt | kOv},
    {AdtInfo::_PointAdt, AdtInfo::_PolyLineAdt, kEq | kNe | kOv},
    {AdtInfo::_RectangleAdt, kSelf, kLt | kOv},
    {AdtInfo::_RectangleAdt, AdtInfo::_PointAdt, kEq | kNe | kOv},
    {AdtInfo::_RectangleAdt, AdtInfo::_PolyLineAdt, kOv},
    {AdtInfo::_RectangleAdt, AdtInfo::_ClosedPolygonAdt, kEq | kNe | kOv},
    {AdtInfo::_RectangleAdt, AdtInfo::_SCPolygonAdt, kEq | kNe | kOv},
    {AdtInfo::_RectangleAdt, AdtInfo::_CircleAdt, kOv},
    {AdtInfo::_ClosedPolygonAdt, kSelf, kLt | kOv},
    {AdtInfo::_ClosedPolygonAdt, AdtInfo::_PointAdt, kEq | kNe | kGt | kOv},
    {AdtInfo::_ClosedPolygonAdt, AdtInfo::_CircleAdt, kLt | kGt | kOv},
    {AdtInfo::_ClosedPolygonAdt, AdtInfo::_PolyLineAdt, kGt | kOv},
    {AdtInfo::_ClosedPolygonAdt, AdtInfo::_RectangleAdt, kEq | kNe | kGt | kOv},
    {AdtInfo::_ClosedPolygonAdt, AdtInfo::_SCPolygonAdt, kAll},
    {AdtInfo::_PolyLineAdt, kSelf, kOv},
    {AdtInfo::_PolyLineAdt, AdtInfo::_PointAdt, kEq | kNe | kOv},
    {AdtInfo::_PolyLineAdt, AdtInfo::_ClosedPolygonAdt, kLt | kOv},
    {AdtInfo::_PolyLineAdt, AdtInfo::_CircleAdt, kLt | kOv},
    {AdtInfo::_PolyLineAdt, AdtInfo::_SCPolygonAdt, kLt | kOv},
    {AdtInfo::_PolyLineAdt, AdtInfo::_RectangleAdt, kOv},
    {AdtInfo::_CircleAdt, kSelf, kLt | kOv},
    {AdtInfo::_CircleAdt, AdtInfo::_PointAdt, kEq | kNe | kGt | kOv},
    {AdtInfo::_CircleAdt, AdtInfo::_ClosedPolygonAdt, kLt | kGt | kOv},
    {AdtInfo::_CircleAdt, AdtInfo::_PolyLineAdt, kGt | kOv},
    {AdtInfo::_CircleAdt, AdtInfo::_SCPolygonAdt, kLt | kGt | kOv},
    {AdtInfo::_CircleAdt, AdtInfo::_RectangleAdt, kLt | kGt | kOv},
    {AdtInfo::_Raster8bAdt, kSelf, 0},
    {AdtInfo::_Raster16bAdt, kSelf, 0},
    {AdtInfo::_Raster24bAdt, kSelf, 0},
    {AdtInfo::_UInt1ArrayAdt, kSelf, 0},
    {AdtInfo::_UInt2ArrayAdt, kSelf, 0},
    {AdtInfo::_Int4ArrayAdt, kSelf, 0},
    {AdtInfo::_Int4OneDArray, kSelf, 0},
    {AdtInfo::_CharOneDArray, kSelf, 0},
    {AdtInfo::_GifAdt, kSelf, 0},
    {AdtInfo::_TextAdt, kSelf, 0},
    {AdtInfo::_VideoAdt, kSelf, 0},
    {AdtInfo::_AudioAdt, kSelf, 0},
    {AdtInfo::_BlobAdt, kSelf, 0},
    {AdtInfo::_ClobAdt, kSelf, 0},
    {AdtInfo::_UrlAdt, kSelf, 0},
    {AdtInfo::_OidAdt, kSelf, 0},
    // Here the catalogue adds its own "EQUALTO" and "=" over (TVOID, STRING).
    {AdtInfo::_DateAdt, kSelf, kLt},
    {AdtInfo::_FidAdt, kSelf, 0},
    {AdtInfo::_LargeStoresAdt, kSelf, 0},
    {AdtInfo::_TimeAdt, kSelf, kLt},
    {AdtInfo::_TimestampAdt, kSelf, kLt},
    {AdtInfo::_HistAdt, kSelf, 0},
    {AdtInfo::_CountApproxAdt, kSelf, 0},
    {AdtInfo::_SCPolygonAdt, kSelf, kLt | kOv},
    {AdtInfo::_SCPolygonAdt, AdtInfo::_ClosedPolygonAdt, kAll},
    {AdtInfo::_SCPolygonAdt, AdtInfo::_RectangleAdt, kAll},
    {AdtInfo::_SCPolygonAdt, AdtInfo::_PointAdt, kEq | kNe | kGt | kOv},
    {AdtInfo::_SCPolygonAdt, AdtInfo::_CircleAdt, kLt | kGt | kOv},
    {AdtInfo::_SCPolygonAdt, AdtInfo::_PolyLineAdt, kGt | kOv},
    {AdtInfo::_Dicom3Adt, kSelf, 0},
    {AdtInfo::_Video1Adt, kSelf, 0},
    {AdtInfo::_Video2Adt, kSelf, 0},
    {AdtInfo::_StringAdt, AdtInfo::_ClobAdt, kEq | kNe},
    {AdtInfo::_StringAdt, AdtInfo::_TextAdt, kEq | kNe},
    {AdtInfo::_ClobAdt, AdtInfo::_TextAdt, kEq | kNe},
    {AdtInfo::_ClobAdt, AdtInfo::_StringAdt, kEq | kNe},
    {AdtInfo::_TextAdt, AdtInfo::_StringAdt, kEq | kNe},
    {AdtInfo::_TextAdt, AdtInfo::_ClobAdt, kEq | kNe},
};

// A comparison group: its word, its symbol, its identifier.
struct RelGroup {
  // Word and symbol become two entries of the same signature and identifier, so a search by
  // definition, as in findFunEntry, cannot tell them apart by its arguments.
  const char* word;
  const char* symbol;
  AdtInfo::FuncId id;
};
const RelGroup kEqual{"EQUALTO", "=", F::_equal_to};
const RelGroup kNotEqual{"NOTEQUAL", "!=", F::_not_equal};
const RelGroup kLess{"LESSTHAN", "<", F::_less_than};
const RelGroup kGreater{"GREATERTHAN", ">", F::_greater_than};
const RelGroup kLessEq{"LESSEQUAL", "<=", F::_less_equal};
const RelGroup kGreaterEq{"GREATEREQUAL", ">=", F::_greater_equal};

// The two entries of a group over (t1, t2).
void registerGroup(FnHashTbl& t, const RelGroup& g, const AttrType& t1, const AttrType& t2) {
  // The word goes in before the symbol, and their numbers follow from that: for TINYINT, "EQUALTO"
  // is 276 and "=" is 277.
  t.registerFunc(one(g.word, kNone, true, kBool, {t1, t2}, g.id));
  t.registerFunc(one(g.symbol, kNone, true, kBool, {t1, t2}, g.id));
}

// Unlike the other groups, overlap has two words and no symbol, and the negation has its own
// identifier, so one flag covers both entries.
void registerOverlap(FnHashTbl& t, const AttrType& t1, const AttrType& t2) {
  t.registerFunc(one("OVERLAPS", kNone, true, kBool, {t1, t2}, F::_overlap_fn));
  t.registerFunc(one("NOT_OVERLAPS", kNone, true, kBool, {t1, t2}, F::_not_overlap));
}

// The conversion identifiers by source (row) and target (column), both in
// the order of kNumerics; _bogus where there is none.
const AdtInfo::FuncId kConversions[6][6] = {
    {F::_bogus, F::_cvt_int1_int2, F::_cvt_int1_int, F::_cvt_int1_int8, F::_cvt_int1_dec,
     F::_cvt_int1_real},
    {F::_cvt_int2_int1, F::_bogus, F::_cvt_int2_int, F::_cvt_int2_int8, F::_cvt_int2_dec,
     F::_cvt_int2_real},
    {F::_cvt_int_int1, F::_cvt_int_int2, F::_bogus, F::_cvt_int_int8, F::_cvt_int_dec,
     F::_cvt_int_real},
    {F::_cvt_int8_int1, F::_cvt_int8_int2, F::_cvt_int8_int, F::_bogus, F::_cvt_int8_dec,
     F::_cvt_int8_real},
    {F::_cvt_dec_int1, F::_cvt_dec_int2, F::_cvt_dec_int, F::_cvt_dec_int8, F::_cvt_dec_dec,
     F::_cvt_dec_real},
    {F::_cvt_real_int1, F::_cvt_real_int2, F::_cvt_real_int, F::_cvt_real_int8, F::_cvt_real_dec,
     F::_bogus},
};
// The result-type function of each conversion to DECIMAL, by source.
const AdtInfo::FuncId kToDecimalRtype[6] = {F::_cvt_int1_dec_rtype, F::_cvt_int2_dec_rtype,
                                            F::_cvt_int_dec_rtype,  F::_cvt_int8_dec_rtype,
                                            F::_cvt_dec_dec_rtype,  F::_cvt_real_dec_rtype};

// The operators of each numeric type, in kNumerics order: unary +, unary -,
// +, -, *, / and the result-type functions of DECIMAL's.
struct Arithmetic {
  // Each row has to stay at the position its type has in kNumerics, since the loops in init_funcs
  // pair the two arrays by index alone; a row out of place would give one type the operators of
  // another.
  AdtInfo::FuncId uplus, uminus, plus, minus, mult, div;
  // These hold _bogus in each row but DECIMAL's, and are passed on as they are, so the loops need
  // no special case for DECIMAL.
  AdtInfo::FuncId uplusR, uminusR, plusR, minusR, multR, divR;
};
constexpr AdtInfo::FuncId B = F::_bogus;
const Arithmetic kArithmetic[6] = {
    {F::_int1_unary_plus, F::_int1_unary_minus, F::_int1_plus, F::_int1_minus, F::_int1_multip,
     F::_int1_div, B, B, B, B, B, B},
    {F::_int2_unary_plus, F::_int2_unary_minus, F::_int2_plus, F::_int2_minus, F::_int2_multip,
     F::_int2_div, B, B, B, B, B, B},
    {F::_int_unary_plus, F::_int_unary_minus, F::_int_plus, F::_int_minus, F::_int_multip,
     F::_int_div, B, B, B, B, B, B},
    {F::_int8_unary_plus, F::_int8_unary_minus, F::_int8_plus, F::_int8_minus, F::_int8_multip,
     F::_int8_div, B, B, B, B, B, B},
    {F::_dec_unary_plus, F::_dec_unary_minus, F::_dec_plus, F::_dec_minus, F::_dec_multip,
     F::_dec_div, F::_dec_unary_plus_rtype, F::_dec_unary_minus_rtype, F::_dec_plus_rtype,
     F::_dec_minus_rtype, F::_dec_multip_rtype, F::_dec_div_rtype},
    {F::_real_unary_plus, F::_real_unary_minus, F::_real_plus, F::_real_minus, F::_real_multip,
     F::_real_div, B, B, B, B, B, B},
};

// "MIN" and "MAX" by type, in registration order; DECIMAL's carry their
// result-type functions.
struct MinMax {
  // Points at one of the constants above, which live as long as the program. The pointer doubles
  // as the one-element argument array of the aggregate, while the value it points at is the result
  // type.
  const AttrType* t;
  AdtInfo::FuncId min, max, minR, maxR;
};
// BOOLEAN and STRING stand between DECIMAL and REAL, so this is not the order of kNumerics and the
// two lists cannot be merged without renumbering. Row i, counted from 0, takes numbers 109 + 2i
// and 110 + 2i: REAL, at i = 7, has 123 and 124.
const MinMax kMinMax[] = {
    {&kTinyint, F::_min_agg_int1, F::_max_agg_int1, B, B},
    {&kSmallint, F::_min_agg_int2, F::_max_agg_int2, B, B},
    {&kInt, F::_min_agg_integers, F::_max_agg_integers, B, B},
    {&kBigint, F::_min_agg_int8, F::_max_agg_int8, B, B},
    {&kDecimal, F::_min_agg_dec, F::_max_agg_dec, F::_min_agg_dec_rtype, F::_max_agg_dec_rtype},
    {&kBool, F::_min_agg_boolean, F::_max_agg_boolean, B, B},
    {&kString, F::_min_agg_string, F::_max_agg_string, B, B},
    {&kReal, F::_min_agg_reals, F::_max_agg_reals, B, B},
};

}  // namespace

// Registers four entries for equality in any case, nine more when the type is ordered (four groups
// of two and "BETWEEN") and two more for overlap. A type with both flags, such as POINT, therefore
// takes fifteen numbers.
void AdtInfo::registerRelOps(const AttrType& t, bool ordered, bool overlaps) {
  // The table has to exist by now, as the pointer is followed without a test; init_funcs creates
  // it before its first call here.
  FnHashTbl& tbl = *funcs;
  registerGroup(tbl, kEqual, t, t);
  registerGroup(tbl, kNotEqual, t, t);
  if (ordered) {
    registerGroup(tbl, kLess, t, t);
    registerGroup(tbl, kGreater, t, t);
    registerGroup(tbl, kLessEq, t, t);
    registerGroup(tbl, kGreaterEq, t, t);
    // Three operands for the entry itself; the definitions below use the first two elements, which
    // is enough because all three have the same type.
    const AttrType args[] = {t, t, t};
    // SQL's x BETWEEN lo AND hi means x >= lo AND x <= hi, so the entry has two definitions of two
    // operands each, lower bound first: 5 BETWEEN 1 AND 9 rests on 5 >= 1 and 5 <= 9. No
    // identifier of its own is needed.
    const FnEntry::FnDefn defns[] = {FnEntry::FnDefn(_greater_equal, kBool, 2, args),
                                     FnEntry::FnDefn(_less_equal, kBool, 2, args)};
    tbl.registerFunc(FnEntry("BETWEEN", kNone, funcFunction, true, kBool, 3, args, 2, defns));
  }
  if (overlaps) registerOverlap(tbl, t, t);
}

// The seven flags are all bool, so two swapped at a call still compile and register the wrong
// operators. There is no "BETWEEN" for a pair of different types, even with all flags set.
void AdtInfo::registerSpatialRel(const AttrType& t1, const AttrType& t2, bool lt, bool gt, bool ge,
                                 bool le, bool eq, bool ne, bool ov) {
  FnHashTbl& tbl = *funcs;
  if (eq) registerGroup(tbl, kEqual, t1, t2);
  if (ne) registerGroup(tbl, kNotEqual, t1, t2);
  if (lt) registerGroup(tbl, kLess, t1, t2);
  if (gt) registerGroup(tbl, kGreater, t1, t2);
  // ">=" comes before "<=" here, the reverse of registerRelOps. The entry numbers depend on both
  // orders, so the two methods cannot be made alike or share this sequence.
  if (ge) registerGroup(tbl, kGreaterEq, t1, t2);
  if (le) registerGroup(tbl, kLessEq, t1, t2);
  if (ov) registerOverlap(tbl, t1, t2);
}

void AdtInfo::init_funcs() {
  // Assigning a new table lets go of an earlier one, so a second call starts again from number 0
  // instead of adding to the old entries. References into the earlier table should not be kept
  // across this call.
  funcs = std::make_unique<FnHashTbl>(this);
  FnHashTbl& t = *funcs;
  InitAdtTPL();

  // Aggregates [0-11].
  t.registerTwoPhaseAggregate("SUM", true, kInt, 1, &kTinyint, _sum_agg_int1, _count_agg,
                              _sum_agg_integers, false, _bogus);
  // The sums of TINYINT and SMALLINT are INT, so the partial sums are INT as well and the global
  // step is the INT sum, not the one of the operand's type.
  t.registerTwoPhaseAggregate("SUM", true, kInt, 1, &kSmallint, _sum_agg_int2, _count_agg,
                              _sum_agg_integers, false, _bogus);
  t.registerSimpleTwoPhaseAggregate("SUM", true, kInt, kInt, _sum_agg_integers);
  t.registerSimpleTwoPhaseAggregate("SUM", true, kBigint, kBigint, _sum_agg_int8);
  t.registerTwoPhaseAggregate("SUM", true, kDecimal, 1, &kDecimal, _sum_agg_dec, _count_agg,
                              _sum_agg_dec, true, _sum_agg_dec_rtype);
  // The global step adds up the partial counts instead of counting them: parts of 3 and 4 rows
  // give 7, where a count over the two partial results would give 2. It takes no operand, hence 0
  // and a null argument list.
  t.registerTwoPhaseAggregate("COUNT", true, kInt, 0, nullptr, _count_agg, _count_agg,
                              _sum_agg_integers, true, _bogus);
  // AVG's second local step counts the operand's values, not the rows: the
  // global step weighs each partial average by it, and a part's NULLs must
  // not count (the mean of 10 over one row and of 20 over two is 15 however
  // many NULLs lie beside them).
  t.registerTwoPhaseAggregate("AVG", true, kReal, 1, &kReal, _avg_agg_reals, _count_agg,
                              _avg_agg_reals, false, _bogus);
  // The partial averages of integers are already REAL, so the global step is the REAL one for each
  // integer type. The order of these "AVG" entries (REAL, INT, SMALLINT, TINYINT, BIGINT, DECIMAL)
  // is not that of kNumerics, so a loop over that array would renumber them.
  t.registerTwoPhaseAggregate("AVG", true, kReal, 1, &kInt, _avg_agg_integers, _count_agg,
                              _avg_agg_reals, false, _bogus);
  t.registerTwoPhaseAggregate("AVG", true, kReal, 1, &kSmallint, _avg_agg_int2, _count_agg,
                              _avg_agg_reals, false, _bogus);
  t.registerTwoPhaseAggregate("AVG", true, kReal, 1, &kTinyint, _avg_agg_int1, _count_agg,
                              _avg_agg_reals, false, _bogus);
  t.registerTwoPhaseAggregate("AVG", true, kReal, 1, &kBigint, _avg_agg_int8, _count_agg,
                              _avg_agg_reals, false, _bogus);
  // DECIMAL stays DECIMAL in both steps, and its result-type function goes along, as it does for
  // DECIMAL's other aggregates.
  t.registerTwoPhaseAggregate("AVG", true, kDecimal, 1, &kDecimal, _avg_agg_dec, _count_agg,
                              _avg_agg_dec, false, _avg_agg_dec_rtype);

  // Unary operators [12-23].
  for (int i = 0; i < 6; ++i) {
    // Type i takes numbers 12 + 2i and 13 + 2i: for BIGINT, at i = 3, "+" is 18 and "-" is 19.
    t.registerUnaryOp("+", *kNumerics[i], kArithmetic[i].uplus, kArithmetic[i].uplusR);
    t.registerUnaryOp("-", *kNumerics[i], kArithmetic[i].uminus, kArithmetic[i].uminusR);
  }

  // Raster methods [24-35].
  t.registerRasterFcn(familyMethod("AVERAGE", kReal, {}, _avg_raster), false);
  // The last argument asks for the result type to be set to that of the raster itself, so kNone is
  // a placeholder. "AVERAGE" above passes false and keeps REAL.
  t.registerRasterFcn(familyMethod("CLIP", kNone, {kPoint}, _clip_raster), true);
  t.registerRasterFcn(familyMethod("CLIP", kNone, {kPolygon}, _clip_raster), true);
  t.registerRasterFcn(familyMethod("LOWER_RES", kNone, {kInt}, _lower_res_raster), true);

  // One-dimensional arrays and DICOM [36-42].
  t.registerFunc(one("GETVAL", kOneDInt, false, kInt, {kInt}, _get_val));
  t.registerFunc(one("SETVAL", kOneDInt, false, kOneDInt, {kInt, kInt}, _set_val));
  t.registerOneDFcn(familyMethod("READSUBARRAY", kNone, {kInt, kInt, kInt}, _read_subarray), true);
  t.registerFunc(one("GETMEMBER", kDicom, false, kString, {kInt, kInt}, _dicom3_get_member));
  // Written out for each array type rather than through registerOneDFcn: the last argument is the
  // array type too, and a family operation varies just the self and result types.
  t.registerFunc(one("WRITESUBARRAY", kOneDInt, false, kOneDInt, {kInt, kInt, kInt, kOneDInt},
                     _write_subarray));
  t.registerFunc(one("WRITESUBARRAY", kOneDChar, false, kOneDChar, {kInt, kInt, kInt, kOneDChar},
                     _write_subarray));

  // Spatial methods [43-60].
  t.registerFunc(one("MAKEBOX", kPoint, false, kPolygon, {kInt}, _mkbox_point));
  t.registerFunc(one("MAKECIRCLE", kPoint, false, kCircle, {kInt}, _mkcircle_point));
  t.registerFunc(one("AREA", kPolygon, false, kReal, {}, _area_polygon));
  t.registerFunc(one("AREA", kRect, false, kReal, {}, _area_rectangle));
  t.registerFunc(one("SHIFT", kPolygon, false, kPolygon, {kInt, kInt}, _shift_polygon));
  t.registerFunc(one("SHIFT", kPolyline, false, kPolyline, {kInt, kInt}, _shift_polyline));
  t.registerFunc(one("SHIFT", kPoint, false, kPoint, {kInt, kInt}, _shift_point));
  t.registerFunc(one("WIDTH", kPolygon, false, kInt, {}, _width_polygon));
  t.registerFunc(one("HEIGHT", kPolygon, false, kInt, {}, _height_polygon));
  t.registerFunc(one("HEIGHT", kRect, false, kInt, {}, _height_rectangle));
  t.registerFunc(one("WIDTH", kRect, false, kInt, {}, _width_rectangle));
  t.registerFunc(one("LENGTH", kPolyline, false, kReal, {}, _length_polyline));
  t.registerFunc(one("MBR", kPolygon, false, kRect, {}, _mbr_polygon));
  t.registerFunc(one("MBR", kPolyline, false, kRect, {}, _mbr_polyline));
  t.registerFunc(one("MBR", kPoint, false, kRect, {}, _mbr_point));
  t.registerFunc(one("MBR", kRect, false, kRect, {}, _mbr_rectangle));
  t.registerFunc(one("MBR", kCircle, false, kRect, {}, _mbr_circle));
  t.registerFunc(one("MBR", kSwiss, false, kRect, {}, _mbr_scpoly));

  // [61-66].
  t.registerFunc(one("SYSNODE", kOid, false, kInt, {}, _node_oid));
  t.registerFunc(one("DISK", kOid, false, kInt, {}, _disk_oid));
  t.registerArrayFcn(
      familyMethod("READHYPERSLAB", kNone, {kOneDInt, kOneDInt, kOneDInt}, _read_hyperslab_array),
      true);
  t.registerFunc(one("NOW", kNone, false, kInt, {kInt}, _now));

  // Constructors [67-95], named by the type they make.
  auto construct = [&](const AttrType& type, std::initializer_list<AttrType> args, FuncId id) {
    // The entry takes its name from the name table of the types, so a renamed type renames its
    // constructor. The self type is none: a constructor is called as a function, and its result is
    // the type.
    t.registerFunc(one(adtName[type], kNone, false, type, args, id));
  };
  construct(kCircle, {kPoint, kInt}, _circle_constructor);
  construct(AttrType(_PointAdt), {kInt, kInt}, _point_constructor);
  // The rectangle has three overloads: four INTs, two points, and further down a string. They
  // share one identifier, so just the arguments tell them apart.
  construct(kRect, {kInt, kInt, kInt, kInt}, _rectangle_constructor);
  construct(kRect, {kPoint, kPoint}, _rectangle_constructor);
  construct(kPolygon, {kString}, _closed_polygon_constructor);
  construct(AttrType(_DateAdt), {kString}, _date_constructor);
  construct(AttrType(_TimeAdt), {kString}, _time_constructor);
  construct(AttrType(_TimestampAdt), {kString}, _timestamp_constructor);
  construct(kRect, {kString}, _rectangle_constructor);
  // This and the VIDEO1 constructor have to come before the loop over miscArrBased. Otherwise the
  // loop would register both types with _array_based_constructor first, and the entries with their
  // own identifiers would be the ones dropped.
  construct(AttrType(_GifAdt), {kString}, _gif_constructor);
  construct(AttrType(_Video1Adt), {kString}, _video_constructor);
  construct(kPolyline, {kString}, _polyline_constructor);
  construct(AttrType(_UrlAdt), {kString}, _url_constructor);
  for (const AttrType& a : rasType) construct(a, {kString}, _array_based_constructor);
  for (const AttrType& a : arrType) construct(a, {kString}, _array_based_constructor);
  for (const AttrType& a : oneDArrType) construct(a, {kString}, _array_based_constructor);
  // GIF and VIDEO1 resolve to their own constructors above and are dropped.
  for (const AttrType& a : miscArrBased) {
    // The general constructor is the default, and three types replace it below. A type added to
    // the list without a line of its own gets the general one.
    FuncId id = _array_based_constructor;
    if (a == _TextAdt) id = _text_constructor;
    if (a == _BlobAdt) id = _blob_ascii_constructor;
    if (a == _ClobAdt) id = _clob_constructor;
    construct(a, {kString}, id);
  }
  construct(kSwiss, {kString}, _scpoly_constructor);

  // [96].
  t.registerFunc(one("ISNULL", kNone, false, kBool, {kAny}, _is_null));

  // Aggregates [97-108].
  t.registerSimpleTwoPhaseAggregate("COUNT", true, kInt, kAny, _count_agg);
  for (const AttrType& r : rasType)
    t.registerSimpleTwoPhaseAggregate("AVERAGE", false, r, r, _avg_agg_raster);
  {
    // The first argument is the shape and the second the point to measure from; the result has the
    // type of the shape in each "CLOSEST" entry.
    const AttrType pp[] = {kPoint, kPoint};
    t.registerTwoPhaseAggregate("CLOSEST", false, kPoint, 2, pp, _closest_agg_point, _count_agg,
                                _closest_agg_point, true, _bogus);
    const AttrType gp[] = {kPolygon, kPoint};
    t.registerTwoPhaseAggregate("CLOSEST", false, kPolygon, 2, gp, _closest_agg_polygon, _count_agg,
                                _closest_agg_polygon, true, _bogus);
    // The two steps differ in what they read: the local one gathers INT values, the global one
    // merges the partial histograms. "COUNTAPPROX" below is split in the same way.
    t.registerTwoPhaseAggregate("HISTOGRAM", false, kHist, 1, &kInt, _hist_gather, _count_agg,
                                _hist_collapse, true, _bogus);
    t.registerTwoPhaseAggregate("COUNTAPPROX", false, kCountApprox, 1, &kInt, _countApprox_gather,
                                _count_agg, _countApprox_collapse, true, _bogus);
    const AttrType lp[] = {kPolyline, kPoint};
    t.registerTwoPhaseAggregate("CLOSEST", false, kPolyline, 2, lp, _closest_agg_polyline,
                                _count_agg, _closest_agg_polyline, true, _bogus);
  }
  t.registerSimpleTwoPhaseAggregate("MBR", false, kPolygon, kPolygon, _mbr_agg_polygons);
  // The local step over polylines, like the one over points below, already yields a polygon, so
  // the global step is the aggregate over polygons.
  t.registerTwoPhaseAggregate("MBR", false, kPolygon, 1, &kPolyline, _mbr_agg_polylines, _count_agg,
                              _mbr_agg_polygons, true, _bogus);
  t.registerTwoPhaseAggregate("MBR", false, kPolygon, 1, &kPoint, _mbr_agg_points, _count_agg,
                              _mbr_agg_polygons, true, _bogus);

  // [109-125].
  for (const MinMax& m : kMinMax) {
    // The same function serves both steps, since the minimum of the partial minima is the minimum
    // of the whole: parts {3, 7} and {5, 9} give 3 and 5, then 3.
    t.registerTwoPhaseAggregate("MIN", true, *m.t, 1, m.t, m.min, _count_agg, m.min, true, m.minR);
    t.registerTwoPhaseAggregate("MAX", true, *m.t, 1, m.t, m.max, _count_agg, m.max, true, m.maxR);
  }
  // Stands apart from the other sums at the start of the catalogue; its number, 125, keeps it
  // here.
  t.registerSimpleTwoPhaseAggregate("SUM", true, kReal, kReal, _sum_agg_reals);

  // Binary operators [126-149].
  for (int i = 0; i < 6; ++i) {
    const Arithmetic& a = kArithmetic[i];
    // Type i takes the four numbers from 126 + 4i on, in the order + - * /, so DECIMAL, at i = 4,
    // has 142 to 145.
    t.registerBinaryOp("+", *kNumerics[i], a.plus, a.plusR);
    t.registerBinaryOp("-", *kNumerics[i], a.minus, a.minusR);
    t.registerBinaryOp("*", *kNumerics[i], a.mult, a.multR);
    t.registerBinaryOp("/", *kNumerics[i], a.div, a.divR);
  }

  // [150-193]. GETINTERNALSIZE of SMALLINT, TINYINT, BIGINT and DECIMAL
  // already resolves to REAL's and is dropped.
  t.registerFunc(one("CONTAINS_QUERY", kText, false, kBool, {kString}, _contains_query));
  t.registerFunc(one("CONTAINS_WORD", kText, false, kBool, {kString}, _contains_word));
  t.registerFunc(one("CONTAINS_NR", kText, false, kInt, {kString}, _contains_nr));
  t.registerFunc(one("SHOWSTRING", kHist, false, kString, {}, _hist_showString));
  t.registerFunc(one("HASH", kString, false, kInt, {}, _hash_string));
  // The kept entries take the numbers 155 to 190. The walk follows the index order of adtPtr, and
  // which entries are dropped depends on what was registered before them, so reordering the types
  // changes this range.
  for (int i = 0; i < NUM_ADTS; ++i)
    t.registerFunc(one("GETINTERNALSIZE", adtPtr[i]->myType(), false, kReal, {}, _internal_size));
  t.registerFunc(one("HASH", kReal, false, kInt, {}, _hash_real));
  t.registerFunc(one("CONTAINS_STRING", kString, false, kBool, {kString}, _string_contains_word));
  t.registerFunc(one("ESTIMATE", kHist, false, kInt, {kInt, kInt}, _hist_between));

  // [194-198].
  for (const AttrType& a : arrType)
    t.registerSimpleTwoPhaseAggregate("AVERAGE", true, a, a, _avg_agg_array);
  // These carry the built-in flag, while "AVERAGE" over the raster types above is registered
  // without it.
  for (const AttrType& a : oneDArrType)
    t.registerSimpleTwoPhaseAggregate("AVERAGE", true, a, a, _avg_agg_array);

  // [199].
  construct(kOid, {kString}, _oid_constructor);

  // [200-267].
  t.registerArrayBasedFcn(familyMethod("ASCIIII", kNone, {}, _ascii_to_mem_II), true);
  // Each of these four calls covers seventeen types, so "ASCIIII" has 200 to 216, this one 217 to
  // 233, "COPY" 234 to 250 and "COERCE_COPY" 251 to 267. A type added to the family moves the
  // numbers from 217 on.
  t.registerArrayBasedFcn(familyMethod("COERCE_ASCIIII", kNone, {}, _coerce_ascii_to_mem_II), true);
  t.registerArrayBasedFcn(familyMethod("COPY", kNone, {}, _large_copy), true);
  t.registerArrayBasedFcn(familyMethod("COERCE_COPY", kNone, {}, _coerce_large_copy), true);

  // [268-272].
  t.registerFunc(one("DISTANCE", kPolygon, false, kReal, {kPoint}, _spatial_distance));
  t.registerFunc(one("DISTANCE", kPolyline, false, kReal, {kPoint}, _spatial_distance));
  t.registerFunc(one("DISTANCE", kPoint, false, kReal, {kPoint}, _spatial_distance));
  t.registerFunc(one("AREA", kSwiss, false, kReal, {}, _area_scpoly));
  t.registerFunc(one("AREA", kCircle, false, kReal, {}, _area_circle));

  // [273-275].
  t.registerFunc(one("BOOLEANAND", kNone, true, kBool, {kBool, kBool}, _bool_and));
  t.registerFunc(one("BOOLEANOR", kNone, true, kBool, {kBool, kBool}, _bool_or));
  t.registerFunc(one("BOOLEANNOT", kNone, true, kBool, {kBool}, _bool_not));

  // Comparison and spatial operators [276-817].
  for (const RelCall& c : kRelCalls) {
    const AttrType t1(c.t1);
    // A row with kSelf compares a type with itself; the others take the route for pairs.
    if (c.t2 == kSelf) {
      registerRelOps(t1, (c.groups & kLt) != 0, (c.groups & kOv) != 0);
    } else {
      const unsigned g = c.groups;
      // Each masked value is converted to bool, so any set bit counts as true, kOv's 64 included.
      // The order has to match the parameters: lt, gt, ge, le, eq, ne, ov.
      registerSpatialRel(t1, AttrType(c.t2), g & kLt, g & kGt, g & kGe, g & kLe, g & kEq, g & kNe,
                         g & kOv);
    }
    // Adds two entries directly after the four of the OID row, before the DATE row. Just equality
    // is covered, and just with the OID on the left: there is no "!=" and no (STRING, OID) form.
    if (c.t1 == _OidAdt) {
      t.registerFunc(one("EQUALTO", kNone, true, kBool, {kOid, kString}, _equal_to));
      t.registerFunc(one("=", kNone, true, kBool, {kOid, kString}, _equal_to));
    }
  }

  // Character methods [818-865], the same sixteen for each self type.
  for (const AttrType* self : {&kString, &kClob, &kText}) {
    // Each type takes a block of sixteen numbers: STRING from 818, CLOB from 834, TEXT from 850.
    // Methods that return characters return the self type, so LOWER of a CLOB is a CLOB, while
    // patterns and trim characters are STRING for all three.
    const AttrType& s = *self;
    t.registerFunc(one("CHAR_LENGTH", s, true, kInt, {}, _string_char_length));
    t.registerFunc(one("OCTET_LENGTH", s, true, kInt, {}, _string_octet_length));
    t.registerFunc(one("LIKE", s, true, kBool, {kString}, _string_like));
    t.registerFunc(one("LIKE", s, true, kBool, {kString, kString}, _string_like));
    t.registerFunc(one("LOWER", s, true, s, {}, _string_lower));
    t.registerFunc(one("UPPER", s, true, s, {}, _string_upper));
    t.registerFunc(one("TRIM", s, true, s, {}, _string_trim));
    t.registerFunc(one("TRIM", s, true, s, {kString}, _string_trim));
    t.registerFunc(one("TRIMLEFT", s, true, s, {}, _string_trimLeft));
    t.registerFunc(one("TRIMLEFT", s, true, s, {kString}, _string_trimLeft));
    t.registerFunc(one("TRIMRIGHT", s, true, s, {}, _string_trimRight));
    t.registerFunc(one("TRIMRIGHT", s, true, s, {kString}, _string_trimRight));
    t.registerFunc(one("POSITION", s, true, kInt, {kString}, _string_position));
    t.registerFunc(one("POSITION", s, true, kInt, {kClob}, _string_position));
    t.registerFunc(one("POSITION", s, true, kInt, {kText}, _string_position));
    t.registerFunc(one("SUBSTRING", s, true, s, {kInt, kInt}, _string_substring));
  }

  // "CONCAT" [866-873]; there is none over (CLOB, CLOB).
  const AttrType kConcat[8][3] = {{kString, kString, kString}, {kString, kText, kText},
                                  {kText, kString, kText},     {kText, kText, kText},
                                  {kString, kClob, kClob},     {kClob, kString, kClob},
                                  {kText, kClob, kText},       {kClob, kText, kText}};
  // The first two elements are the operands and the third the result. TEXT wins over CLOB and CLOB
  // over STRING, so (TEXT, CLOB) gives TEXT and (STRING, CLOB) gives CLOB.
  for (const auto& c : kConcat)
    t.registerFunc(one("CONCAT", kNone, true, c[2], {c[0], c[1]}, _string_concat));

  // Numeric conversions [874-904], named by their target type.
  for (int from = 0; from < 6; ++from) {
    for (int to = 0; to < 6; ++to) {
      // Skips the diagonal except for DECIMAL to DECIMAL, which has a conversion of its own. That
      // leaves 31 of the 36 cells: six for DECIMAL as the source and five for each other type.
      if (kConversions[from][to] == _bogus) continue;
      const AttrType& target = *kNumerics[to];
      // The name is the target's and the argument the source, so INT to REAL is the function named
      // after REAL over an INT operand, and the conversions to one target are overloads told apart
      // by their operand.
      FnEntry e =
          one(adtName[target], kNone, true, target, {*kNumerics[from]}, kConversions[from][to]);
      // Set before the entry is handed to the table, and chosen by the source type, because the
      // target is DECIMAL in each of these cases.
      if (target == _DecAdt) e.setRtypeFunc(kToDecimalRtype[from]);
      t.registerFunc(e);
    }
  }

  setTraceVariables();
  // Just the presence of the variable counts: an empty value or "0" prints the table too. This
  // runs last, so the output holds the complete catalogue.
  if (std::getenv("PRINT_FUNC_TABLE") != nullptr) {
    t.write(std::cout);
    // Pushes the table out at once, so it is not left in the buffer if the process ends abnormally
    // later.
    std::cout.flush();
  }
}

int AdtInfo::checkFunCall(FnEntry& call) const {
  // The same object is both the request and the place for the result, so a caller that still needs
  // the signature it asked for should keep a copy. Before init_funcs there is no table, and the
  // call fails as not found instead of following a null pointer.
  const int r = funcs ? funcs->lookup(call, call) : static_cast<int>(adtFUNC_NOT_FOUND);
  if (r != 0) return ADT_TRACE(r);
  return 0;
}

// Finds an entry by the catalogue number that a plan carries; the answer is the same on two
// servers just as long as both registered the same sequence. A failure is traced, as in
// checkFunCall.
int AdtInfo::getFunEntry(short number, FnEntry& result) const {
  const int r = funcs ? funcs->lookupByFuncid(number, result) : static_cast<int>(adtFUNC_NOT_FOUND);
  if (r != 0) return ADT_TRACE(r);
  return 0;
}

int AdtInfo::findFunEntry(FuncId id, FuncKind kind, short n, const AttrType* args,
                          FnEntry& result) const {
  // The code is returned without ADT_TRACE, unlike in the two methods above, so a miss leaves no
  // trace from here and the caller has to look at the result.
  return funcs ? funcs->lookupByDefinition(id, kind, n, args, result)
               : static_cast<int>(adtFUNC_NOT_FOUND);
}

void AdtInfo::writeFuncTable(std::ostream& o) const {
  // Without a table nothing is written, and the caller gets no sign of it.
  if (funcs) funcs->write(o);
}

// Hashes the printed table with 64-bit FNV-1a, so two processes can compare their catalogues by
// one number. It covers the text, not the entries themselves: a change to the print format changes
// the digest too. With no table the text is empty and the result is the start value below.
uint64_t AdtInfo::funcTableDigest() const {
  std::ostringstream printed;
  writeFuncTable(printed);
  uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : printed.str()) {
    // The cast keeps the digest the same whether char is signed or not: a byte 0xE9 read as -23
    // would be sign-extended and flip the upper 56 bits as well.
    h ^= static_cast<unsigned char>(c);
    // The product wraps modulo 2^64, which is well defined for unsigned integers and part of the
    // algorithm. The exclusive or has to come first; the other order is a different hash.
    h *= 0x100000001b3ull;
  }
  return h;
}
