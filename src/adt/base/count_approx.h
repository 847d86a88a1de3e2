// COUNTAPPROX (CountApproxAdt): a counter of distinct 32-bit integers, the
// state and result of the aggregate COUNTAPPROX over INT. It counts exactly
// up to 2000 distinct integers in a small chained hash table and, from the
// 2001st on, estimates by probabilistic counting with stochastic averaging
// over 64 bitmaps, which always describe every integer seen.
//
// Stored form, big-endian, 260 or 17060 bytes:
//   offset  size   field
//   0       256    the 64 bitmaps, 4 bytes each, bitmap 0 first
//   256     4      the count, signed: 0 to 2000 exact, -1 estimating
//   260     800    only for a count above 0: 200 bucket heads, each -1 or
//                  the index of the first entry of its chain
//   1060    16000  only for a count above 0: 2000 entries of 8 bytes, the
//                  value (unsigned) then the next entry of its bucket (-1
//                  at the end); entries from the count on are written as
//                  zeros and never read
//
// Text form: within the scheme's list delimiters, signed numbers each
// followed by a blank: the 64 bitmaps, the count and, for a count above 0,
// the integers of the exact set in entry order ("<-2147483648 0 ... 0 1 0 >"
// in a load file: a counter that has seen 0). A text of the bitmaps alone is
// read too; it leaves the count and the exact set as they were.
#pragma once

#include <cstdint>
#include <memory>

#include "base_adt.h"

class CountApproxAdt : public baseAdt {
 public:
  static constexpr int kBitmaps = 64;
  static constexpr int kBuckets = 200;
  static constexpr int kMaxExact = 2000;
  // The count while estimating.
  static constexpr int32_t kEstimating = -1;
  static constexpr int kShortForm = 4 * kBitmaps + 4;                          // 260
  static constexpr int kLongForm = kShortForm + 4 * kBuckets + 8 * kMaxExact;  // 17060

  // One entry of the exact set.
  struct CAhash {
    uint32_t value;
    int32_t next_entry;  // -1 ends the bucket's chain
  };

  // Exact, empty: no integer seen, no table yet.
  CountApproxAdt() = default;
  ~CountApproxAdt() override = default;

  // Records v in the exact set; found says whether it was there already.
  // While estimating it only sets found to false. Entering a 2001st distinct
  // integer switches to estimating for good and frees the table. Returns 0.
  int enterHashTable(unsigned v, bool& found);
  // Counts one integer: enters it in the exact set and, unless it was there,
  // sets the bit place(spread(v)) gives. Returns 0.
  int addValue(int v);
  // The bits of v spread over the word, one to one: the estimate holds only
  // for bits that look random, and the integers of a column seldom do (the
  // keys 0 .. 99 999 read as their own bits were estimated at 169 450).
  static uint32_t spread(uint32_t v);
  // The bit a spread integer h sets: bitmap h mod 64, bit the lowest 1 of
  // h >> 6 (31 when none).
  static void place(uint32_t h, int& bitmap, int& bit);
  // Merges this counter into target (this one does not change): target
  // estimates if this one does, else takes this one's integers in entry
  // order; either way target's bitmaps are ORed with these. Returns 0.
  int addCountApprox(CountApproxAdt& target) const;
  // The count while exact, else 64 * 2^(S/64) / 0.77351 truncated, S the
  // sum over the bitmaps of their runs of 1 bits from bit 0; an estimate
  // beyond an int's range gives INT32_MAX.
  int estimatedNumberUnique() const;

  bool isExact() const { return nr_unique_values != kEstimating; }
  // The count field itself: 0 to 2000, or -1 while estimating.
  int32_t uniqueCount() const { return nr_unique_values; }
  uint32_t bitmapWord(int i) const { return bitmap[i]; }
  bool hasTable() const { return hash_table != nullptr; }

  AdtInfo::AttrType myType() const override;
  // The size of the stored form: 260, or 17060 with a count above 0.
  uint32_t instanceSize() const override;
  int adtAsciiToMem(AsciiReader& reader) override;
  int adtMemToAscii(AsciiWriter& writer, const char* text = nullptr) override;
  int memToDb() override;
  int memToDb(char* buf, int& len) override;
  // Reads a stored form of len bytes or more and sets len to the bytes it
  // used. The form is checked whole before anything changes: a count of -1
  // to 2000, the length it needs, every head and link inside the count,
  // every entry in use on exactly one chain, its own bucket's, and no value
  // twice. Anything else is adtCORRUPT_ADT_DATA, the value as it was.
  int dbToMem(const char* bytes, int& len, bool share) override;
  // With a non-zero flag every 32-bit word is a little-endian sender's.
  int deLinearize(uint16_t swapByteOrder, const char* bytes, int& len, bool share) override;
  int print(const char* label) override;
  // 17060 when the count at offset 256 of bytes is above 0, else 260;
  // adtCORRUPT_ADT_DATA when len does not reach past the count.
  int estSize(const char* bytes, int len, int& size) override;
  int estDbSize(int& size) override;
  // "Count Approx (n) exact" or "Count Approx (n) estimate".
  int memToPGStr(char* buf, int32_t len, bool flag) override;
  int memToTVStr(char* buf, int32_t len, coord_cl* coords, bool flag) override;
  baseAdt* dupBaseType() override { return new CountApproxAdt; }

  // Counters are in no relation: every comparison is false, "not equal"
  // included.
  bool equal(const baseAdt&) const override { return false; }
  bool lessThan(const baseAdt&) const override { return false; }
  bool notEqual(const baseAdt&) const override { return false; }
  bool lessOrEqual(const baseAdt&) const override { return false; }
  bool greaterThan(const baseAdt&) const override { return false; }
  bool greaterOrEqual(const baseAdt&) const override { return false; }
  bool overlap(const baseAdt&) const override { return false; }

  // _countApprox_collapse merges this partial counter into argument 1 of the
  // frame; every other function goes to the registry's switch.
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override;

 private:
  void freeTable() {
    hash_table.reset();
    hash_entries.reset();
  }
  int readStored(const char* bytes, int& len, bool swapped);
  template <bool Swapped>
  int readStoredAs(const char* bytes, int& len);
  // The text's count, its integers and the closing delimiter; the counter
  // takes them only when all were read and sound (a count of -1 to 2000,
  // no integer twice), else adtINPUT_DATA_CORRUPT or the reader's error.
  int readExactSet(AsciiReader& r);

  // Sets of 32 bits, written as signed words.
  uint32_t bitmap[kBitmaps] = {};
  int32_t nr_unique_values = 0;
  // Both present or both absent; present only while exact, from the first
  // integer entered (or a stored form with a count above 0) on. Entries 0 to
  // nr_unique_values - 1 are in use, each on the chain of its value mod 200.
  std::unique_ptr<int32_t[]> hash_table;
  std::unique_ptr<CAhash[]> hash_entries;
};
