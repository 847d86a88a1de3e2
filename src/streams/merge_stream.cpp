// The sorted merge of several senders' sorted streams.
#include "merge_stream.h"

#include "stream_errors.h"

// Both counts must agree before the base stream is opened. Clearing isOpen afterwards keeps reads
// refused until setSortingInfo sets it again.
int MergeStream::open(const Endpoint& ep, unsigned expected, unsigned senders) {
  if (expected != senders)
    return STREAM_REPORT(tarvINCOMPAT_PARTITIONS, "a merge of ", senders, " senders expecting ",
                         expected);
  if (int rc = NetInputStream::open(ep, expected, senders)) return STREAM_CALLED(rc);
  isOpen = 0;
  return 0;
}

void MergeStream::setSortingInfo(unsigned count, const AttrRec* attrs, const bool* dirs) {
  isOpen = 1;
  // Sized before the early return because the pass-through path records ids here too.
  lastOids.assign(senders(), TV_Oid::null);
  if (count == 0) return;
  keyCount = count;
  sortAttrs = attrs;
  directions = dirs;
  merging = true;
  queues.clear();
  queues.resize(senders());
  _heads.clear();
  for (unsigned s = 0; s < senders(); ++s) {
    _heads.push_back(std::make_unique<MultiKey>());
    _heads.back()->prepare(static_cast<int>(count), attrs);
  }
  _keyed.assign(senders(), false);
  _ended.assign(senders(), false);
  _cut = false;
}

// Has effect only after setSortingInfo: before it lastOids has no entries to fill, and a later
// call would reset them to null. Surplus positions are ignored, and senders beyond count keep the
// null id.
void MergeStream::setStartOids(const TV_Oid* oids, unsigned count) {
  for (unsigned s = 0; s < count && s < lastOids.size(); ++s) lastOids[s] = oids[s];
}

int MergeStream::receiveOne(bool& eof, int32_t& sender) {
  TV_Oid oid;
  // The qualified call reads the network directly; an unqualified one would dispatch back to the
  // merging override.
  if (int rc = NetInputStream::getNextTupleNoid(_in, oid, eof)) return STREAM_CALLED(rc);
  if (eof) return 0;
  sender = lastSender;
  auto node = std::make_unique<TupleQNode>();
  node->tuple.load(_in.body(), _in.length());
  node->oid = oid;
  node->page = pagesReceived(static_cast<unsigned>(sender));
  _queued += _in.length();
  if (_queued > _peak) _peak = _queued;
  queues[static_cast<unsigned>(sender)].push_back(std::move(node));
  return 0;
}

int MergeStream::fillQueue(unsigned s) {
  bool end = false;
  int32_t from = -1;
  // Tuples of other senders that arrive meanwhile go to their own queues. Returning 0 with the
  // queue still empty means the sender has nothing more to send, which the caller must check.
  while (queues[s].empty() && !senderDone(s)) {
    if (int rc = receiveOne(end, from)) return rc;
    if (end) break;
  }
  return 0;
}

int MergeStream::drain() {
  _cut = true;
  const unsigned n = senders();
  // A sender with a tuple still queued resumes after the one delivered
  // last; one whose marker follows all it delivered has ended.
  std::vector<bool> undelivered(n, false);
  for (unsigned s = 0; s < n; ++s) {
    if (!queues[s].empty() && !_ended[s]) {
      if (queues[s].front()->oid == TV_Oid::null) {
        lastOids[s] = TV_Oid::null;
        _ended[s] = true;
      } else {
        // Its last id must stay put. If sender 1 delivered 2 and still queues 3, 5 and a marker,
        // it resumes after 2, and the marker behind them must not count as its end.
        undelivered[s] = true;
      }
    }
    while (!queues[s].empty()) pop(s);
  }
  TV_Oid oid;
  for (;;) {
    bool end = false;
    if (int rc = NetInputStream::getNextTupleNoid(_in, oid, end)) return STREAM_CALLED(rc);
    if (end) return 0;
    const auto s = static_cast<unsigned>(lastSender);
    // Only the first item after the queues were emptied decides a sender's state; later ones are
    // read and dropped.
    if (s >= n || _ended[s] || undelivered[s]) continue;
    if (oid == TV_Oid::null) {
      lastOids[s] = TV_Oid::null;
      _ended[s] = true;
    } else {
      undelivered[s] = true;
    }
  }
}

