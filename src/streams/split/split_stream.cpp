// Routing a producer's tuples to its consumer instances.
#include "split_stream.h"

#include <cstring>

#include "adt_key.h"
#include "base_adt.h"
#include "bitmap.h"
#include "bpthread.h"
#include "pcomm.h"
#include "stream_errors.h"

// Turns a tuple into one or more destination numbers and hands it to the NetOutputStream of each.
// open must come before writing: it fixes the range of destinations this node may use, prepares
// the shortcuts for integer keys and for the remainder, and creates the outputs. putTuple tries a
// short way for hash splits and falls back to route, which picks destinations by the policy code.
// Both ways must hash a key to the same number, or equal keys would part. The destructor frees the
// outputs.
SplitStream::SplitStream(unsigned n, const SplitPolicy& p, const unsigned* counts)
    : OutputStream(kSplitStream),
      numOutputs(n),
      policy(p),
      tileMap(n / 8 + 1, 0),
      nodeCounts(counts) {}

SplitStream::SplitStream(const Endpoint* endpoints, unsigned n, const SplitPolicy& p,
                         const unsigned* counts, unsigned id)
    : SplitStream(n, p, counts) {
  // A constructor cannot return an error, so open's result is kept in _openResult.
  _openResult = open(endpoints, id, false);
}

SplitStream::~SplitStream() {
  for (NetOutputStream* o : outputs) delete o;
}

// open creates outputs only from here up to rangeEnd; the others stay null, and send refuses them.
unsigned SplitStream::rangeFirst() const { return selfDeclustering() ? localFirst : 0; }
unsigned SplitStream::rangeEnd() const {
  return selfDeclustering() ? localFirst + localCount : numOutputs;
}

int SplitStream::destinations(unsigned id, unsigned& first, unsigned& end) const {
  first = 0;
  end = numOutputs;
  if (numOutputs == 0)
    return STREAM_REPORT(tarvINCOMPAT_PARTITIONS, "a split stream of no destination");
  switch (policy.code) {
    case tarv_op_t::SELF_RR:
    case tarv_op_t::SELF_HASH: {
      int node = _node;
      if (node < 0) node = bpthread_t::me() != nullptr ? bpthread_t::myNodeId() : 0;
      if (nodeCounts == nullptr)
        return STREAM_REPORT(tarvINCOMPAT_PARTITIONS, "no destination counts for node ", node);
      // nodeCounts holds running totals: with totals of 2 and 5, node 0 has destinations 0 and 1
      // and node 1 has 2 to 4.
      first = node == 0 ? 0 : nodeCounts[node - 1];
      end = nodeCounts[node];
      if (end <= first || end > numOutputs)
        return STREAM_REPORT(tarvINCOMPAT_PARTITIONS, "node ", node, " has no destination of ",
                             numOutputs);
      break;
    }
    case tarv_op_t::ONE2ONE:
      if (id >= numOutputs)
        return STREAM_REPORT(tarvINCOMPAT_PARTITIONS, "destination ", id, " of ", numOutputs);
      first = id;
      end = id + 1;
      break;
    default:
      break;
  }
  return 0;
}

