// The buffered streams through which the string functions read and write any
// character value (STRING, CLOB, TEXT) without touching its storage: a
// forward reader AdtIStream, a backward reader AdtIRevStream and a writer
// AdtOStream. A stream reaches the value's characters only through its hooks
// (CharBasedAdt::DoInit, DoRead, DoStore, DoLast). A value either lends a
// stream its own contiguous characters (STRING: nothing is ever loaded or
// copied) or has the stream allocate a buffer, which readers fill window by
// window and the writer empties into the value.
//
// Characters are bytes; indexes count from 0. Streams are short-lived locals
// of one string operation, used by one thread.
#pragma once

#include <cstdint>
#include <cstring>

class CharBasedAdt;
class LargeStoresAdt;

// A character index inside a value. A position asked for at the end of the
// data is not valid and has index 0; operations taking a position use index.
struct AdtStreamPos {
  bool valid = false;
  uint32_t index = 0;
};

class AdtStream {
 public:
  AdtStream(const AdtStream&) = delete;
  AdtStream& operator=(const AdtStream&) = delete;

  // Called by the value's DoInit, once, while the stream is being made.
  // The lent form: the value's own n characters (a reader's n is the
  // value's length, a writer's the room its last DoReserveSpace made, the
  // byte of the terminator excluded), which the stream never frees.
  void SetBuffer(char* data, uint32_t n) {
    DoSetBuffer(data, n, true);
    lent = true;
  }
  // An n-byte buffer of the stream's own (n = 0: none; nothing can be
  // loaded or put). Running out of memory for it stops the process.
  void SetBuffer(uint32_t n);

  // The forward reader: the index of its next character (once a window is
  // loaded); the writer: the characters written so far.
  uint32_t CurrIndex() const { return static_cast<uint32_t>(next - buffer) + first; }
  LargeStoresAdt* GetStore() const { return store; }
  int32_t GetMode() const { return mode; }

 protected:
  // Mode 0 for the readers, 1 for the writer. Until DoInit gives it one, the
  // stream has no buffer (null, size 0: nothing is loaded, stored or put).
  AdtStream(int32_t mode, LargeStoresAdt* store) : mode(mode), store(store) {}
  // Streams are locals of the string functions, never deleted through
  // this class.
  ~AdtStream() {
    if (!borrowed) delete[] buffer;
  }

  // Each stream completes its fields once the value's DoInit has given it
  // its buffer, lent or its own (SetBuffer is the same for all three).
  void DoSetBuffer(char* data, uint32_t n, bool lentData) {
    buffer = data;
    size = n;
    borrowed = lentData;
    begin = data;
    end = data + n;
    next = data;
  }
  // A reader's window over the whole lent value.
  void LendWhole() {
    first = lowest = 0;
    last = total = size;
    fills = 1;
  }

  int32_t mode;
  int32_t fills = 0;  // windows loaded (readers) or emptied (writer)
  // The start of the buffer: the backward reader's stop mark. The backward
  // reader's next is one past its next character, so that no address before
  // the buffer is ever formed.
  char* begin = nullptr;
  char* end = nullptr;   // one past the last valid byte of the window
  char* next = nullptr;  // the next byte to read (forwards) or write
  // Readers: the index of the next character (characters delivered when
  // read from the start); the writer: characters written through it.
  uint32_t position = 0;
  // Readers: the index of the window's first byte; the writer: characters
  // already handed to DoStore.
  uint32_t first = 0;
  // Readers: the index of the window's last byte; total when the whole value
  // was lent.
  uint32_t last = 0;
  uint32_t lowest = 0;  // the backward reader's lowest index (0)
  uint32_t total = 0;   // readers: the value's length
  char* buffer = nullptr;
  uint32_t size = 0;
  bool borrowed = true;  // lent, or none: never freed
  bool lent = false;     // the value lent its own characters
  LargeStoresAdt* store;
};

// Reads a value from character 0 forwards.
class AdtIStream : public AdtStream {
 public:
  // Defined in char_based_adt.h, where the value's hooks are known.
  inline explicit AdtIStream(const CharBasedAdt& v);

  // Loads the window after the one loaded (or the one at first when none
  // is). A DoRead that delivers nothing changes nothing. Returns 1.
  int Overflow();

