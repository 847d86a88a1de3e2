// The aggregation engine: the scalar aggregate, the passes of the grouped
// aggregation over the input and then over each overflow file in the order
// the files were made, and the emission of a pass's groups.
#include "hash_agg.h"

#include <strings.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iostream>
#include <typeinfo>

#include "adt_error.h"
#include "dec_adt.h"
#include "error.h"
#include "error_table.h"
#include "fail_point.h"
#include "file_io_stream.h"
#include "framework/called.h"
#include "in_stream.h"
#include "integer_adt.h"
#include "interface/sm.h"
#include "local/access_server.h"
#include "out_stream.h"
#include "pred_expr.h"
#include "real_adt.h"
#include "string_adt.h"
#include "tuple.h"
#include "tuple_processor.h"
#include "w_endian.h"

namespace {

inline uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

// The overflow file of a group at a pass depth: each depth draws other bits,
// so the groups of one file spread over the files of the next pass.
inline uint32_t fileOf(uint64_t hash, uint32_t level, uint32_t fanOut) {
  return static_cast<uint32_t>(mix64(hash + 0x9E3779B97F4A7C15ull * (level + 1)) % fanOut);
}

// The processor's state is the entry's between these two calls; the guard
// takes it back on every path, so no entry is destroyed while lent.
class StateLent {
 public:
  StateLent(TupleProcessor& tp, AdtPtrArray& state) : _tp(tp), _state(state) {}
  int lend() {
    _lent = true;
    return _tp.setAggAdts(_state);
  }
  int takeBack() {
    if (!_lent) return 0;
    _lent = false;
    return _tp.getAggAdts(_state, false);
  }
  ~StateLent() { (void)takeBack(); }