int SplitStream::open(const Endpoint* endpoints, unsigned id, bool sendOpening) {
  if (isOpen) return STREAM_REPORT(tarvOUTSTREAM_OPEN, "opening a split stream twice");
  if (numOutputs == 0)
    return STREAM_REPORT(tarvINCOMPAT_PARTITIONS, "a split stream of no destination");
  CommSystem* cs = _cs != nullptr ? _cs : PComm::getCommSystem();
  if (cs == nullptr) return STREAM_REPORT(tarvINCOMPAT_PARTITIONS, "no communication system");
  // The range is fixed before isOpen is set, because rangeFirst, rangeEnd and the local remainder
  // depend on it, and an error here leaves the stream unopened.
  if (selfDeclustering()) {
    unsigned first = 0, end = 0;
    if (int rc = destinations(id, first, end)) return rc;
    localFirst = first;
    localCount = end - first;
  }
  isOpen = 1;
  _keyType = policy.expr.myType();
  _storedKeyWidth = 0;
  _keyInSlot = false;
  const AttrPredExpr* key = policy.expr.attr();
  // Only a plain reference to an attribute of the left tuple can be read straight from the stored
  // bytes; other expressions leave _storedKeyWidth at 0 and are evaluated for each tuple.
  if (policy.expr.isAttribute() && !policy.expr.isOidRef() && key != nullptr && key->leftFlag() &&
      policy.expr.getValue() != nullptr) {
    switch (_keyType.baseType()) {
      case AdtInfo::_Int2Adt:
        _storedKeyWidth = 2;
        break;
      case AdtInfo::_Int4Adt:
        _storedKeyWidth = 4;
        break;
      case AdtInfo::_Int8Adt:
        _storedKeyWidth = 8;
        break;
      default:
        break;
    }
    // hashOf and putTuple compare this number with the expression's current one, so a later change
    // of the expression turns the shortcuts off.
    _keyRevision = policy.expr.revision();
    _keyInSlot = _storedKeyWidth != 0 && key->wellFormed() && !key->chase() &&
                 key->size() == _storedKeyWidth;
    _keyAttrNum = key->attrNum();
    _keyOffset = static_cast<uint32_t>(key->offset());
  }
  if (numOutputs > 0) _modAll = reciprocal(numOutputs);
  // A power of two has a single bit, so 8 & 7 is 0 while 12 & 11 is 8; only for such a count does
  // the mask numOutputs - 1 give the remainder.
  _allPow2 = numOutputs > 0 && (numOutputs & (numOutputs - 1)) == 0;
  _allMask = numOutputs - 1;
  if (localCount > 0) _modLocal = reciprocal(localCount);
  // The vector has a place for every destination, so destination numbers index it directly even
  // when this node opens only a few.
  outputs.assign(numOutputs, nullptr);
  for (unsigned i = rangeFirst(); i < rangeEnd(); ++i) {
    outputs[i] = new NetOutputStream(*cs);
    if (int rc = outputs[i]->open(endpoints[i], id, sendOpening)) return STREAM_CALLED(rc);
  }
  return 0;
}

int SplitStream::check(unsigned count) const {
  if (count == numOutputs) return 0;
  return STREAM_REPORT(tarvINCOMPAT_PARTITIONS, count, " destinations for a split stream of ",
                       numOutputs);
}

// In line in route: per tuple, the calls cost as much as the work.
inline int SplitStream::send(unsigned dest, const Tuple& t, const TV_Oid* oid) {
  NetOutputStream* o = dest < outputs.size() ? outputs[dest] : nullptr;
  if (o == nullptr)
    return STREAM_REPORT(tarvINCOMPAT_PARTITIONS, "destination ", dest, " is not open");
  const int rc = oid != nullptr ? o->putTupleNoid(t, *oid) : o->putWhole(t);
  return rc != 0 ? STREAM_CALLED(rc) : 0;
}

// The hash of an integer key of width w bytes at p, the width a constant
// of the call.
static inline uint32_t hashStored(const uint8_t* p, int w) {
  switch (w) {
    case 2:
      // Two bytes make no whole word: stored bytes 0 and 5 become the tail 0x00050000.
      return hashKeyBytes(p, 2);
    case 4:
      return hashKeyBytes(p, 4);
    default:
      return hashKeyBytes(p, 8);
  }
}

inline SplitStream::Slot SplitStream::slotKey(const Tuple& t, uint32_t& h) const {
  // locate's bounds for an unchased slot of the key's width.
  uint32_t count, first;
  if (!t.header(count, first) || _keyAttrNum >= count) return Slot::other;
  // The null bits begin 4 bytes into the body and are tested first, so that a null's slot is not
  // hashed as a key.
  if (w_bits::is_set(t.body() + 4, _keyAttrNum)) return Slot::null;
  // The sum is taken in 64 bits; in 32 bits an offset of 0xFFFFFFFC plus 4 would wrap to 0 and
  // pass.
  if (uint64_t{_keyOffset} + static_cast<uint32_t>(_storedKeyWidth) > t.length())
    return Slot::other;
  h = hashStored(t.body() + _keyOffset, _storedKeyWidth);
  return Slot::found;
}

