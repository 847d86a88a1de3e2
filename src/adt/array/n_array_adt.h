// NArrayAdt<T>: the n-dimensional array value of rank 1 to 5 over one of
// four element types (unsigned char, unsigned short, int, char), the
// storage base of every array-shaped type. Its elements are in one of three
// forms: local (one chunk inside the value, travelling with the tuple),
// external (a data file the value names, before the second load phase) or
// chunked (chunk records through the chunk manager; the tuple carries only
// the manager's record).
//
// Array record (the stored form inside tuples and messages), big-endian,
// r the rank:
//   offset   size    field
//   0        4       rank r, u32, 1 to 5
//   4        4 * r   dimension sizes, u32 each, dimension 0 first
//   4 + 4r   1       flags: 1 local, 2 UNLIMITED first dimension, 4 external
//   5 + 4r   rest    body, by the flags, local deciding first:
//     local, first size 0:  nothing
//     local:                the elements, row-major, each big-endian
//                           (count * sizeof(T) bytes, at most 1064)
//     external:             the data file name and its NUL (at most 256)
//     chunked:              the chunk manager's record, 8r + 52 bytes
//                           (chunk_mgr.h)
// In a tuple attribute the record is padded with zero bytes to a multiple
// of 4; the pad is never read.
//
// Text form (the delimiters of the stream's scheme; top level in the string
// scheme shown, a load file adds an outer "<" ">"):
//   <2, 3>;<1, 2, 3, 4, 5, 6>   the elements inline (local arrays only)
//   <2, 3>;"a.dat"              the elements in a data file beneath the data
//                               root, big-endian, count * sizeof(T) bytes
//   <300, 300>;<>               a non-local array without data ("NO_DATA")
#pragma once

#include <cstdint>
#include <vector>

#include "base_array_adt.h"
#include "cache_policy.h"
#include "chunk.h"
#include "chunk_mgr.h"

// What distinguishes the four instances: the element size and the type the
// value reports. The character instance has no type of its own; bare, it
// reports ONEDARRAYCHAR, the one type built directly on it.
template <typename T>
struct ArrayElement;
template <>
struct ArrayElement<unsigned char> {
  static constexpr AdtInfo::_AttrType kType = AdtInfo::_UInt1ArrayAdt;
};
template <>
struct ArrayElement<unsigned short> {
  static constexpr AdtInfo::_AttrType kType = AdtInfo::_UInt2ArrayAdt;
};
template <>
struct ArrayElement<int> {
  static constexpr AdtInfo::_AttrType kType = AdtInfo::_Int4ArrayAdt;
};
template <>
struct ArrayElement<char> {
  static constexpr AdtInfo::_AttrType kType = AdtInfo::_CharOneDArray;
};

// Invariants:
// - 1 <= arrRank <= 5 after every operation, failed ones included; the
//   sizes beyond the rank are 0.
// - A local array holding elements has a local chunk whose rank and extents
//   are the array's and whose corner is the origin; a chunked array has a
//   chunk manager referring to arrDimSzs. Both objects may exist, owned by
//   the value alone (no copy, no assignment); only the flags say which one
//   holds the elements.
// - The element count and element bytes of the shape are below 2^32.
class Int4Adt;
class tarv_uniform_data_input_t;

template <typename T>
class NArrayAdt : public baseArrayAdt {
 public:
  static constexpr uint8_t kLocal = 1;
  static constexpr uint8_t kUnlimited = 2;
  static constexpr uint8_t kExternal = 4;
  // The most element bytes an array keeps in its local chunk.
  static constexpr uint32_t kMaxLocalBytes = 1064;
  static constexpr uint32_t kMaxRank = 5;
  static constexpr int kDataFileSize = 256;
  static constexpr const char* kNoData = "NO_DATA";

  NArrayAdt();
  ~NArrayAdt() override;
  NArrayAdt(const NArrayAdt&) = delete;
  NArrayAdt& operator=(const NArrayAdt&) = delete;

  baseAdt* dupBaseType() override;
  AdtInfo::AttrType myType() const override;
  // One entry per dimension ("UNLIMITED" for an UNLIMITED first one); none
  // for an empty array.
  int getParams(StringArray& p) const override;
  // The sizes, dimension 0 first; see checkArrayDimensions. A refused list
  // (adtBAD_PARAMS) leaves the value as it was.
  int setParams(const StringArray& p) override;
  uint32_t instanceSize() const override;
  bool isHashable() const override { return true; }

