// The operator base classes. BaseOperator carries an operator's output name
// and its inputs; RealOperator, the base of every executable operator, adds
// where its instances run and how its output is split and routed, its memory
// needs and grants, the optimizer's estimates, its predicate and projection,
// the statistics entry its instances report into, and the common part of its
// operator message. The same object serves on the coordinator (built by a
// plan node, placed, given memory and packed by the scheduler, summing its
// instances' replies) and on a data server (rebuilt empty by the factory,
// started on its message, asked for its reply).
//
// Operator message: the class's pack writes its opcode and its own fields,
// packAdditionalInfo then the common part (every item a Valise item, 4-byte
// big-endian words on multiples of 4; n the cluster's data-server nodes):
//
//   item                                   form
//   per input present, input 0 first:
//     the input's output file type          int (NET_FILE 0, DISK_FILE 1, DONT_CARE 2)
//     producer counts                       block of n u32 (below)
//     the input's instance count            int
//   temporary-output flag                   bool slot (0 or 1)
//   output file type                        int
//   consumer split                          SplitPolicy form (split_policy.h)
//   consumer totals                         block of n u32: instances of the
//                                           output placement on nodes 0..i
//   predicate, projection, operator grant   block of 8 bytes each: allocation
//                                           (MIN 0, MAX 1, HYBRID 2), pages
//
// Producer counts by the input's consumer split: SELF_RR and SELF_HASH the
// input's own instances on node i, ONE2ONE 1 on every node, any other code
// the input's instance count on every node.
//
// Statistics reply (end): the opcode, int; a block of 8 bytes: tuples, bytes.
//
// Messages and replies come from other processes: the readers below take a
// Valise in its checked mode and refuse what does not hold together with
// internal error 45 (tarvCORRUPT_ARG_DATA), recorded; nothing a peer sends
// stops the process.
//
// Ownership: an operator owns the inputs it was given (init, setInput) and
// deletes them with itself, so deleting the root of a coordinator-side tree
// deletes the tree; it owns its store names, its file list and, until
// collectStats hands it to the session, its statistics entry. A copy owns
// deep copies of its own and shares, without owning, its source's inputs.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "alist.h"
#include "framework/operator_placement.h"
#include "local_thread.h"
#include "mem_alloc.h"
#include "mem_use.h"
#include "placement.h"
#include "plan_token.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "relation_catalog.h"
#include "schedule/optimizer_estimates.h"
#include "session/catalog.h"
#include "split_policy.h"
#include "w_autodel.h"

class Endpoint;
class InputStream;
class OutputStream;
class Tuple;
class Valise;
struct AttrRec;
struct rid_t;
struct stats_entry_t;

// Pages of 8 KB per node, indexed by node number.
using MemVector = w_vector_t<unsigned int>;

// One entry of an operator's file list, newest first.
struct file_list_t {
  // The kind associateStore gives every entry.
  static constexpr int32_t kStoreKind = 2;

  file_name_t name;
  int32_t kind = kStoreKind;
  file_list_t* next = nullptr;
};

class RealOperator;

class BaseOperator {
 public:
  BaseOperator() = default;
  // Deletes the inputs it owns, input 0 first.
  virtual ~BaseOperator();
  BaseOperator(const BaseOperator&) = delete;
  BaseOperator& operator=(const BaseOperator&) = delete;

  char_array_t outputName;  // the relation the operator produces; empty at first
  bool tempOutput = false;  // that relation is temporary

 protected:
  RealOperator* _inputs[2] = {nullptr, nullptr};
  bool _ownsInput[2] = {false, false};
};

class RealOperator : public BaseOperator, public WorkerOperator, public OperatorStores {
 public:
  // What the data server reads of one input stream's description.
  struct InputDesc {
    tarv_op_t::file_type_t fileType = tarv_op_t::DONT_CARE;
    std::vector<uint32_t> producers;  // one per node
    uint32_t instances = 0;
  };
  // What it reads of the output description.
  struct OutputDesc {
    bool temporary = false;
    tarv_op_t::file_type_t fileType = tarv_op_t::DONT_CARE;
    SplitPolicy split;
    std::vector<uint32_t> consumerTotals;  // running sums, one per node
  };
  // The common part of a message as a data server reads it.
  struct CommonPart {
    int numInputs = 0;
    InputDesc inputs[2];
    OutputDesc output;
  };

  // Every member as the table of the class gives it; a new statistics entry.
  RealOperator();
  // A copy with its own statistics entry (name, opcode, counts, boxes and
  // per-attribute arrays copied), its own copies of the predicate, the
  // projection, the store names and the file list, and the source's inputs
  // shared but not owned.
  RealOperator(const RealOperator& o);
  // Becomes such a copy; what this operator owned before is released (its
  // inputs included).
  RealOperator& operator=(const RealOperator& o);
  ~RealOperator() override;

