// BuildIndex: set-up, memory and message on the coordinator, the build of
// each fragment's indexes on a data server, and the merge of the instances'
// key statistics.
#include "load/build_index.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "client_desc.h"
#include "error.h"
#include "file_in_stream.h"
#include "framework/called.h"
#include "framework/session_access.h"
#include "local/local_ops.h"
#include "relation_catalog.h"
#include "save_error.h"
#include "session/catalog.h"
#include "storage/build_index.h"
#include "valise.h"
#include "w_endian.h"

namespace {

// The caller passes its own line, so the trace names the check that failed, and the code comes
// back so that a refusal is a single return.
int corruptIndexBuild(const char* what, int line) {
  IntError(tarvCORRUPT_ARG_DATA) << "a BUILDINDEX " << what << " that does not read "
                                 << ELoc(__FILE_NAME__, line);
  return tarvCORRUPT_ARG_DATA;
}

// The mode comes first and the pages second, each 4 bytes big-endian: a MAX grant of 100 pages
// ends in 00 00 00 64.
void packGrant(Valise& v, const MemAlloc& g) {
  uint8_t block[8];
  w_be::store32(block, static_cast<uint32_t>(g.allocation));
  w_be::store32(block + 4, g.memAmount);
  v.packAPointer(block, sizeof block);
}

// Clamps instead of casting, since a plain cast of 3 + 2147483647 would turn negative; here it
// gives 2147483647.
int32_t saturated(int64_t n) {
  return static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}

// How the minima and maxima of an attribute type merge.
enum class Bound { none, integer, real };

// Dates and the narrower integers are compared through GetInt, timestamps through GetDouble. For a
// kind that falls to none, such as strings and polygons, collectStats leaves the first reply's
// values in the entry.
Bound boundOf(const AdtInfo::AttrType& t) {
  switch (t.baseType()) {
    case AdtInfo::_Int4Adt:
    case AdtInfo::_DateAdt:
    case AdtInfo::_Int2Adt:
    case AdtInfo::_Int1Adt:
      return Bound::integer;
    case AdtInfo::_RealAdt:
    case AdtInfo::_TimestampAdt:
      return Bound::real;
    default:
      return Bound::none;
  }
}

// Keeps in into kept, the smaller (wantLess) or the larger, compared and
// stored as the bound's kind.
void keep(MinMaxVal& kept, const MinMaxVal& in, Bound b, bool wantLess) {
  // Set takes the type of its argument, so the value must be read and written in the same kind; an
  // integer kept through the real branch would change the kind stored in the entry.
  if (b == Bound::integer) {
    const int a = kept.GetInt(), c = in.GetInt();
    kept.Set(wantLess ? std::min(a, c) : std::max(a, c));
  } else if (b == Bound::real) {
    const double a = kept.GetDouble(), c = in.GetDouble();
    kept.Set(wantLess ? std::min(a, c) : std::max(a, c));
  }
}

}  // namespace