  // Text form.
  int adtAsciiToMem(AsciiReader& reader) override;
  int adtMemToAscii(AsciiWriter& writer, const char* dataFileName = nullptr) override;
  // The worker: with withDims the dimension list and separator first;
  // without, the caller has reset the value and set rank and sizes.
  virtual int intAdtAsciiToMem(AsciiReader& reader, bool withDims);
  // dataFileName null: the elements inline; else the name, and the elements
  // written to that file.
  virtual int intAdtMemToAscii(AsciiWriter& writer, bool withDims, const char* dataFileName);
  // The elements as a data file beneath the data root.
  virtual int intAdtMemToAscii(const char* dataFileName);
  virtual int estAsciiSize(int& size);

  // Stored form.
  int memToDb() override;
  int memToDb(char* buf, int& len) override;
  // len: the bytes available, or -1 when the caller does not know; set to
  // the record's length. A record that is not a sound array record within
  // those bytes is adtCORRUPT_ADT_DATA (a shape of 2^32 elements or bytes
  // adtINVALID_DIMS), leaving the value empty.
  int dbToMem(const char* bytes, int& len, bool share) override;
  // Only records in our order are taken: a non-zero swap flag is refused
  // with adtNOT_IMPLEMENTED.
  int deLinearize(uint16_t swapByteOrder, const char* bytes, int& len, bool share) override;
  int estSize(const char* bytes, int len, int& size) override;
  int estDbSize(int& size) override;

  // Display (n_array_compare.cpp). A local array prints its chunk, any
  // other its shape and "Data is remote"; always 0.
  int print(const char* label) override;
  // "(Rank: r, D1: d1, ...  Values: e1, e2, ...,)" within len bytes and its
  // NUL: adtPGSTR_BUF_OVERFLOW when not even the header and ")" fit, else
  // the dimensions and (local arrays only) elements that fit, the rest cut.
  int memToPGStr(char* buf, int32_t len, bool flag) override;
  int memToTVStr(char* buf, int32_t len, coord_cl* coords, bool flag) override;
  // Arrays have no screen coordinates: nothing is touched.
  int memToTVScr(double*& coords, int& count, coord_cl& view, int flag);

  // Equality: the same type, shape, form and chunking, and every chunk's
  // whole buffer the same. A value is equal to itself; anything that is not
  // an array of this class is unequal; a failed chunk read answers false
  // with its error recorded. Arrays in external form compare unequal to
  // every other value (they hold no elements to compare).
  bool equal(const baseAdt& o) const override;
  // eq as equal answers; adtCORRUPT_ADT_DATA when two compatible arrays'
  // chunk walks differ in length, a chunk read's code when one failed.
  int intEqual(const baseAdt* other, bool& eq) const;
  // Arrays have no order and no overlap.
  bool lessThan(const baseAdt&) const override { return false; }
  bool lessOrEqual(const baseAdt&) const override { return false; }
  bool greaterThan(const baseAdt&) const override { return false; }
  bool greaterOrEqual(const baseAdt&) const override { return false; }
  bool overlap(const baseAdt&) const override { return false; }
  // The hash key: big-endian rank, sizes and the double 50.0, 4r + 12
  // bytes; equal arrays have equal keys.
  int hashKey(AdtKey& key) override;

  // The second load phase and the data files (n_array_large.cpp).
  //
  // ASCIIII / COERCE_ASCIIII: result becomes this value loaded into chunks
  // in the stores (args[0]); this value keeps its external form.
  int adtAsciiToMemII(const baseAdt* const* args, int16_t n, baseAdt& result, bool coerce) override;
  // The value itself: an external array becomes chunked in stores, its
  // elements read from its data file ("NO_DATA": none); a local one is left
  // as it is; a chunked one is adtINVALID_CALL.
  int intAdtAsciiToMemII(LargeStoresAdt& stores) override;
  // COPY / COERCE_COPY: result becomes a copy whose chunks (every chunk,
  // those never written included) are new records in the stores, the last
  // argument, or in this array's stores when store 0 is "$NULL" or there
  // is none; a store 0 named without a store 1 is adtBAD_PARAMS. This
  // array's records stay as they were.
  int large_copy(const baseAdt* const* args, int16_t n, baseAdt& result, bool coerce) override;
  // Destroys a chunked array's chunk records and its directory record and
  // gives the value the external mark; a local array (or one in external
  // form, which has no records) is left as it is.
  int dropLargeData() override;
  // The elements to the named data file beneath the data root, big-endian,
  // row-major; an array in external form is adtLARGE_UNLOADED.
  int dumpToFile(const char* name, bool direct) override;

