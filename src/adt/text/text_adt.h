// TEXT (TextAdt): a CLOB with a word index. For every distinct stem of the
// text's words (stop words left out) the index holds the stem's hash and its
// number of occurrences, sorted by hash and cut into pages of at most 200
// pairs. A text in the tuple keeps its pages in its stored form; a text in
// large stores writes each page as a record of its own in the array's master
// file and keeps only the directory. The text functions (CONTAINS_WORD,
// CONTAINS_NR, CONTAINS_QUERY) read the index, never the characters.
//
// Stored form, big-endian:
//   offset   size    field
//   0        1       the array's flags byte
//   external (flags 4, not local): 1 + 256 the data file name, NUL-padded;
//                    the form ends (257 bytes, stored size 260)
//   1        4       in_memory (1 or 0)
//   5        4       page count P (0 to kMaxPages)
//   9        4       element count N (200 (P - 1) < N <= 200 P)
//   13       varies  P page entries:
//                      in_memory 1: nr_pairs n (1 to 200), n pairs {hash,
//                      count}; hashes ascending across all pages
//                      in_memory 0: the page record's TV_Oid (20 bytes),
//                      then its last hash; last hashes ascending
//   -        0 to 3  zeros to a multiple of 4
//   -        varies  the array record of the characters (n_array_adt.h),
//                    zeros to a multiple of 4
//
// Index page record (in the store): nr_pairs, then 200 pairs {hash, count},
// each u32 big-endian; 1604 bytes, uncompressed, slots past nr_pairs zero.
#pragma once

#include <cstdint>

#include "clob_adt.h"
#include "tv_oid.h"
#include "word_table.h"

class AdtKey;
class BoolAdt;
class Int4Adt;

// The hash of a word: h = (h * 131 + c) mod 1004797 over its bytes. constexpr
// so that tables of fixed words (the plan keywords) are hashed at compile
// time by the same function.
constexpr uint32_t text_hash(const char* word) {
  uint32_t h = 0;
  for (; *word != '\0'; ++word) h = (h * 131 + static_cast<unsigned char>(*word)) % 1004797;
  return h;
}
// 1 when s is one word: an ASCII letter first, then only ASCII letters and
// digits; else 0 (the empty text included).
int text_is_word(const char* s);

class TextAdt : public ClobAdt {
 public:
  static constexpr AdtInfo::_AttrType kTypeId = AdtInfo::_TextAdt;
  static constexpr uint32_t kPairsPerPage = 200;
  static constexpr uint32_t kPageBytes = 4 + 8 * kPairsPerPage;  // 1604
  static constexpr uint32_t kHashModulus = 1004797;
  // No text has more distinct hashes than the modulus.
  static constexpr uint32_t kMaxPages = (kHashModulus + kPairsPerPage - 1) / kPairsPerPage;
  static constexpr uint32_t kWindow = 128;  // the tokenizer's read-ahead
  // A word counts when it has fewer characters than this.
  static constexpr int kWordLimit = 100;

  struct IndexPage {
    uint32_t nr_pairs;
    Element pairs[kPairsPerPage];
  };
  struct DirectoryEntry {
    uint32_t last_hash;
    TV_Oid page_oid;
    IndexPage* page;  // owned, only while in_memory
  };

  TextAdt();
  ~TextAdt() override;

  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(kTypeId); }
  baseAdt* dupBaseType() override;
  uint32_t instanceSize() const override;
  // The index part of the stored form without padding.
  uint32_t storageSize() const;

  // The value becomes a reference to the data file name (flags 4); its index
  // is released. Names of 257 characters or more are refused as for CLOB.
  int constructFromFileName(const char* name) override;
  // The second load phase: the file's characters into the tuple or chunks,
  // then the index built.
  int intAdtAsciiToMemII(LargeStoresAdt& stores) override;

  // The size of the stored form (the array's record size is
  // NArrayAdt<char>::_dbSize()).
  uint32_t _dbSize() const;
  int estDbSize(int& size) override;
  int memToDb() override;
  int memToDb(char* buf, int& size) override;
  // Checked whole against the len bytes given (-1: not known): the layout
  // above, every count and order, the array record; anything else is
  // adtCORRUPT_ADT_DATA with the value reset.
  int dbToMem(const char* bytes, int& len, bool share) override;
  // A little-endian sender's form is refused (adtNOT_IMPLEMENTED).
  int deLinearize(uint16_t swap, const char* bytes, int& len, bool share) override;
  // Reads only the len bytes given: adtCORRUPT_ADT_DATA for a header, page
  // entry or array record beyond them.
  int estSize(const char* bytes, int len, int& size) override;

  int print(const char* label) override;
  // "(text:N unique words)".
  int memToPGStr(char* buf, int32_t len, bool flag) override;
  int memToTVStr(char* buf, int32_t len, coord_cl* coords, bool flag) override;
  // "i4": each distinct hash is one 4-byte key; adtFAILURE below 5 bytes.
  int getIndexType(char* buf, int32_t len) const override;
  // Releases the index, then the array's reset.
  void reset() override;

  // CONTAINS_QUERY, CONTAINS_WORD, CONTAINS_NR and TEXT(string) here; the
  // others are the CLOB's.
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override;

  // The index keys: the N hashes in ascending order, key type
  // _UnsignedListKey of 4N bytes in machine order, owned by the key.
  int adt2key_array(AdtKey& key);
  // Appends every hash of every page at out, advancing it and count.
  int getIndexEntries(uint32_t*& out, uint32_t& count);
  // The occurrences of word_hash in the text (0 when absent). A page in the
  // store is read whole (1604 bytes) or the lookup fails with adtFAILURE.
  int retrieve(uint32_t word_hash, uint32_t& count);

  int contains_word(const StringAdt& word, BoolAdt& result);
  int contains_nr(const StringAdt& word, Int4Adt& result);
  int contains_query(const StringAdt& query, BoolAdt& result);

  // Builds the index from the characters, replacing the one held.
  virtual int BuildInternalIndex();

  static void printOID(const TV_Oid& oid);

  bool indexInMemory() const { return in_memory; }
  uint32_t pageCount() const { return index_nr_pages; }
  uint32_t elementCount() const { return index_nr_elements; }
  const DirectoryEntry* directory() const { return index_directory; }

  // The page's record bytes and back; fromRecord refuses a pair count
  // outside 1 to 200 or hashes not ascending (adtCORRUPT_ADT_DATA).
  static void toRecord(const IndexPage& page, char* bytes);
  static int fromRecord(const char* bytes, IndexPage& page);

 protected:
  const char* textSuffix() const override { return "TextAdt"; }
  // CLOB's, and the word searches CONTAINS_QUERY, CONTAINS_WORD and
  // CONTAINS_NR.
  bool isCharacterFunction(AdtInfo::FuncId f) const override;
  // A text's file reference carries no UNLIMITED mark.
  uint8_t referenceFlags() const override { return kExternal; }
  // The CLOB's, then the index built.
  int DoLast(uint32_t total) override;

 private:
  void releaseIndex();
  int getCharVal(uint32_t i, char& c);
  int getWord(uint32_t& pos, char* word, int maxLen, uint32_t textLen, int& wordLen);
  int convertWordsToIndex();
  int sinkIndex();
  // The page of directory entry k, read into buf when it is in the store.
  int pageAt(uint32_t k, IndexPage& buf, const IndexPage*& page);

  bool in_memory = true;
  THashTable words_collection;
  DirectoryEntry* index_directory = nullptr;
  uint32_t index_nr_pages = 0;
  uint32_t index_nr_elements = 0;
  char* readAheadBuf;
};