void MergeStream::pop(unsigned s) {
  // The length is subtracted while the node still exists. The cached key belonged to the removed
  // head, and settle runs last so that heldFrom already reports the new one.
  _queued -= queues[s].front()->tuple.length();
  queues[s].pop_front();
  _keyed[s] = false;
  settle(s);
}

uint32_t MergeStream::heldFrom(unsigned s) const {
  // Without sort keys the queues are never sized, so no sender holds anything.
  if (s >= queues.size() || queues[s].empty()) return kNothingHeld;
  return queues[s].front()->page;
}

int MergeStream::getNextTupleNoid(Tuple& t, TV_Oid& oid, bool& eof) {
  eof = false;
  if (!merging) {
    for (;;) {
      if (int rc = NetInputStream::getNextTupleNoid(t, oid, eof)) return STREAM_CALLED(rc);
      if (eof) return 0;
      // An end marker counts as its sender's last id, as in a merge.
      if (lastSender >= 0 && static_cast<size_t>(lastSender) < lastOids.size())
        lastOids[static_cast<size_t>(lastSender)] = oid;
      if (!(oid == TV_Oid::null)) return 0;
    }
  }
  if (!isOpen) return STREAM_REPORT(tarvINSTREAM_NOT_OPEN, "reading a merge stream");
  if (_cut) {
    eof = true;
    return 0;
  }
  const unsigned n = senders();
  bool end = false;
  int32_t from = -1;
  if (firstRead) {
    firstRead = false;
    std::vector<bool> heard(n, false);
    for (unsigned unheard = n; unheard > 0;) {
      if (int rc = receiveOne(end, from)) return rc;
      if (end) break;
      // One sender may be heard repeatedly before another: with two senders, arrivals 1, 1, 0
      // bring unheard from 2 to 1, 1, then 0.
      if (!heard[static_cast<unsigned>(from)]) {
        heard[static_cast<unsigned>(from)] = true;
        --unheard;
      }
    }
  }
  int best = -1;
  for (unsigned s = 0; s < n; ++s) {
    if (queues[s].empty() && !_ended[s]) {
      if (int rc = fillQueue(s)) return rc;
      if (queues[s].empty()) {
        // Run dry without its marker: its next tuples, in a later batch,
        // may sort before any head here.
        if (int rc = drain()) return rc;
        eof = true;
        return 0;
      }
    }
    if (queues[s].empty()) continue;
    if (queues[s].front()->oid == TV_Oid::null) {
      // An end marker: this sender is finished.
      lastOids[s] = TV_Oid::null;
      _ended[s] = true;
      pop(s);
      continue;
    }
    // Heads that lost an earlier round keep their key, so usually just the sender delivered last
    // needs a new one.
    if (!_keyed[s]) {
      if (int rc = _heads[s]->setKeyValues(queues[s].front()->tuple, sortAttrs))
        return STREAM_CALLED(rc);
      _keyed[s] = true;
    }
    if (best < 0) {
      best = static_cast<int>(s);
      continue;
    }
    int result = 0;
    if (int rc = _heads[s]->compare(_heads[static_cast<unsigned>(best)].get(), directions, result))
      return STREAM_CALLED(rc);
    // Strictly less, so with heads 3 and 3 the lower sender, examined first, stays best.
    if (result < 0) best = static_cast<int>(s);
  }
  if (best < 0) {
    eof = true;
    return 0;
  }
  const auto b = static_cast<unsigned>(best);
  // This refers into the node that pop destroys, so the tuple and id are taken before it.
  TupleQNode& head = *queues[b].front();
  t.load(head.tuple.body(), head.tuple.length());
  oid = head.oid;
  lastOids[b] = head.oid;
  pop(b);
  // If this leaves the queue empty without a marker, the current tuple is still delivered and the
  // next read makes the cut.
  if (int rc = fillQueue(b)) return rc;
  return 0;
}
