// Scan: the plan rewriting inserts one where a producer's output lies on
// disk and its consumer must receive it as a network stream split its own
// way. Each instance reads the producer's stored output on its disk and
// sends every tuple, with its object id when the consumer needs it, to the
// consumer's instances.
//
// Operator message, after the opcode (Valise items, 4-byte big-endian):
//
//   database name    string
//   relation name    string     input 0's output, the relation scanned
//   object-id flag   bool slot (0 or 1)
//
// then the common part (real_operator.h): input 0 must be a stored file
// and the output a network stream (45 otherwise). Names are at most 79
// characters; a data server reads "<database>.<relation>" of its disk.
#pragma once

#include "framework/real_operator.h"
#include "schedule/inserted_operators.h"

class Scan : public RealOperator, public InsertedScan {
 public:
  // input as the one input (owned), the stored relation name, its
  // temporary flag and whether tuples go with their object ids. 0 or the
  // failure, with a trace.
  int initialize(const RealOperator* input, const char_array_t& name, bool temporary,
                 bool needsOid) override;

  // Counts the replies and hands the statistics entry to the session after
  // the last one, reading nothing of them: a scan only moves what another
  // operator stored, so its entry keeps zero counts. 45 beyond the
  // instance count.
  int collectStats(Valise& reply, bool last) override;
  // None: the rewriting runs it where its producer ran.
  int placementRequirement(bool&, Placement&) const override { return 0; }
  int numOfInputs() const override { return 1; }
  bool requiresInputOnDisk(int) const override { return true; }
  // 13 (nothing written) without an open database.
  int pack(Valise& v) override;
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::SCAN; }

  // Every tuple of in to out, with the object id of its record on this node
  // and disk when needOid. The output is left open. 0 or the first failure.
  static int execute(InputStream& in, OutputStream& out, bool needOid, uint16_t node,
                     uint16_t disk);

  bool needOid = false;
};
