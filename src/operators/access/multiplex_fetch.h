// MultiplexFetchRelation: the one instance, in the coordinator's process,
// that takes the tuples of every FetchRelation instance of a batch, lays
// each out as result page objects and writes the pages to the client as
// scan data replies (23), then the scan metadata reply (24) whose resume
// list seeds the client's next request.
//
// The objects of one tuple of n attributes, in order, each one object of
// the page list however long:
//
//   object          length                       content
//   header          H = (B + 7) & ~3,            the stored tuple's u32 count,
//                   B = (n - 1) / 8 + 1          its B bitmap bytes, zeros
//   attribute i     9 when null                  "__NULL__" and its NUL
//                   L for a fixed length L       the slot's L bytes
//                   S for a variable length      the stored form at the slot's
//                                                u32 offset, S its estSize
//   object id       20                           the tuple's TV_Oid
//
// so a batch of t tuples holds (n + 2) * t objects. The stored tuple read:
// u32 count, bitmap, slots from byte H (L bytes for a fixed attribute, a
// u32 offset for a variable one), then the variable values; a tuple whose
// bytes do not add up to that is corrupt data (45), never read past.
//
// Operator message, after the opcode 122 (Valise items, 4-byte big-endian):
//
//   relation name     string
//   attribute count   int
//   attributes        count x AttrRec form
//   client handle     int        the client table's slot
//   client generation int        the slot's generation when it was given
//   partition count   int        of the relation fetched: for a sorted
//                                one its base relation, which holds its
//                                tuples
//   sorted flag       bool slot
//   only when sorted: base relation name (string), key count (int), per key
//                     its AttrRec and its direction (bool slot, 1 ascending),
//                     the projection (TupleProcessor form), then per
//                     partition where its batch starts (u32 20, a TV_Oid;
//                     FetchRelation::startPositions)
//
// then the common part (real_operator.h). A sorted batch is the merge of
// the partitions' batches up to where the first partition without its end
// marker runs dry (merge_stream.h); the resume list then names, per
// partition, the last tuple delivered from it, or where its batch started
// when none was.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "framework/real_operator.h"
#include "qv_comm.h"
#include "tv_oid.h"

class AdtPtrArray;
class MergeStream;
class QV_Comm_t;
class QV_Manager_t;
class TupleProcessor;
class Tuple;
class tp_page_lst;
class tp_page_t;
struct AttrRec;
struct scanReply;

// How an operator reaches a client's connection by the handle its session
// gave it: the server installs the lookup (the client table lies above the
// operators). A lookup answers the transport of the connected client that
// holds slot under that generation, or null for a client that is gone or a
// slot that another client holds since.
class ClientLookup {
 public:
  virtual ~ClientLookup() = default;
  virtual QV_Comm_t* find(int32_t slot, uint32_t generation) = 0;
  // The generation under which the client connected at slot holds it; false
  // when no client does.
  virtual bool generationOf(int32_t slot, uint32_t& generation) = 0;

  // The installed lookup, or null.
  static ClientLookup* installed();
  // Installs lookup (null: none); the previous one is returned.
  static ClientLookup* install(ClientLookup* lookup);
};

// The transport of a client that is gone, or of a handle that reaches no
// one: nothing is taken, every write fails, so a delivery drains its
// producers and ends with the write error.
class GoneClient : public QV_Comm_t {
 public:
  int WriteWrap(char*, int) override { return -1; }
  int ReadWrap(char*, int) override { return -1; }
  long WriteWrapV(const iovec*, int) override { return -1; }
};

class MultiplexFetchRelation : public RealOperator {
 public:
  // What a first-tuple fetch found.
  enum NumTuples { NO_TUPLES = 0, ONE_TUPLE = 1, MANY_TUPLES = 2 };

  // Text of the null marker object, with its NUL.
  static constexpr char kNullMarker[] = "__NULL__";
  static constexpr int kNullMarkerLen = 9;

  // input (owned) as the one input, the relation fetched and the client's
  // handle (slot and generation). 0.
  int initialize(RealOperator* input, const char_array_t& relation, int32_t clientHandle,
                 uint32_t clientGeneration);

  // One instance on the coordinator's node, disk 0.
  int placementRequirement(bool& required, Placement& p) const override;
  // That placement into p, required set: where an operator that writes to a
  // client of the coordinator's process runs.
  static int onCoordinatorNode(bool& required, Placement& p);
  int numOfInputs() const override { return 1; }
  int pack(Valise& v) override;
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::MULTIPLEX_FETCH_RELATION; }

  // The batch's pages and its metadata reply to client. 0, or the first
  // failure: then no metadata reply is sent, 62 when the client is gone.
  int execute(const char* relation, MergeStream& in, QV_Comm_t& client, unsigned attrCount,
              const AttrRec* attrs, unsigned partitionCount, bool sorted,
              TupleProcessor& projection);
  // The tuples of in into pages sent to client as they fill, the last ones
  // after the end but the very last, left in held (none when no page was
  // left) to leave with the metadata reply; the input is read to its end
  // whatever fails on the way.
  int fetchRelation(MergeStream& in, QV_Comm_t& client, QV_Manager_t& manager, unsigned attrCount,
                    const AttrRec* attrs, AdtPtrArray& values, scanReply& reply, bool sorted,
                    TupleProcessor& projection, std::unique_ptr<tp_page_t>& held);

  // One tuple's objects into pages, then every page completed before the
  // last sent to client. 0; 62 for a page the client did not take (the
  // remaining full pages stay); 45 for a tuple whose bytes disagree with
  // its layout, or the data-type error of a value whose size is unknown
  // (then none of the tuple's objects is stored).
  static int packAndSendTuple(QV_Comm_t& client, QV_Manager_t& manager, int attrCount,
                              const AttrRec* attrs, const Tuple& tuple, AdtPtrArray& values,
                              const TV_Oid& objectId, scanReply& reply, tp_page_lst& pages);
  // page as one scan data reply of 8192 bytes; the page is freed either
  // way. 0, or 62 when the client did not take it whole.
  static int sendPageAndDelete(QV_Comm_t& client, QV_Manager_t& manager, tp_page_t* page);

  // The first tuple of the stored relation, with whether it has none, one
  // or more, read on the calling thread from one batch of its fetch. No
  // right is checked. 0, or the failure (count and first then not
  // significant).
  static int fetchFirstTuple(const char_array_t& relation, Tuple& first, NumTuples& count);

  int32_t clientHandle = -1;
  uint32_t clientGeneration = 0;
};
