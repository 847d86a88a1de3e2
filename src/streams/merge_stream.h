// MergeStream: a network input stream whose senders each deliver tuples
// sorted on the same attributes, read as one sequence sorted on them. Every
// tuple comes with its object id; a sender ends its tuples with an end
// marker, a tuple whose object id is the null id. The stream remembers per
// sender the object id of the last tuple it delivered from it.
//
// A sender may also stop without its marker: one batch of a fetch read in
// batches, whose next batch resumes it after the last tuple delivered from
// it. What it sends then may sort before any tuple still queued here, so a
// merge ends where the first such sender runs dry: nothing after that point
// is delivered, and every sender resumes after what was.
//
// Invariants: between two reads the stream holds exactly the tuples
// received and not yet delivered, in their senders' queues; once the merge
// ended at a sender run dry it holds none and only drains the network. A
// sender is paid for a page only once none of the tuples it brought waits
// in its queue, so a sender that falls behind holds every other to its
// credit: a queue holds the tuples of its sender's unpaid pages at most
// (three, net_stream.h). Of heads with equal keys the lower sender wins. A
// head's key is extracted once, when it is first examined.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "multi_key.h"
#include "net_stream.h"

class MergeStream : public NetInputStream {
 public:
  struct TupleQNode {
    Tuple tuple;  // its own copy of the received bytes
    TV_Oid oid;
    uint32_t page;  // the ordinal of its sender's page it ended on
  };

  MergeStream() = default;
  ~MergeStream() override = default;

  // expected must equal senders (43 otherwise). Reading is refused until
  // setSortingInfo.
  int open(const Endpoint& ep, unsigned expected, unsigned senders) override;
  // Allows reading. With keyCount 0 the senders' tuples pass in arrival
  // order; otherwise they are merged on attrs, each in its direction (the
  // caller's arrays, which must outlive the stream).
  void setSortingInfo(unsigned keyCount, const AttrRec* attrs, const bool* directions);
  int getNextTupleNoid(Tuple& t, TV_Oid& oid, bool& eof) override;
  // After setSortingInfo and before the first read: the count positions
  // the senders start from (a fetch batch's resume entries), which
  // getLastOids gives for a sender that delivers nothing. Without them a
  // sender starts from the null id.
  void setStartOids(const TV_Oid* oids, unsigned count);
  // Per sender, the object id of the tuple delivered last from it, or the
  // null id once its end marker was read, or its start position before
  // anything came from it, with and without sort keys alike.
  const TV_Oid* getLastOids() const { return lastOids.data(); }
  // The merge ended where a sender without its end marker ran dry, before
  // tuples it received from others.
  bool endedAtDrySender() const { return _cut; }

  // Bytes of queued tuples now and at most so far.
  uint64_t queuedBytes() const { return _queued; }
  uint64_t peakQueuedBytes() const { return _peak; }

 protected:
  // The page of sender s its oldest queued tuple ended on.
  uint32_t heldFrom(unsigned s) const override;

 public:
  unsigned keyCount = 0;
  const bool* directions = nullptr;
  const AttrRec* sortAttrs = nullptr;
  bool merging = false;
  bool firstRead = true;
  std::vector<std::deque<std::unique_ptr<TupleQNode>>> queues;
  std::vector<TV_Oid> lastOids;

 private:
  // Reads one tuple from the network into its sender's queue.
  int receiveOne(bool& eof, int32_t& sender);
  // Receives until sender s has a tuple queued or sends no more.
  int fillQueue(unsigned s);
  void pop(unsigned s);
  // The end of a merge at a sender run dry: the queues emptied and the
  // rest of every stream read and dropped, a sender whose marker came
  // after all it delivered recorded as ended.
  int drain();

  // The key of each sender's head, valid while keyed[s] is set.
  std::vector<std::unique_ptr<MultiKey>> _heads;
  std::vector<bool> _keyed;
  // Its end marker was read.
  std::vector<bool> _ended;
  bool _cut = false;
  Tuple _in;
  uint64_t _queued = 0;
  uint64_t _peak = 0;
};
