// The text of the statistics sub-plans (the page count over
// SYS_V_STORE_STATS, the gathering aggregation) in the plan notation the
// plan reader reads, and the decoding of the gathering plan's one result
// tuple into statistics records.
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "adt_error.h"
#include "adt_info.h"
#include "ascii_writer.h"
#include "count_approx.h"
#include "error.h"
#include "error_table.h"
#include "fn_table.h"
#include "hist_adt.h"
#include "integer_adt.h"
#include "large_stores.h"
#include "plan_build.h"
#include "plan_values.h"
#include "quoted_string.h"
#include "real_adt.h"
#include "runstats_node.h"
#include "save_error.h"
#include "string_adt.h"
#include "tuple.h"
#include "w_endian.h"

namespace {

using T = AdtInfo;

// A name as one plan token: bare when a plain word, else quoted with its
// escapes ('$' as \044). Longer than a token can be is 22.
int token(std::ostream& out, const char* name, char quote = '"') {
  if (const int rc = writePlanToken(out, name, false, quote)) return PLAN_CALLED(rc);
  return 0;
}

// A reference to attribute of the node's input relation.
int attributeRef(std::ostream& out, const char* attribute) {
  out << "attribute ";
  if (const int rc = token(out, attribute)) return PLAN_CALLED(rc);
  out << " relation ";
  if (const int rc = token(out, "$1")) return PLAN_CALLED(rc);
  return 0;
}

// A function entry as the reader takes it: its kind word, name,
// registration number, function id, result type and argument count (the
// arguments follow). The entry is the registry's first whose definition
// runs id over the argument types given.
int entry(std::ostream& out, const char* kind, const char* name, T::FuncId id, T::FuncKind fkind,
          short n, const T::AttrType* args, int argCount) {
  FnEntry e(nullptr, T::AttrType(), fkind, false, T::AttrType(), 0, nullptr, 0, nullptr);
  if (const int rc = tarvAdtInfo.findFunEntry(id, fkind, n, args, e)) {
    IntError(tarvFAILURE) << "the function " << name << " (" << static_cast<int>(id)
                          << ") is not registered " << ELoc(__FILE_NAME__, __LINE__);
    (void)rc;
    return tarvFAILURE;
  }
  out << kind << ' ' << name << ' ';
  writePlanNumber(out, e.funcNum());
  out << ' ';
  writePlanNumber(out, id);
  out << ' ';
  if (const int rc = writePlanType(out, e.retType())) return PLAN_CALLED(rc);
  out << ' ';
  writePlanNumber(out, argCount);
  out << ' ';
  return 0;
}

// The projection reader takes an item's name as the next word as it
// stands: a name that is no such word (or would be read as a definition)
// is replaced by one made of the attribute's sequence number.
std::string itemName(const CattributesInfo& a, const char* suffix) {
  std::string name = a.get_name() != nullptr ? a.get_name() : "";
  bool plain = !name.empty();
  for (const char c : name)
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-');
  std::string item = name + suffix;
  if (!plain || item.size() > static_cast<size_t>(kPlanNameMax))
    item = "ATTR" + std::to_string(a.get_attrSeq()) + suffix;
  return item;
}

// One aggregate item over attribute a: its name, no store, the aggregate
// of one argument (the attribute, or its hash when hashed).
int aggregateItem(std::ostream& out, const CattributesInfo& a, const char* suffix, const char* fn,
                  T::FuncId id, const T::AttrType& argType, bool hashed, T::FuncId hashId) {
  out << itemName(a, suffix) << ' ' << NullStoreName << ' ';
  if (!hashed) {
    if (const int rc = entry(out, "aggregate", fn, id, T::funcAggregate, 1, &argType, 1))
      return PLAN_CALLED(rc);
  } else {
    const T::AttrType hashType(T::_Int4Adt);
    if (const int rc = entry(out, "aggregate", fn, id, T::funcAggregate, 1, &hashType, 1))
      return PLAN_CALLED(rc);
    // The hash method of the attribute's type, its self the one argument.
    if (const int rc = entry(out, "method_invoke", "hash", hashId, T::funcMethod, 0, nullptr, 1))
      return PLAN_CALLED(rc);
  }
  if (const int rc = attributeRef(out, a.get_name())) return PLAN_CALLED(rc);
  out << '\n';
  return 0;
}

struct Ids {
  T::FuncId avg, min, max, hash;
};

bool idsOf(int32_t type, Ids& ids) {
  switch (type) {
    case T::_Int4Adt:
      ids = {T::_avg_agg_integers, T::_min_agg_integers, T::_max_agg_integers, T::_bogus};
      return true;
    case T::_RealAdt:
      ids = {T::_avg_agg_reals, T::_min_agg_reals, T::_max_agg_reals, T::_hash_real};
      return true;
    case T::_StringAdt:
      ids = {T::_bogus, T::_min_agg_string, T::_max_agg_string, T::_hash_string};
      return true;
    default:
      return false;
  }
}

// The final result naming a sub-plan's stored result relation.
int finalResult(std::ostream& out, const char* result) {
  out << "outputalgo ";
  if (const int rc = token(out, result)) return PLAN_CALLED(rc);
  out << " temporary yes\n";
  return 0;
}

}  // namespace