// The relation's name is taken from the placeholder because pack and the statistics entry both go
// by outputName. The estimates must be in place before memory is handed out, as findMinMem,
// findMaxMem and useMem read input0Pages.
int BuildIndex::initialize(const RealOperator* input, int selector,
                           const OptimizerEstimates& given) {
  if (int e = init(input, nullptr)) return called(e, __LINE__);
  if (input != nullptr) outputName = input->outputName;
  indexSelector = selector;
  estimates = given;
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

unsigned BuildIndex::findMinMem() const {
  // The cast drops the fraction: 99 pages give 9 and so a minimum of 10, 100 pages give 11, and 0
  // pages are lifted to 3.
  const auto root = static_cast<unsigned>(std::sqrt(static_cast<double>(estimates.input0Pages)));
  return std::max(3u, root + 1);
}

unsigned BuildIndex::findMaxMem() const {
  // The cap is applied before the 1 is added, so an estimate of 4294967295 pages yields 4294967295
  // rather than wrapping to 0.
  return std::max<unsigned>(3u, std::min<unsigned>(estimates.input0Pages, UINT32_MAX - 1) + 1);
}

void BuildIndex::useMem(unsigned& offer) {
  // The maximum is one above the pages granted in this mode: with 100 input pages an offer of 101
  // is granted 100 and leaves 1, while an offer of 100 is HYBRID and used up.
  if (offer >= findMaxMem())
    opGrant = {MemAlloc::MAX, estimates.input0Pages};
  else
    opGrant = {MemAlloc::HYBRID, offer};
  memInUse = opGrant.memAmount;
  // Cannot wrap: MAX is reached only with an offer of at least the input's pages, and HYBRID takes
  // exactly the offer.
  offer -= memInUse;
}

// Whatever can fail (database name, catalog, selector) is settled before the first item is packed,
// so that a failure leaves the message untouched.
int BuildIndex::pack(Valise& v) {
  const char* db = nullptr;
  if (int e = openDatabaseName(db)) return called(e, __LINE__);
  Catalog* cat = threadCatalog();
  ExtentRec rel;
  if (int e = cat->getExtentRec(outputName, rel)) return called(e, __LINE__);
  std::vector<AttrRec> attrs;
  std::vector<int32_t> positions;
  std::vector<AdtInfo::AttrType> types;
  AttributeIterator it(cat, outputName);
  AttrRec a;
  while (it.Iter(a) != 0) {
    // Taken before the push_back, this is the attribute's 0-based place in attrs. Counting upwards
    // also gives the strictly ascending positions that start insists on.
    const auto at = static_cast<int32_t>(attrs.size());
    if (a.idx.myType() != IndexRec::NoIndex && (indexSelector == -1 || indexSelector == at)) {
      positions.push_back(at);
      types.push_back(a.type);
    }
    attrs.push_back(a);
  }
  // The loop also ends when the iteration fails, so the error is asked before the list is taken as
  // complete.
  if (it.error() != 0) return called(it.error(), __LINE__);
  // With selector -1 an empty list is no error: the message then carries a count of 0 and an empty
  // block.
  if (indexSelector != -1 && positions.empty()) {
    IntError(tarvATTR_NOT_FOUND) << "no index on attribute " << indexSelector << " of "
                                 << outputName.data << " " << ELoc(__FILE_NAME__, __LINE__);
    return tarvATTR_NOT_FOUND;
  }
  // A reply names neither its index count nor the attribute types; collectStats takes both from
  // what is noted here.
  if (stats_entry_t* s = statsEntry()) {
    s->opcode = myOpCode();
    (void)s->setName(outputName);  // names of operators fit
    s->numIndexedAttrs = static_cast<uint32_t>(positions.size());
    s->indexedAttrs = positions;
    s->indexedAttrType = types;
  }
  v.packAnInt(myOpCode());
  v.packAString(db);
  v.packAString(outputName);
  v.packAnInt(static_cast<int32_t>(attrs.size()));
  // Unindexed attributes travel too, since the positions packed below count in the full list.
  for (const AttrRec& r : attrs) r.pack(v);
  v.packAnInt(static_cast<int32_t>(positions.size()));
  std::vector<uint8_t> block(4 * positions.size());
  for (size_t i = 0; i < positions.size(); ++i)
    w_be::store32(block.data() + 4 * i, static_cast<uint32_t>(positions[i]));
  v.packAPointer(block.data(), static_cast<uint32_t>(block.size()));
  return 0;
}

int BuildIndex::packAdditionalInfo(Valise& v) {
  packGrant(v, predGrant);
  packGrant(v, projGrant);
  packGrant(v, opGrant);
  return 0;
}

// Reads and checks the message up to its grants before it looks up or removes a store, so a
// message cut short changes nothing on the disk.
int BuildIndex::start(Valise& v) {
  char_array_t db, relation;
  if (int e = unpackName(v, db)) return called(e, __LINE__);
  if (int e = unpackName(v, relation)) return called(e, __LINE__);
  StoreName full;
  if (int e = storeName(db, relation, full)) return called(e, __LINE__);
  int32_t count = 0;
  v.unpackAnInt(count);
  // Every record takes more than 4 bytes: a count the message cannot hold
  // is refused before anything is made for it.
  if (v.error() != 0 || count < 0 || static_cast<uint32_t>(count) > v.remaining() / 4)
    return corruptIndexBuild("attribute count", __LINE__);
  std::vector<AttrRec> attrs(static_cast<size_t>(count));
  for (AttrRec& r : attrs)
    if (int e = r.unpack(v)) return called(e, __LINE__);
  int32_t n = 0;
  v.unpackAnInt(n);
  const void* p = nullptr;
  uint32_t bytes = 0;
  v.unpackAPointer(p, bytes);
  // n is at most count, itself at most a quarter of the bytes that remained, so 4 * n cannot wrap.
  // The size must match before the loop below loads from the block.
  if (v.error() != 0 || n < 0 || n > count || bytes != 4 * static_cast<uint32_t>(n))
    return corruptIndexBuild("index list", __LINE__);
  std::vector<unsigned> positions(static_cast<size_t>(n));
  for (int32_t j = 0; j < n; ++j) {
    positions[static_cast<size_t>(j)] = w_be::load32(static_cast<const uint8_t*>(p) + 4 * j);
    const unsigned at = positions[static_cast<size_t>(j)];
    // The range test stands first because the last test reads attrs[at]. Strict ascent also keeps
    // out duplicates, which would remove and create the same store twice.
    if (at >= static_cast<unsigned>(count) ||
        (j > 0 && at <= positions[static_cast<size_t>(j) - 1]) ||
        attrs[at].idx.myType() == IndexRec::NoIndex)
      return corruptIndexBuild("index position", __LINE__);
  }
  if (int e = unpackMemAllocation(v)) return called(e, __LINE__);
  const LocalOps& local = LocalOps::mine();
  stid_t file;
  // Looked up before any index store is removed, so a missing relation fails with the old indexes
  // still in place.
  if (int e = local.fnameToFid(full.text, file)) return called(e, __LINE__);
  // Every index store is made afresh: the build loads every key of the
  // fragment, and a bulk load fills only an empty tree (a second load into
  // an indexed relation finds the stores of the first).
  std::vector<stid_t> stores(static_cast<size_t>(n));
  for (int32_t j = 0; j < n; ++j) {
    const AttrRec& a = attrs[positions[static_cast<size_t>(j)]];
    StoreName index;
    if (int e = storeName(db, a.idx.name, index)) return called(e, __LINE__);
    if (int e = local.removeFile(index.text, true, tarvAdtInfo.isSpatialAttr(a.type)))
      return called(e, __LINE__);
    if (int e = local.createIndex(index.text, a.type, stores[static_cast<size_t>(j)]))
      return called(e, __LINE__);
  }
  FileInputStream in;
  if (int e = in.open(file)) return called(e, __LINE__);
  const MemAlloc* grant = receivedOpGrant();
  // The result is held until the input has been closed, so the stream is closed after a failed
  // build as well.
  const int e = execute(in, static_cast<unsigned>(count), attrs.data(), stores.data(),
                        static_cast<unsigned>(n), positions.data(), grant->memAmount);
  (void)in.close();
  if (e != 0) return called(e, __LINE__);
  return 0;
}

int BuildIndex::execute(FileInputStream& input, unsigned numAttrs, const AttrRec* attrs,
                        const stid_t* indexStores, unsigned n, const unsigned* positions,
                        unsigned pages) {
  // The qualifier is needed: inside this class the plain name means the operator itself. The
  // statistics are taken over only after success.
  bulk::BuildIndex builder;
  if (int e = builder.execute(input, numAttrs, attrs, indexStores, n, positions, pages))
    return called(e, __LINE__);
  numIndexes = n;
  indexUnivs = builder.universes();
  indexUnis = builder.uniqueKeys();
  indexMins = builder.minima();
  indexMaxs = builder.maxima();
  return 0;
}

// The order is fixed by what collectStats reads: the boxes together, then one block of key counts,
// then minimum and maximum alternating per index.
int BuildIndex::end(Valise& reply) {
  reply.packAnInt(myOpCode());
  for (unsigned j = 0; j < numIndexes; ++j) reply.packATarvRectangle(indexUnivs[j]);
  std::vector<uint8_t> block(4 * numIndexes);
  for (unsigned j = 0; j < numIndexes; ++j)
    w_be::store32(block.data() + 4 * j, static_cast<uint32_t>(indexUnis[j]));
  reply.packAPointer(block.data(), static_cast<uint32_t>(block.size()));
  for (unsigned j = 0; j < numIndexes; ++j) {
    indexMins[j].pack(reply);
    indexMaxs[j].pack(reply);
  }
  return 0;
}

// The reply is unpacked into locals first; neither the entry nor the reply count changes until the
// whole of it has been read.
int BuildIndex::collectStats(Valise& reply, bool last) {
  stats_entry_t* s = statsEntry();
  if (repliesReceived >= placement.count) return corruptIndexBuild("reply beyond its instances", __LINE__);
  // Without the entry (handed over) the count of indexes is not known: the
  // reply is only counted.
  if (s == nullptr) {
    ++repliesReceived;
    return 0;
  }
  const uint32_t n = s->numIndexedAttrs;
  if (s->indexedAttrType.size() < n) return corruptIndexBuild("entry", __LINE__);
  int32_t code = 0;
  reply.unpackAnInt(code);
  std::vector<TarvRectangle> boxes(n);
  for (TarvRectangle& b : boxes) reply.unpackATarvRectangle(b);
  const void* p = nullptr;
  uint32_t bytes = 0;
  reply.unpackAPointer(p, bytes);
  // One check covers the items read above, and it must come before the loads from p: the block has
  // to hold exactly one count per index of the entry.
  if (reply.error() != 0 || code != static_cast<int32_t>(myOpCode()) || bytes != 4 * n)
    return corruptIndexBuild("reply", __LINE__);
  std::vector<int32_t> unis(n);
  for (uint32_t j = 0; j < n; ++j)
    unis[j] = static_cast<int32_t>(w_be::load32(static_cast<const uint8_t*>(p) + 4 * j));
  std::vector<MinMaxVal> mins(n), maxs(n);
  for (uint32_t j = 0; j < n; ++j) {
    if (int e = mins[j].unpack(reply)) return called(e, __LINE__);
    if (int e = maxs[j].unpack(reply)) return called(e, __LINE__);
  }
  ++repliesReceived;
  numIndexes = n;
  indexUnivs = boxes;
  indexUnis = unis;
  indexMins = mins;
  indexMaxs = maxs;
  if (repliesReceived == 1) {
    // The instance's bounds as they are: 0 of the attribute's kind when it
    // had no key.
    s->updateUnivs = boxes;
    s->updateMins = mins;
    s->updateMaxs = maxs;
    _uniqueSums.assign(n, 0);
  } else {
    for (uint32_t j = 0; j < n; ++j) {
      // Boxes are joined even for an instance without keys: (0,0,4,4) and (-3,2,1,9) give
      // (-3,0,4,9), and a default box adds nothing.
      s->updateUnivs[j] += boxes[j];
      const Bound b = boundOf(s->indexedAttrType[j]);
      // An instance without keys says nothing of the bounds.
      if (unis[j] == 0 || b == Bound::none) continue;
      // A sum of 0 means that no earlier instance had keys, so the entry still holds placeholder
      // zeros. Without the replacement, a first minimum of 5 would lose to such a 0.
      if (_uniqueSums[j] == 0) {
        s->updateMins[j] = mins[j];
        s->updateMaxs[j] = maxs[j];
      }
      keep(s->updateMins[j], mins[j], b, true);
      keep(s->updateMaxs[j], maxs[j], b, false);
    }
  }
  // Added after the merge, because the test for 0 above must see the earlier replies alone.
  for (uint32_t j = 0; j < n; ++j) _uniqueSums[j] += unis[j];
  s->updateUnis.resize(n);
  for (uint32_t j = 0; j < n; ++j) s->updateUnis[j] = saturated(_uniqueSums[j]);
  // Queueing hands the entry over, so it waits for both the final instance's reply and the
  // caller's flag.
  if (repliesReceived == placement.count && last) queueStats();
  return 0;
}
