// NChunk<T>: one rectangular block of the elements of an array of rank 1 to
// 5, held as a dense element buffer in the machine's byte order. A small
// array keeps all its elements in one chunk of its own; a chunked array's
// chunk cache holds one chunk object per slot and moves each chunk between
// its buffer and one large-object record through the record access object.
//
// Element order everywhere (buffer, stored form, records, hyperslab
// buffers, text, data files): row-major, last dimension fastest. The element
// at chunk-relative position (p0, ..., p(r-1)) is element number
// p0 * C0 + ... + p(r-1) * C(r-1), C(r-1) = 1, Ci = D(i+1) * C(i+1).
//
// Stored form (a small array's record, a chunk record before compression):
//   dataLen() elements, each big-endian, nothing else:
//   dataLen() * sizeof(T) bytes (_dbSize()). Rank, sizes and corner are the
//   owner's business; it sets them (init) before the elements are read back.
//
// A chunk record holds the stored form, or that form compressed as one zlib
// stream when the write found it shorter than two thirds of the raw form;
// only the compressed flag of the chunk directory says which.
#pragma once

#include <cstdint>

#include "adt_info.h"
#include "tv_oid.h"

class AdtAccess;
class AsciiReader;
class AsciiWriter;
class Int4Adt;

using DataType = AdtInfo::DataType;

constexpr uint32_t kMaxChunkRank = 5;

// One byte element of an element list (unsigned char and char arrays): the
// byte as it stands, except those the list's reader would pass over or
// misread: a white-space byte, a backslash, a zero byte (which ends a text)
// and ">" (which as the first element reads as the empty list). Those are
// written as a backslash and three octal digits ("\040" for a blank). The
// reader takes one to three octal digits after a backslash; a backslash
// before anything else is the element itself. Errors are the stream's
// pending error and its code (adtINPUT_DATA_CORRUPT).
int writeByteElement(AsciiWriter& w, char c);
int readByteElement(AsciiReader& r, char& c);

// Describes one chunk: rank, extents and corner point in array coordinates.
// Entries at and above the rank are not used.
struct chunkSpec {
  uint32_t _rank;
  uint32_t _dimSzs[kMaxChunkRank];
  uint32_t _cPt[kMaxChunkRank];
};

// The plan of one clip: per dimension the counter and its last value, the
// steps between neighbouring selected coordinates in the buffer and in the
// chunk and what a completed dimension gives back; the current indices.
struct clipSpec {
  uint32_t _last[kMaxChunkRank];
  uint32_t _cur[kMaxChunkRank];
  uint32_t _bufStep[kMaxChunkRank];
  uint32_t _chunkStride[kMaxChunkRank];
  uint32_t _chunkStep[kMaxChunkRank];
  uint32_t _bufBack[kMaxChunkRank];
  uint32_t _chunkBack[kMaxChunkRank];
  uint32_t _bufOff;
  uint32_t _chunkOff;
};

// Grows a compression work buffer (buf, len; new[]) to the room a stored form
// of bytes needs: 1.2 times its length. A buffer large enough is kept.
void growComprBuffer(char*& buf, unsigned int& len, uint32_t bytes);

// T is char, int, unsigned short or unsigned char. Results of type int are 0
// or a data-type error number (recorded where found, traced where passed on).
template <typename T>
class NChunk {
 public:
  NChunk();
  virtual ~NChunk();
  NChunk(const NChunk&) = delete;
  NChunk& operator=(const NChunk&) = delete;

  // Text form of the element list in the stream's scheme (int as decimal
  // integers, char types as raw characters, unsigned short refused with 5).
  // The reader fills the existing buffer; rank and sizes are set before.
  virtual int adtAsciiToMem(AsciiReader& reader);
  // The elements as raw big-endian bytes from a data file beneath the data
  // root: exactly _dbSize() bytes are read.
  virtual int adtAsciiToMem(const char* name);
  virtual int adtMemToAscii(AsciiWriter& writer, const char* name = nullptr);