inline int SplitStream::hashOf(const Tuple& t, uint32_t& h, bool& isNull) {
  if (_keyInSlot && policy.expr.revision() == _keyRevision) {
    switch (slotKey(t, h)) {
      case Slot::null:
        isNull = true;
        return 0;
      case Slot::found:
        isNull = false;
        return 0;
      case Slot::other:
        break;
    }
    return hashOfValue(t, h, isNull);
  }
  if (_storedKeyWidth != 0 && policy.expr.revision() == _keyRevision) {
    const unsigned char* at = nullptr;
    int len = 0;
    // Integer keys outside a plain slot, chased ones among them, are tried through locate before
    // the expression is evaluated.
    switch (t.locate(*policy.expr.attr(), at, len)) {
      case Tuple::Stored::null:
        isNull = true;
        return 0;
      case Tuple::Stored::found:
        if (len != _storedKeyWidth) break;  // the general path reports it
        isNull = false;
        h = hashStored(at, len);
        return 0;
      case Tuple::Stored::other:
        break;
    }
  }
  return hashOfValue(t, h, isNull);
}

int SplitStream::hashOfValue(const Tuple& t, uint32_t& h, bool& isNull) {
  if (int rc = policy.expr.evaluate(t, Tuple::null)) return STREAM_CALLED(rc);
  baseAdt* v = policy.expr.getValue();
  if (v == nullptr) return STREAM_REPORT(tarvCORRUPT_ARG_DATA, "a hash policy without a value");
  isNull = v->isNull();
  if (isNull) return 0;
  AdtKey key;
  if (int rc = v->hashKey(key)) return STREAM_ADT_FAILED(rc);
  // The type takes no part in the hash; the one made at open saves making
  // it per tuple.
  h = static_cast<uint32_t>(
      genericHashFunc(key.getValue(), key.getLen(), _keyType, HashHints::null));
  return 0;
}

// c is the number of tuples counted before this one. With a count of 3 the destinations run 0, 1,
// 2, 0, 1, 2, 0, but after c = 6 the cursor jumps to 6 / 3 % 3 = 2 instead of 1, so the rounds do
// not all start alike.
unsigned SplitStream::advance(unsigned cursor, uint32_t c, unsigned count) {
  if (c != 0 && c % count == 0) return c / count % count;
  return (cursor + 1) % count;
}