 private:
  TupleProcessor& _tp;
  AdtPtrArray& _state;
  bool _lent = false;
};

// Whether v is of a type whose values may keep their data in records.
bool isLarge(const baseAdt* v) { return v != nullptr && tarvAdtInfo.isLarge(v->myType()); }

int noRecordAccess(int line) {
  ADTError(adtSM_ERROR) << "the state of an aggregate over a large type needs record access "
                        << ELoc(__FILE_NAME__, line);
  return adtSM_ERROR;
}

// The eight key bytes of a stored REAL, as the value's hash key and
// appendGroupKey give them: 0.0 and -0.0 as zero bytes, every NaN as one
// NaN's bytes, any other value as it is stored.
uint64_t realKeyBytes(const unsigned char* at) {
  const uint64_t raw = w_be::load64(at);
  double d;
  std::memcpy(&d, &raw, sizeof d);
  static const double kNaN = std::nan("");
  uint64_t bytes = 0;
  if (std::isnan(d))
    std::memcpy(&bytes, &kNaN, 8);
  else if (d != 0.0)
    std::memcpy(&bytes, at, 8);
  return bytes;
}

// Whether the len bytes at a and b are equal; a key of 8 to 16 bytes is
// compared as its first and last eight, with no call.
bool sameKey(const uint8_t* a, const uint8_t* b, uint32_t len) {
  if (len < 8 || len > 16) return std::memcmp(a, b, len) == 0;
  uint64_t a0, b0, a1, b1;
  std::memcpy(&a0, a, 8);
  std::memcpy(&b0, b, 8);
  std::memcpy(&a1, a + len - 8, 8);
  std::memcpy(&b1, b + len - 8, 8);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// Folds t into state through the processor, when its predicate holds; the
// state is lent for the fold alone.
int fold(TupleProcessor& tp, AdtPtrArray& state, const Tuple& t, Tuple& scratch) {
  PredTreeNode::SQLBool res = PredTreeNode::SQLtrue;
  if (int e = tp.foldGroup(res, state, t, scratch)) return called(e, __LINE__);
  return 0;
}

// Whether the processor's predicate holds for t (no predicate: it holds).
int qualifies(TupleProcessor& tp, const Tuple& t, bool& holds) {
  PredTreeNode* p = tp.predicate().get();
  if (p == nullptr) {
    holds = true;
    return 0;
  }
  PredTreeNode::SQLBool res = PredTreeNode::SQLfalse;
  if (int e = p->evalPred(res, t, Tuple::null)) return called(e, __LINE__);
  holds = res == PredTreeNode::SQLtrue;
  return 0;
}

// SQL's answer of an aggregate that folded no value (no row, or only
// nulls): a count (COUNT itself, or the SUM of partial counts that combines
// it in a global phase) is 0, every other aggregate NULL, as is a local
// phase's partial result of no value, or the global phase would combine it.
// An aggregate's counter counts the values it folded. A group's result
// is also the value of its application while the state is lent, so a null
// operand may have left its flag set: each is cleared first.
void noValueResults(TupleProcessor& tp, bool noRows) {
  PredExpr* e = tp.projExprs();
  for (uint32_t i = 0; i < tp.numProj(); ++i) {
    PredFuncEntry* f = e[i].getFuncPtr();
    if (f == nullptr || !e[i].isAggregate()) continue;
    baseAdt* result = f->getAggResult();
    if (result == nullptr) continue;
    result->setNullFlag(false);
    const bool count =
        e[i].isCountAggregate() || (f->name() != nullptr && strcasecmp(f->name(), "COUNT") == 0);
    if (count) {
      if (noRows) result->setNullFlag(false);
      continue;
    }
    const baseAdt* n = f->getAggCounter();
    const bool none = noRows || (n != nullptr && typeid(*n) == typeid(Int4Adt) && !n->isNull() &&
                                 static_cast<const Int4Adt*>(n)->getIntVal() == 0);
    if (none) result->setNullFlag(true);
  }
}

// The results of the state as the phase writes it: SQL's answer of an
// aggregate that folded no value first; then, in the last phase (global),
// each AVG over DECIMAL, whose state is a sum and its count, becomes their
// quotient. A local phase ships the sum, which the global phase adds up.
int phaseResults(TupleProcessor& tp, bool noRows, bool global) {
  noValueResults(tp, noRows);
  if (!global) return 0;
  PredExpr* e = tp.projExprs();
  for (uint32_t i = 0; i < tp.numProj(); ++i) {
    PredFuncEntry* f = e[i].getFuncPtr();
    if (f == nullptr || !e[i].isAggregate() || f->getFuncId() != AdtInfo::_avg_agg_dec) continue;
    baseAdt* sum = f->getAggResult();
    const baseAdt* n = f->getAggCounter();
    if (sum == nullptr || sum->isNull()) continue;
    // The step refuses any other types; so does this.
    if (typeid(*sum) != typeid(DecAdt) || n == nullptr || typeid(*n) != typeid(Int4Adt)) {
      ADTError(adtFAILURE) << "AVG over DECIMAL with a state of other types "
                           << ELoc(__FILE_NAME__, __LINE__);
      return adtFAILURE;
    }
    if (int r = static_cast<DecAdt*>(sum)->averageOfSum(*static_cast<const Int4Adt*>(n)))
      return called(r, __LINE__);
  }
  return 0;
}

// A new instance of v's type holding v's value, in out (the caller's, also
// when an error follows the instance's making). A null is only marked: its
// value is not read, since what it points at may be a record of an earlier
// pass's input, already given back.
int copyOfValue(baseAdt& v, baseAdt*& out) {
  out = nullptr;
  baseAdt* raw = nullptr;
  if (int e = tarvAdtInfo.getInstance(v.myType(), raw)) {
    delete raw;
    ADTError(e) << "In call  " << ELoc(__FILE_NAME__, __LINE__);
    return e;
  }
  out = raw;
  if (v.isNull()) {
    raw->setNullFlag(true);
    return 0;
  }
  if (int e = raw->copy(v)) {
    ADTError(e) << "In call  " << ELoc(__FILE_NAME__, __LINE__);
    return e;
  }
  raw->setNullFlag(false);
  return 0;
}

}  // namespace

HashAggregation::HashAggregation() : recordAccess(&anAccess) {}

HashAggregation::~HashAggregation() { dropPending(); }

uint32_t HashAggregation::bucketCount(unsigned estGroups) {
  if (estGroups > 10000) return 10000;
  if (estGroups < 1024) return 1024;
  return estGroups;
}

uint32_t HashAggregation::fanOut(uint64_t t, uint32_t buckets) {
  const uint64_t w = t / buckets + 3;
  return w < 20 ? static_cast<uint32_t>(w) : 20;
}

int HashAggregation::execute(InputStream* in, OutputStream* out, TupleProcessor& tp,
                             int numGroupExprs, PredExpr* groupExprs, bool distinct,
                             unsigned estGroups, unsigned memPages, bool global) {
  int e = numGroupExprs > 0
              ? PartitionAggregate(memPages, static_cast<unsigned>(numGroupExprs), groupExprs,
                                   distinct, in, out, tp, estGroups, global)
              : SimpleAggregate(in, out, tp, global);
  if (e != 0) return called(e, __LINE__);
  return 0;
}

int HashAggregation::SimpleAggregate(InputStream* in, OutputStream* out, TupleProcessor& tp,
                                     bool global) {
  // The processor's own state is the one row's: a running result of a
  // large type keeps its chunks through the operator's record access.
  PredExpr* proj = tp.projExprs();
  for (uint32_t i = 0; i < tp.numProj(); ++i) {
    PredFuncEntry* f = proj[i].getFuncPtr();
    if (f == nullptr || !proj[i].isAggregate()) continue;
    // An aggregate that travelled in an operator message has no value of
    // its own, which each application writes: it gets a new one, as the
    // aggregate made on this side has.
    if (proj[i].getValue() == nullptr) {
      baseAdt* v = nullptr;
      if (int e = tarvAdtInfo.getInstance(f->funcRetType(), v)) {
        delete v;
        ADTError(e) << "In call  " << ELoc(__FILE_NAME__, __LINE__);
        return e;
      }
      proj[i].setValue(v, true);
    }
    if (!isLarge(f->getAggResult())) continue;
    if (recordAccess == nullptr) return noRecordAccess(__LINE__);
    f->getAggResult()->setAccessPtr(recordAccess);
  }
  Tuple t, result;
  bool any = false;
  for (;;) {
    bool eof = false;
    if (int e = in->getNextTuple(t, eof)) return called(e, __LINE__);
    if (eof) break;
    any = true;
    PredTreeNode::SQLBool res = PredTreeNode::SQLfalse;
    if (int e = tp.evaluate(res, result, t, Tuple::null, true, false)) return called(e, __LINE__);
  }
  if (!any && !global && !tp.containsCountAggr()) return 0;
  // A global phase answers even an empty input, and so does a local phase
  // that counts: COUNT 0, the others NULL (a local phase's partial results
  // of no row are no values, or the global phase would combine them).
  if (int e = phaseResults(tp, !any, global)) return called(e, __LINE__);
  if (int e = tp.getAggregateRes(result, t)) return called(e, __LINE__);
  if (int e = out->putTuple(result)) return called(e, __LINE__);
  return 0;
}

int appendGroupKey(baseAdt* v, std::vector<uint8_t>& key) {
  if (v == nullptr || v->isNull()) {
    key.push_back(0);
    return 0;
  }
  AdtKey k;
  if (int e = v->hashKey(k)) {
    ADTError(e) << "In call  " << ELoc(__FILE_NAME__, __LINE__);
    return e;
  }
  const char* bytes = k.getValue();
  int32_t len = k.getLen();
  // Every NaN is one group: its bytes are made one.
  static const double kNaN = std::nan("");
  if (len == 8 && v->myType().baseType() == AdtInfo::_RealAdt &&
      std::isnan(static_cast<RealAdt*>(v)->getRealVal()))
    bytes = reinterpret_cast<const char*>(&kNaN);
  uint8_t head[5] = {1};
  std::memcpy(head + 1, &len, 4);
  key.insert(key.end(), head, head + 5);
  if (len > 0) key.insert(key.end(), bytes, bytes + len);
  return 0;
}

int HashAggregation::groupKey(unsigned n, PredExpr* exprs, uint64_t& hash) {
  _key.clear();
  for (unsigned i = 0; i < n; ++i)
    if (int e = appendGroupKey(exprs[i].getValue(), _key)) return e;
  _keyLen = _key.size();
  hash = keyHash64(_key.data(), static_cast<int>(_keyLen), 0);
  return 0;
}

void HashAggregation::planRecordKey(unsigned n, const PredExpr* exprs) {
  _parts.clear();
  _shortKey = false;
  std::vector<KeyPart> parts;
  for (unsigned i = 0; i < n; ++i) {
    const PredExpr& e = exprs[i];
    const AttrPredExpr* a = e.attr();
    if (!e.isAttribute() || a == nullptr || e.getValue() == nullptr || !a->leftFlag() ||
        a->isOid() || !a->wellFormed())
      return;
    KeyPart p;
    p.at = *a;
    switch (e.myType().baseType()) {
      case AdtInfo::_Int1Adt:
        p.width = 1;
        break;
      case AdtInfo::_Int2Adt:
        p.width = 2;
        break;
      case AdtInfo::_Int4Adt:
        p.width = 4;
        break;
      case AdtInfo::_Int8Adt:
      case AdtInfo::_RealAdt:
        p.width = 8;
        p.real = e.myType().baseType() == AdtInfo::_RealAdt;
        break;
      case AdtInfo::_StringAdt:
        if (!a->chase()) return;
        break;
      default:
        return;
    }
    if (p.width != 0 && (a->chase() || a->size() != static_cast<int32_t>(p.width))) return;
    parts.push_back(p);
  }
  _parts = std::move(parts);
  // A number's key is a tag, its length and its bytes.
  uint32_t longest = 0;
  bool numbers = true;
  for (const KeyPart& p : _parts) {
    numbers = numbers && p.width != 0;
    longest += 5 + p.width;
  }
  _shortKey = std::endian::native == std::endian::little && !_parts.empty() && numbers &&
              longest <= 16;
}

int HashAggregation::shortRecordKey(const Tuple& t, uint64_t* words, uint64_t& hash,
                                    bool& served) {
  served = false;
  uint32_t count = 0, first = 0;
  if (!t.header(count, first)) return 0;
  // The key's bytes as two little-endian words; the plan keeps it within
  // 16 bytes, so a value never reaches past the second word.
  uint64_t w[2] = {0, 0};
  uint32_t used = 0;
  const auto put = [&w, &used](uint64_t bytes, uint32_t n) {
    const uint32_t shift = 8 * (used & 7);
    w[(used >> 3) & 1] |= bytes << shift;
    if (shift != 0 && shift + 8 * n > 64) w[1] |= bytes >> (64 - shift);
    used += n;
  };
  for (const KeyPart& p : _parts) {
    const unsigned char* at = nullptr;
    int len = 0;
    switch (t.locateIn(count, first, p.at, at, len)) {
      case Tuple::Stored::null:
        put(0, 1);
        continue;
      case Tuple::Stored::other:
        return 0;
      case Tuple::Stored::found:
        break;
    }
    // The stored bytes in their order, as recordKey copies them.
    uint64_t v = 0;
    switch (p.width) {
      case 1:
        v = at[0];
        break;
      case 2: {
        uint16_t x;
        std::memcpy(&x, at, 2);
        v = x;
        break;
      }
      case 4: {
        uint32_t x;
        std::memcpy(&x, at, 4);
        v = x;
        break;
      }
      default:
        std::memcpy(&v, at, 8);
        break;
    }
    if (p.real) v = realKeyBytes(at);
    put(1 | uint64_t{p.width} << 8, 5);
    put(v, p.width);
  }
  words[0] = w[0];
  words[1] = w[1];
  _keyLen = used;
  hash = keyHash64Words(w[0], w[1], used);
  served = true;
  return 0;
}

int HashAggregation::recordKey(const Tuple& t, uint64_t& hash, bool& served) {
  served = false;
  uint32_t count = 0, first = 0;
  if (!t.header(count, first)) return 0;
  // The buffer only grows: a key's bytes are written in place.
  size_t used = 0;
  auto room = [this, &used](size_t n) {
    if (_key.size() < used + n) _key.resize(used + n);
    uint8_t* to = _key.data() + used;
    used += n;
    return to;
  };
  for (const KeyPart& p : _parts) {
    const unsigned char* at = nullptr;
    int len = 0;
    switch (t.locateIn(count, first, p.at, at, len)) {
      case Tuple::Stored::null:
        *room(1) = 0;
        continue;
      case Tuple::Stored::other:
        return 0;
      case Tuple::Stored::found:
        break;
    }
    // A number's hash key is its stored form; a text's its bytes before
    // the zero byte that ends it within the record, as its reader reads it.
    int32_t n = static_cast<int32_t>(p.width);
    if (p.width == 0) {
      if (StringAdt::corruptStringFailPoint().Check()) {
        ADTError(adtCORRUPT_ADT_DATA) << "a group key's text " << ELoc(__FILE_NAME__, __LINE__);
        return adtCORRUPT_ADT_DATA;
      }
      const void* nul = len > 0 ? std::memchr(at, 0, static_cast<size_t>(len)) : nullptr;
      if (nul == nullptr) return 0;
      n = static_cast<int32_t>(static_cast<const unsigned char*>(nul) - at);
    }
    uint8_t* to = room(5 + static_cast<size_t>(n));
    to[0] = 1;
    std::memcpy(to + 1, &n, 4);
    std::memcpy(to + 5, at, static_cast<size_t>(n));
    if (p.real) {
      const uint64_t k = realKeyBytes(at);
      std::memcpy(to + 5, &k, 8);
    }
  }
  _keyLen = used;
  hash = keyHash64(_key.data(), static_cast<int>(used), 0);
  served = true;
  return 0;
}

const uint8_t* GroupKeySet::bytesOf(const Slot& s) const {
  if (s.len - 1 <= kInline) return s.bytes;
  uint64_t at;
  std::memcpy(&at, s.bytes, sizeof at);
  return _arena.data() + at;
}

bool GroupKeySet::contains(uint64_t hash, const uint8_t* key, uint32_t len) const {
  if (_slots.empty()) return false;
  const size_t mask = _slots.size() - 1;
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    const Slot& s = _slots[i];
    if (s.len == 0) return false;
    if (s.hash == hash && s.len == len + 1 &&
        (len == 0 || std::memcmp(bytesOf(s), key, len) == 0))
      return true;
  }
}

