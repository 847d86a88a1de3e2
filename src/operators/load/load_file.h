// LoadFile (code 118): a stored relation filled from text data files in the
// load-file layout. One instance runs on every node with data disks; each
// reads its share of the files (bulk::LoadFile, the catalog's loading step)
// and writes the tuples to its output, the relation's file on its disk or a
// split stream to the disks that store them. The instances' tuple and byte
// counts and the box of their spatial values are summed on the coordinator
// for the catalog.
//
// Operator message, after the opcode (Valise items, 4-byte big-endian):
//
//   database name          string
//   relation name          string
//   attribute count A      int
//   A attribute refs       PredExpr form, in attribute order
//   fixed tuple length     int
//   file count F           int
//   F data-file names      string each (79 characters at most)
//   helper address         int: the client's file-transfer helper, IPv4
//   helper port            int
//   load directory         string, the empty text for none
//
// then the common part (real_operator.h). Reply: the opcode, a block of 8
// bytes (tuples, bytes), then the instance's box (dimension, block of its
// coordinates, low corner first).
#pragma once

#include <vector>

#include "framework/real_operator.h"
#include "tarv_rectangle.h"

class OutputStream;
class PredExpr;

class LoadFile : public RealOperator {
 public:
  // No inputs; the relation and its n data files, in plan order. 0 or the
  // first failure, with a trace.
  int initialize(const char_array_t& relation, int n, const char_array_t* names);

  // One instance on every node of the data device, on the lowest data disk
  // the device gives there.
  int placementRequirement(bool& fixed, Placement& p) const override;
  int numOfInputs() const override { return 0; }
  // The message above; 13 without an open database, the catalog's error
  // when the relation cannot be read, nothing packed then.
  int pack(Valise& v) override;
  // Reads the message, takes its share of the files (instance k of N the
  // names at k, k + N, ...), records the session's helper and load
  // directory on its thread, loads, and makes a stored output regular.
  int start(Valise& v) override;
  int end(Valise& reply) override;
  // Sums one instance's reply into the statistics entry: counts added
  // (saturated), boxes joined. 45 for a reply that does not read.
  int collectStats(Valise& reply, bool last) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::LOADFILE; }

  // The load itself (bulk::LoadFile::execute over data files named by
  // users, so beneath the data root); universe becomes the box of every
  // spatial value read.
  int execute(OutputStream& out, unsigned numAttrs, PredExpr* attrExprs, int fixedLen, int numFiles,
              const char** names);

  // The files instance k of n reads, in order: positions k, k + n, ...
  static std::vector<int> shareOf(int files, int k, int n);

  TarvRectangle universe;
  std::vector<char_array_t> fileNames;
  // The columns' declared types, parameters included (a VARCHAR's length),
  // which a value read from a file must fit as an inserted one must; empty
  // for the values' own types.
  std::vector<AdtInfo::AttrType> declared;
};