int SplitStream::route(const Tuple& t, const TV_Oid* oid) {
  if (!isOpen) return STREAM_REPORT(tarvOUTSTREAM_NOT_OPEN, "writing a split stream");
  const uint32_t c = tupleCount;
  uint32_t times = 1;
  switch (policy.code) {
    case tarv_op_t::HASH:
    case tarv_op_t::SELF_HASH: {
      uint32_t h = 0;
      bool isNull = false;
      if (int rc = hashOf(t, h, isNull)) return rc;
      const bool local = policy.code == tarv_op_t::SELF_HASH;
      unsigned dest = AdtInfo::NullHashValue;
      // With localFirst 2 and localCount 3, a hash of 7 leaves 1, so send gets destination 3.
      if (!isNull) dest = local ? fastMod(h, _modLocal, localCount) : destOf(h);
      if (int rc = send(local ? localFirst + dest : dest, t, oid)) return rc;
      break;
    }
    case tarv_op_t::RR:
      if (int rc = send(rrNext, t, oid)) return rc;
      // The cursor moves only after a successful send, so a failed tuple does not use up its turn.
      rrNext = advance(rrNext, c, numOutputs);
      break;
    case tarv_op_t::SELF_RR:
      if (int rc = send(localFirst + _localNext, t, oid)) return rc;
      _localNext = advance(_localNext, c, localCount);
      break;
    case tarv_op_t::REPLICATE:
      // Whichever branch follows, the tuple counts as numOutputs tuples, also when only some
      // destinations get it.
      times = numOutputs;
      if (policy.expr.isAttribute()) {
        if (int rc = policy.expr.evaluate(t, Tuple::null)) return STREAM_CALLED(rc);
        baseAdt* v = policy.expr.getValue();
        if (v == nullptr || !v->isSpatial())
          return STREAM_REPORT(tarvATTR_NOT_SPATIAL, "replicating over tiles");
        // A null value has no box; it goes to one destination, so that
        // the tuple is kept.
        if (v->isNull()) {
          if (int rc = send(0, t, oid)) return rc;
          break;
        }
        if (int rc = v->mbr(tileBox)) return STREAM_ADT_FAILED(rc);
        // tileMap is reused from tuple to tuple because genericSpHashFunc clears it first. Tiles
        // that share a partition set one bit, so a destination gets the tuple once.
        if (int rc = genericSpHashFunc(tileBox, policy.hints, tileMap.data(), numOutputs))
          return STREAM_CALLED(rc);
        const int n = static_cast<int>(numOutputs);
        for (int d = bm_first_set(tileMap.data(), n, 0); d >= 0;
             d = bm_first_set(tileMap.data(), n, d + 1)) {
          if (int rc = send(static_cast<unsigned>(d), t, oid)) return rc;
        }
      } else {
        for (unsigned d = 0; d < numOutputs; ++d) {
          if (int rc = send(d, t, oid)) return rc;
        }
      }
      break;
    case tarv_op_t::ONE2ONE:
      if (int rc = send(localFirst, t, oid)) return rc;
      return 0;
    default:
      return STREAM_REPORT(tarvCORRUPT_ARG_DATA, "unknown split policy ", policy.code,
                           " in SplitStream::_putTuple");
  }
  tupleCount += times;
  byteCount += times * t.length();
  return 0;
}

int SplitStream::putTuple(const Tuple& t) {
  // The common case of a hash split, with nothing of route's set-up: an
  // integer key in its slot, not null, and a destination whose page has
  // room. Anything else goes the full way, nothing done yet.
  if (policy.code == tarv_op_t::HASH && isOpen && _keyInSlot &&
      policy.expr.revision() == _keyRevision) {
    uint32_t h = 0;
    if (slotKey(t, h) == Slot::found) {
      // Below numOutputs, the size of outputs once open.
      NetOutputStream* o = outputs.data()[destOf(h)];
      const uint32_t len = t.length();
      // A null result leaves the counters untouched, so route can take the tuple from the start
      // without counting it twice.
      uint8_t* to = o != nullptr ? o->reserveWhole(len) : nullptr;
      if (to != nullptr) {
        ++tupleCount;
        byteCount += len;
        // Last: nothing needs to outlive the call.
        std::memcpy(to, t.body(), len);
        return 0;
      }
    }
  }
  return route(t, nullptr);
}

int SplitStream::putTuple(const Tuple& t, bool) { return route(t, nullptr); }

int SplitStream::putTuple(const Tuple& t, unsigned dest) {
  if (dest >= numOutputs)
    return STREAM_REPORT(tarvINCOMPAT_PARTITIONS, "destination ", dest, " of ", numOutputs);
  // Before open outputs is empty, so send reports the destination as not open without a test of
  // isOpen here.
  if (int rc = send(dest, t, nullptr)) return rc;
  // route reads tupleCount as c for its round robin, so tuples sent here shift that as well.
  ++tupleCount;
  byteCount += t.length();
  return 0;
}

int SplitStream::putTupleNoid(const Tuple& t, const TV_Oid& oid) { return route(t, &oid); }

int SplitStream::close() {
  // The test against outputs.size() covers a stream that was never opened, whose outputs are still
  // empty.
  for (unsigned i = rangeFirst(); i < rangeEnd() && i < outputs.size(); ++i) {
    if (outputs[i] == nullptr) continue;
    if (int rc = outputs[i]->close()) return STREAM_CALLED(rc);
  }
  return 0;
}
