// IndexedStore: set-up and message on the coordinator, and on each disk the
// writing of a stream into the result file with every index entry of each
// tuple.
#include "access/indexed_store.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "bpthread.h"
#include "client_desc.h"
#include "error.h"
#include "file_out_stream.h"
#include "framework/called.h"
#include "framework/no_tuple.h"
#include "framework/session_access.h"
#include "in_stream.h"
#include "interface/sm.h"
#include "local/local_ops.h"
#include "out_stream.h"
#include "relation_catalog.h"
#include "save_error.h"
#include "session/catalog.h"
#include "tuple.h"
#include "tuple_processor.h"
#include "valise.h"

int IndexedStore::initialize(const RealOperator* input, const char_array_t& relation,
                             bool temporary, tarv_op_t::OpCode producer) {
  if (int e = setUpStore(input, relation, temporary, producer)) return called(e, __LINE__);
  return 0;
}

// The items go out in the order in which start() takes them back, so a change here needs the same
// change there. Every catalog read and check comes before the first packAnInt().
int IndexedStore::pack(Valise& v) {
  const RealOperator* in = input(0);
  if (in == nullptr) {
    IntError(tarvFAILURE) << "a store without its input " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  const char* db = nullptr;
  if (int e = openDatabaseName(db)) return called(e, __LINE__);
  if (stats_entry_t* s = statsEntry()) {
    s->opcode = myOpCode();
    (void)s->setName(outputName);  // names of operators fit
  }
  TupleProcessor processor;
  if (int e = createStoreTpProc(inputOpCode, processor)) return called(e, __LINE__);
  ExtentRec rel;
  if (int e = cat->getExtentRec(outputName, rel)) return called(e, __LINE__);
  // The attributes first, so that a failing read leaves no half message.
  std::vector<AttrRec> attrs;
  AttributeIterator it(cat, outputName);
  // Iter() ends the loop both at the last attribute and on a failure; only the error() after it
  // tells the two apart.
  for (AttrRec a; it.Iter(a) == 1;) attrs.push_back(a);
  if (int e = it.error()) return called(e, __LINE__);
  // start() reads exactly attrCnt attributes. With a count of 3 and only 2 listed, it would take
  // the file-transfer address and port for the start of a third.
  if (attrs.size() != static_cast<size_t>(rel.attrCnt)) {
    IntError(tarvEXT_CAT_CORRUPT) << "the relation " << outputName.data << " counts " << rel.attrCnt
                                  << " attributes and lists " << attrs.size() << " "
                                  << ELoc(__FILE_NAME__, __LINE__);
    return tarvEXT_CAT_CORRUPT;
  }
  const ClientDesc* session = sessionDescriptor();
  v.packAnInt(myOpCode());
  v.packAString(db);
  v.packAString(in->outputName);
  v.packAString(outputName);
  if (int e = processor.pack(v)) return called(e, __LINE__);
  v.packAnInt(rel.fixedObjLen);
  v.packAnInt(rel.attrCnt);
  for (const AttrRec& a : attrs) {
    a.pack(v);
    // start() decides by the same idx.type whether a name follows, so the two tests must stay
    // alike or every later item is read from the wrong place.
    if (a.idx.type != IndexRec::NoIndex) v.packAString(a.idx.name);
  }
  // Without a session descriptor zeros are sent rather than nothing, because start() reads both
  // items in every case.
  v.packAUInt(session != nullptr ? session->ftp_in_addr : 0);
  v.packAnInt(session != nullptr ? session->ftp_port : 0);
  return 0;
}

int IndexedStore::start(Valise& v) {
  char_array_t db;
  StoreName inFull, outFull;
  TupleProcessor processor;
  if (int e = unpackStoreHead(v, db, inFull, outFull, processor)) return called(e, __LINE__);
  int32_t fixedLength = 0, n = 0;
  v.unpackAnInt(fixedLength);
  v.unpackAnInt(n);
  if (v.error() != 0) return called(v.error(), __LINE__);
  // Every attribute takes more than a word of the message.
  if (n < 0 || static_cast<uint32_t>(n) > v.remaining() / 4)
    return corrupt("an attribute count beyond the message", __LINE__);
  std::vector<AttrRec> attrs(static_cast<size_t>(n));
  // Runs parallel to attrs. An attribute without an index keeps the null id, and its idx.type
  // tells that the slot isn't to be read.
  std::vector<stid_t> indexes(static_cast<size_t>(n), stid_t::null);
  // Every index is found before anything is opened or stored: an index
  // missing on this disk fails the instance with the relation untouched.
  const LocalOps here = LocalOps::mine();
  for (size_t i = 0; i < attrs.size(); ++i) {
    if (int e = attrs[i].unpack(v)) return called(e, __LINE__);
    if (attrs[i].idx.type == IndexRec::NoIndex) continue;
    char_array_t index;
    if (int e = unpackName(v, index)) return called(e, __LINE__);
    StoreName indexFull;
    // The index is looked up under its full name, which includes the database: OPEN_B in database
    // db is found as db.OPEN_B.
    if (int e = storeName(db, index, indexFull)) return called(e, __LINE__);
    if (int e = here.fnameToFid(indexFull.text, indexes[i])) return called(e, __LINE__);
  }
  uint32_t addr = 0;
  int32_t port = 0;
  v.unpackAUInt(addr);
  v.unpackAnInt(port);
  if (v.error() != 0) return called(v.error(), __LINE__);
  // The address and port are taken from the message even when this thread has no client descriptor
  // to hold them.
  if (BaseClientDesc* cd = bpthread_t::me() != nullptr ? bpthread_t::me()->GetCd() : nullptr) {
    cd->ftp_in_addr = addr;
    cd->ftp_port = port;
  }
  std::unique_ptr<InputStream> in;
  std::unique_ptr<OutputStream> out;
  bool temporary = false;
  stid_t store;
  if (int e = openStoreStreams(v, inFull.text, outFull.text, processor, in, out, temporary, store))
    return called(e, __LINE__);
  Statistics stored;
  if (int e = execute(*in, store, processor, n, attrs.data(), indexes.data(), stored))
    return called(e, __LINE__);
  // Set only after execute() has succeeded, so a failed run doesn't publish its partial counts
  // here.
  outputStats = stored;
  // Nothing went through the stream: closing it only ends the append.
  if (int e = out->close()) return called(e, __LINE__);
  return 0;
}

int IndexedStore::execute(InputStream& in, const stid_t& file, TupleProcessor& processor,
                          int numAttrs, const AttrRec* attrs, const stid_t* indexes,
                          Statistics& stored) {
  Tuple input, result;
  const bool unchanged = processor.wholeLeftTuple();
  for (;;) {
    bool eof = false;
    if (int e = in.getNextTuple(input, eof)) return called(e, __LINE__);
    if (eof) return 0;
    // Points at input or result, both of which are reused in the next round, so the tuple must be
    // stored and counted before the loop goes on.
    const Tuple* t = &input;
    if (!unchanged) {
      // The store's predicate is empty: every tuple is stored.
      PredTreeNode::SQLBool holds = PredTreeNode::SQLfalse;
      if (int e = processor.evaluate(holds, result, input, noTuple(), false, false))
        return called(e, __LINE__);
      t = &result;
    }
    if (int e = insertTuple(file, numAttrs, attrs, indexes, *t)) return called(e, __LINE__);
    // Counted after the insert, so a tuple that failed is left out. The length is capped before
    // the cast: 3,000,000,000 bytes count as 2,147,483,647 instead of turning negative.
    stored += Statistics{1, static_cast<int32_t>(std::min<uint32_t>(t->length(), INT32_MAX))};
  }
}