  // One block of a transfer between an array and its data file: count
  // elements from element number offset, as the hyperslab corner / edges.
  struct TransferBlock {
    uint32_t offset;
    uint32_t count;
    uint32_t corner[kMaxRank];
    uint32_t edges[kMaxRank];
  };
  // The blocks of a transfer, in file order: at most 1 MiB each, whole rows
  // of one dimension.
  std::vector<TransferBlock> transferPlan() const;

  // Averages (n_array_average.cpp). The mean of every element, summed
  // exactly in 64 bits; an empty array is adtBAD_AVERAGE (mean unchanged),
  // one in external form adtLARGE_UNLOADED.
  int array_average(double& mean) const override;
  // AVERAGE over arrays: args are the counter, the weight and the stores;
  // result is the state, merged with this value.
  int aggr_avg(baseAdt** args, int16_t n, baseAdt& result) override;
  // The merge: counter 0 makes the state afresh at this value's shape in
  // stores; then every element becomes (state * counter + value * weight)
  // / (counter + weight), in 64 bits, truncated; the counter grows by the
  // weight when the sum fits 32 bits. State and value in different forms,
  // or of other chunking, are adtCORRUPT_ADT_DATA.
  int _aggr_avg(Int4Adt* counter, const Int4Adt* weight, const LargeStoresAdt* stores,
                NArrayAdt* state);
  int readHyperslab(const uint32_t* corner, const uint32_t* edges, void* buffer,
                    const uint32_t* strides) override;
  int writeHyperslab(const uint32_t* corner, const uint32_t* edges, void* buffer,
                     const uint32_t* strides) override;
  int tarvReadHyperslab(baseAdt** args, int16_t n, baseAdt& result) override;

  // Creation and access (n_array_access.cpp). A hyperslab is a corner, edges
  // and strides (null: all 1), one per dimension of the rank; its elements
  // travel row-major over the edges. An edge of 0 selects nothing and is
  // done at once; a stride of 0 is adtBAD_HS_ARGS. An array in external
  // form answers adtLARGE_UNLOADED, a value holding no elements (a shape
  // from the type parameters, a failed creation) adtINVALID_CALL. A region
  // outside the array is adtOUT_OF_BOUNDS, except that a write past the
  // first dimension of an UNLIMITED array grows it first (into chunks in
  // stores, when it no longer fits locally). Elements no write has set read
  // as 0.
  //
  // An empty array of this shape, never UNLIMITED: local up to 1064 bytes,
  // else chunked in stores (0 the directory store, 1 the data store). A
  // rank outside 1 to 5, or a shape of 2^32 elements or bytes, is
  // adtINVALID_DIMS.
  int createArray(uint32_t rank, const uint32_t* sizes, const LargeStoresAdt& stores);
  int getVal(const uint32_t* point, T& value);
  int setVal(const uint32_t* point, T value, const LargeStoresAdt& stores);
  // write: from buffer into the array. Null buffer: adtBAD_DATA_PTR first.
  int readWriteHyperslab(const uint32_t* corner, const uint32_t* edges, T* buffer, bool write,
                         const uint32_t* strides, const LargeStoresAdt* stores);
  // Read (write false): other becomes an array of this rank whose sizes are
  // the edges, holding the hyperslab. Write: other, which must have this
  // rank and the edges as sizes (else adtBAD_NUM_VALUES), is copied into
  // the hyperslab. other must be another value than this one
  // (adtINVALID_CALL): each array's manager walks once.
  int tarvRWHyperslab(const uint32_t* corner, const uint32_t* edges, NArrayAdt& other, bool write,
                      const uint32_t* strides, const LargeStoresAdt& stores);

  // The argument check of the array functions (n_array_function.cpp): none
  // for the second load phase and the copies, else myCheckArgs.
  int checkArgs(AdtInfo::FuncId f, baseAdt** args, int16_t n) const override;
  // The memory a call of f on this array needs, as chunks of the owner and
  // of the result and as pages, estimated from the shape rule alone (the
  // value and its chunks are not touched; an empty array counts as 3000 x
  // 3000); and the granted counts as the stores argument's two policies.
  int getMemUse(AdtInfo::FuncId f, const baseAdt* const* args, int32_t n, const MemUseHint& hint,
                MemUseInfo& info) override;
  int setMemUse(AdtInfo::FuncId f, baseAdt** args, int32_t n, const MemUseHint& hint,
                const MemUseSpec& spec, LargeStoresAdt* stores) override;

  // Contents dropped; shape, UNLIMITED mark, policy and chunk objects kept.
  void reset() override;
  void deep_reset() override;
  virtual bool isEmpty() const { return arrDimSzs[0] == 0; }