int VirtualRunStats::writePageCountPlan(std::ostream& out, const char* result, const char* store) {
  static constexpr const char* kView = "SYS_V_STORE_STATS";
  const T::AttrType integer(T::_Int4Adt);
  out << "CREATETMPFILE $$__tmpfile0\nEND_OF_HEADER\nheapfile " << kView
      << "\nfilescan $$__tmpfile0 temporary yes " << kView << "\n1\nTOTAL_ALLOCATED_PAGES$" << kView
      << ' ' << NullStoreName << ' ';
  if (const int rc = attributeRef(out, "TOTAL_ALLOCATED_PAGES")) return PLAN_CALLED(rc);
  out << "\n\"=\" 0 0 BOOL 2 ";
  if (const int rc = attributeRef(out, "STORE_NAME")) return PLAN_CALLED(rc);
  out << " literal STRING ";
  if (const int rc = writePlanToken(out, store, true, '\'')) return PLAN_CALLED(rc);
  out << "\noptional partitioning SELF NONE\noptional estimates 1 1 16 1 1 16 0 0 0 0 0\n"
         "aggralgo ";
  if (const int rc = token(out, result)) return PLAN_CALLED(rc);
  out << " temporary yes $$__tmpfile0\n1\nSUM%0^AGGR " << NullStoreName << ' ';
  if (const int rc =
          entry(out, "aggregate", "SUM", T::_sum_agg_integers, T::funcAggregate, 1, &integer, 1))
    return PLAN_CALLED(rc);
  // Appended, not added: with the precompiled header GCC 12 takes the sum
  // for a copy out of bounds.
  std::string pages("TOTAL_ALLOCATED_PAGES$");
  pages += kView;
  if (const int rc = attributeRef(out, pages.c_str())) return PLAN_CALLED(rc);
  out << "\nEMPTY INT 0\n0\noptional partitioning SELF NONE\n"
         "optional estimates 1 1 15 1 1 16 0 0 0 0 0\n";
  // The aggregation's stored result is the plan's own: a final result over
  // it gives its output a destination.
  if (const int rc = finalResult(out, result)) return PLAN_CALLED(rc);
  out << "deleteTmpFile $$__tmpfile0\nEND_OF_PLAN\n";
  return 0;
}

int VirtualRunStats::gatheringItemCount(CatalogArray<CattributesInfo>& attributes,
                                        const std::vector<attrIndex>& index) {
  int k = 1;
  for (const attrIndex& e : index) {
    switch (attributes[e.attrPos].get_attrTypeId()) {
      case T::_Int4Adt:
        k += 5;
        break;
      case T::_RealAdt:
        k += 4;
        break;
      case T::_StringAdt:
        k += 3;
        break;
      default:
        break;
    }
  }
  return k;
}

