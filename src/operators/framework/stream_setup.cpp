// RealOperator on a data server: the input and output streams an operator
// opens from the descriptions in the common part of its message (a network
// or merging stream from its producers, a scan of a stored file or a system
// view; a split stream to its consumers or an append to a stored file).
#include <memory>
#include <vector>

#include "base/sm_s.h"
#include "bpthread.h"
#include "error.h"
#include "file_in_stream.h"
#include "file_out_stream.h"
#include "framework/called.h"
#include "framework/real_operator.h"
#include "in_func_stream.h"
#include "interface/sm.h"
#include "local/local_ops.h"
#include "merge_stream.h"
#include "net_stream.h"
#include "opthread.h"
#include "pcomm.h"
#include "save_error.h"
#include "split_stream.h"

namespace {

// The most consumer instances a split can address: one per disk of every
// node a placement holds.
constexpr int32_t kMaxConsumers = Placement::kNodes * vol_map_t::max_vols;

// A split stream that keeps the per-node consumer totals it routes by: the
// stream reads them for its whole life, so they live as long as it does.
struct ConsumerTotals {
  std::vector<unsigned> totals;
};
class OperatorSplitStream : private ConsumerTotals, public SplitStream {
 public:
  OperatorSplitStream(unsigned n, const SplitPolicy& policy, const std::vector<uint32_t>& counts)
      : ConsumerTotals{std::vector<unsigned>(counts.begin(), counts.end())},
        SplitStream(n, policy, totals.empty() ? nullptr : totals.data()) {}
};

}  // namespace

int RealOperator::setInStream(Valise& v, tarv_op_t::file_type_t& type, InputStream*& in,
                              bool consumeOnly, const char* file, const rid_t& first, bool merge) {
  return openInput(v, type, in, consumeOnly, file, first, merge, __LINE__);
}

int RealOperator::setInStream2(Valise& v, tarv_op_t::file_type_t& type, InputStream*& in,
                               bool consumeOnly, const char* file, const rid_t& first, bool merge) {
  return openInput(v, type, in, consumeOnly, file, first, merge, __LINE__);
}

int RealOperator::setInStream2At(Valise& v, tarv_op_t::file_type_t& type, InputStream*& in,
                                 const char* file, const Endpoint& at) {
  return openInput(v, type, in, false, file, rid_t::null, false, __LINE__, &at);
}

int RealOperator::openInput(Valise& v, tarv_op_t::file_type_t& type, InputStream*& in,
                            bool consumeOnly, const char* file, const rid_t& first, bool merge,
                            int line, const Endpoint* at) {
  in = nullptr;
  InputDesc desc;
  if (int e = unpackInputDesc(v, desc)) return called(e, line);
  type = desc.fileType;
  if (consumeOnly) return 0;
  if (type == tarv_op_t::DISK_FILE) {
    tarv_op_t::file_type_t unused = type;
    if (int e = OpenInStreamForFile(in, unused, file, first)) return called(e, line);
    return 0;
  }
  // Any other type arrives over the network, from the producers of this
  // node's count out of the total, at the thread's own endpoint unless the
  // caller names another.
  bpthread_t* me = bpthread_t::me();
  if (me == nullptr)
    return saveError(tarvFAILURE, __FILE_NAME__, __LINE__);  // only server threads run operators
  const uint16_t node = me->nodeId;
  if (node >= desc.producers.size() || desc.producers[node] > desc.instances)
    return corrupt("producer counts that do not hold this node's senders", __LINE__);
  std::unique_ptr<NetInputStream> net(merge ? new MergeStream : new NetInputStream);
  if (int e = net->open(at != nullptr ? *at : me->epSelf, desc.producers[node], desc.instances))
    return called(e, line);
  in = net.release();
  return 0;
}

int RealOperator::OpenInStreamForFile(InputStream*& in, tarv_op_t::file_type_t&, const char* name,
                                      const rid_t& first) {
  in = nullptr;
  if (name == nullptr) return corrupt("a stored input without a file name", __LINE__);
  if (const char* view = systemViewName(name)) {
    auto stream = std::make_unique<FunctionInputStream>();
    if (int e = stream->open(view)) return called(e, __LINE__);
    in = stream.release();
    return 0;
  }
  stid_t store;
  if (int e = LocalOps::mine().fnameToFid(name, store)) return called(e, __LINE__);
  auto stream = std::make_unique<FileInputStream>();
  if (first == rid_t::null) {
    if (int e = stream->open(store)) return called(e, __LINE__);
  } else {
    if (int e = stream->open(store, first)) return called(e, __LINE__);
  }
  in = stream.release();
  return 0;
}

