// LARGESTORES (LargeStoresAdt): the stores that hold a value's large data,
// each a name and, once resolved through the value's record access object, a
// file identifier, with the chunk cache policies of the value that owns the
// stores and of the result. Every function with a large result takes one as
// its last argument; users take the stores by position.
//
// Stored form, 92 * count + 28 bytes, big-endian:
//   offset             size  field
//   0                  4     count, signed, 0 or more
//   4 + 92 * i         80    name of store i, NUL-terminated, zeros after it
//   84 + 92 * i        12    file identifier of store i (tv_oid.h)
//   4 + 92 * count     12    the owner's cache policy (cache_policy.h)
//   16 + 92 * count    12    the result's cache policy
//
// Text form (the delimiters of the stream's scheme; under tarv_string):
//   2;<"$NULL";"65535.65535.0.4294967295";"$NULL";"65535.65535.0.4294967295";>;<0,0>;false
// the count, the stores (name; file identifier), the owner's and the
// result's chunk counts, the result's cache-all flag.
#pragma once

#include <cstdint>
#include <memory>

#include "base_adt.h"
#include "cache_policy.h"
#include "tv_oid.h"

// The temporary store of the operator evaluating the call, and no store.
extern const char* const OperatorStoreName;  // "$OperatorStore"
extern const char* const NullStoreName;      // "$NULL"

class LargeStoresAdt : public baseAdt {
 public:
  // A name of up to 79 characters and its NUL.
  static constexpr int kNameSize = 80;
  static constexpr int kStoreBytes = kNameSize + static_cast<int>(TV_Fid::kStoredLen);
  static constexpr int kFixedBytes = 4 + 2 * static_cast<int>(CachePolicy::kStoredLen);
  // The most stores whose stored form has a length that an int holds.
  static constexpr int kMaxStores = (INT32_MAX - kFixedBytes) / kStoreBytes;

  // n stores named "$NULL" with null file identifiers, cleared policies.
  explicit LargeStoresAdt(int n = 2);
  LargeStoresAdt(const LargeStoresAdt& o);
  ~LargeStoresAdt() override;
  // Takes the other's stores, names, policies and access object; the null
  // flag and the stored-form buffer stay this value's.
  LargeStoresAdt& operator=(const LargeStoresAdt& o);

  // max(n, 0) stores named "$NULL" with null file identifiers (fillers 0);
  // the policies stay. n is at most kMaxStores.
  void allocStores(int n);
  void deallocStores();
  int storeCount() const { return count; }

  // For set, fid and name, 0 <= i < storeCount() (checked: a broken caller
  // stops the process).
  //
  // Store i and every later one are named: name itself when it is
  // "$OperatorStore" or "$NULL", else prefix, a dot and name, cut to 79
  // characters. The file identifiers stay.
  void set(const char* name, const char* prefix, int i);
  // Store i and every later one get f's node, disk, volume and store.
  void set(const TV_Fid& f, int i);
  // Store i's file identifier, asked of the access object first when it is
  // null (which sets the later stores too); it stays null when the access
  // object cannot resolve the name.
  TV_Fid& fid(int i);
  const char* name(int i) const;
  // 0 when i is not a store or store i is "$NULL".
  int isValid(int i) const;
  // 1 when store i has a name of its own (neither "$NULL" nor
  // "$OperatorStore"), else 0.
  int isTempStore(int i) const;

  const CachePolicy& getOwnerCachePolicy() const { return cp[0]; }
  const CachePolicy& getResultCachePolicy() const { return cp[1]; }
  void setOwnerCachePolicy(unsigned int numChunks);
  void setResultCachePolicy(unsigned int numChunks, bool cacheAll);

  AdtInfo::AttrType myType() const override;
  // The size of the stored form.
  uint32_t instanceSize() const override;
  int adtAsciiToMem(AsciiReader& reader) override;
  int adtMemToAscii(AsciiWriter& writer, const char* text = nullptr) override;
  int memToDb() override;
  int memToDb(char* buf, int& len) override;
  // Exactly the stored form of its count, with terminated names and flag
  // words of 0 or 1; anything else is refused with adtCORRUPT_ADT_DATA and
  // leaves the value as it was.
  int dbToMem(const char* bytes, int& len, bool share) override;
  // With a non-zero flag the numbers are a little-endian sender's.
  int deLinearize(uint16_t swapByteOrder, const char* bytes, int& len, bool share) override;
  int print(const char* label) override;
  // The stored size for the count in the first four bytes of a stored form;
  // adtCORRUPT_ADT_DATA for a count outside 0 to kMaxStores or fewer bytes.
  int estSize(const char* bytes, int len, int& size) override;
  int estDbSize(int& size) override;
  int memToPGStr(char* buf, int32_t len, bool flag) override;
  int memToTVStr(char* buf, int32_t len, coord_cl* coords, bool flag) override;
  baseAdt* dupBaseType() override { return new LargeStoresAdt; }
  // Every name "$NULL", every file identifier null, both policies cleared;
  // the count stays.
  void reset() override;
  // Of type LARGESTORES with the same count and file identifiers; names and
  // policies play no part.
  bool equal(const baseAdt& o) const override;

 private:
  struct Name {
    char text[kNameSize];
  };

  int dbSize() const { return kStoreBytes * count + kFixedBytes; }
  // Keeps the first stores, adds null "$NULL" ones up to n.
  void growStores(int n);
  int readStored(const char* bytes, int len, bool swapped);
  int readStores(AsciiReader& reader, int n);

  int32_t count = 0;
  std::unique_ptr<TV_Fid[]> stores;
  std::unique_ptr<Name[]> names;
  CachePolicy cp[2];  // the owner's, the result's
};