void GroupKeySet::insert(uint64_t hash, const uint8_t* key, uint32_t len) {
  if (2 * (_count + 1) > _slots.size()) grow();
  const size_t mask = _slots.size() - 1;
  size_t i = static_cast<size_t>(hash) & mask;
  while (_slots[i].len != 0) i = (i + 1) & mask;
  Slot& s = _slots[i];
  s.hash = hash;
  s.len = len + 1;
  if (len <= kInline) {
    if (len > 0) std::memcpy(s.bytes, key, len);
  } else {
    const uint64_t at = _arena.size();
    std::memcpy(s.bytes, &at, sizeof at);
    _arena.insert(_arena.end(), key, key + len);
  }
  ++_count;
}

void GroupKeySet::grow() {
  std::vector<Slot> old;
  old.swap(_slots);
  _slots.assign(old.empty() ? 1024 : 2 * old.size(), Slot{0, 0, {}});
  const size_t mask = _slots.size() - 1;
  for (const Slot& s : old) {
    if (s.len == 0) continue;
    size_t i = static_cast<size_t>(s.hash) & mask;
    while (_slots[i].len != 0) i = (i + 1) & mask;
    _slots[i] = s;
  }
}

int HashAggregation::distinctSize(const Tuple& t, bool fromRecord, unsigned n, PredExpr* exprs,
                                  uint64_t& size) {
  // A number's copy takes the same memory whatever its value: measured on
  // the first group, as every group's.
  if (_fixedSize != 0) {
    size = _fixedSize;
    return 0;
  }
  if (fromRecord)
    for (unsigned i = 0; i < n; ++i)
      if (int e = exprs[i].evaluate(t, Tuple::null)) return called(e, __LINE__);
  bool fixed = true;
  uint64_t sum = 4;
  for (unsigned i = 0; i < n; ++i) {
    baseAdt* v = exprs[i].getValue();
    baseAdt* raw = nullptr;
    const int e = copyOfValue(*v, raw);
    std::unique_ptr<baseAdt> copy(raw);
    if (e != 0) return e;
    sum += copy->instanceSize();
    switch (v->myType().baseType()) {
      case AdtInfo::_Int1Adt:
      case AdtInfo::_Int2Adt:
      case AdtInfo::_Int4Adt:
      case AdtInfo::_Int8Adt:
      case AdtInfo::_RealAdt:
        break;
      default:
        fixed = false;
    }
  }
  size = sum;
  if (fixed) _fixedSize = sum;
  return 0;
}