  uint32_t rank() const override { return arrRank; }
  uint32_t dimSz(uint32_t d) const override { return d < kMaxRank ? arrDimSzs[d] : 0; }
  bool unlimDim() const override { return (flags & kUnlimited) != 0; }
  bool islocal() const override { return (flags & kLocal) != 0; }
  bool isExternal() const { return !islocal() && (flags & kExternal) != 0; }
  bool isChunked() const override { return !islocal() && (flags & kExternal) == 0; }
  char* locData() const override;
  int elemSize() const { return static_cast<int>(sizeof(T)); }
  uint8_t flagBits() const { return flags; }
  const char* dataFileName() const { return dataFile; }

  // 1 for a local array; the chunk manager's answer for a chunked one; 0
  // for an array in external form, which has no chunks yet.
  uint32_t numChunks() const;
  uint32_t chunksPerDim(uint32_t d) const;
  // Chunk n. A local array has only chunk 0 (else adtBAD_CHUNK_REQ); an
  // external one none (adtLARGE_UNLOADED); a value holding no elements
  // none (adtINVALID_CALL).
  int getChunk(uint32_t n, NChunk<T>*& chunk);
  T* localData() const { return localChunk != nullptr ? localChunk->locData() : nullptr; }
  // The elements a local array holds in its local chunk; 0 for any other.
  uint64_t localElementCount() const;
  // The chunk manager, for tests and the types built on arrays; may be null.
  ChunkMgr<T>* chunkManager() const { return chunkMgr; }
  const CachePolicy& cachePolicy() const { return cp; }
  // Stores the policy and applies it to the chunk cache when there is one.
  // adtINVALID_CACHE_SZ (33) above 200 chunks; the policy is kept anyway.
  int setCachePolicy(const CachePolicy& policy);
  // The same shape, form and chunking; false for a null or another type.
  bool compatible(const NArrayAdt* other) const;

 protected:
  virtual void reset_params();
  // Type id with this value's parameters (getParams).
  AdtInfo::AttrType typeWithParams(AdtInfo::_AttrType id) const;
  // READHYPERSLAB's corner, edges and strides: each absent (null: not known
  // yet), or a local int array (else adtARRAY_TOO_LARGE) of at least rank
  // values (else adtBAD_NUM_VALUES), corner values >= 0 and the others
  // >= 1 (else adtBAD_HS_ARGS). The array AVERAGE aggregate passes; any
  // other function is adtFUNC_NOT_FOUND.
  virtual int myCheckArgs(AdtInfo::FuncId f, baseAdt** args, int16_t n) const;
  // The chunk counts of the functions the class implements; shape is the
  // chunking the estimate assumes for this array.
  virtual int myGetMemUse(AdtInfo::FuncId f, const baseAdt* const* args, int32_t n,
                          const MemUseHint& hint, MemUseInfo& info, const ChunkMgr<T>& shape) const;
  // The first step of an array function: the argument check, then (with
  // prepare) the cache policies of this value and of result from the
  // stores argument, the last one. A policy above the cache's 200 chunks
  // is taken as 200.
  int startTarvFunction(AdtInfo::FuncId f, baseAdt** args, int16_t n, baseAdt& result,
                        bool prepare);
  // Stored-form workers for the types that embed an array record in their
  // own: the exact, unpadded length; writing advances the cursor by it.
  // intDbToMem reads at most avail bytes (UINT32_MAX: not known).
  uint32_t _dbSize() const;
  int intMemToDb(char*& cursor);
  int intDbToMem(const char* record, uint32_t avail, bool copy);
  // The unpadded length of the record at record, of which avail bytes are
  // there: adtCORRUPT_ADT_DATA for a header or data file name beyond them.
  int intEstSize(const char* record, uint32_t avail, int& length) const;

  TV_Fid getMasterFid() const;
  TV_Fid getDataFid() const;
  // For the types that name their data file themselves (the large objects):
  // the flags set as they stand, and the name field of kDataFileSize bytes.
  void setFlagBits(uint8_t f) { flags = f; }
  char* dataFileField() { return dataFile; }
  // result := a copy of this array (cloneIntoInstance); a chunked copy's
  // chunks become new records in stores (or, when stores names no store 0,
  // in this array's own stores), so writing into it never touches this
  // array's records.
  int largeCopyInto(NArrayAdt& result, const LargeStoresAdt& stores);
  // As largeCopyInto, but a chunked copy borrows this array's chunk records
  // and gets records of its own (in the same stores) only for the chunks
  // written into it: for a result that changes a few chunks. It is sound
  // while this array's records stand.
  int writableCopyInto(NArrayAdt& result, const LargeStoresAdt& stores);

