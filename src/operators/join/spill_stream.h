// The spill streams of the hash join: each partition part keeps its tuples
// in memory until it is frozen, and from then on in a temporary file of the
// storage manager. VMIOStream spills to a temporary record file of its own,
// one record per tuple; VMIOStreamM spills into one growing record of a file
// that several streams share, its tuples as length-prefixed items.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/sm_s.h"
#include "interface/pin.h"
#include "sort/sort.h"
#include "tuple.h"
#include "vid_t.h"

class FileIOStream;

// One buffered tuple; its bytes belong to the list that holds it.
struct TBuf {
  unsigned char* data = nullptr;  // null for a tuple without data
  int length = 0;                 // 0 when data is null
};

template <class T>
struct TNode {
  // The bytes a buffered tuple is accounted beyond its own.
  static constexpr int kOverhead = 16;
  T* data = nullptr;
  TNode* next = nullptr;
  int Size() const { return data->length + kOverhead; }
};

// The buffered tuples of a stream, in put order. Nodes, their buffers and
// the bytes come from the list's own blocks, so that buffering a tuple costs
// one copy and no allocation of its own; Free releases them all at once.
// Blocks double from 64 KB to 4 MB: a small part keeps a small block, and a
// large one takes its memory in the sort's buffers, huge pages where they
// are granted, which fault far less often than 4 KB pages.
// Invariant: total is the sum of Size() over the nodes.
template <class T>
class TList {
 public:
  TList() = default;
  ~TList() { Free(); }
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;

  // Appends a buffer holding a copy of length bytes (none for null bytes).
  T* Add(const void* bytes, int length);
  TNode<T>* Head() const { return head; }
  int Count() const { return count; }
  int64_t Size() const { return total; }
  void Free();

 private:
  // n bytes, 8-aligned, from the current block or a new one.
  unsigned char* take(size_t n);

  struct BlockFree {
    size_t n;
    void operator()(unsigned char* p) const { sort_buffer_free(p, n); }
  };
  using Block = std::unique_ptr<unsigned char[], BlockFree>;
  static Block newBlock(size_t n) {
    return Block(static_cast<unsigned char*>(sort_buffer_alloc(n)), BlockFree{n});
  }

  static constexpr size_t kFirstBlock = 64 * 1024, kLastBlock = 4 << 20;
  size_t nextBlock = kFirstBlock;
  TNode<T>* head = nullptr;
  TNode<T>* tail = nullptr;
  int count = 0;
  int64_t total = 0;
  std::vector<Block> blocks;
  unsigned char* blockAt = nullptr;
  size_t blockLeft = 0;
};

template <class T>
class TIter {
 public:
  explicit TIter(const TList<T>* l) : list(l) { Reset(); }
  void Reset() { current = list->Head(); }
  // The current buffer, advancing; null at the end.
  T* Next() {
    if (current == nullptr) return nullptr;
    T* d = current->data;
    current = current->next;
    return d;
  }

 private:
  const TList<T>* list;
  TNode<T>* current = nullptr;
};

// A stream that buffers its tuples in memory until Freeze, and from then on
// writes and reads them through its file (putTupleFile, getNextTupleFile).
// Reading after a freeze returns the file's tuples in put order: those that
// were buffered, then those put after the freeze. A tuple read from memory
// points at the stream's buffer, valid until the buffers are freed; one read
// from the file owns a copy.
class FreezableStream {
 public:
  FreezableStream();
  virtual ~FreezableStream();
  FreezableStream(const FreezableStream&) = delete;
  FreezableStream& operator=(const FreezableStream&) = delete;

  virtual int getNextTuple(Tuple& t, bool& eof);
  virtual int putTuple(const Tuple& t);
  virtual int getNextTupleFile(Tuple& t, bool& eof) = 0;
  virtual int putTupleFile(const Tuple& t) = 0;

  // Writes every buffered tuple to the file in put order, then frees the
  // buffers; every later put goes to the file.
  int Freeze();
  // Frees the in-memory buffers (the tuples read from them become invalid).
  void FreeBuffers();

  int frozen = 0;
  // Up by every put, down by every read: a freeze counts the buffered
  // tuples a second time.
  int tupleCount = 0;
  TList<TBuf> bufList;
  TIter<TBuf> readIter;
  int rewind = 1;
  // Tuples and bytes (each tuple's length + 16) written to the file: what
  // the join sizes a spilled partition's table and repartitioning by.
  int64_t fileTuples = 0;
  int64_t fileBytes = 0;
};

// Spills into a temporary record file of its own on the given volume, made
// at the first tuple written to it and destroyed with the stream.
class VMIOStream : public FreezableStream {
 public:
  explicit VMIOStream(const vid_t& vol);
  ~VMIOStream() override;