int HashAggregation::findLargeStates() {
  _largeSlots.clear();
  for (int i = 0; i < _template.size(); ++i)
    if (isLarge(_template[static_cast<unsigned>(i)]))
      _largeSlots.push_back(static_cast<unsigned>(i));
  if (!_largeSlots.empty() && recordAccess == nullptr) return noRecordAccess(__LINE__);
  return 0;
}

int HashAggregation::spill(Pass& pass, uint64_t hash, const Tuple& t) {
  Overflow& o = pass.files[fileOf(hash, pass.level, pass.fanOut)];
  if (o.file == nullptr) {
    stid_t fid;
    w_rc_t rc = os_m::create_file(overflowVolume, fid, smlevel_3::t_temporary, serial_t::null, 0);
    if (rc.is_error()) {
      SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
      return tarvSM_ERROR;
    }
    o.file = new FileIOStream;
    o.level = pass.level + 1;
    ++counts.overflowFiles;
    if (int e = o.file->open(fid)) return called(e, __LINE__);
  }
  if (int e = o.file->putTuple(t)) return called(e, __LINE__);
  ++o.tuples;
  return 0;
}

int HashAggregation::BuildHashTable(InputStream& in, HashTable<aggEntry>& table, GroupKeySet& keys,
                                    Pass& pass, unsigned memPages, unsigned numGroupExprs,
                                    PredExpr* groupExprs, bool distinct, TupleProcessor& tp,
                                    OutputStream* out) {
  uint64_t budget = uint64_t{memPages} * 8192;
  uint64_t used = 0;
  // Once one group of the pass went to a file, every later new group does
  // too: a group is never both in the table and in a file.
  bool spilled = false;
  bool warned = false;
  // Charges a new group's size to the pass; false once its memory is
  // spent. A group larger than the whole budget doubles the budget for it.
  const auto charge = [&](uint64_t size) {
    if (size > budget) {
      std::cerr << "Warning, going over quota to allow processing this partition. Memory size "
                   "temporarily changed from "
                << budget << " bytes to " << 2 * size << " bytes" << std::endl;
      budget = 2 * size;
      if (!warned) ++counts.warnings;
      warned = true;
    }
    used += size;
    return used <= budget;
  };
  // A tuple of a new group that the predicate drops makes no group; once
  // the pass spilled, it goes to its file. Either way it is passed over.
  const auto passedOver = [&](const Tuple& t, uint64_t hash, bool& over) {
    bool holds = false;
    if (int e = qualifies(tp, t, holds)) return e;
    over = !holds || spilled;
    return holds && spilled ? spill(pass, hash, t) : 0;
  };
  // With keys read from the records, a batch's keys are read first and
  // what their probes read is fetched together, a level at a time (the
  // key set's slots; the group table's buckets, then their first nodes,
  // then those nodes' groups), so that the probes' cache misses overlap
  // instead of following one another.
  constexpr unsigned kBatch = 32;
  const unsigned batchMax = !_parts.empty() ? kBatch : 1;
  struct Ahead {
    uint64_t hash;
    size_t at;
    uint32_t len;
    bool served;
    aggEntry* group;  // the group found before the batch folds; null: look it up then
  };
  const auto findGroup = [&table](uint64_t hash, const uint8_t* key, uint32_t keyLen) {
    for (HashNode<aggEntry>* n = table.Search(hash); n != nullptr; n = n->GetNext()) {
      // An entry of another hash is another group: passed over unread.
      if (n->GetHash() != hash) continue;
      aggEntry* g = n->GetData();
      if (g->keyLen == keyLen && sameKey(g->keyBytes(), key, keyLen)) return g;
    }
    return static_cast<aggEntry*>(nullptr);
  };
  Tuple batch[kBatch];
  Ahead ahead[kBatch];
  // The batch's short keys, each in two words (zero past its length).
  uint64_t words[kBatch][2];
  Tuple scratch;
  for (;;) {
    bool eof = false;
    unsigned taken = 0;
    if (int e = in.getNextTuples(batch, batchMax, taken, eof)) return called(e, __LINE__);
    if (eof) break;
    if (taken > 1) {
      _ahead.clear();
      for (unsigned b = 0; b < taken; ++b) {
        Ahead& a = ahead[b];
        a.group = nullptr;
        if (int e = _shortKey ? shortRecordKey(batch[b], words[b], a.hash, a.served)
                              : recordKey(batch[b], a.hash, a.served))
          return called(e, __LINE__);
        a.at = _ahead.size();
        a.len = a.served ? static_cast<uint32_t>(_keyLen) : 0;
        if (!a.served) continue;
        if (!_shortKey) _ahead.insert(_ahead.end(), _key.data(), _key.data() + _keyLen);
        if (distinct)
          keys.prefetch(a.hash);
        else
          table.PrefetchBucket(table.BucketOf(a.hash));
      }
      if (!distinct) {
        HashNode<aggEntry>* heads[kBatch];
        for (unsigned b = 0; b < taken; ++b) {
          heads[b] = ahead[b].served ? table.Search(ahead[b].hash) : nullptr;
          if (heads[b] != nullptr) __builtin_prefetch(heads[b]);
        }
        for (unsigned b = 0; b < taken; ++b)
          if (heads[b] != nullptr) __builtin_prefetch(heads[b]->GetData());
        // Then the groups already there, their states and the states'
        // values, which the folds read. A group a row of the batch makes
        // is looked up when that row's turn comes.
        for (unsigned b = 0; b < taken; ++b) {
          Ahead& a = ahead[b];
          if (heads[b] == nullptr) continue;
          a.group = findGroup(a.hash, _shortKey ? reinterpret_cast<const uint8_t*>(words[b])
                                                : _ahead.data() + a.at,
                              a.len);
          if (a.group != nullptr) __builtin_prefetch(a.group->state.get());
        }
        for (unsigned b = 0; b < taken; ++b)
          if (ahead[b].group != nullptr) __builtin_prefetch(ahead[b].group->state->array());
        for (unsigned b = 0; b < taken; ++b) {
          if (ahead[b].group == nullptr) continue;
          const AdtPtrArray& state = *ahead[b].group->state;
          const int n = std::min(state.AdtPtrArray::size(), 4);
          for (int i = 0; i < n; ++i) __builtin_prefetch(state.array()[i]);
        }
      }
    }
    for (unsigned b = 0; b < taken; ++b) {
      const Tuple& t = batch[b];
      uint64_t hash = 0;
      // The expressions' values are read only for a new group when the key
      // came from the record.
      bool fromRecord = false;
      const uint8_t* key = _key.data();
      uint32_t keyLen = 0;
      if (taken > 1) {
        fromRecord = ahead[b].served;
        hash = ahead[b].hash;
        key = _shortKey ? reinterpret_cast<const uint8_t*>(words[b]) : _ahead.data() + ahead[b].at;
        keyLen = ahead[b].len;
      } else if (_shortKey) {
        if (int e = shortRecordKey(t, words[0], hash, fromRecord)) return called(e, __LINE__);
        key = reinterpret_cast<const uint8_t*>(words[0]);
        keyLen = static_cast<uint32_t>(_keyLen);
      } else if (!_parts.empty()) {
        if (int e = recordKey(t, hash, fromRecord)) return called(e, __LINE__);
        key = _key.data();
        keyLen = static_cast<uint32_t>(_keyLen);
      }
      if (!fromRecord) {
        for (unsigned i = 0; i < numGroupExprs; ++i)
          if (int e = groupExprs[i].evaluate(t, Tuple::null)) return called(e, __LINE__);
        if (int e = groupKey(numGroupExprs, groupExprs, hash)) return called(e, __LINE__);
        key = _key.data();
        keyLen = static_cast<uint32_t>(_keyLen);
      }

      if (distinct) {
        if (keys.contains(hash, key, keyLen)) continue;
        bool over = false;
        if (int e = passedOver(t, hash, over)) return called(e, __LINE__);
        if (over) continue;
        uint64_t size = 0;
        if (int e = distinctSize(t, fromRecord, numGroupExprs, groupExprs, size))
          return called(e, __LINE__);
        if (!charge(size)) {
          spilled = true;
          if (int e = spill(pass, hash, t)) return called(e, __LINE__);
          continue;
        }
        PredTreeNode::SQLBool res = PredTreeNode::SQLtrue;
        if (int e = tp.evaluate(res, scratch, t, Tuple::null, false, false))
          return called(e, __LINE__);
        if (int e = out->putTuple(scratch)) return called(e, __LINE__);
        keys.insert(hash, key, keyLen);
        continue;
      }

      aggEntry* found = taken > 1 ? ahead[b].group : nullptr;
      if (found == nullptr) found = findGroup(hash, key, keyLen);
      if (found != nullptr) {
        if (!distinct)
          if (int e = fold(tp, *found->state, t, scratch)) return called(e, __LINE__);
        continue;
      }
      bool over = false;
      if (int e = passedOver(t, hash, over)) return called(e, __LINE__);
      if (over) continue;

      // A new group: memory is taken only here.
      auto g = std::make_unique<aggEntry>();
      g->setKey(key, keyLen);
      if (numGroupExprs == 1) {
        g->values = std::make_unique<OneAdtPtr>();
      } else {
        g->values = std::make_unique<AdtPtrArray>();
        g->values->allocate(static_cast<int>(numGroupExprs));
      }
      if (fromRecord)
        for (unsigned i = 0; i < numGroupExprs; ++i)
          if (int e = groupExprs[i].evaluate(t, Tuple::null)) return called(e, __LINE__);
      for (unsigned i = 0; i < numGroupExprs; ++i) {
        baseAdt* copy = nullptr;
        const int e = copyOfValue(*groupExprs[i].getValue(), copy);
        if (copy != nullptr) g->values->setElement(i, copy);
        if (e != 0) return e;
      }
      if (!distinct) {
        g->state = std::make_unique<AdtPtrArray>(_template);
        // A shape copy takes the type's access; the state's chunks are the
        // operator's.
        for (unsigned i : _largeSlots)
          if (baseAdt* v = (*g->state)[i]) v->setAccessPtr(recordAccess);
        if (int e = fold(tp, *g->state, t, scratch)) return called(e, __LINE__);
      }
      const uint64_t size =
          uint64_t{g->values->totalAdtSize()} + 4 + (g->state ? g->state->totalAdtSize() : 0);
      if (!charge(size)) {
        spilled = true;
        if (int e = spill(pass, hash, t)) return called(e, __LINE__);
        continue;
      }
      if (distinct) {
        PredTreeNode::SQLBool res = PredTreeNode::SQLtrue;
        if (int e = tp.evaluate(res, scratch, t, Tuple::null, false, false))
          return called(e, __LINE__);
        if (int e = out->putTuple(scratch)) return called(e, __LINE__);
      }
      table.Insert(hash, g.release());
    }
  }
  for (Overflow& o : pass.files)
    if (o.file != nullptr) o.file->CloseOutput();
  return 0;
}

