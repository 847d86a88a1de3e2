// BaseStore's store projection and Store: set-up and message on the
// coordinator, the writing of a stream into the result file on each disk.
#include "access/store.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "aptree.h"
#include "bpthread.h"
#include "client_desc.h"
#include "error.h"
#include "expr_catalog.h"
#include "file_out_stream.h"
#include "fn_table.h"
#include "framework/called.h"
#include "framework/counts.h"
#include "framework/no_tuple.h"
#include "framework/session_access.h"
#include "in_stream.h"
#include "interface/sm.h"
#include "large_stores.h"
#include "local/local_ops.h"
#include "out_stream.h"
#include "proj_list.h"
#include "relation_catalog.h"
#include "save_error.h"
#include "session/catalog.h"
#include "tuple.h"
#include "tuple_processor.h"
#include "valise.h"

namespace {

// The storage manager's own error survives only in the recorded message: callers get tarvSM_ERROR
// whatever rc held. The line is the caller's, so each caller passes its own __LINE__.
int smFailure(const w_rc_t& rc, int line) {
  SMError(rc) << ELoc(__FILE_NAME__, line);
  return tarvSM_ERROR;
}

// The function that gives a large value stored into a permanent relation
// data of its own in the relation's stores: a copy of an existing value's
// large data, or after a bulk load the second loading phase of the value
// read from its text; the COERCE_ forms first coerce the value to the
// attribute's parameters.
struct Conversion {
  // The name is what the type's registration is looked up by, while id goes into the function node
  // beside the number found. The two must denote the same function, so change them together.
  const char* name;
  AdtInfo::FuncId id;
};

// For example, a type with the parameters 50, 50 gives COERCE_COPY after a SELECT and
// COERCE_ASCIIII after a LOADFILE; without parameters the same producers give COPY and ASCIIII.
Conversion conversionFor(bool fromBulkLoad, bool parameterized) {
  if (fromBulkLoad)
    return parameterized ? Conversion{"COERCE_ASCIIII", AdtInfo::_coerce_ascii_to_mem_II}
                         : Conversion{"ASCIIII", AdtInfo::_ascii_to_mem_II};
  return parameterized ? Conversion{"COERCE_COPY", AdtInfo::_coerce_large_copy}
                       : Conversion{"COPY", AdtInfo::_large_copy};
}

// A reference to the attribute of the same name of the input ("$1"), typed
// from the result relation's attribute.
Aptree_t attributeOf(const AttrRec& a, const char* relation) {
  Aptree_t t;
  t.init(new Arelattr_t(ParserLeftExtentName, a.name, "", relation), 0, nullptr);
  return t;
}

}  // namespace

// ---------------------------------------------------------------- BaseStore

int BaseStore::prepareLargeStores(AttrRec& attribute, PartRec&, baseAdt* value) {
  if (int e = largeStoresOf(outputName, attribute, value)) return called(e, __LINE__);
  return 0;
}