  // ---- the virtual operations, with the base's defaults
  // Sums one instance's statistics reply (reply covers the reply body).
  // Counted replies beyond the instance count, and a reply that does not
  // read, are refused with 45. After the last instance's reply, with last
  // set, the entry goes to the end of the session's statistics queue, which
  // owns it from then on (a thread without a session's descriptor keeps it).
  virtual int collectStats(Valise& reply, bool last);
  virtual bool isSchedulable() const { return true; }
  // fixed becomes false; when isOneDiskOp names a disk, fixed becomes true
  // and p that one disk (Placement::initOneDisk). 0 or initOneDisk's error.
  virtual int placementRequirement(bool& fixed, Placement& p) const;
  virtual bool onePerSystem() { return false; }
  virtual int numOfInputs() const = 0;
  virtual bool onePerNode() const { return false; }
  virtual bool isOneDiskOp(unsigned& node, unsigned& disk) const;
  // False: the input may arrive split in any way.
  virtual bool inputRequiresSplit(int input, SplitPolicy& p) const;
  // Sets naturalSplit, the split the output has by itself; the base leaves
  // it. 0.
  virtual int determineOutputSplit() { return 0; }
  virtual bool requiresOutputToDisk() const { return false; }
  virtual bool requiresInputOnDisk(int) const { return false; }
  virtual bool needsOid(int) const { return false; }
  // Whether the operator reads of input i's stored output only what lies on
  // its own disks, so that it reads it in place wherever it runs on some of
  // the disks the output lies on (no scan brings the rest).
  virtual bool readsInputInPlace(int) const { return false; }
  // The output name into name; true.
  virtual bool producedOutput(char_array_t& name) const;
  // The opcode and the class's own fields; 0 or an error recorded.
  virtual int pack(Valise& v) = 0;
  // Appends the common part; 0, or the split policy's packing error (the
  // Valise then holds an incomplete message, not to be sent).
  virtual int packAdditionalInfo(Valise& v);
  int start(Valise& v) override = 0;
  // The statistics reply; 0.
  int end(Valise& reply) override;
  virtual int doFinalProcessing() { return 0; }
  virtual tarv_op_t::OpCode myOpCode() const = 0;
  // As its class's row in the operator table says.
  bool changesOnlyItsOutputs() const override;
  // v[i] becomes findMinMem() (findMaxMem()) times the instances on node i.
  virtual void findSystemMinMem(MemVector& v) const;
  virtual void findSystemMaxMem(MemVector& v) const;
  // Offers every instance the same pages (the least of the free pages per
  // instance over the nodes with instances; the largest unsigned value when
  // there are none), lets useMem take its share and lowers each node's free
  // pages by what its instances took. Sets the memory-allocated flag.
  virtual void systemUseMem(MemVector& freePages);
  // v[i] becomes the pages in use times the instances on node i.
  virtual void getSystemMemUsage(MemVector& v) const;
  virtual bool needs2phase() { return false; }
  virtual unsigned findMinMem() const { return 0; }
  virtual unsigned findMaxMem() const { return 0; }
  // Takes pages from offer for one instance (setting the grants and
  // memInUse); the base takes nothing.
  virtual void useMem(unsigned& offer);

  // ---- inputs and output
  // Takes both inputs (either may be null). 0.
  int init(const RealOperator* first, const RealOperator* second);
  // Input 0 or 1; any other number is internal error 2 with nothing set.
  int setInput(int i, RealOperator* in);
  // Input 1 for any number but 0.
  RealOperator* input(int i) const { return _inputs[i != 0 ? 1 : 0]; }
  // True unless the session's catalog calls the output temporary (a lookup
  // that fails counts as permanent).
  bool isOutputBaseRelation() const;
  // A store the operator creates, to be registered by placeStores.
  void associateStore(const char_array_t& store);
  // An entry at the head of the file list (kind 2). A name over 79
  // characters is internal error 71 and not entered.
  void associateStore(const char* store) override;
  // predicate becomes a copy of first when second is empty, else the and
  // of copies of both. 0 or the error recorded.
  int conjunctPredicates(const PredTreeNode& first, const PredTreeNode& second);
  // projection becomes a copy of p: its elements purged, one per element of
  // p with both names and a clone of its expression and tree.
  void setProjection(const ProjList& p);

