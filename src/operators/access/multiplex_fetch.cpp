// MultiplexFetchRelation: its message on the coordinator, the delivery of
// one batch to the client (pages, then the metadata reply with the resume
// list), the client lookup the server installs, and the first-tuple fetch
// the coordinator runs on its own thread.
#include "access/multiplex_fetch.h"

#include <cstring>
#include <memory>
#include <vector>

#include "access/fetch_relation.h"
#include "bpthread.h"
#include "client_desc.h"
#include "comm_system.h"
#include "error.h"
#include "facade/session_catalog.h"
#include "framework/called.h"
#include "framework/plan_placeholders.h"
#include "framework/session_access.h"
#include "interface/sm.h"
#include "merge_stream.h"
#include "net_stream.h"
#include "page_list.h"
#include "pcomm.h"
#include "proj_list.h"
#include "qv_comm.h"
#include "qv_manager.h"
#include "qv_raw.h"
#include "qv_scan.h"
#include "records/sort_rec.h"
#include "relation_catalog.h"
#include "save_error.h"
#include "schedule/exec_plan.h"
#include "schedule/op_exec_comm.h"
#include "session/attr_rec.h"
#include "session/extent_rec.h"
#include "tuple.h"
#include "tuple_processor.h"
#include "valise.h"
#include "value_array.h"

namespace {

// Reports the text with the caller's line and returns the code, so a failed check can report and
// leave in one return statement.
int corruptFetch(const char* what, int line) {
  IntError(tarvCORRUPT_ARG_DATA) << "a result fetch message with " << what << " "
                                 << ELoc(__FILE_NAME__, line);
  return tarvCORRUPT_ARG_DATA;
}

// Not owned: install only swaps the pointer, and whoever installed a lookup keeps it alive while
// operators can still ask for it.
ClientLookup* installedLookup = nullptr;

// The type number the scan metadata gives the object id.
constexpr int32_t kOidType = 27;
static_assert(AdtInfo::_OidAdt == kOidType);

}  // namespace

ClientLookup* ClientLookup::installed() { return installedLookup; }

// Handing back the previous pointer lets a caller put a lookup in place for a while and then
// restore the earlier one.
ClientLookup* ClientLookup::install(ClientLookup* lookup) {
  ClientLookup* before = installedLookup;
  installedLookup = lookup;
  return before;
}

// The handle and generation are only stored here and written out by pack; whether they still name
// a connected client is decided when start asks the lookup.
int MultiplexFetchRelation::initialize(RealOperator* in, const char_array_t& relation,
                                       int32_t handle, uint32_t generation) {
  if (int e = init(in, nullptr)) return called(e, __LINE__);
  outputName = relation;
  clientHandle = handle;
  clientGeneration = generation;
  return 0;
}

int MultiplexFetchRelation::placementRequirement(bool& required, Placement& p) const {
  if (int e = onCoordinatorNode(required, p)) return called(e, __LINE__);
  return 0;
}

int MultiplexFetchRelation::onCoordinatorNode(bool& required, Placement& p) {
  required = true;
  // The coordinator runs beside the data server of node 0 unless the
  // cluster names another master node.
  const int master = PComm::master_node_id();
  // A negative master id means none was named and becomes node 0; master 2 gives node 2, disk 0.
  if (int e = p.initOneDisk(static_cast<unsigned>(master >= 0 ? master : 0), 0))
    return called(e, __LINE__);
  return 0;
}

