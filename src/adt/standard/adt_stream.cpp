// The character streams: buffers, window loads forwards and backwards,
// repositioning, and the writer's emptying and transfers.
#include "adt_stream.h"

#include <new>

#include "char_based_adt.h"
#include "w_base.h"

void AdtStream::SetBuffer(uint32_t n) {
  if (n == 0) {
    DoSetBuffer(nullptr, 0, true);
    return;
  }
  char* p = new (std::nothrow) char[n];
  // Out of memory for a stream's window: the process cannot go on.
  w_assert_at(p != nullptr, "AdtStream", __LINE__);
  DoSetBuffer(p, n, false);
}

int AdtIStream::Overflow() {
  // With nothing loaded, first is the start; afterwards loading goes on behind last. For 5000
  // characters and a 2048-byte buffer the loads start at 0, 2048 and 4096, the last one cut to
  // 904.
  const uint32_t from = fills == 0 ? first : last + 1;
  uint32_t want = total > from ? total - from : 0;
  if (want > size) want = size;
  if (want == 0) return 1;
  uint32_t got = 0;
  source->DoRead(from, want, buffer, got);
  // The old window stays with next at end, so Refill fails and the value counts as used up even
  // while last is below total.
  if (got == 0) return 1;
  if (got > want) got = want;  // never trust a hook beyond the buffer
  first = from;
  last = from + got - 1;
  next = buffer;
  end = buffer + got;
  ++fills;
  return 1;
}

AdtStreamPos AdtIStream::GetPosition() {
  if (!Fill()) return AdtStreamPos{};
  return AdtStreamPos{true, first + static_cast<uint32_t>(next - buffer)};
}

bool AdtIStream::SetPosition(const AdtStreamPos& p) {
  const uint32_t i = p.index;
  if (i > total) return false;
  position = i;
  // last is inclusive. LendWhole sets it to the length, so moving to the length stays in this
  // branch and puts next at end; with a loaded window that move goes to the reload below, which
  // then wants nothing.
  if (fills > 0 && first <= i && i <= last) {
    next = buffer + (i - first);
    return true;
  }
  fills = 0;
  first = last = i;
  end = next = buffer;
  Overflow();
  return true;
}

void AdtIStream::Reset() {
  position = 0;
  // Only a window that starts at index 0 can be reused; any other is dropped and the next Fill
  // loads from 0.
  if (fills > 0 && first == 0) {
    next = buffer;
    return;
  }
  fills = 0;
  first = last = 0;
  end = next = buffer;
}

bool AdtIStream::SkipTo(char c) {
  for (;;) {
    if (!Fill()) return false;
    const uint32_t n = Available();
    const char* hit = static_cast<const char*>(std::memchr(next, c, n));
    if (hit != nullptr) {
      Advance(static_cast<uint32_t>(hit - next));
      return true;
    }
    Advance(n);
  }
}

AdtIRevStream::AdtIRevStream(const CharBasedAdt& v) : AdtStream(0, nullptr), source(&v) {
  v.DoInit(*this);
  if (lent) {
    LendWhole();
    next = end;  // at the last character
    return;
  }
  total = v.charCount();
  // An empty window just past the last character, so the first Overflow loads the one ending
  // there: from 2952 for 5000 characters and a 2048-byte buffer.
  first = last = total;
  end = next = begin;
}

int AdtIRevStream::Overflow() {
  uint32_t count = first - lowest;
  if (count > size) count = size;
  if (count == 0) return 1;
  uint32_t got = 0;
  source->DoRead(first - count, count, buffer, got);
  if (got == 0) return 1;
  if (got > count) got = count;
  first -= count;
  last = first + got - 1;
  end = buffer + got;
  next = end;
  ++fills;
  return 1;
}

AdtStreamPos AdtIRevStream::Here() {
  if (next == begin && !Refill()) return AdtStreamPos{};
  return AdtStreamPos{true, first + static_cast<uint32_t>(next - buffer) - 1};
}

AdtOStream::AdtOStream(CharBasedAdt& v, LargeStoresAdt* store) : AdtStream(1, store), target(&v) {
  v.DoInit(*this);
}

AdtOStream::~AdtOStream() {
  if (!finished) Finish();
}

void AdtOStream::stored(uint32_t got) {
  first += got;
  // A lent buffer is the value's own room, so it goes on at the next index
  // to store: what was stored is never written over by a later Put.
  if (lent) {
    buffer += got;
    begin = buffer;
    // Shrinking size by as much as buffer moved keeps buffer + size at the unchanged end, which
    // Put tests.
    size -= got;
  }
  next = buffer;
  ++fills;
}

int AdtOStream::EmptyBuffer(uint32_t n, const char* data) {
  if (n == 0) return 1;
  uint32_t got = 0;
  target->DoStore(*this, first, n, data, got);
  if (got > n) got = n;
  // If nothing was stored, next stays put, which is how Put learns that a full buffer could not be
  // emptied.
  if (got > 0) stored(got);
  return 1;
}

void AdtOStream::Finish() {
  if (finished) return;
  Flush();
  finished = true;
  target->DoLast(position);
}

void AdtOStream::Transfer(AdtIStream& in, const AdtStreamPos& p) {
  // From index 2 up to p.index 4 makes 3 characters. At the end of in, the index is 0 and the
  // count gets cut to a rest of 0.
  const AdtStreamPos from = in.GetPosition();
  if (p.index < from.index) return;
  Transfer(in, p.index - from.index + 1);
}

void AdtOStream::Transfer(AdtIStream& in, uint32_t n) {
  // Earlier Puts go out before the loop, because DoStore writes at first, which Flush moves past
  // them.
  Flush();
  const uint32_t rest = in.GetRemaining();
  if (n > rest) n = rest;
  while (n > 0) {
    if (!in.Fill()) return;  // the value delivers nothing more
    uint32_t h = in.Available();
    if (h > n) h = n;
    uint32_t got = 0;
    target->DoStore(*this, first, h, in.next, got);
    if (got > h) got = h;
    if (got > 0) stored(got);
    in.Advance(h);
    position += h;
    n -= h;
  }
}