  // ---- the result relation and its rows (result_relation.cpp)
  // On the coordinator: makes sure the output relation exists with one
  // attribute per element of proj, of the element's type over the inputs'
  // relations. A missing relation is made (createResExt); an existing one
  // must have, attribute i against element i, the same type identifier: a
  // difference, or an attribute beyond the last element, is internal error
  // 20 (tarvATTR_INVALID); elements beyond the last attribute are not
  // looked at. 0 or the error, recorded with a trace.
  int openResExt(const ProjList& proj);
  // The output relation made in the session's catalog, temporary as the
  // output is: attribute i named after element i (79 characters at most),
  // of its type and that type's size.
  int createResExt(const ProjList& proj);
  // On a data server: t stored as a new record of file, with the entries of
  // every attribute of the n that has an index (into indexes[i]): one per
  // word key of a text, the box of a spatial value, the index key of any
  // other; none for a null. A refused entry takes the record and the
  // entries made for it out again. 0 or the first error, recorded.
  static int insertTuple(const stid_t& file, int n, const AttrRec* attrs, const stid_t* indexes,
                         const Tuple& t);
  // The value of attribute a of t into value (marked null for a null): a
  // fixed-length attribute read from its slot, a variable-length one from
  // the offset its slot holds, never past the tuple's end. 0 or the value's
  // error, recorded.
  static int extractAttr(const AttrRec* a, const Tuple& t, baseAdt* value);

  // ---- placement and splitting
  const Placement& getPlacement() const { return placement; }
  const partition_map_t& getPartMap() const { return placement.map; }
  // Takes p and rescales the estimates by the cluster's data devices over
  // p's instances; with no instance, or no data device known, the estimates
  // stay as they are.
  void setPlacement(const Placement& p);
  // The consumer's split and placement; the output goes to disk when toDisk.
  void setOutputInfo(const SplitPolicy& split, const Placement& consumer, bool toDisk);
  unsigned nodeOpCount(unsigned node) const { return placement.nodeOpCount(node); }
  uint32_t getNumInstances() const { return placement.count; }
  const SplitPolicy& outputSplit() const { return naturalSplit; }
  bool isOutputToDisk() const { return outFileType == tarv_op_t::DISK_FILE; }
  // The named relation's partitioning from the session's catalog into p:
  // its map, partitions and virtual device. 0, or the catalog's error with
  // a trace (p unchanged).
  static int setPlacementUsingRelation(Placement& p, const char_array_t& relation);
  // naturalSplit from the named relation's partitioning (SplitPolicy::init
  // over this operator's output relation). 0 or the error, with a trace.
  int determineOutputSplitUsingRelation(const char_array_t& relation);
  // Registers every store name with the catalog as a partition of this
  // operator's placement, in list order, removing each name once done. The
  // device recorded is the placement's; for a placement without one, the
  // virtual device whose disks are exactly the placement's (ALL_VDID when
  // the catalog has none). On a refusal the
  // catalog's error is returned with a trace; that name and those after it
  // stay.
  int placeStores();

  // ---- memory
  bool memHasBeenAllocated() const { return memAllocated; }
  unsigned getMemUsage() const { return memInUse; }

  // ---- the message, on a data server
  // The three grant blocks into the received grants. 0 or 45.
  int unpackMemAllocation(Valise& v);
  // The common part: numOfInputs() input descriptions, the output
  // description and the grants. 0 or 45 (nothing of it to be used then).
  int unpackCommonPart(Valise& v, CommonPart& part);
  // One input description, and the output description. 0 or 45.
  static int unpackInputDesc(Valise& v, InputDesc& in);
  static int unpackOutputDesc(Valise& v, OutputDesc& out);
  // A name of a class's own fields: a string of at most 79 characters (null
  // gives the empty name). 0 or 45, name then empty.
  static int unpackName(Valise& v, char_array_t& name);
  // The grants read by unpackMemAllocation; null before.
  const MemAlloc* receivedPredGrant() const { return _granted ? &_received[0] : nullptr; }
  const MemAlloc* receivedProjGrant() const { return _granted ? &_received[1] : nullptr; }
  const MemAlloc* receivedOpGrant() const { return _granted ? &_received[2] : nullptr; }

  // ---- the streams, on a data server (stream_setup.cpp). Each reads
  // exactly the fields of the common part it stands for, in their order,
  // refusing with 45 what does not hold together. A stream is handed back,
  // the caller's to delete, only on success; otherwise the result is null
  // and the failure returned (recorded, with a trace).