int HashAggregation::EmitHashTable(HashTable<aggEntry>& table, TupleProcessor& tp,
                                   int numGroupExprs, PredExpr* groupExprs, OutputStream* out,
                                   bool global) {
  std::unique_ptr<HashIter<aggEntry>> it(table.GetIterator());
  Tuple result;
  for (aggEntry* g = it->First(); g != nullptr; g = it->Next()) {
    {
      StateLent lent(tp, *g->state);
      if (int e = lent.lend()) return called(e, __LINE__);
      int substituted = 0;
      int e = 0;
      for (; substituted < numGroupExprs && e == 0; ++substituted)
        e = tp.substitute(groupExprs[substituted], (*g->values)[substituted]);
      // The group folded at least one row; its state is written once.
      if (e == 0) e = phaseResults(tp, false, global);
      if (e == 0) e = tp.getAggregateRes(result, Tuple::null);
      const int back = lent.takeBack();
      if (e == 0) e = back;
      // Every substitution made is undone, failed or not.
      for (int j = 0; j < substituted; ++j) {
        const int u = tp.substitute((*g->values)[j]);
        if (e == 0) e = u;
      }
      if (e != 0) return called(e, __LINE__);
    }
    if (int e = out->putTuple(result)) return called(e, __LINE__);
  }
  return 0;
}