int BaseStore::largeStoresOf(const char_array_t& relation, const AttrRec& attribute,
                             baseAdt* value) {
  // A null value also ends here, since dynamic_cast of a null pointer gives null. So null, another
  // type and a list of fewer than two stores share one error.
  auto* stores = dynamic_cast<LargeStoresAdt*>(value);
  if (stores == nullptr || stores->storeCount() < 2) {
    IntError(tarvFAILURE) << "no list of two stores for " << attribute.name << " "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  for (int i = 0; i < 2; ++i) {
    // The extra bytes hold the dot, the index and the terminator. An attribute t is looked up as
    // "t.0" and then "t.1".
    char key[ProjList::kNameSize + 8];
    std::snprintf(key, sizeof key, "%s.%d", attribute.name, i);
    char store[LargeStoresAdt::kNameSize];
    if (int e = cat->getAttributeStoreName(relation, key, store, sizeof store))
      return called(e, __LINE__);
    // The name is set before the partitioning check below, so a failure can leave the value partly
    // filled. The caller must then discard it, as largeConversion does.
    stores->set(store, cat->name(), i);
    // A store 1 of the relation's own must have a partitioning in the
    // catalog; the evaluating operator's store needs none.
    if (i == 1 && std::strcmp(store, OperatorStoreName) != 0) {
      // Only the success of the lookup counts; the record read is dropped.
      PartRec storeParts;
      if (int e = cat->getPartitionInfo(store, storeParts)) return called(e, __LINE__);
    }
  }
  return 0;
}

int BaseStore::createStoreProjList(bool fromBulkLoad, ProjList& projection) {
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  ExtentRec rel;
  if (int e = cat->getExtentRec(outputName, rel)) return called(e, __LINE__);
  projection.initialize(rel.attrCnt);
  bool temporary = false;
  if (int e = cat->isTempExtent(outputName, temporary)) return called(e, __LINE__);
  // Read once, at the first large attribute of a permanent relation: the
  // only ones that need it.
  PartRec parts;
  bool partsRead = false;
  AttributeIterator it(cat, outputName);
  AttrRec a;
  // Iter gives 0 at the end and also when it fails, so the loop's end alone does not prove that
  // every attribute was seen. The error() check after the loop tells the two apart.
  while (it.Iter(a) != 0) {
    Aptree_t value = attributeOf(a, outputName);
    if (temporary || !tarvAdtInfo.isLarge(a.type)) {
      if (int e = projection.put(a.name, new Aptree_t(value), NullStoreName))
        return called(e, __LINE__);
      continue;
    }
    if (!partsRead) {
      if (int e = cat->getPartitionInfo(outputName, parts)) {
        // The tree has not been handed on yet, so this path must free it. Once largeConversion is
        // called, that method owns it, failures included, and this loop must not free it again.
        value.delete_tree();
        return called(e, __LINE__);
      }
      partsRead = true;
    }
    Aptree_t* tree = nullptr;
    if (int e = largeConversion(outputName, a, parts, fromBulkLoad, value, tree))
      return called(e, __LINE__);
    if (int e = projection.put(a.name, tree, NullStoreName)) return called(e, __LINE__);
  }
  if (it.error() != 0) return called(it.error(), __LINE__);
  return 0;
}

// Builds the call conversion(value, stores) as a tree. It takes over value: on success value hangs
// below tree as the first argument, on each failure it is freed here and tree is left as it was.
int BaseStore::largeConversion(const char_array_t& relation, AttrRec& a, PartRec&,
                               bool fromBulkLoad, Aptree_t value, Aptree_t*& tree) {
  baseAdt* made = nullptr;
  if (int e = tarvAdtInfo.getInstance(AdtInfo::AttrType(AdtInfo::_LargeStoresAdt), made)) {
    // Deleting is right whether or not the failed call left an instance, as made starts out null.
    delete made;
    value.delete_tree();
    return called(e, __LINE__);
  }
  Aptree_t stores;
  // From here on the literal refers to made, so the later failure paths release the two argument
  // trees and do not delete made as well.
  stores.init(new Aliteral_t(AdtInfo::AttrType(AdtInfo::_LargeStoresAdt), made), 0, nullptr);
  Aptree_t args[2] = {value, stores};
  // The stores are named through made after the literal was built around it. This works because
  // the literal holds that very object; a literal with a copy would keep the unnamed stores.
  if (int e = largeStoresOf(relation, a, made)) {
    for (Aptree_t& t : args) t.delete_tree();
    return called(e, __LINE__);
  }
  const Conversion c = conversionFor(fromBulkLoad, a.type.isParameterized());
  // The registration number of the conversion for the attribute's type.
  FnEntry call(c.name, a.type, AdtInfo::funcMethod, false, AdtInfo::AttrType(), 0, nullptr, 0,
               nullptr);
  // This must come before the node is built, which takes its function number from call.
  if (int e = tarvAdtInfo.checkFunCall(call)) {
    for (Aptree_t& t : args) t.delete_tree();
    return called(e, __LINE__);
  }
  tree = new Aptree_t;
  // The node's return type is the attribute's own type, parameters included, so the converted
  // value has the type that the result relation declares.
  tree->init(new Af_apply_t(call.funcNum(), c.id, AdtInfo::funcMethod, a.type, c.name), 2, args);
  return 0;
}

int BaseStore::createStoreTpProc(tarv_op_t::OpCode producer, TupleProcessor& processor) {
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  ProjList projection;
  projection.initialize(-1);
  if (int e = createStoreProjList(producer == tarv_op_t::LOADFILE, projection))
    return called(e, __LINE__);
  if (int e = projection.PtreePredInterconvert(outputName, "")) return called(e, __LINE__);
  ExtentRec rel;
  if (int e = cat->getExtentRec(outputName, rel)) return called(e, __LINE__);
  // The empty predicate filters nothing out. The one real extent record and nullExtRec match
  // execute, which evaluates each input tuple with noTuple() as the second.
  if (int e = processor.init(PredTreeNode(), projection, rel, nullExtRec))
    return called(e, __LINE__);
  // Cleared first, so that needs from an earlier call do not remain.
  projMemNeed = MemUseInfo();
  if (int e = projection.getMemUse(MemUseHint(), projMemNeed)) return called(e, __LINE__);
  return 0;
}

int BaseStore::setUpStore(const RealOperator* input, const char_array_t& relation, bool temporary,
                          tarv_op_t::OpCode producer) {
  if (int e = init(input, nullptr)) return called(e, __LINE__);
  outputName = relation;
  tempOutput = temporary;
  // Kept for pack, where LOADFILE selects the conversions that read a value from its text.
  inputOpCode = producer;
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

int BaseStore::unpackStoreHead(Valise& v, char_array_t& db, StoreName& inFull, StoreName& outFull,
                               TupleProcessor& processor) {
  char_array_t inputName, resultName;
  // The order is the one pack writes: database, input, result. The opcode before them has to be
  // consumed already.
  for (char_array_t* n : {&db, &inputName, &resultName})
    if (int e = unpackName(v, *n)) return called(e, __LINE__);
  // With database db, an input IN_BIG is the store db.IN_BIG.
  if (int e = storeName(db, inputName, inFull)) return called(e, __LINE__);
  if (int e = storeName(db, resultName, outFull)) return called(e, __LINE__);
  if (int e = processor.unpack(v)) return called(e, __LINE__);
  return 0;
}

int BaseStore::openStoreStreams(Valise& v, const char* inFull, const char* outFull,
                                TupleProcessor& processor, std::unique_ptr<InputStream>& in,
                                std::unique_ptr<OutputStream>& out, bool& temporary,
                                stid_t& store) {
  tarv_op_t::file_type_t inType = tarv_op_t::DONT_CARE, outType = tarv_op_t::DONT_CARE;
  InputStream* rawIn = nullptr;
  if (int e = setInStream(v, inType, rawIn, false, inFull, rid_t::null, false))
    return called(e, __LINE__);
  // Owned at once, so that every return below releases the stream; the same holds for the output.
  std::unique_ptr<InputStream> input(rawIn);
  OutputStream* rawOut = nullptr;
  if (int e = setOutStream(v, temporary, outType, rawOut, outFull, false))
    return called(e, __LINE__);
  std::unique_ptr<OutputStream> output(rawOut);
  auto* file = dynamic_cast<FileOutputStream*>(output.get());
  if (outType != tarv_op_t::DISK_FILE || file == nullptr) {
    IntError(tarvCORRUPT_ARG_DATA)
        << "a store whose output has file type " << outType << " " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ARG_DATA;
  }
  // The store's id comes from the opened output file, so the lock can only be taken after the file
  // is open.
  store = file->fileId();
  w_rc_t rc = os_m::lock(lockid_t(store), EX, t_long, WAIT_SPECIFIED_BY_XCT);
  if (rc.is_error()) return smFailure(rc, __LINE__);
  // The grants passed to setMemUse come out of this part of the message, so it must be unpacked
  // first.
  if (int e = unpackMemAllocation(v)) return called(e, __LINE__);
  if (int e = processor.setMemUse(receivedPredGrant(), receivedProjGrant()))
    return called(e, __LINE__);
  in = std::move(input);
  // The streams are handed over only when no step can fail any more, which leaves the caller's
  // pointers untouched on failure.
  out = std::move(output);
  return 0;
}

// ---------------------------------------------------------------- Store

int Store::initialize(const RealOperator* input, const char_array_t& relation, bool temporary,
                      tarv_op_t::OpCode producer) {
  if (int e = setUpStore(input, relation, temporary, producer)) return called(e, __LINE__);
  return 0;
}

int Store::pack(Valise& v) {
  const RealOperator* in = input(0);
  if (in == nullptr) {
    IntError(tarvFAILURE) << "a store without its input " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  const char* db = nullptr;
  if (int e = openDatabaseName(db)) return called(e, __LINE__);
  TupleProcessor processor;
  // The database name and the processor are obtained before the first item is packed, so a failure
  // in either leaves the message empty.
  if (int e = createStoreTpProc(inputOpCode, processor)) return called(e, __LINE__);
  if (stats_entry_t* s = statsEntry()) {
    s->opcode = myOpCode();
    (void)s->setName(outputName);  // names of operators fit
  }
  // The order from here on is a contract with unpackStoreHead and unpackLoadSettings: change both
  // sides together.
  v.packAnInt(myOpCode());
  v.packAString(db);
  v.packAString(in->outputName);
  v.packAString(outputName);
  if (int e = processor.pack(v)) return called(e, __LINE__);
  packLoadSettings(v);
  return 0;
}

int Store::start(Valise& v) {
  char_array_t db;
  StoreName inFull, outFull;
  TupleProcessor processor;
  if (int e = unpackStoreHead(v, db, inFull, outFull, processor)) return called(e, __LINE__);
  // These settings follow the processor in the message and must be read before openStoreStreams,
  // which goes on reading from the same v.
  if (int e = unpackLoadSettings(v)) return called(e, __LINE__);
  std::unique_ptr<InputStream> in;
  std::unique_ptr<OutputStream> out;
  bool temporary = false;
  stid_t store;
  if (int e = openStoreStreams(v, inFull.text, outFull.text, processor, in, out, temporary, store))
    return called(e, __LINE__);
  if (int e = execute(*in, *out, processor)) return called(e, __LINE__);
  outputStats._objCnt = countOf(out->tupleCount);
  outputStats._bytesLoaded = countOf(out->byteCount);
  // Closing comes before the property change, so a failed close returns without making the store
  // regular.
  if (int e = out->close()) return called(e, __LINE__);
  if (!temporary && store != stid_t::null) {
    w_rc_t rc = os_m::set_store_property(store, smlevel_3::t_regular);
    if (rc.is_error()) return smFailure(rc, __LINE__);
  }
  return 0;
}

int Store::execute(InputStream& in, OutputStream& out, TupleProcessor& processor) {
  // Both tuples are reused from one round to the next, so putTuple must be done with a tuple
  // before the next one is read.
  Tuple input, result;
  const bool unchanged = processor.wholeLeftTuple();
  for (;;) {
    bool eof = false;
    if (int e = in.getNextTuple(input, eof)) return called(e, __LINE__);
    // An empty input ends here in the first round with 0, and start still closes the output and
    // sets the store's property.
    if (eof) return 0;
    if (unchanged) {
      if (int e = out.putTuple(input)) return called(e, __LINE__);
      continue;
    }
    // The store's predicate is empty: every tuple is stored.
    PredTreeNode::SQLBool holds = PredTreeNode::SQLfalse;
    if (int e = processor.evaluate(holds, result, input, noTuple(), false, false))
      return called(e, __LINE__);
    if (int e = out.putTuple(result)) return called(e, __LINE__);
  }
}