  // Reads input 0's description into type and, unless consumeOnly, opens
  // the input: a stored input (DISK_FILE) as OpenInStreamForFile opens
  // file from record first (rid_t::null: the whole file); any other at the
  // calling thread's endpoint from this node's producers out of the total,
  // a MergeStream when merge, else a NetInputStream.
  int setInStream(Valise& v, tarv_op_t::file_type_t& type, InputStream*& in, bool consumeOnly,
                  const char* file, const rid_t& first, bool merge);
  // The same for input 1.
  int setInStream2(Valise& v, tarv_op_t::file_type_t& type, InputStream*& in, bool consumeOnly,
                   const char* file, const rid_t& first, bool merge);
  // Input 1 of a two-phase operator that waits for its second phase at an
  // endpoint other than the thread's own (the hash join's, the worker's
  // ep2): as setInStream2, but a network input is opened at that endpoint,
  // since the coordinator points the second phase's producers where the
  // first phase said it waits.
  int setInStream2At(Valise& v, tarv_op_t::file_type_t& type, InputStream*& in, const char* file,
                     const Endpoint& at);
  // Reads the output description into temporary and type and opens the
  // output. Over the network: a split stream to the carrying message's
  // consumers (its num_split), opened at once when openNow on the
  // endpoints of the message's slots 2 onwards through the thread's
  // PComm, as producer number logicalThreadId (a SCAN announces itself at
  // once). To a stored file: the store named file on the worker's disk,
  // made when missing (temporary, or an insert file), switched to
  // t_insert_file when the output is not temporary, then appended to.
  int setOutStream(Valise& v, bool& temporary, tarv_op_t::file_type_t& type, OutputStream*& out,
                   const char* file, bool openNow);
  // Once the output is written: its counts become the operator's output
  // statistics, and a stored output that outlives the query (type
  // DISK_FILE, not temporary) is closed and made regular; any other is
  // closed. 0, 3 when the store cannot be made regular, or the close's
  // failure.
  int finishOutput(OutputStream& out, tarv_op_t::file_type_t type, bool temporary);
  // A stored relation by its full name "<database>.<relation>" on the
  // worker's disk, from record first (rid_t::null: every record), or the
  // system view its relation part names ("SYS_V_" at its start,
  // systemViewName); type is not changed.
  static int OpenInStreamForFile(InputStream*& in, tarv_op_t::file_type_t& type, const char* name,
                                 const rid_t& first);
  // The same with the two names apart (each at most 79 characters).
  static int OpenInStream(InputStream*& in, tarv_op_t::file_type_t& type, const char* database,
                          const char* relation, const rid_t& first);

  // ---- the message, on the coordinator
  // The description of child's output stream as its consumer reads it.
  static void packInputStreamsForChild(const RealOperator* child, Valise& v);

  // The statistics entry while the operator owns it, else null.
  stats_entry_t* statsEntry() const { return _stats; }

 protected:
  // The statistics entry to the end of the session's statistics queue,
  // which owns it from then on; a thread without a session's descriptor
  // keeps it. For the classes whose replies collectStats reads itself.
  void queueStats();

 public:
  Alist_t<char_array_t> storeNames;  // owned copies, in the order added
  Placement placement;
  Placement consumerPlacement;
  SplitPolicy naturalSplit;   // the split the output has by itself
  SplitPolicy consumerSplit;  // how the output is routed to the consumer
  tarv_op_t::file_type_t outFileType = tarv_op_t::DONT_CARE;
  bool memAllocated = false;
  file_list_t* fileList = nullptr;  // owned
  Statistics outputStats;           // what this instance produced
  uint32_t repliesReceived = 0;
  uint32_t memInUse = 0;  // pages per instance
  MemUseInfo predMemNeed;
  MemUseInfo projMemNeed;
  OptimizerEstimates estimates;
  MemAlloc predGrant;
  MemAlloc projGrant;
  MemAlloc opGrant;
  PredTreeNode predicate;
  ProjList projection;

 private:
  // The statistics entry, the store names and the file list, freed.
  void freeOwned();
  // Everything this operator owns released, its inputs included, before it
  // becomes a copy.
  void release();
  void copyFrom(const RealOperator& o);
  // setInStream and setInStream2, with the caller's line for the trace.
  // A network input is opened at `at`, or at the thread's own endpoint
  // when it is null.
  int openInput(Valise& v, tarv_op_t::file_type_t& type, InputStream*& in, bool consumeOnly,
                const char* file, const rid_t& first, bool merge, int line,
                const Endpoint* at = nullptr);
  // The network side of setOutStream.
  int openSplit(const OutputDesc& desc, OutputStream*& out, bool openNow);

  stats_entry_t* _stats;
  MemAlloc _received[3];
  bool _granted = false;
};

// "Operator " and the name of its code, ":", "Relations : ( ", the inputs'
// output names, ") ==> ", its own, then 45 '=' on a line of their own.
std::ostream& operator<<(std::ostream& o, const RealOperator& op);