void HashAggregation::dropPending() {
  for (Overflow& o : _pending) {
    (void)o.file->destroy();
    delete o.file;
  }
  _pending.clear();
}

int HashAggregation::PartitionAggregate(unsigned memPages, unsigned numGroupExprs,
                                        PredExpr* groupExprs, bool distinct, InputStream* in,
                                        OutputStream* out, TupleProcessor& tp, unsigned estGroups,
                                        bool global) {
  counts = AggRunCounts();
  _template.cleanup();
  if (int e = tp.getAggAdts(_template, true)) return called(e, __LINE__);
  if (int e = findLargeStates()) return e;
  planRecordKey(numGroupExprs, groupExprs);
  _fixedSize = 0;
  const uint32_t buckets = bucketCount(estGroups);
  InputStream* current = in;
  std::unique_ptr<FileIOStream> overflowIn;
  Pass pass;
  int e = 0;
  for (;;) {
    pass.files.assign(pass.fanOut, Overflow());
    {
      HashTable<aggEntry> table(kOwnsData, static_cast<int>(distinct ? 1 : buckets));
      GroupKeySet keys;
      e = BuildHashTable(*current, table, keys, pass, memPages, numGroupExprs, groupExprs, distinct, tp,
                         out);
      if (e == 0 && !distinct)
        e = EmitHashTable(table, tp, static_cast<int>(numGroupExprs), groupExprs, out, global);
    }
    ++counts.passes;
    // The files of the pass wait behind those made before, in file order.
    for (Overflow& o : pass.files)
      if (o.file != nullptr) _pending.push_back(o);
    pass.files.clear();
    if (overflowIn) {
      const int d = overflowIn->destroy();
      if (d == 0) ++counts.filesDestroyed;
      if (e == 0 && d != 0) e = called(d, __LINE__);
      overflowIn.reset();
    }
    if (e != 0 || _pending.empty()) break;
    const Overflow next = _pending.front();
    _pending.pop_front();
    overflowIn.reset(next.file);
    current = overflowIn.get();
    pass.level = next.level;
    pass.fanOut = fanOut(next.tuples, buckets);
  }
  if (e != 0) {
    dropPending();
    return called(e, __LINE__);
  }
  return 0;
}