  uint32_t arrRank;
  uint32_t arrDimSzs[kMaxRank];

 private:
  // 0, or why the elements cannot be reached (adtLARGE_UNLOADED,
  // adtINVALID_CALL).
  int checkAccess() const;
  // largeCopyInto and writableCopyInto (share).
  int copyInto(NArrayAdt& result, const LargeStoresAdt& stores, bool share);
  int verifyExpand(const uint32_t* corner, const uint32_t* edges, const uint32_t* strides,
                   bool write, const LargeStoresAdt* stores);
  int expandArray(const uint32_t* corner, const uint32_t* edges, const uint32_t* strides,
                  const LargeStoresAdt& stores);
  int makeLarge(const uint32_t* corner, const uint32_t* edges, const uint32_t* strides,
                const LargeStoresAdt& stores);
  // On the other array of a copy: the hyperslab indices whose elements lie
  // in the owner's chunk at chunkCorner with these extents.
  void adjust(const uint32_t* corner, const uint32_t* extents, const uint32_t* chunkCorner,
              const uint32_t* strides, uint32_t* first, uint32_t* count) const;
  // The hyperslab part in chunk c of this array, to or from other's chunks.
  int copyWithChunks(NChunk<T>& c, const uint32_t* corner, NArrayAdt& other, bool write,
                     const uint32_t* strides);
  // A chunked array's chunk holding point, and the point within it.
  int chunkAt(const uint32_t* point, NChunk<T>*& chunk, uint32_t* rel);
  int allocChunkMgr();
  int flushCache();
  // Applies cp to the chunk cache of a chunked array.
  int setCachePolicy();
  // 0 when the value's state can be written as a record: a local array's
  // elements are in its local chunk, a chunked one has its manager. Else
  // adtINVALID_CALL.
  int checkWritable() const;
  // The element count of the shape, held at 2^32 once it passes 2^32 - 1
  // (four sizes of 65536 would wrap to 0 in 64 bits); countOf, of any sizes.
  uint64_t elementCount() const { return countOf(arrDimSzs, arrRank); }
  static uint64_t countOf(const uint32_t* dims, uint32_t rank);
  // Local arrays: whether the local chunk holds exactly the shape.
  bool localChunkFits() const;
  // The sizes check of the text reader (adtINVALID_DIMS).
  int checkTextDims() const;
  int readDataPart(AsciiReader& r);
  // The transfer between the array and a data file (load: into the array).
  int loadUnloadData(const char* name, bool load);
  // The load of a chunked array a slab of chunks at a time (n_array_large.cpp);
  // slab: the elements of a full slab, most: the largest block's.
  int loadBySlabs(tarv_uniform_data_input_t& source, const std::vector<TransferBlock>& plan,
                  uint64_t slab, uint32_t most);
  // The elements of one slab's chunks, edges beyond the array included.
  uint64_t slabChunks() const;
  // Slab k's elements, big-endian in staging, as its chunks' first records,
  // assembled in scratch (slabChunks() elements).
  int storeSlab(uint32_t k, const T* staging, T* scratch);
  // Blocks [0, end) of the plan from element start on, staged big-endian:
  // turned around and written as hyperslabs, as a load without slabs would
  // have written them.
  int writeStaged(const std::vector<TransferBlock>& plan, size_t end, uint64_t start, T* staging);
  // d(0) * ... * d(dim - 1); d(dim + 1) * ... * d(r - 1); d(dim) times that.
  uint32_t invDimValSize(uint32_t dim) const;
  uint32_t dimValSize(uint32_t dim) const;
  uint32_t myDimSize(uint32_t dim) const;
  void convert(uint32_t count, uint32_t offset, uint32_t* corner, uint32_t* edges) const;

  CachePolicy cp;
  uint8_t flags;
  char dataFile[kDataFileSize];
  NChunk<T>* localChunk;
  ChunkMgr<T>* chunkMgr;
  uint32_t allOnes[kMaxRank];
  uint32_t allZeros[kMaxRank];
};

using UInt1ArrayAdt = NArrayAdt<unsigned char>;
using UInt2ArrayAdt = NArrayAdt<unsigned short>;
using Int4ArrayAdt = NArrayAdt<int>;

extern template class NArrayAdt<char>;
extern template class NArrayAdt<int>;
extern template class NArrayAdt<unsigned short>;
extern template class NArrayAdt<unsigned char>;
