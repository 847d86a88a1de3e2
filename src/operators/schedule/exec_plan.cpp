// Execution records, segments and plans: adding records, numbering them and
// passing a segment's final replies to its last operator's statistics.
#include "schedule/exec_plan.h"

#include "buffer.h"
#include "error.h"
#include "framework/real_operator.h"
#include "msg_header.h"
#include "save_error.h"

exec_op_t::exec_op_t(RealOperator* o, exec_op_t* p) : op(o), partner(p) {}

int exec_op_t::running() const {
  if (runningPerNode == nullptr) return 0;
  int n = 0;
  for (uint32_t i = 0; i < runningPerNode->vectorSize(); ++i) n += (*runningPerNode)[i];
  return n;
}

int segment_t::add(exec_op_t* record) {
  record->numInstances = record->op->getPartMap().dev_set_count();
  if (!ops.empty()) {
    ops.back()->numConsumers = record->numInstances;
    record->producer = ops.back().get();
  }
  ops.emplace_back(record);
  return 0;
}

int exec_plan_t::add(segment_t* segment) {
  segments.emplace_back(segment);
  return 0;
}

int exec_plan_t::add(exec_op_t* record, bool endsSegment) {
  if (segments.empty() || newSegment) segments.emplace_back(new segment_t(4));
  if (int e = segments.back()->add(record)) {
    Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return e;
  }
  record->opId = nextOpId++;
  newSegment = endsSegment;
  return 0;
}

int collectReplyStats(exec_op_t& record, const Buffer& reply) {
  const auto n = static_cast<uint32_t>(reply.size());
  if (n < svr_msg_header_t::wire_size) {
    IntError(tarvCORRUPT_ARG_DATA)
        << "a final reply of " << n << " bytes " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ARG_DATA;
  }
  Valise body(reply.start() + svr_msg_header_t::wire_size, n - svr_msg_header_t::wire_size,
              Valise::Source::received);
  if (int e = record.op->collectStats(body, true)) {
    Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return e;
  }
  return 0;
}
