// SimpleIter: the chunk walk of a hyperslab (simple_iter.h).
#include "simple_iter.h"

#include "adt_error.h"

void SimpleIter::reset() {
  _rank = 0;
  _extents = _dimSzs = _chunksPerDim = nullptr;
  _accessReady = _firstPending = _sparse = false;
}

void SimpleIter::init(uint32_t rank, const uint32_t* extents, const uint32_t* dimSzs,
                      const uint32_t* chunksPerDim) {
  reset();
  _rank = rank;
  _extents = extents;
  _dimSzs = dimSzs;
  _chunksPerDim = chunksPerDim;
}

int SimpleIter::initAccess(const uint32_t* start, const uint32_t* edge, const uint32_t* stride) {
  // Cleared before any check, so a refused start also ends a walk in progress.
  _accessReady = false;
  if (_rank == 0 || _rank > kMaxRank || _extents == nullptr || _dimSzs == nullptr ||
      _chunksPerDim == nullptr)
    return ADT_SAVE_ERROR(adtINVALID_CALL);
  _sparse = false;
  for (uint32_t i = 0; i < _rank; ++i) {
    // An edge of 0 must be refused before the bounds check, where edge - 1 would wrap to the
    // largest 32-bit value.
    if (edge[i] == 0 || stride[i] == 0)
      return ADT_REPORT(adtBAD_HS_ARGS, "a hyperslab edge or stride of 0");
    // 64 bits: the last coordinate of a far corner and stride must not wrap
    // back inside the array.
    if (start[i] + static_cast<uint64_t>(edge[i] - 1) * stride[i] >= _dimSzs[i])
      return ADT_SAVE_ERROR(adtOUT_OF_BOUNDS);
    // Only a stride longer than the chunk can jump over a whole chunk; otherwise each chunk of the
    // box holds a selected coordinate and needs no test.
    if (_extents[i] < stride[i]) _sparse = true;
  }
  for (uint32_t i = 0; i < _rank; ++i) {
    _start[i] = start[i];
    _stride[i] = stride[i];
  }
  initSpec(start, edge, stride);
  _accessReady = true;
  _firstPending = true;
  return 0;
}

int SimpleIter::initSpec(const uint32_t* start, const uint32_t* edge, const uint32_t* stride) {
  // Runs from the last dimension down because each weight is built from the one after it.
  for (int i = static_cast<int>(_rank) - 1; i >= 0; --i) {
    const uint32_t last = start[i] + (edge[i] - 1) * stride[i];
    // Chunk steps from first to last, one less than the chunks touched: start 5, edge 20, extent
    // 10 gives 24 / 10 - 5 / 10 = 2. The 32-bit arithmetic relies on the bounds check in
    // initAccess.
    _span[i] = last / _extents[i] - start[i] / _extents[i];
    _pos[i] = 0;
    _weight[i] = static_cast<uint32_t>(i) == _rank - 1 ? 1 : _chunksPerDim[i + 1] * _weight[i + 1];
  }
  numFromPoint(start, _curChunk);
  return 0;
}

int SimpleIter::incrIter() {
  for (int d = static_cast<int>(_rank) - 1; d >= 0; --d) {
    if (_pos[d] != _span[d]) {
      ++_pos[d];
      _curChunk += _weight[d];
      return 0;
    }
    if (d == 0) break;  // the outermost dimension is not rewound
    // Takes back the steps made in this dimension before the next outer one advances: with 4
    // chunks per row and columns 1 to 3, chunk 3 goes back to 1, then + 4 gives 5.
    _curChunk -= _pos[d] * _weight[d];
    _pos[d] = 0;
  }
  return adtNO_MORE_CHUNKS;
}

bool SimpleIter::holdsSelected() const {
  uint32_t c[kMaxRank];
  cPtFromNum(_curChunk, c);
  for (uint32_t i = 0; i < _rank; ++i) {
    // A chunk of the box that begins at or before the start contains the start itself.
    if (c[i] <= _start[i]) continue;
    // The chunk's last coordinate may lie beyond 32 bits at a grid's edge.
    const uint64_t off = c[i] - _start[i];
    if (off % _stride[i] == 0) continue;
    // A selected coordinate lies inside when the quotient changes across the chunk. Start 15,
    // stride 20, extent 10: corner 20 gives 5 / 20 and 14 / 20, both 0, so it is skipped; corner
    // 30 gives 0 and 24 / 20 = 1, so it is kept.
    if (off / _stride[i] != (off + _extents[i] - 1) / _stride[i]) continue;
    return false;
  }
  return true;
}

int SimpleIter::nextChunk(uint32_t& num) {
  if (!_accessReady) return ADT_SAVE_ERROR(adtINVALID_CALL);
  for (;;) {
    // initSpec has already placed _curChunk on the first chunk, so the first call must not step.
    if (_firstPending)
      _firstPending = false;
    else if (incrIter() == adtNO_MORE_CHUNKS)
      return adtNO_MORE_CHUNKS;
    if (!_sparse || holdsSelected()) {
      num = _curChunk;
      return 0;
    }
  }
}

void SimpleIter::numFromPoint(const uint32_t* point, uint32_t& num) const {
  uint32_t n = 0, f = 1;
  for (int i = static_cast<int>(_rank) - 1; i >= 0; --i) {
    n += point[i] / _extents[i] * f;
    f *= _chunksPerDim[i];
  }
  num = n;
}

void SimpleIter::numFromPoint(const uint32_t* point, uint32_t& num, uint32_t* offsets) const {
  numFromPoint(point, num);
  for (uint32_t i = 0; i < _rank; ++i) offsets[i] = point[i] % _extents[i];
}

void chunkCorner(uint32_t rank, const uint32_t* extents, const uint32_t* chunksPerDim, uint32_t num,
                 uint32_t* corner) {
  uint32_t p = 1;
  for (uint32_t i = 0; i < rank; ++i) p *= chunksPerDim[i];
  for (uint32_t i = 0; i < rank; ++i) {
    // p becomes the weight of dimension i. Chunk 10 in a 7 by 7 grid: 10 / 7 = 1, and the
    // remainder 3 is the column.
    p /= chunksPerDim[i];
    corner[i] = num / p * extents[i];
    num %= p;
  }
}

void SimpleIter::cPtFromNum(uint32_t num, uint32_t* corner) const {
  chunkCorner(_rank, _extents, _chunksPerDim, num, corner);
}