  // Rank 0, sizes and corner 0, clean; the buffer stays for reuse.
  void reset();
  // Shape and buffer. 0, or adtOUT_OF_BOUNDS (recorded, the chunk reset)
  // for a rank above 5 or a stored form longer than 2^32 - 1 bytes.
  int init(const chunkSpec& spec);
  int init(unsigned int rank, const unsigned int* cPt, const unsigned int* dimSzs);
  // Room for dataLen() elements; a new buffer is all zeros, one large enough
  // is kept as it is. Never shrinks.
  void allocData();

  uint32_t dataLen() const {
    uint32_t n = 1;
    for (uint32_t i = 0; i < _rank; ++i) n *= _dimSzs[i];
    return n;
  }
  uint32_t _dbSize() const { return dataLen() * static_cast<uint32_t>(sizeof(T)); }
  uint32_t instanceSize() const {
    return static_cast<uint32_t>(sizeof(*this) + _allocLen * sizeof(T));
  }
  DataType myType() const;
  int dirty() const { return _dirty; }
  // For an owner that changed the elements through locData().
  void markDirty() { _dirty = 1; }
  const uint32_t* upperLeftPt() const { return _cPt; }
  const uint32_t* dimenSz() const { return _dimSzs; }
  uint32_t rank() const { return _rank; }
  T* locData() const { return _data; }
  uint32_t allocLen() const { return _allocLen; }

  // The stored form to out, out advanced by _dbSize(); always 0.
  int memToDb(char*& out) const;
  // _dbSize() bytes of stored form into the buffer (in is not advanced).
  int dbToMem(const char* in);
  // copy: dataLen() elements copied in; else src (new[]) becomes the buffer.
  int loadData(T* src, bool copy);

  // Record I/O through the access object; buf/len is the caller's
  // compression work buffer, grown here as a chunk needs. A record read must
  // yield exactly _dbSize() bytes: anything else is adtCORRUPT_ADT_DATA.
  // Other access failures are adtSM_ERROR. Success leaves the chunk clean,
  // failure leaves the dirty flag as it was.
  void allocComprData(char*& buf, unsigned int& len) const;
  int fetch(const TV_Oid& oid, AdtAccess* access, bool compressed, char*& buf, unsigned int& len);
  int create(TV_Oid& oid, const TV_Fid& fid, AdtAccess* access, bool& compressed, char*& buf,
             unsigned int& len);
  int update(TV_Oid& oid, AdtAccess* access, bool& compressed, char*& buf, unsigned int& len);
  // create (oid null) or update for a chunk leaving its slot, whose buffer
  // the slot's next chunk overwrites: the buffer is turned into the stored
  // form for the call and left so on success (clean). A failure turns it
  // back and leaves the dirty flag as it was.
  int writeOut(TV_Oid& oid, const TV_Fid& fid, AdtAccess* access, bool& compressed, char*& buf,
               unsigned int& len);
  // create without touching the dirty flag: a copy of the chunk's elements
  // into another array's new record.
  int writeNew(TV_Oid& oid, const TV_Fid& fid, AdtAccess* access, bool& compressed, char*& buf,
               unsigned int& len);

  // Copies the part of a hyperslab (corner, edge, stride per dimension) that
  // lies in this chunk between the chunk and buffer, which holds the whole
  // hyperslab densely. toChunk marks the chunk dirty. A hyperslab with no
  // selected coordinate in the chunk copies nothing. 0, or (recorded)
  // adtBAD_HS_ARGS for an edge or stride of 0, adtOUT_OF_BOUNDS when the
  // hyperslab's element count or a last coordinate exceeds 32 bits.
  int clip(const uint32_t* corner, const uint32_t* edge, T* buffer, bool toChunk,
           const uint32_t* stride);
  // The plan of a clip; false when some dimension selects nothing here.
  bool initSpec(clipSpec& spec, const uint32_t* corner, const uint32_t* edge,
                const uint32_t* stride) const;
  // One odometer step over all dimensions: 0, or -1 when complete.
  int incrOffsets(clipSpec& spec) const;