  bool Peek(char& c) {
    if (next == end && !Refill()) return false;
    c = *next;
    return true;
  }
  bool Get(char& c) {
    if (!Peek(c)) return false;
    ++next;
    ++position;
    return true;
  }
  // A character the caller knows is in the window (Available() > 0).
  void Fetch(char& c) {
    c = *next++;
    ++position;
  }

  // The next character's position, after loading a window if this one is
  // used up; not valid when no character is left.
  AdtStreamPos GetPosition();
  // Makes character p.index the next one read: within the window only the
  // read address moves, else one window is loaded from there. An index
  // beyond the length returns false and changes nothing; the length itself
  // is allowed and leaves the reader done.
  bool SetPosition(const AdtStreamPos& p);
  bool SetPosition(uint32_t index) { return SetPosition(AdtStreamPos{true, index}); }
  // Character 0 is the next one read.
  void Reset();

  bool HaveMoreData() const { return last < total; }
  bool IsAtBufferEnd() const { return next >= end; }
  uint32_t GetRemaining() const { return total - position; }
  bool IsDone() const { return position >= total; }
  uint32_t Index() const { return position; }

  // The window itself, for loops that scan it in place: Fill makes it hold
  // a character unless none is left; Data and Available are the bytes left
  // in it; Advance takes n <= Available() of them.
  bool Fill() { return next != end || Refill(); }
  const char* Data() const { return next; }
  uint32_t Available() const { return static_cast<uint32_t>(end - next); }
  void Advance(uint32_t n) {
    next += n;
    position += n;
  }
  // Moves to the next character equal to c, or to the end (false).
  bool SkipTo(char c);

 private:
  friend class AdtOStream;
  bool Refill() {
    if (last >= total) return false;
    Overflow();
    return next != end;
  }

  const CharBasedAdt* source;
};

// Reads a value from its last character backwards.
class AdtIRevStream : public AdtStream {
 public:
  explicit AdtIRevStream(const CharBasedAdt& v);

  // Loads the window that ends just before the one loaded (or the value's
  // last one). Returns 1.
  int Overflow();

  bool Peek(char& c) {
    if (next == begin && !Refill()) return false;
    c = next[-1];
    return true;
  }
  bool Get(char& c) {
    if (!Peek(c)) return false;
    --next;
    ++position;
    return true;
  }
  void Fetch(char& c) {
    c = *--next;
    ++position;
  }

  // The position of the next character read backwards; not valid when none
  // is left.
  AdtStreamPos Here();

  bool HaveMoreData() const { return lowest < first; }
  bool IsAtBufferEnd() const { return next == begin; }
  bool IsDone() const { return position >= total; }

 private:
  bool Refill() {
    if (lowest >= first) return false;
    Overflow();
    return next != begin;
  }

  const CharBasedAdt* source;
};

// Writes a value, made ready by its DoReserveSpace just before. Characters
// come through Put or straight from a reader's window (Transfer); the
// writer is finished once, by Finish or its destructor, which calls the
// value's DoLast with the number of characters written.
class AdtOStream : public AdtStream {
 public:
  AdtOStream(CharBasedAdt& v, LargeStoresAdt* store);
  ~AdtOStream();

  // False, the character lost, when the buffer is full and cannot be
  // emptied.
  bool Put(char c) {
    if (next == end) {
      Flush();
      if (next == end) return false;
    }
    *next++ = c;
    ++position;
    return true;
  }
  // Empties what was put since the last emptying. Returns 1.
  int Flush() { return EmptyBuffer(static_cast<uint32_t>(next - buffer), buffer); }
  // Hands n bytes of data to the value's DoStore at index first. A store of
  // nothing leaves the buffer as it is. Returns 1.
  int EmptyBuffer(uint32_t n, const char* data);
  void Finish();

  // The rest of in; the characters up to and including p.index (none when
  // that lies before in's next character); the next n characters of in, at
  // most its rest. The characters go from in's window to the value's
  // DoStore directly, after what was put before them.
  void Transfer(AdtIStream& in) { Transfer(in, in.GetRemaining()); }
  void Transfer(AdtIStream& in, const AdtStreamPos& p);
  void Transfer(AdtIStream& in, uint32_t n);

 private:
  // The value stored got characters from index first.
  void stored(uint32_t got);

  CharBasedAdt* target;
  bool finished = false;
};