OptimizerEstimates VirtualRunStats::gatheringEstimates(int32_t numTuples, double numPages) {
  const uint32_t tuples = numTuples > 0 ? static_cast<uint32_t>(numTuples) : 0;
  // Counts a catalog row gives beyond what an estimate holds stop at its
  // limit rather than wrapping.
  auto count = [](double v) -> uint32_t {
    if (!(v > 0)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
      return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
  };
  const uint32_t pages = count(numPages);
  // The average tuple size; a relation of no tuples has none (0), rather
  // than a division by zero.
  const uint64_t bytes = count(numPages * 8192.0);
  const uint32_t size = tuples > 0 ? static_cast<uint32_t>(bytes / tuples) : 0;
  OptimizerEstimates e;
  (void)e.set(1, 1, 4096, tuples, pages, size, 0, 0, 0, 1.0, 1.0);
  return e;
}

int VirtualRunStats::writeGatheringPlan(std::ostream& out, const char* relation, const char* result,
                                        CatalogArray<CattributesInfo>& attributes,
                                        const std::vector<attrIndex>& index, int32_t numTuples,
                                        double numPages, std::ostream& progress) {
  const int k = gatheringItemCount(attributes, index);
  out << "EMPTY_HEADER\nheapfile ";
  if (const int rc = token(out, relation)) return PLAN_CALLED(rc);
  out << "\naggralgo ";
  if (const int rc = token(out, result)) return PLAN_CALLED(rc);
  out << " temporary yes ";
  if (const int rc = token(out, relation)) return PLAN_CALLED(rc);
  out << '\n' << k << "\ncount-tuples " << NullStoreName << ' ';
  // A row count: COUNT of a constant, which no row makes null.
  if (const int rc =
          entry(out, "aggregate", "COUNT", T::_count_agg, T::funcAggregate, 0, nullptr, 1))
    return PLAN_CALLED(rc);
  out << "literal INT '1'\n";
  for (size_t j = 0; j < index.size(); ++j) {
    progress << "Processing relevant attr " << j << '\n';
    const CattributesInfo& a = attributes[index[j].attrPos];
    const int32_t type = a.get_attrTypeId();
    Ids ids{};
    if (!idsOf(type, ids)) continue;  // a large attribute: its stores are measured
    const T::AttrType t(static_cast<T::_AttrType>(type));
    const bool hashed = type != T::_Int4Adt;
    if (const int rc = aggregateItem(out, a, "-count", "COUNTAPPROX", T::_countApprox_gather, t,
                                     hashed, ids.hash))
      return PLAN_CALLED(rc);
    if (type != T::_StringAdt)
      if (const int rc = aggregateItem(out, a, "-avg", "AVG", ids.avg, t, false, T::_bogus))
        return PLAN_CALLED(rc);
    if (const int rc = aggregateItem(out, a, "-min", "MIN", ids.min, t, false, T::_bogus))
      return PLAN_CALLED(rc);
    if (const int rc = aggregateItem(out, a, "-max", "MAX", ids.max, t, false, T::_bogus))
      return PLAN_CALLED(rc);
    if (type == T::_Int4Adt)
      if (const int rc =
              aggregateItem(out, a, "-hist", "HISTOGRAM", T::_hist_gather, t, false, T::_bogus))
        return PLAN_CALLED(rc);
  }
  out << "EMPTY INT 0\n0\noptional partitioning ";
  if (const int rc = PartRec::null.write(out)) return PLAN_CALLED(rc);
  out << "\noptional estimates ";
  if (const int rc = gatheringEstimates(numTuples, numPages).write(out)) return PLAN_CALLED(rc);
  out << '\n';
  if (const int rc = finalResult(out, result)) return PLAN_CALLED(rc);
  out << "END_OF_PLAN\n";
  return 0;
}

// ---- the result tuple

namespace {

// The result tuple of k values read slot by slot: fixed values inline,
// variable ones through a record offset, every read within the record.
class ResultReader {
 public:
  ResultReader(const Tuple& t) : data(t.body()), length(t.length()) {}

  // The record's header for k values; false when it is not the plan's.
  bool start(uint32_t k) {
    if (data == nullptr || length < 4 ||
        static_cast<int32_t>(w_be::load32(data)) != static_cast<int32_t>(k))
      return false;
    count = k;
    slot = Tuple::firstSlot(k);
    return slot <= length;
  }
  bool isNull(uint32_t item) const { return (data[4 + (item >> 3)] >> (item & 7)) & 1; }
  // The next fixed value of width bytes into v (null when its bit is set).
  int fixed(baseAdt& v, int width) {
    if (item >= count || length - slot < static_cast<uint32_t>(width)) return corrupt();
    const bool null = isNull(item);
    ++item;
    const uint32_t at = slot;
    slot += static_cast<uint32_t>(width);
    v.setNullFlag(null);
    if (null) return 0;
    int len = width;
    if (const int rc = v.dbToMem(reinterpret_cast<const char*>(data + at), len, false))
      return saveTypeError(rc, __FILE_NAME__, __LINE__);
    return 0;
  }
  // The next variable value: its offset in the slot, its bytes beyond the
  // fixed part and within the record.
  int variable(baseAdt& v, uint32_t fixedEnd) {
    if (item >= count || length - slot < 4) return corrupt();
    const bool null = isNull(item);
    ++item;
    const uint32_t offset = w_be::load32(data + slot);
    slot += 4;
    v.setNullFlag(null);
    if (null) return 0;
    if (offset < fixedEnd || offset >= length) return corrupt();
    int len = static_cast<int>(length - offset);
    if (const int rc = v.dbToMem(reinterpret_cast<const char*>(data + offset), len, false))
      return saveTypeError(rc, __FILE_NAME__, __LINE__);
    return 0;
  }

 private:
  static int corrupt() { return adtSaveError(adtCORRUPT_ADT_DATA, __FILE_NAME__, __LINE__); }

  const unsigned char* data;
  uint32_t length;
  uint32_t count = 0;
  uint32_t item = 0;
  uint32_t slot = 0;
};

// The text forms of one decoding, through one writer over one stream: a
// writer made per value (three per attribute) cost more than the values.
// A text is kept to 499 bytes, as an area of 500 with its terminator holds.
class Texts {
 public:
  Texts() : writer(stream) {}
  int write(baseAdt& v, std::string& text) {
    stream.str(std::string());
    if (const int rc = v.memToAscii(writer)) return saveTypeError(rc, __FILE_NAME__, __LINE__);
    text = stream.str();
    if (text.size() > kTextMax) text.resize(kTextMax);
    return 0;
  }

 private:
  static constexpr size_t kTextMax = 499;
  std::ostringstream stream;
  AsciiWriter writer;
};

// The fixed part of the plan's result: the width of each item's slot.
uint32_t fixedEnd(CatalogArray<CattributesInfo>& attributes, const std::vector<attrIndex>& index,
                  uint32_t k) {
  uint32_t end = Tuple::firstSlot(k) + 4;
  for (const attrIndex& e : index) {
    switch (attributes[e.attrPos].get_attrTypeId()) {
      case T::_Int4Adt:
        end += 4 + 8 + 4 + 4 + 4;
        break;
      case T::_RealAdt:
        end += 4 + 8 + 8 + 8;
        break;
      case T::_StringAdt:
        end += 4 + 4 + 4;
        break;
      default:
        break;
    }
  }
  return end;
}

}  // namespace

int VirtualRunStats::decodeStatsTuple(const Tuple& tuple, CatalogArray<CattributesInfo>& attributes,
                                      CatalogArray<CstatisticsInfo>& statistics,
                                      const std::vector<attrIndex>& index) {
  const uint32_t k = static_cast<uint32_t>(gatheringItemCount(attributes, index));
  ResultReader r(tuple);
  const uint32_t end = fixedEnd(attributes, index, k);
  if (!r.start(k) || end > tuple.length())
    return adtSaveError(adtCORRUPT_ADT_DATA, __FILE_NAME__, __LINE__);
  Texts texts;
  // One counter for every attribute: each read replaces all it holds, and
  // its exact set's table is allocated once.
  CountApproxAdt distinct;
  // Past the tuple count, which the run has read.
  {
    Int4Adt skip;
    if (const int rc = r.fixed(skip, 4)) return PLAN_CALLED(rc);
  }
  for (const attrIndex& e : index) {
    const int32_t type = attributes[e.attrPos].get_attrTypeId();
    if (type != T::_Int4Adt && type != T::_RealAdt && type != T::_StringAdt) continue;
    CstatisticsInfo& s = statistics[e.statPos];
    std::string avg, min, max;
    if (const int rc = r.variable(distinct, end)) return PLAN_CALLED(rc);
    if (const int rc = s.set_numUnique(distinct.isNull() ? 0 : distinct.estimatedNumberUnique()))
      return PLAN_CALLED(rc);
    if (type == T::_Int4Adt) {
      RealAdt average;
      Int4Adt lo, hi;
      HistAdt hist;
      if (const int rc = r.fixed(average, 8)) return PLAN_CALLED(rc);
      if (const int rc = r.fixed(lo, 4)) return PLAN_CALLED(rc);
      if (const int rc = r.fixed(hi, 4)) return PLAN_CALLED(rc);
      if (const int rc = texts.write(average, avg)) return PLAN_CALLED(rc);
      if (const int rc = texts.write(lo, min)) return PLAN_CALLED(rc);
      if (const int rc = texts.write(hi, max)) return PLAN_CALLED(rc);
      if (const int rc = r.variable(hist, end)) return PLAN_CALLED(rc);
      if (!hist.isNull())
        if (const int rc = s.set_histograms(hist)) return PLAN_CALLED(rc);
    } else if (type == T::_RealAdt) {
      RealAdt average, lo, hi;
      if (const int rc = r.fixed(average, 8)) return PLAN_CALLED(rc);
      if (const int rc = r.fixed(lo, 8)) return PLAN_CALLED(rc);
      if (const int rc = r.fixed(hi, 8)) return PLAN_CALLED(rc);
      if (const int rc = texts.write(average, avg)) return PLAN_CALLED(rc);
      if (const int rc = texts.write(lo, min)) return PLAN_CALLED(rc);
      if (const int rc = texts.write(hi, max)) return PLAN_CALLED(rc);
    } else {
      StringAdt lo, hi;
      lo.makeEmpty();
      hi.makeEmpty();
      if (const int rc = r.variable(lo, end)) return PLAN_CALLED(rc);
      if (const int rc = r.variable(hi, end)) return PLAN_CALLED(rc);
      if (const int rc = texts.write(lo, min)) return PLAN_CALLED(rc);
      if (const int rc = texts.write(hi, max)) return PLAN_CALLED(rc);
    }
    if (type != T::_StringAdt)
      if (const int rc = s.set_avgValue(avg.c_str())) return PLAN_CALLED(rc);
    if (const int rc = s.set_minValue(min.c_str())) return PLAN_CALLED(rc);
    if (const int rc = s.set_maxValue(max.c_str())) return PLAN_CALLED(rc);
  }
  return 0;
}