  int putTupleFile(const Tuple& t) override;
  int getNextTupleFile(Tuple& t, bool& eof) override;

  std::unique_ptr<FileIOStream> fileStream;
  vid_t volume;
  stid_t storeId;

 private:
  Tuple _read;  // the file stream's delivery, copied out of
};

// The temporary file that several VMIOStreamM share, made by the first of
// them that spills and destroyed with this object (which must outlive the
// streams).
class MultiStreamFile {
 public:
  explicit MultiStreamFile(const vid_t& vol) : volume(vol) {}
  ~MultiStreamFile();
  MultiStreamFile(const MultiStreamFile&) = delete;
  MultiStreamFile& operator=(const MultiStreamFile&) = delete;

  // Makes the file when it is not made yet; 0 or 3.
  int create();
  struct StreamBuf;
  // Appends buf's pending bytes to record rid and empties buf; 0 or 3.
  int Flush(const rid_t& rid, StreamBuf& buf);

  vid_t volume;
  stid_t storeId;
  int created = 0;

  struct StreamBuf {
    std::unique_ptr<unsigned char[]> data;
    int capacity = 0;
    int end = 0;    // bytes filled
    int start = 0;  // first pending or unread byte
    int64_t moved = 0;
    void make(int n) {
      data = std::make_unique<unsigned char[]>(static_cast<size_t>(n));
      capacity = n;
      end = start = 0;
    }
    void release() {
      data.reset();
      capacity = end = start = 0;
    }
    int unread() const { return end - start; }
    int room() const { return capacity - end; }
  };
};

// The buffered reader and writer of one VMIOStreamM's record.
// Record body: per tuple a 4-byte big-endian unsigned length, then the
// tuple's bytes, no padding.
class MFStream {
 public:
  static constexpr int kBufferBytes = 12000;

  MFStream(MultiStreamFile* f, const rid_t& r);
  int Flush() { return file->Flush(rid, writeBuf); }
  // Moves the unread bytes to the buffer's start and copies record bytes
  // after them until the buffer is full or the record is exhausted.
  int Fill();

  MultiStreamFile* file;
  rid_t rid;
  MultiStreamFile::StreamBuf writeBuf;
  MultiStreamFile::StreamBuf readBuf;
  pin_i pin;
  int pending = 0;         // bytes of the pinned piece not yet copied
  int atEnd = 0;           // every byte of the record is in the read buffer
  int64_t recordLeft = 0;  // bytes of the record not yet copied
  int putCount = 0;
  int getCount = 0;
  int reading = 0;
};

class VMIOStreamM : public FreezableStream {
 public:
  // file must outlive the stream.
  explicit VMIOStreamM(MultiStreamFile* file) : multiFile(file) {}
  ~VMIOStreamM() override = default;

  // 55 once the stream has begun reading its record.
  int putTupleFile(const Tuple& t) override;
  int getNextTupleFile(Tuple& t, bool& eof) override;

  MultiStreamFile* multiFile;
  std::unique_ptr<MFStream> mfStream;
};

// ---------------------------------------------------------------- TList

template <class T>
unsigned char* TList<T>::take(size_t n) {
  n = (n + 7) & ~size_t{7};
  if (n > blockLeft) {
    // A tuple larger than a quarter block gets a block of its own, so the
    // current block's rest is not wasted.
    if (n > nextBlock / 4) {
      blocks.push_back(newBlock(n));
      return blocks.back().get();
    }
    blocks.push_back(newBlock(nextBlock));
    blockAt = blocks.back().get();
    blockLeft = nextBlock;
    if (nextBlock < kLastBlock) nextBlock *= 2;
  }
  unsigned char* p = blockAt;
  blockAt += n;
  blockLeft -= n;
  return p;
}

template <class T>
T* TList<T>::Add(const void* bytes, int length) {
  if (bytes == nullptr || length < 0) length = 0;
  const size_t head_bytes = (sizeof(TNode<T>) + sizeof(T) + 7) & ~size_t{7};
  unsigned char* p = take(head_bytes + static_cast<size_t>(length));
  auto* node = new (p) TNode<T>;
  auto* buf = new (p + sizeof(TNode<T>)) T;
  if (bytes != nullptr) {
    buf->data = p + head_bytes;
    buf->length = length;
    if (length > 0) std::memcpy(buf->data, bytes, static_cast<size_t>(length));
  }
  node->data = buf;
  if (tail == nullptr)
    head = node;
  else
    tail->next = node;
  tail = node;
  ++count;
  total += node->Size();
  return buf;
}

template <class T>
void TList<T>::Free() {
  blocks.clear();
  nextBlock = kFirstBlock;
  blockAt = nullptr;
  blockLeft = 0;
  head = tail = nullptr;
  count = 0;
  total = 0;
}