// Does the catalog lookups the instance depends on and writes their results into the message;
// start works from those bytes and queries no catalog itself. The items must be written in exactly
// the order in which start unpacks them.
int MultiplexFetchRelation::pack(Valise& v) {
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  const char* name = outputName;
  ExtentRec ext;
  if (int e = cat->getExtentRec(name, ext)) return called(e, __LINE__);
  std::vector<AttrRec> attrs;
  {
    // Iter returns false both at the end of the list and on a failure, so error() has to be asked
    // before the collected records are trusted.
    AttributeIterator it(cat, name);
    AttrRec a;
    while (it.Iter(a)) attrs.push_back(a);
    if (it.error() != 0) return called(it.error(), __LINE__);
  }
  // The packed count comes from the records found, so a disagreement with the extent record is
  // refused before any of it goes into the message.
  if (attrs.size() != static_cast<size_t>(ext.attrCnt)) {
    IntError(tarvATTR_CAT_CORRUPT)
        << "relation " << name << " of " << ext.attrCnt << " attributes with " << attrs.size()
        << " records " << ELoc(__FILE_NAME__, __LINE__);
    return tarvATTR_CAT_CORRUPT;
  }
  SortRec sort;
  // Only the session's facade keeps sort orders; any other catalog has
  // none to give.
  if (SessionCatalog* sc = sessionCatalog()) {
    if (int e = sc->getSortInfo(name, sort)) return called(e, __LINE__);
  }
  // The partitions fetched: a sorted relation's tuples lie in its base
  // relation, partitioned as that one is.
  PartRec part;
  if (int e = cat->getPartitionInfo(sort.isSorted() ? sort.GetBaseRelName() : name, part))
    return called(e, __LINE__);
  v.packAnInt(myOpCode());
  v.packAString(name);
  v.packAnInt(static_cast<int32_t>(attrs.size()));
  for (const AttrRec& a : attrs) a.pack(v);
  v.packAnInt(clientHandle);
  v.packAUInt(clientGeneration);
  v.packAnInt(part.numParts);
  v.packABool(sort.isSorted());
  // For an unsorted relation the operator's own part ends with the flag, and start likewise reads
  // none of the items below when it is false.
  if (!sort.isSorted()) return 0;
  const char* base = sort.GetBaseRelName();
  v.packAString(base);
  // Keys are looked up in the base relation because the merge compares base tuples; fetchRelation
  // projects them only after they leave the merge. A sort attribute therefore need not be among
  // the attributes delivered.
  v.packAnInt(sort.GetNumSortAttr());
  for (int i = 0; i < sort.GetNumSortAttr(); ++i) {
    AttrRec key;
    if (int e = cat->getAttrRec(base, sort.GetSortAttrName(i), key)) return called(e, __LINE__);
    key.pack(v);
    v.packABool(sort.GetSortStrategy(i) == ASCENDING);
  }
  // The base relation's tuples projected onto the relation's attributes.
  ExtentRec baseExt;
  if (int e = cat->getExtentRec(base, baseExt)) return called(e, __LINE__);
  ProjList proj;
  if (int e = proj.initialize(name)) return called(e, __LINE__);
  // The predicate is empty and there is no second relation, so the processor only projects. It
  // travels in packed form and start rebuilds it.
  TupleProcessor tp;
  if (int e = tp.init(PredTreeNode(), proj, baseExt, nullExtRec)) return called(e, __LINE__);
  if (int e = tp.pack(v)) return called(e, __LINE__);
  // Where each partition's batch starts, which a partition the merge
  // delivers nothing of keeps as its resume entry.
  const auto* fetch = dynamic_cast<const FetchRelation*>(input(0));
  // The start positions come from the FetchRelation directly below, so a sorted batch cannot be
  // packed over any other input operator.
  if (fetch == nullptr) {
    IntError(tarvFAILURE) << "a sorted result fetch without its relation fetch "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  std::vector<TV_Oid> starts;
  if (int e = fetch->startPositions(starts)) return called(e, __LINE__);
  // start reads exactly one position per partition and requires as many producers, so a difference
  // is reported here, where both counts can be named.
  if (starts.size() != static_cast<size_t>(part.numParts)) {
    IntError(tarvPART_CAT_CORRUPT)
        << "relation " << base << " of " << part.numParts << " partitions fetched by "
        << starts.size() << " instances " << ELoc(__FILE_NAME__, __LINE__);
    return tarvPART_CAT_CORRUPT;
  }
  for (const TV_Oid& o : starts) v.packATVOid(o);
  return 0;
}

// Rebuilds what pack wrote, opens the input and runs execute. Counts from the message are checked
// against the bytes left before they size anything, and by division, so a huge count cannot
// overflow the check: with 400 bytes left, an attribute count above 100 is refused.
int MultiplexFetchRelation::start(Valise& v) {
  char_array_t name;
  if (int e = unpackName(v, name)) return called(e, __LINE__);
  int32_t count = 0;
  v.unpackAnInt(count);
  if (v.error() != 0) return called(v.error(), __LINE__);
  // An attribute record takes more than 4 bytes of the message.
  if (count < 0 || static_cast<uint32_t>(count) > v.remaining() / 4)
    return corruptFetch("an attribute count beyond its bytes", __LINE__);
  std::vector<AttrRec> attrs(static_cast<size_t>(count));
  for (AttrRec& a : attrs)
    if (int e = a.unpack(v)) return called(e, __LINE__);
  int32_t handle = -1, parts = 0;
  uint32_t generation = 0;
  bool sorted = false;
  v.unpackAnInt(handle);
  v.unpackAUInt(generation);
  v.unpackAnInt(parts);
  v.unpackABool(sorted);
  if (v.error() != 0) return called(v.error(), __LINE__);
  if (parts < 1) return corruptFetch("no partition", __LINE__);
  // The keys, directions and start positions are declared before the input stream, which receives
  // bare pointers to their storage. Locals are destroyed in reverse order, so these outlive the
  // stream.
  int32_t keyCount = 0;
  std::vector<AttrRec> keys;
  // A plain bool array, because the merge takes a pointer to consecutive bools and
  // std::vector<bool> cannot provide one.
  std::unique_ptr<bool[]> directions;
  TupleProcessor projection;
  std::vector<TV_Oid> starts;
  if (sorted) {
    if (int e = unpackName(v, name)) return called(e, __LINE__);
    v.unpackAnInt(keyCount);
    if (v.error() != 0) return called(v.error(), __LINE__);
    // Each key takes more than 8 bytes: its attribute record of more than 4 and the 4-byte
    // direction slot.
    if (keyCount < 1 || static_cast<uint32_t>(keyCount) > v.remaining() / 8)
      return corruptFetch("a sort key count beyond its bytes", __LINE__);
    keys.resize(static_cast<size_t>(keyCount));
    directions = std::make_unique<bool[]>(static_cast<size_t>(keyCount));
    for (int32_t i = 0; i < keyCount; ++i) {
      if (int e = keys[static_cast<size_t>(i)].unpack(v)) return called(e, __LINE__);
      v.unpackABool(directions[static_cast<size_t>(i)]);
    }
    if (v.error() != 0) return called(v.error(), __LINE__);
    if (int e = projection.unpack(v)) return called(e, __LINE__);
    // One start position per partition, 24 bytes each.
    if (static_cast<uint32_t>(parts) > v.remaining() / 24)
      return corruptFetch("start positions beyond its bytes", __LINE__);
    starts.resize(static_cast<size_t>(parts));
    for (TV_Oid& o : starts) v.unpackATVOid(o);
    if (v.error() != 0) return called(v.error(), __LINE__);
  }
  tarv_op_t::file_type_t type = tarv_op_t::DONT_CARE;
  InputStream* raw = nullptr;
  if (int e = setInStream(v, type, raw, false, name, rid_t::null, true)) return called(e, __LINE__);
  // Ownership is taken before the cast, so the stream is freed on each return below, including the
  // one for a stream of another kind.
  std::unique_ptr<InputStream> in(raw);
  auto* merge = dynamic_cast<MergeStream*>(raw);
  if (merge == nullptr) return corruptFetch("an input that is no network stream", __LINE__);
  if (sorted && merge->senders() != static_cast<unsigned>(parts))
    return corruptFetch("a partition count other than its producers'", __LINE__);
  // Zero keys tell the merge that the batch is unsorted; the key and direction arrays are empty
  // then.
  merge->setSortingInfo(sorted ? static_cast<unsigned>(keyCount) : 0, keys.data(),
                        directions.get());
  if (sorted) merge->setStartOids(starts.data(), static_cast<unsigned>(starts.size()));
  // A client that is gone, or whose slot another client holds now, is never
  // written to; the producers are still drained.
  ClientLookup* lookup = ClientLookup::installed();
  // A missing lookup and a stale handle end alike. If the message carries slot 3 with generation 5
  // and slot 3 is now held under generation 6, find gives null and the batch runs against
  // GoneClient.
  QV_Comm_t* client = lookup != nullptr ? lookup->find(handle, generation) : nullptr;
  GoneClient gone;
  if (int e =
          execute(name, *merge, client != nullptr ? *client : gone, static_cast<unsigned>(count),
                  attrs.data(), static_cast<unsigned>(parts), sorted, projection))
    return called(e, __LINE__);
  return 0;
}

int MultiplexFetchRelation::execute(const char* relation, MergeStream& in, QV_Comm_t& client,
                                    unsigned attrCount, const AttrRec* attrs,
                                    unsigned partitionCount, bool sorted,
                                    TupleProcessor& projection) {
  // The early returns below need no delete, since meta frees the reply; the bare pointer is valid
  // only while meta lives.
  auto* reply = new scanReply;
  QV_ScanMetaReply_t meta(reply);  // owns reply from here
  for (unsigned i = 0; i < attrCount; ++i)
    if (!qv_scan::AddAttr(reply, attrs[i].name, static_cast<uint32_t>(attrs[i].length),
                          attrs[i].type.baseType(), attrs[i].type.params()))
      return saveError(tarvNO_MEMORY, __FILE_NAME__, __LINE__);
  // The object id is described as one more column after the attributes, matching the object that
  // closes each tuple in the pages.
  if (!qv_scan::AddAttr(reply, "oid", TV_Oid::kStoredLen, kOidType, nullptr))
    return saveError(tarvNO_MEMORY, __FILE_NAME__, __LINE__);
  AdtPtrArray values;
  // Allocated once for the batch and lent to packAndSendTuple for each tuple.
  values.allocate(static_cast<int>(attrCount), attrs);
  QV_Manager_t manager(QV_Side::kServer);
  std::unique_ptr<tp_page_t> last_page;
  // Has to finish before the resume list is built, because the last ids are final only once the
  // input has been read to its end.
  if (int e = fetchRelation(in, client, manager, attrCount, attrs, values, *reply, sorted,
                            projection, last_page))
    return called(e, __LINE__);
  // The resume list: every partition's last id, or the one null id when
  // all of them ended.
  const TV_Oid* last = in.getLastOids();
  // A null last id marks a partition that ended. With three partitions and last ids null, X, null
  // the batch has not ended, and 3 entries of 20 bytes make a 60-byte list; with three nulls a
  // single null entry of 20 bytes is sent.
  bool ended = true;
  for (unsigned p = 0; p < partitionCount && p < in.senders(); ++p)
    ended = ended && last[p] == TV_Oid::null;
  const unsigned entries = ended ? 1 : partitionCount;
  reply->oidBufLen = entries * TV_Oid::kStoredLen;
  reply->oidBuf = new char[reply->oidBufLen];
  for (unsigned p = 0; p < entries; ++p) {
    // The senders test keeps the index inside the stream's array when the partition count is
    // larger; such an entry gets the null id.
    const TV_Oid& id = ended || p >= in.senders() ? TV_Oid::null : last[p];
    id.toBytes(reply->oidBuf + p * TV_Oid::kStoredLen);
  }
  reply->relName = new char[std::strlen(relation) + 1];
  std::strcpy(reply->relName, relation);
  // Measured last, when the columns, the resume list and the name are all in the reply.
  meta.dataLen = qv_scan::DescriptorLength(reply);
  // The last page and the metadata reply leave in one write.
  if (last_page != nullptr) {
    QV_ScanDataReply_t page(last_page->bytes(), tp_page_t::kSize, 1);
    if (client.SendTwo(manager, page, meta) != 1)
      return saveError(tarvSOCK_WRITE_ERROR, __FILE_NAME__, __LINE__);
    // The page and the metadata are counted as two writes, although SendTwo passes them on
    // together.
    ++bpthread_t::unet_write_cnt;
    bpthread_t::unet_write_size += tp_page_t::kSize;
  } else if (client.SendData(manager, meta) != 1) {
    return saveError(tarvSOCK_WRITE_ERROR, __FILE_NAME__, __LINE__);
  }
  ++bpthread_t::unet_write_cnt;
  bpthread_t::unet_write_size += meta.dataLen;
  return 0;
}

int MultiplexFetchRelation::fetchRelation(MergeStream& in, QV_Comm_t& client, QV_Manager_t& manager,
                                          unsigned attrCount, const AttrRec* attrs,
                                          AdtPtrArray& values, scanReply& reply, bool sorted,
                                          TupleProcessor& projection,
                                          std::unique_ptr<tp_page_t>& held) {
  tp_page_lst pages;
  Tuple t, projected;
  TV_Oid oid;
  // Turns false once the client stops taking pages. It is kept apart from failure so that a
  // tuple's own error is the one reported below.
  bool present = true;
  // The first failure of a tuple ends the batch: the tuples after it are
  // read and dropped, so no producer is left waiting, and no page with part
  // of that tuple leaves.
  int failure = 0;
  for (;;) {
    bool eof = false;
    if (int e = in.getNextTupleNoid(t, oid, eof)) return called(e, __LINE__);
    if (eof) break;
    if (failure != 0 || !present) continue;
    const Tuple* out = &t;
    if (sorted) {
      PredTreeNode::SQLBool holds;
      if (int e = projection.evaluate(holds, projected, t, Tuple::null, false, false)) {
        failure = e;
        continue;
      }
      // Only the tuple is replaced by its projection; oid remains that of the tuple read from the
      // stream, which is the id the resume list works with.
      out = &projected;
    }
    const int e = packAndSendTuple(client, manager, static_cast<int>(attrCount), attrs, *out,
                                   values, oid, reply, pages);
    if (e == tarvSOCK_WRITE_ERROR) {
      present = false;
    } else if (e != 0) {
      failure = e;
    }
  }
  // Checked first: if a producer failed, the tuples received are not the whole batch, whatever
  // became of them here.
  if (in.aborted()) {
    IntError(tarvINSTREAM_DIED) << "a producer of the batch failed "
                                << ELoc(__FILE_NAME__, __LINE__);
    return tarvINSTREAM_DIED;
  }
  if (failure != 0) return called(failure, __LINE__);
  if (!present) return called(tarvSOCK_WRITE_ERROR, __LINE__);
  // Looks one page ahead to recognise the last one. With pages A, B and C left, A and B are sent
  // and C goes to held; with none left, held becomes null.
  tp_page_t* page = pages.pget_page();
  while (page != nullptr) {
    tp_page_t* next = pages.pget_page();
    if (next == nullptr) break;
    if (int e = sendPageAndDelete(client, manager, page)) {
      // sendPageAndDelete has already freed page, so only the page fetched ahead is still owned
      // here.
      delete next;
      return called(e, __LINE__);
    }
    page = next;
  }
  held.reset(page);
  return 0;
}

// Runs a small plan by hand: a heap scan under a FetchRelation on the relation's disks, with this
// thread as the one consumer. Tuples arrive at one endpoint, the instances' replies at the other.
int MultiplexFetchRelation::fetchFirstTuple(const char_array_t& relation, Tuple& first,
                                            NumTuples& count) {
  CommSystem* cs = PComm::getCommSystem();
  if (cs == nullptr) {
    IntError(tarvFAILURE) << "a first-tuple fetch without the communication system "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  Endpoint data, replies;
  w_rc_t rc = cs->make_endpoint(data);
  if (!rc.is_error()) rc = cs->make_endpoint(replies);
  if (rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    // When the second endpoint fails, the first already exists and must be given back.
    if (data.isValid()) W_COERCE(data.release());
    return tarvSM_ERROR;
  }
  int result = 0;
  {
    // Every partition read from its start, one batch, to this thread.
    auto* heap = new HeapFile;
    FetchRelation fetch;
    Placement where;
    bool fixed = false;
    const TV_Oid start = TV_Oid::null;
    if ((result = heap->initialize(relation)) != 0 ||
        (result = heap->placementRequirement(fixed, where)) != 0) {
      // Until fetch.initialize is called, heap belongs to this function; from that call on, even a
      // failed one, fetch owns it.
      delete heap;
      result = called(result, __LINE__);
    } else if ((result = fetch.initialize(heap, 1, &start)) != 0) {
      result = called(result, __LINE__);  // the fetch owns heap already
    }
    Placement here;
    if (result == 0 &&
        (result = here.initOneDisk(bpthread_t::myNodeId(), bpthread_t::myDiskId())) != 0)
      result = called(result, __LINE__);
    // Without a disk no instance would run, so the relation is reported as corrupt instead of
    // passing for an empty one.
    if (result == 0 && where.count == 0) {
      IntError(tarvPART_CAT_CORRUPT) << "relation " << static_cast<const char*>(relation)
                                     << " on no disk " << ELoc(__FILE_NAME__, __LINE__);
      result = tarvPART_CAT_CORRUPT;
    }
    if (result == 0) {
      heap->setPlacement(where);
      SplitPolicy asIs;
      asIs.code = tarv_op_t::DONT_CARE_PARTITIONING;
      heap->setOutputInfo(asIs, where, true);
      fetch.setPlacement(where);
      // Round robin over the single disk in here brings the tuples of all instances to this
      // thread.
      SplitPolicy rr;
      rr.code = tarv_op_t::RR;
      fetch.setOutputInfo(rr, here, false);
      exec_op_t record(&fetch, nullptr);
      record.numConsumers = 1;
      if ((result = fetch.pack(record.body)) != 0 ||
          (result = op_exec_comm_t::send(record, replies, replies, &data)) != 0) {
        result = called(result, __LINE__);
      } else {
        const unsigned n = fetch.getNumInstances();
        // The stream expects as many producers as the fetch has instances, so the count is taken
        // after the placement is set.
        NetInputStream in(data, static_cast<int>(n), n);
        result = in.openResult();
        uint64_t counted = 0;
        Tuple t;
        TV_Oid oid;
        while (result == 0) {
          bool eof = false;
          if ((result = in.getNextTupleNoid(t, oid, eof)) != 0 || eof) break;
          // The end-of-partition markers carry the null id.
          if (oid == TV_Oid::null) continue;
          // Only the first tuple is kept, but reading goes on to the end of the batch so that no
          // producer is left with tuples nobody takes.
          if (counted++ == 0) first.load(t.body(), t.length());
        }
        if (result == 0 && in.aborted()) {
          IntError(tarvINSTREAM_DIED) << "a partition of " << static_cast<const char*>(relation)
                                      << " failed " << ELoc(__FILE_NAME__, __LINE__);
          result = tarvINSTREAM_DIED;
        }
        if (result != 0) result = called(result, __LINE__);
        (void)in.close();
        // Counts of 0, 1 and 40 give NO_TUPLES, ONE_TUPLE and MANY_TUPLES.
        count = counted == 0 ? NO_TUPLES : counted == 1 ? ONE_TUPLE : MANY_TUPLES;
        // The instances' own failures are in their replies.
        const int waited = op_exec_comm_t::wait(record, replies, -1, false, 0, nullptr);
        if (result == 0 && waited != 0) result = called(waited, __LINE__);
      }
    }
  }
  // Both endpoints are released only here, after the stream is closed and the wait is over,
  // because the instances send to them until then. Failures inside the block set result instead of
  // returning, so they pass through here too.
  W_COERCE(data.release());
  W_COERCE(replies.release());
  return result;
}
