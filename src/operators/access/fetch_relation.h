// FetchRelation: one batch of a stored result relation read for its
// consumer. One instance per partition, where the partition lies; each sends
// the tuples after its resume position, every one with its record's object
// id, until its byte budget is spent or the partition ends, and then, only
// when it ended, the end-of-partition marker: a tuple with the null id.
//
// Operator message, after the opcode 120 (Valise items, 4-byte big-endian):
//
//   database name    string
//   relation name    string     input 0's name, the stored relation
//   from-start flag  bool slot  1: every partition from its beginning
//   resume count     int        only when resuming: the partitions
//   resume entries   count x    only when resuming: u32 20, then a TV_Oid,
//                    (u32, 20)  entry i for the instance of logical id i
//   byte budget      int        819200 / partitions, per instance
//
// then the common part (real_operator.h): input 0 a stored file, the output
// a network stream. A failure once the output is open aborts the consumer's
// input from this instance, so no consumer takes a failed batch for a whole
// one. A resume entry is the id of the last tuple the previous
// batch delivered from that partition, the null id for one exhausted, or
// the null record of the partition's disk (its node and disk, the local
// part null) for one that no batch has delivered from yet: it is read from
// its start.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/real_operator.h"
#include "tv_oid.h"

class InputStream;
class OutputStream;

class FetchRelation : public RealOperator {
 public:
  // The bytes of one whole batch, spread evenly over the partitions.
  static constexpr uint32_t kBatchBytes = 819200;

  // input (owned) as the one input and the resume list: none (count 0) or
  // the one null id reads every partition from its start; any other list is
  // a resume, which pack accepts only with one entry per partition. 0 or
  // the failure, with a trace.
  int initialize(RealOperator* input, unsigned count, const TV_Oid* oids);

  // Exactly the input's placement: one instance per partition.
  int placementRequirement(bool& required, Placement& p) const override;
  int numOfInputs() const override { return 1; }
  // 13 without an open database, the catalog's error for the relation's
  // partitioning, 23 (tarvCORRUPT_ASCII_PLAN) for a resume list that is not
  // one entry per partition; nothing is written then past what was.
  int pack(Valise& v) override;
  // An instance: 45 for a message that does not hold together, 23 for a
  // resume entry that names another node, disk, volume or store than this
  // instance's partition.
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::FETCH_RELATION; }

  // One batch of in (a stored file, positioned at the resume record unless
  // fromStart) to out: the resume record skipped, then tuples with their
  // ids (this node and disk) while fewer than budget bytes went, each
  // tuple counting its length plus 20; the marker when the file ended.
  static int execute(InputStream& in, OutputStream& out, uint32_t budget, bool fromStart,
                     uint16_t node, uint16_t disk);

  // After a failure once the output is open: the consumer's input from the
  // calling worker's instance aborted (the stream of its message's split
  // endpoint 0), so that no consumer waits for what will not come.
  static void abandonOutput();

  // On the coordinator, once placed: where each instance's batch starts,
  // by logical instance (node by node, each node's disks ascending), the
  // resume entry an instance that delivers nothing of this batch keeps:
  // its own resume entry, or for a read from the start the null record of
  // its partition's disk. 23 (tarvCORRUPT_ASCII_PLAN) for a resume list
  // that is not one entry per instance.
  int startPositions(std::vector<TV_Oid>& out) const;

  uint32_t oidCount = 0;
  std::vector<TV_Oid> startOids;
  bool fromStart = true;
  uint32_t budget = 0;  // read by start

 private:
  // The instance's batch into out once the message is read: its resume
  // entry checked against file, the stored partition, then read.
  int run(OutputStream& out, const char* file, const TV_Oid& resume);
};
