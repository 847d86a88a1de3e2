// FetchRelation: the resume list on the coordinator, and on each instance
// the check of its resume entry, the read of its partition's batch and the
// end-of-partition marker.
#include "access/fetch_relation.h"

#include <algorithm>
#include <memory>

#include "bpthread.h"
#include "client_desc.h"
#include "error.h"
#include "framework/called.h"
#include "framework/session_access.h"
#include "in_stream.h"
#include "local/local_ops.h"
#include "net_stream.h"
#include "opthread.h"
#include "out_stream.h"
#include "save_error.h"
#include "server_msg.h"
#include "session/catalog.h"
#include "tuple.h"
#include "valise.h"

namespace {

// The caller passes its own line, so the message points at the check that failed and not at this
// helper.
int wrongType(const char* what, int type, int line) {
  IntError(tarvCORRUPT_ARG_DATA) << "a relation fetch whose " << what << " has file type " << type
                                 << " " << ELoc(__FILE_NAME__, line);
  return tarvCORRUPT_ARG_DATA;
}

}  // namespace

// A count of 0, or a single null id, selects a read from the start, and oids is then not kept. Any
// other list is copied, so the caller's array need not outlive the call. Its length is not checked
// here: pack compares it with the catalog's partition count.
int FetchRelation::initialize(RealOperator* in, unsigned count, const TV_Oid* oids) {
  if (int e = init(in, nullptr)) return called(e, __LINE__);
  startOids.clear();
  oidCount = 0;
  fromStart = count == 0 || (count == 1 && oids[0] == TV_Oid::null);
  if (!fromStart) {
    oidCount = count;
    startOids.assign(oids, oids + count);
  }
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

// The fetch runs where its input's partitions lie, since each instance reads its own disk. Without
// an input, p is left as the caller passed it.
int FetchRelation::placementRequirement(bool& required, Placement& p) const {
  required = true;
  if (const RealOperator* in = input(0)) p = in->getPlacement();
  return 0;
}

// The order of the items is a contract with start, which reads them back one by one: database,
// relation, fromStart, the resume list if there is one, then the budget. The opcode in front is
// not read by start.
int FetchRelation::pack(Valise& v) {
  const RealOperator* in = input(0);
  if (in == nullptr) {
    IntError(tarvFAILURE) << "a relation fetch without its input " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  const char* db = nullptr;
  if (int e = openDatabaseName(db)) return called(e, __LINE__);
  PartRec part;
  if (int e = threadCatalog()->getPartitionInfo(in->outputName, part)) return called(e, __LINE__);
  // Besides catching a bad catalog entry, this keeps the cast to unsigned and the division by
  // parts below valid.
  if (part.numParts < 1) {
    IntError(tarvPART_CAT_CORRUPT)
        << "relation " << static_cast<const char*>(in->outputName) << " of " << part.numParts
        << " partitions " << ELoc(__FILE_NAME__, __LINE__);
    return tarvPART_CAT_CORRUPT;
  }
  const auto parts = static_cast<uint32_t>(part.numParts);
  // Each instance picks its entry by partition number, so the list must have exactly one for each
  // partition.
  if (!fromStart && oidCount != parts) {
    IntError(tarvCORRUPT_ASCII_PLAN) << "a resume list of " << oidCount << " entries for "
                                     << static_cast<const char*>(in->outputName) << " of " << parts
                                     << " partitions " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ASCII_PLAN;
  }
  if (stats_entry_t* s = statsEntry()) {
    s->opcode = myOpCode();
    (void)s->setName(in->outputName);  // names of operators fit
  }
  v.packAnInt(myOpCode());
  v.packAString(db);
  v.packAString(in->outputName);
  v.packABool(fromStart);
  if (!fromStart) {
    v.packAnInt(static_cast<int32_t>(parts));
    for (uint32_t i = 0; i < parts; ++i) v.packATVOid(startOids[i]);
  }
  // Each partition gets an equal share of the batch, with the remainder of the division dropped.
  v.packAUInt(kBatchBytes / parts);
  return 0;
}

// Unpacks what pack wrote, opens the output, then lets run read the partition. A failure inside
// run or in the memory allocation part is sent to the consumer as an abort; the checks ahead of
// the output's opening just return their error.
int FetchRelation::start(Valise& v) {
  char_array_t db, relation;
  if (int e = unpackName(v, db)) return called(e, __LINE__);
  if (int e = unpackName(v, relation)) return called(e, __LINE__);
  v.unpackABool(fromStart);
  if (v.error() != 0) return called(v.error(), __LINE__);
  TV_Oid resume = TV_Oid::null;
  if (!fromStart) {
    int32_t count = 0;
    v.unpackAnInt(count);
    if (v.error() != 0) return called(v.error(), __LINE__);
    // Each entry takes 24 bytes: a count the message cannot hold is refused
    // before one is read.
    if (count < 1 || static_cast<uint32_t>(count) > v.remaining() / 24) {
      IntError(tarvCORRUPT_ARG_DATA)
          << "a relation fetch of " << count << " resume entries " << ELoc(__FILE_NAME__, __LINE__);
      return tarvCORRUPT_ARG_DATA;
    }
    opthread_t* w = opthread_t::me();
    // The logical thread id serves as the partition number and so as the index into the resume
    // list. A worker without a message counts as partition 0.
    const int32_t mine = w != nullptr && w->msg != nullptr ? w->msg->getLogicalThreadId() : 0;
    if (mine < 0 || mine >= count) {
      IntError(tarvCORRUPT_ASCII_PLAN) << "no resume entry for partition " << mine << " of "
                                       << count << " " << ELoc(__FILE_NAME__, __LINE__);
      return tarvCORRUPT_ASCII_PLAN;
    }
    // The loop goes on past this partition's own entry because the budget lies behind the whole
    // list in the message.
    for (int32_t i = 0; i < count; ++i) {
      TV_Oid o;
      v.unpackATVOid(o);
      if (i == mine) resume = o;
    }
    if (v.error() != 0) return called(v.error(), __LINE__);
  }
  v.unpackAUInt(budget);
  if (v.error() != 0) return called(v.error(), __LINE__);
  StoreName full;
  if (int e = storeName(db, relation, full)) return called(e, __LINE__);
  // The output is opened before anything of the partition is looked at, so
  // that every later failure reaches the consumer as the abort of this
  // producer's stream (below) and never as an end it cannot tell from a
  // whole batch.
  tarv_op_t::file_type_t inType = tarv_op_t::DONT_CARE, outType = tarv_op_t::DONT_CARE;
  // Only the input's file type is used from this call. The partition is read through a stream that
  // run opens by name, since the position to open it at comes from the resume entry.
  InputStream* none = nullptr;
  if (int e = setInStream(v, inType, none, true, nullptr, rid_t::null, false))
    return called(e, __LINE__);
  if (inType != tarv_op_t::DISK_FILE) return wrongType("input", inType, __LINE__);
  bool temporary = false;
  OutputStream* rawOut = nullptr;
  if (int e = setOutStream(v, temporary, outType, rawOut, nullptr, true))
    return called(e, __LINE__);
  std::unique_ptr<OutputStream> out(rawOut);
  if (outType != tarv_op_t::NET_FILE) return wrongType("output", outType, __LINE__);
  int rc = unpackMemAllocation(v);
  if (rc == 0) rc = run(*out, full.text, resume);
  // The abort goes out before the return destroys out, while the stream has not yet been closed.
  if (rc != 0) {
    abandonOutput();
    return called(rc, __LINE__);
  }
  // The statistics fields are signed 32-bit, so larger counts are capped: 3000000000 bytes are
  // recorded as 2147483647.
  outputStats._objCnt = static_cast<int32_t>(std::min<uint32_t>(out->tupleCount, INT32_MAX));
  outputStats._bytesLoaded = static_cast<int32_t>(std::min<uint32_t>(out->byteCount, INT32_MAX));
  // Closed explicitly because a failure here must be returned, which the destructor could not do.
  if (int e = out->close()) return called(e, __LINE__);
  return 0;
}

// Builds one id for each disk in the placement, by node and then by disk: disks 0 and 1 of node 0
// and disk 0 of node 1 give (0,0), (0,1), (1,0). Only node and disk are set in them. For a resumed
// fetch they serve just to check the length of the list, which then replaces them.
int FetchRelation::startPositions(std::vector<TV_Oid>& out) const {
  out.clear();
  const Placement& p = getPlacement();
  for (int node = 0; node < p.map.node_count(); ++node) {
    for (int disk = 0; disk < vol_map_t::max_vols; ++disk) {
      if (!p.map[node].isSet(disk)) continue;
      TV_Oid start;
      start.file.disk.node = static_cast<uint16_t>(node);
      start.file.disk.disk = static_cast<uint16_t>(disk);
      out.push_back(start);
    }
  }
  if (fromStart) return 0;
  if (startOids.size() != out.size()) {
    IntError(tarvCORRUPT_ASCII_PLAN)
        << "a resume list of " << startOids.size() << " entries for " << out.size()
        << " partitions " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ASCII_PLAN;
  }
  out = startOids;
  return 0;
}

// The resume entry decides among three courses. A fetch from the start, or an entry with no local
// part, leaves first null and reads the whole partition. A record id is checked and becomes the
// position to open at. A null entry means the partition is finished, and only the marker is sent.
int FetchRelation::run(OutputStream& out, const char* file, const TV_Oid& resume) {
  rid_t first = rid_t::null;
  // No batch delivered from this partition yet: it is read from its start.
  const bool atStart = !fromStart && resume.isEmptyLocal() && !(resume == TV_Oid::null);
  // Such an entry holds no record to check, but its node and disk must still be this worker's, so
  // that a list in the wrong order is noticed.
  if (atStart &&
      (resume.getNode() != bpthread_t::myNodeId() || resume.getDisk() != bpthread_t::myDiskId())) {
    IntError(tarvCORRUPT_ASCII_PLAN) << "resume entry " << resume << " names another disk than "
                                     << file << "'s here " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ASCII_PLAN;
  }
  if (!fromStart && !atStart && !(resume == TV_Oid::null)) {
    // The entry came back from the client: it must name a record of this
    // partition's own store, never another relation's or another disk's.
    const LocalOps here = LocalOps::mine();
    // The store is looked up from the relation's name, so the comparison below does not rest on
    // what the entry says about itself.
    stid_t store;
    if (int e = here.fnameToFid(file, store)) return called(e, __LINE__);
    here.oid2rid(resume, first);
    if (resume.getNode() != bpthread_t::myNodeId() || resume.getDisk() != bpthread_t::myDiskId() ||
        !here.isLocal(resume) || !(first.stid() == store)) {
      IntError(tarvCORRUPT_ASCII_PLAN) << "resume entry " << resume << " is no record of " << file
                                       << " on this disk " << ELoc(__FILE_NAME__, __LINE__);
      return tarvCORRUPT_ASCII_PLAN;
    }
  }
  if (!fromStart && !atStart && first == rid_t::null) {
    // Exhausted in an earlier batch: only the marker, nothing read.
    if (int e = out.putTupleNoid(Tuple(), TV_Oid::null)) return called(e, __LINE__);
    return 0;
  }
  tarv_op_t::file_type_t type = tarv_op_t::DISK_FILE;
  InputStream* rawIn = nullptr;
  if (int e = OpenInStreamForFile(rawIn, type, file, first)) return called(e, __LINE__);
  std::unique_ptr<InputStream> in(rawIn);
  // The flag tells execute whether the first record is new or was already delivered by the batch
  // before.
  if (int e = execute(*in, out, budget, fromStart || atStart, bpthread_t::myNodeId(),
                      bpthread_t::myDiskId()))
    return called(e, __LINE__);
  return 0;
}

// Also called by FetchObject::start. The stream is identified by the consumer's endpoint and this
// producer's logical thread id. Without a worker or its message neither is known, and nothing is
// sent.
void FetchRelation::abandonOutput() {
  opthread_t* w = opthread_t::me();
  if (w == nullptr || w->msg == nullptr) return;
  Endpoint consumer;
  if (w->msg->getSplitEp(0, consumer).is_error()) return;
  // A consumer that went away has nothing to learn.
  (void)NetStream::abort_stream(consumer, static_cast<unsigned>(w->msg->getLogicalThreadId()));
}

// Sends records until the budget is used up or the partition ends. Only the end sends the marker,
// so a batch without one means the partition has to be asked again. If the budget runs out exactly
// at the last record, the next batch skips that record, meets the end and sends just the marker.
int FetchRelation::execute(InputStream& in, OutputStream& out, uint32_t budget, bool fromStart,
                           uint16_t node, uint16_t disk) {
  const LocalOps here = LocalOps::mine();
  Tuple t;
  bool eof = false;
  // A resumed read starts at the record the previous batch delivered last.
  if (!fromStart) {
    // This record is read and dropped. If the stream ends here already, eof stays set and the loop
    // goes straight to the marker without another read.
    if (int e = in.getNextTuple(t, eof)) return called(e, __LINE__);
  }
  TV_Oid oid;
  // The budget is tested before a record is read, so the last one may overrun it: with a budget of
  // 100 and records counted at 60 bytes, two are sent (0, 60, then 120 stops). The 64-bit sum
  // cannot wrap near a large 32-bit budget.
  for (uint64_t sent = 0; sent < budget;) {
    if (!eof) {
      if (int e = in.getNextTuple(t, eof)) return called(e, __LINE__);
    }
    if (eof) {
      // The partition ended within the budget: its marker ends the batch.
      if (int e = out.putTupleNoid(Tuple(), TV_Oid::null)) return called(e, __LINE__);
      return 0;
    }
    // The id sent with a record is what a later resume entry carries, so it gets the node and disk
    // that run compares with its own.
    here.rid2oid(in.getRid(), oid);
    oid.file.disk.node = node;
    oid.file.disk.disk = disk;
    if (int e = out.putTupleNoid(t, oid)) return called(e, __LINE__);
    // The id counts along with the body, so even empty records use up the budget and the loop
    // ends.
    sent += TV_Oid::kStoredLen + t.length();
  }
  return 0;
}