  // Chunk-relative point; unchecked.
  int getVal(const uint32_t* point, T& value) const;
  int setVal(const uint32_t* point, T value);
  // Every element; the dirty flag stays.
  void fill(T value);
  // The rows of the last dimension that lie past the array of sizes
  // arrayDims in another dimension (those of an edge chunk that no copy
  // into the array reaches); the dirty flag stays.
  void fillRowsBeyond(const uint32_t* arrayDims, T value);
  bool equal(const NChunk& other) const;
  // Sum and count of the elements that lie inside the array; the sum is
  // exact.
  int sum(int64_t& total, uint32_t& count, const uint32_t* arrayDims) const;
  int average(double& sum, uint32_t& count, const uint32_t* arrayDims) const;
  // Merges this chunk into the running element-wise average acc, weighted by
  // count values merged so far and weight: (acc * count + this * weight) /
  // (count + weight) in 64 bits, truncated toward zero; count <= 0 copies
  // this chunk. adtCORRUPT_ADT_DATA for another shape; adtINVALID_CALL for
  // count > 0 with count + weight <= 0.
  int aggr_avg(const Int4Adt& count, NChunk& acc, const Int4Adt& weight) const;
  // Grows dimension 0 to corner[0] + edge[0] * stride[0], keeping every
  // element at its coordinates; the new elements are 0. A size that is not
  // larger changes nothing. adtOUT_OF_BOUNDS when the grown chunk would not
  // fit 32 bits.
  int expand(const uint32_t* corner, const uint32_t* edge, const uint32_t* stride);

  // People's print to standard output; steps (rank entries or null) are
  // clamped in place to 1 .. the dimension size.
  void print(const char* name, uint32_t* steps) const;
  void print2(const char* name, uint32_t rowDim, uint32_t colDim, uint32_t rowStep,
              uint32_t colStep, const uint32_t* indices) const;

 private:
  int checkShape(uint32_t rank, const uint32_t* dimSzs);
  // Per dimension the chunk's elements inside the array of sizes arrayDims
  // (ext, rank entries); returns their product.
  uint32_t insideArray(const uint32_t* arrayDims, uint32_t* ext) const;
  // Swaps every element between the machine's and big-endian order.
  void swapElements(T* p, uint32_t n) const;
  void printHeader(const char* name) const;
  // Calls f(pos, base) for every row of the last dimension: the positions
  // pos of dimensions 0 to r - 2 below limit, advancing by step (null: by
  // 1), dimension r - 2 fastest; base is the element index of the row's
  // first element. Rank at least 1 and every limit at least 1.
  template <typename F>
  void forEachRow(const uint32_t* limit, const uint32_t* step, F f) const {
    const int r = static_cast<int>(_rank);
    uint32_t pos[kMaxChunkRank] = {};
    for (;;) {
      size_t base = 0, c = _dimSzs[r - 1];
      for (int i = r - 2; i >= 0; --i) {
        base += pos[i] * c;
        c *= _dimSzs[i];
      }
      f(static_cast<const uint32_t*>(pos), base);
      int d = r - 2;
      for (; d >= 0; --d) {
        pos[d] += step != nullptr ? step[d] : 1;
        if (pos[d] < limit[d]) break;
        pos[d] = 0;
      }
      if (d < 0) return;
    }
  }
  int writeElement(AsciiWriter& w, T v) const;
  int readElement(AsciiReader& r, T& v) const;

  uint32_t _rank;
  uint32_t _dimSzs[kMaxChunkRank];
  uint32_t _cPt[kMaxChunkRank];
  int32_t _dirty;
  T* _data;  // owned, new[]; null until first allocated
  uint32_t _allocLen;
};

extern template class NChunk<char>;
extern template class NChunk<int>;
extern template class NChunk<unsigned short>;
extern template class NChunk<unsigned char>;