int RealOperator::OpenInStream(InputStream*& in, tarv_op_t::file_type_t& type, const char* database,
                               const char* relation, const rid_t& first) {
  in = nullptr;
  StoreName full;
  if (int e = storeName(database, relation, full)) return called(e, __LINE__);
  if (int e = OpenInStreamForFile(in, type, full.text, first)) return called(e, __LINE__);
  return 0;
}

int RealOperator::setOutStream(Valise& v, bool& temporary, tarv_op_t::file_type_t& type,
                               OutputStream*& out, const char* file, bool openNow) {
  out = nullptr;
  OutputDesc desc;
  if (int e = unpackOutputDesc(v, desc)) return called(e, __LINE__);
  temporary = desc.temporary;
  type = desc.fileType;
  if (type != tarv_op_t::DISK_FILE) return openSplit(desc, out, openNow);

  if (file == nullptr) return corrupt("a stored output without a file name", __LINE__);
  LocalOps::noteStoreChange(file);
  const LocalOps here = LocalOps::mine();
  stid_t store;
  // A missing file is made here: its lookup records nothing.
  bool found = false;
  if (int e = here.find(file, found, store)) return called(e, __LINE__);
  if (!found) {
    if (int e = here.createFile(file, store, temporary, false)) return called(e, __LINE__);
  }
  // A stored result that outlives the query is an insert file while it is
  // written; the operator makes it regular once its stream is closed.
  if (!temporary) {
    w_rc_t rc = os_m::set_store_property(store, smlevel_3::t_insert_file);
    if (rc.is_error()) {
      SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
      return tarvSM_ERROR;
    }
  }
  auto stream = std::make_unique<FileOutputStream>();
  if (int e = stream->open(store)) return called(e, __LINE__);
  out = stream.release();
  return 0;
}

int RealOperator::openSplit(const OutputDesc& desc, OutputStream*& out, bool openNow) {
  opthread_t* worker = opthread_t::me();
  server_msg_t* msg = worker != nullptr ? worker->msg : nullptr;
  if (msg == nullptr) {
    IntError(tarvFAILURE) << "a network output is opened by the worker that runs its message "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  const int32_t n = msg->getNumSplits();
  if (n < 0 || n > kMaxConsumers) return corrupt("a split over a count of consumers", __LINE__);
  auto split = std::make_unique<OperatorSplitStream>(static_cast<unsigned>(n), desc.split,
                                                     desc.consumerTotals);
  if (openNow) {
    PComm* comm = worker->myPComm();
    if (comm == nullptr || PComm::getCommSystem() == nullptr) {
      IntError(tarvFAILURE) << "a network output without the node's communication system "
                            << ELoc(__FILE_NAME__, __LINE__);
      return tarvFAILURE;
    }
    split->useCommSystem(comm->getCommSystem());
    // The consumers' endpoints came with the message, destination i in
    // slot 2 + i; a message without them is refused.
    std::vector<Endpoint> consumers(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
      if (msg->getSplitEp(i, consumers[static_cast<size_t>(i)]).is_error())
        return corrupt("an operator message without the endpoint of a consumer", __LINE__);
    // A scan announces itself to its consumers at once.
    const bool announce = myOpCode() == tarv_op_t::SCAN;
    if (int e = split->open(consumers.data(), static_cast<unsigned>(msg->getLogicalThreadId()),
                            announce))
      return called(e, __LINE__);
  }
  out = split.release();
  return 0;
}

int RealOperator::finishOutput(OutputStream& out, tarv_op_t::file_type_t type, bool temporary) {
  auto countOf = [](uint32_t n) {
    return n > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
  };
  outputStats._objCnt = countOf(out.tupleCount);
  outputStats._bytesLoaded = countOf(out.byteCount);
  if (type != tarv_op_t::DISK_FILE || temporary) {
    if (int e = out.close()) return called(e, __LINE__);
    return 0;
  }
  auto* file = dynamic_cast<FileOutputStream*>(&out);
  const stid_t store = file != nullptr ? file->fileId() : stid_t::null;
  if (int e = out.close()) return called(e, __LINE__);
  if (store == stid_t::null) return 0;
  w_rc_t rc = os_m::set_store_property(store, smlevel_3::t_regular);
  if (rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    return tarvSM_ERROR;
  }
  return 0;
}
