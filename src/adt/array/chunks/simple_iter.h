// SimpleIter: the walk over the chunk numbers a hyperslab touches. The chunk
// manager binds it to its shape (rank, chunk extents, the array's dimension
// sizes, chunks per dimension; arrays it owns and keeps unchanged during a
// walk) and asks for one number at a time. Numbers come in increasing order,
// last dimension fastest, from the chunk holding the corner to the one
// holding the last selected coordinate; where a stride exceeds the chunk
// extent, chunks holding no selected coordinate are skipped, since clipping
// expects at least one in every dimension.
//
// Chunk numbering: chunk (k0, ..., k(r-1)) is k0 * w0 + ... + k(r-1) *
// w(r-1), w(r-1) = 1, wi = chunksPerDim[i+1] * w(i+1); the chunk coordinate
// of element coordinate x in dimension i is x / extent[i].
#pragma once

#include <cstdint>

// The element coordinates of the first element (corner) of chunk num in a
// grid of chunksPerDim chunks of extents per dimension.
void chunkCorner(uint32_t rank, const uint32_t* extents, const uint32_t* chunksPerDim, uint32_t num,
                 uint32_t* corner);

class SimpleIter {
 public:
  static constexpr uint32_t kMaxRank = 5;

  SimpleIter() { reset(); }
  SimpleIter(uint32_t rank, const uint32_t* extents, const uint32_t* dimSzs,
             const uint32_t* chunksPerDim) {
    reset();
    init(rank, extents, dimSzs, chunksPerDim);
  }
  SimpleIter(const SimpleIter&) = delete;
  SimpleIter& operator=(const SimpleIter&) = delete;

  // Rank 0, no shape, not ready; the position stays.
  void reset();
  // Binds the shape (not copied); not ready.
  void init(uint32_t rank, const uint32_t* extents, const uint32_t* dimSzs,
            const uint32_t* chunksPerDim);
  // Starts a walk: 0, or (recorded) adtINVALID_CALL without a shape of rank
  // 1 to 5, adtBAD_HS_ARGS for an edge or stride of 0, adtOUT_OF_BOUNDS when
  // a dimension's last selected coordinate is at or beyond its size.
  int initAccess(const uint32_t* start, const uint32_t* edge, const uint32_t* stride);
  // The walk's box and first chunk; unchecked; 0.
  int initSpec(const uint32_t* start, const uint32_t* edge, const uint32_t* stride);
  // 0 with the next number; adtNO_MORE_CHUNKS (not recorded) at the end;
  // adtINVALID_CALL (recorded) when no walk is ready.
  int nextChunk(uint32_t& num);
  // One chunk further in the box: 0, or adtNO_MORE_CHUNKS past its last.
  int incrIter();

  void numFromPoint(const uint32_t* point, uint32_t& num) const;
  // Also the element's offset inside the chunk in each dimension.
  void numFromPoint(const uint32_t* point, uint32_t& num, uint32_t* offsets) const;
  void cPtFromNum(uint32_t num, uint32_t* corner) const;

  uint32_t rank() const { return _rank; }

 private:
  // Whether the current chunk holds a selected coordinate in every
  // dimension (only asked of a sparse walk).
  bool holdsSelected() const;

  uint32_t _rank;
  const uint32_t* _extents;
  const uint32_t* _dimSzs;
  const uint32_t* _chunksPerDim;
  bool _accessReady;
  bool _firstPending;
  bool _sparse;
  uint32_t _curChunk;
  uint32_t _start[kMaxRank];
  uint32_t _stride[kMaxRank];
  uint32_t _span[kMaxRank];
  uint32_t _pos[kMaxRank];
  uint32_t _weight[kMaxRank];
};
