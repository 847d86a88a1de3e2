// TextAdt: the value, its stored form with the index directory and pages,
// the second load phase, the index keys and the lookup (text_adt.h).
#include "text_adt.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "adt_key.h"
#include "scalar_shape.h"
#include "w_endian.h"

namespace {

constexpr uint32_t roundUp4(uint32_t n) { return (n + 3) & ~3u; }
// The flags byte and three 4-byte integers (in_memory, page count, element count). The first page
// entry starts right behind them, at an offset that is not a multiple of 4.
constexpr uint32_t kHeader = 13;
constexpr uint32_t kExternalForm = 1 + 256;
constexpr uint32_t kStoreEntry = TV_Oid::kStoredLen + 4;

// The unpadded size of one directory entry in the stored form. A page of 3 pairs takes 4 + 8 * 3 =
// 28 bytes and a full one 1604, while a store entry is a fixed record id plus hash, so pairs is
// ignored for it.
uint32_t entryBytes(bool inMemory, uint32_t pairs) {
  return inMemory ? 4 + 8 * pairs : kStoreEntry;
}

}  // namespace

TextAdt::TextAdt() {
  readAheadBuf = new (std::nothrow) char[kWindow];
  w_assert_at(readAheadBuf != nullptr, "text_adt", __LINE__);
}

TextAdt::~TextAdt() {
  releaseIndex();
  delete[] readAheadBuf;
}

baseAdt* TextAdt::dupBaseType() { return newValue<TextAdt>(); }

// Pages are owned only while in_memory is set, so the flag has to be read before it is put back to
// true. The value ends as an empty in-memory index, which makes a second call harmless.
void TextAdt::releaseIndex() {
  if (index_directory != nullptr) {
    if (in_memory)
      for (uint32_t k = 0; k < index_nr_pages; ++k) delete index_directory[k].page;
    delete[] index_directory;
  }
  index_directory = nullptr;
  in_memory = true;
  index_nr_pages = 0;
  index_nr_elements = 0;
}

void TextAdt::reset() {
  releaseIndex();
  NArrayAdt<char>::reset();
}

// The result must match what memToDb writes ahead of the array's padding. The page pointer is
// followed only while in_memory, because an entry for a stored page has no page in memory to
// count.
uint32_t TextAdt::storageSize() const {
  if (isExternal()) return kExternalForm;
  uint32_t n = kHeader;
  for (uint32_t k = 0; k < index_nr_pages; ++k)
    n += entryBytes(in_memory, in_memory ? index_directory[k].page->nr_pairs : 0);
  return n;
}

uint32_t TextAdt::instanceSize() const { return NArrayAdt<char>::instanceSize() + storageSize(); }

// The index part and the array record are padded separately, so that the array record starts on a
// multiple of 4. One in-memory page of 3 pairs gives 13 + 28 = 41, padded to 44, and the array's
// padded size is added to that.
uint32_t TextAdt::_dbSize() const {
  if (isExternal()) return roundUp4(kExternalForm);
  return roundUp4(storageSize()) + roundUp4(NArrayAdt<char>::_dbSize());
}

int TextAdt::estDbSize(int& size) {
  size = static_cast<int>(_dbSize());
  return 0;
}

int TextAdt::constructFromFileName(const char* name) {
  // The name is checked before reset, so a refused name leaves the old value as it was.
  if (int rc = checkFileName(name)) return rc;
  reset();
  arrRank = 1;
  setFlagBits(referenceFlags());
  takeFileName(name);
  return 0;
}

// buf must have room for _dbSize() bytes; size reports that number. An external reference is
// written as flags and name alone, without index or array record.
int TextAdt::memToDb(char* buf, int& size) {
  const uint32_t total = _dbSize();
  size = static_cast<int>(total);
  // Clearing the whole form first supplies the NUL padding and terminator of the file name and the
  // zero bytes between the index and the array record.
  std::memset(buf, 0, total);
  buf[0] = static_cast<char>(flagBits());
  if (isExternal()) {
    std::memcpy(buf + 1, dataFileName(), std::strlen(dataFileName()));
    return 0;
  }
  w_be::store32(buf + 1, in_memory ? 1 : 0);
  w_be::store32(buf + 5, index_nr_pages);
  w_be::store32(buf + 9, index_nr_elements);
  char* p = buf + kHeader;
  for (uint32_t k = 0; k < index_nr_pages; ++k) {
    const DirectoryEntry& e = index_directory[k];
    if (in_memory) {
      w_be::store32(p, e.page->nr_pairs);
      p += 4;
      for (uint32_t i = 0; i < e.page->nr_pairs; ++i, p += 8) {
        w_be::store32(p, e.page->pairs[i].value);
        w_be::store32(p + 4, e.page->pairs[i].count);
      }
    } else {
      e.page_oid.toBytes(p);
      w_be::store32(p + TV_Oid::kStoredLen, e.last_hash);
      p += kStoreEntry;
    }
  }
  // By now p - buf equals storageSize(), so the array record lands at the offset that _dbSize and
  // dbToMem work out for it.
  char* array = buf + roundUp4(static_cast<uint32_t>(p - buf));
  if (int rc = intMemToDb(array)) return ADT_TRACE(rc);
  return 0;
}

int TextAdt::memToDb() {
  allocate(_dbSize());
  int size = 0;
  if (int rc = memToDb(_data, size)) return ADT_TRACE(rc);
  return 0;
}

// Replaces the value with the stored form in bytes. The old value is dropped first, so a failure
// leaves an empty one. On success len comes back as the full stored size, also when it was passed
// as -1.
int TextAdt::dbToMem(const char* bytes, int& len, bool share) {
  reset();
  if (bytes == nullptr) return ADT_SAVE_ERROR(adtBAD_DATA_PTR);
  if (len < -1 || len == 0) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  // An unknown length becomes the largest possible one, so the bounds checks below still run but
  // cannot stop at the real end of the bytes.
  const uint32_t avail = len == -1 ? UINT32_MAX : static_cast<uint32_t>(len);
  const uint8_t flags = static_cast<uint8_t>(bytes[0]);
  // Only a reference that has not been loaded takes this branch. With kLocal set as well, the form
  // carries an index and an array record and is read below.
  if ((flags & kExternal) && !(flags & kLocal)) {
    if (avail < kExternalForm) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
    // constructFromFileName reads the name as a C string, so a NUL must be found within the field
    // first.
    if (strnlen(bytes + 1, kDataFileSize) == kDataFileSize)
      return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
    if (int rc = constructFromFileName(bytes + 1)) return ADT_TRACE(rc);
    // The flags as stored (an UNLIMITED mark included).
    setFlagBits(flags & (kExternal | kUnlimited));
  } else {
    // Everything is checked before the value takes it.
    const auto corrupt = [this]() {
      reset();
      return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
    };
    if (avail < kHeader) return corrupt();
    const uint32_t inMemory = w_be::load32(bytes + 1);
    const uint32_t pages = w_be::load32(bytes + 5);
    const uint32_t elements = w_be::load32(bytes + 9);
    if (inMemory > 1 || pages > kMaxPages) return corrupt();
    // Every page but the last has to be full: 2 pages go with 201 to 400 elements, and no pages
    // with exactly 0.
    if (pages == 0 ? elements != 0
                   : (elements <= kPairsPerPage * (pages - 1) || elements > kPairsPerPage * pages))
      return corrupt();
    // The entries: at least one pair or a store entry each.
    if ((avail - kHeader) / (inMemory ? 12 : kStoreEntry) < pages) return corrupt();
    std::unique_ptr<DirectoryEntry[]> dir(pages == 0 ? nullptr
                                                     : new (std::nothrow) DirectoryEntry[pages]);
    w_assert_at(pages == 0 || dir != nullptr, "text_adt", __LINE__);
    uint32_t at = kHeader, sum = 0;
    bool ok = true;
    for (uint32_t k = 0; k < pages && ok; ++k) {
      DirectoryEntry& e = dir[k];
      e.page = nullptr;
      if (inMemory) {
        if (avail - at < 4) {
          ok = false;
          break;
        }
        const uint32_t n = w_be::load32(bytes + at);
        // n is bounded before it is used as a loop limit over the page's 200 slots. Dividing the
        // remaining bytes by 8, instead of multiplying n, keeps the test free of overflow.
        if (n < 1 || n > kPairsPerPage || (avail - at - 4) / 8 < n) {
          ok = false;
          break;
        }
        e.page = new (std::nothrow) IndexPage;
        w_assert_at(e.page != nullptr, "text_adt", __LINE__);
        std::memset(e.page, 0, sizeof *e.page);
        e.page->nr_pairs = n;
        for (uint32_t i = 0; i < n; ++i) {
          e.page->pairs[i].value = w_be::load32(bytes + at + 4 + 8 * i);
          e.page->pairs[i].count = w_be::load32(bytes + at + 8 + 8 * i);
          // The order is checked across page borders too: if page 0 ends with hash 500, page 1
          // must begin above 500. retrieve depends on this when it picks a page by last_hash
          // alone.
          const uint32_t prev =
              i > 0 ? e.page->pairs[i - 1].value : (k > 0 ? dir[k - 1].last_hash : 0);
          if ((i > 0 || k > 0) && e.page->pairs[i].value <= prev) ok = false;
        }
        e.last_hash = e.page->pairs[n - 1].value;
        sum += n;
        at += 4 + 8 * n;
      } else {
        if (avail - at < kStoreEntry) {
          ok = false;
          break;
        }
        e.page_oid.fromBytes(bytes + at);
        e.last_hash = w_be::load32(bytes + at + TV_Oid::kStoredLen);
        if (k > 0 && e.last_hash <= dir[k - 1].last_hash) ok = false;
        at += kStoreEntry;
      }
    }
    // Only in-memory pages can be counted here. Pages in the store are not read while loading, so
    // their pair counts are first checked by fromRecord when a lookup fetches them.
    if (ok && inMemory && sum != elements) ok = false;
    at = roundUp4(at);
    // The array record must follow, so an index that uses up all the bytes is refused as well.
    if (!ok || at >= avail) {
      for (uint32_t k = 0; k < pages; ++k) delete dir[k].page;
      return corrupt();
    }
    in_memory = inMemory == 1;
    // Ownership of the directory and its pages passes to the value here. From this point reset()
    // frees them, as the failure path just below needs.
    index_directory = dir.release();
    index_nr_pages = pages;
    index_nr_elements = elements;
    if (int rc = intDbToMem(bytes + at, avail - at, share)) {
      reset();
      return ADT_TRACE(rc);
    }
  }
  const uint32_t s = _dbSize();
  // The size is compared again once everything is loaded, because the trailing padding counts too:
  // an external form of 258 bytes passes the 257-byte test above but is refused here, its stored
  // size being 260.
  if (len != -1 && static_cast<uint32_t>(len) < s) {
    reset();
    return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  }
  len = static_cast<int>(s);
  return 0;
}

int TextAdt::deLinearize(uint16_t swap, const char* bytes, int& len, bool share) {
  if (swap != 0) return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED);
  if (int rc = dbToMem(bytes, len, share)) return ADT_TRACE(rc);
  return 0;
}

// Works out the stored size from the bytes without building a value. Unlike dbToMem it needs a
// real length: -1 counts as no bytes and is refused. The order of the hashes and the element count
// are not checked.
int TextAdt::estSize(const char* bytes, int len, int& size) {
  if (bytes == nullptr) return ADT_SAVE_ERROR(adtBAD_DATA_PTR);
  const uint32_t avail = len > 0 ? static_cast<uint32_t>(len) : 0;
  if (avail < 1) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const uint8_t flags = static_cast<uint8_t>(bytes[0]);
  if ((flags & kExternal) && !(flags & kLocal)) {
    size = static_cast<int>(roundUp4(kExternalForm));
    return 0;
  }
  if (avail < kHeader) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const bool inMemory = w_be::load32(bytes + 1) == 1;
  const uint32_t pages = w_be::load32(bytes + 5);
  if (pages > kMaxPages) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  // At most 5024 entries of at most 1604 bytes: no sum here wraps.
  uint32_t at = kHeader;
  for (uint32_t k = 0; k < pages; ++k) {
    // at never exceeds avail at the top of the loop, so this subtraction cannot wrap; the test
    // after each step keeps it so.
    if (inMemory && avail - at < 4) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
    const uint32_t n = inMemory ? w_be::load32(bytes + at) : 0;
    if (inMemory && n > kPairsPerPage) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
    at += entryBytes(inMemory, n);
    if (at > avail) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  }
  at = roundUp4(at);
  if (at > avail) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  int array = 0;
  if (int rc = intEstSize(bytes + at, avail - at, array)) return ADT_TRACE(rc);
  size = static_cast<int>(at + roundUp4(static_cast<uint32_t>(array)));
  return 0;
}

int TextAdt::intAdtAsciiToMemII(LargeStoresAdt& stores) {
  // A text whose characters are already in the tuple has nothing left to load, so a repeated call
  // succeeds without work. Any other value must still be a file reference.
  if (islocal()) return 0;
  if (!isExternal()) return ADT_SAVE_ERROR(adtINVALID_CALL);
  if (int rc = loadFromDataFile(stores)) return ADT_TRACE(rc);
  // The index is made from the characters, so they have to be loaded first.
  if (int rc = BuildInternalIndex()) return ADT_TRACE(rc);
  return 0;
}

int TextAdt::DoLast(uint32_t total) {
  // The CLOB's final step must complete the characters before the index is built from them.
  if (int rc = ClobAdt::DoLast(total)) return ADT_TRACE(rc);
  if (int rc = BuildInternalIndex()) return ADT_TRACE(rc);
  return 0;
}

int TextAdt::print(const char* label) {
  std::cout << (label != nullptr ? label : "") << " :" << std::endl
            << "\tsize of text data: " << length() << std::endl;
  return 0;
}

int TextAdt::memToPGStr(char* buf, int32_t len, bool) {
  // The number comes from the index, so a file reference that is not loaded yet shows 0.
  const std::string text = "(text:" + std::to_string(index_nr_elements) + " unique words)";
  if (int rc = putDisplayString(buf, len, text.data(), text.size())) return rc;
  return 0;
}

int TextAdt::memToTVStr(char* buf, int32_t len, coord_cl*, bool flag) {
  if (int rc = memToPGStr(buf, len, flag)) return ADT_TRACE(rc);
  return 0;
}

int TextAdt::getIndexType(char* buf, int32_t len) const {
  if (len <= 4) return ADT_SAVE_ERROR(adtFAILURE);
  std::strcpy(buf, "i4");
  return 0;
}

void TextAdt::toRecord(const IndexPage& page, char* bytes) {
  // Clearing first zeroes the unused slots. The record has the same 1604 bytes however few pairs
  // it holds, which pageAt insists on when reading it back.
  std::memset(bytes, 0, kPageBytes);
  w_be::store32(bytes, page.nr_pairs);
  for (uint32_t i = 0; i < page.nr_pairs && i < kPairsPerPage; ++i) {
    w_be::store32(bytes + 4 + 8 * i, page.pairs[i].value);
    w_be::store32(bytes + 8 + 8 * i, page.pairs[i].count);
  }
}

int TextAdt::fromRecord(const char* bytes, IndexPage& page) {
  const uint32_t n = w_be::load32(bytes);
  // The count is checked before the loop fills the fixed array of 200 pairs. Refusing 0 also
  // protects retrieve, which computes nr_pairs - 1.
  if (n < 1 || n > kPairsPerPage) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  page.nr_pairs = n;
  for (uint32_t i = 0; i < n; ++i) {
    page.pairs[i].value = w_be::load32(bytes + 4 + 8 * i);
    page.pairs[i].count = w_be::load32(bytes + 8 + 8 * i);
    if (i > 0 && page.pairs[i].value <= page.pairs[i - 1].value)
      return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  }
  return 0;
}

// An in-memory page is handed out by pointer without copying and stays owned by the directory. A
// stored page is decoded into buf, so page is then valid only as long as buf lives and is not
// reused.
int TextAdt::pageAt(uint32_t k, IndexPage& buf, const IndexPage*& page) {
  const DirectoryEntry& e = index_directory[k];
  if (in_memory) {
    // A build that ran out of memory may have left a page missing.
    if (e.page == nullptr) return ADT_REPORT(adtFAILURE, "an index page is missing");
    page = e.page;
    return 0;
  }
  AdtAccess* access = getAccessPtr();
  char bytes[kPageBytes];
  unsigned long got = 0;
  if (access == nullptr ||
      access->getRecord(e.page_oid, bytes, kPageBytes, got, false, nullptr, 0) != 0 ||
      got != kPageBytes)
    return ADT_REPORT(adtFAILURE, "an index page record could not be read whole");
  if (int rc = fromRecord(bytes, buf)) return ADT_TRACE(rc);
  page = &buf;
  return 0;
}

int TextAdt::retrieve(uint32_t word_hash, uint32_t& count) {
  count = 0;
  // Finds the first page whose last hash is not below word_hash, the only one that can hold it.
  // With last hashes 300 and 700, hash 450 leads to page 1, while 800 runs off the end and is
  // absent without any page being read.
  uint32_t k = 0;
  while (k < index_nr_pages && index_directory[k].last_hash < word_hash) ++k;
  if (k == index_nr_pages) return 0;
  IndexPage buf;
  const IndexPage* page = nullptr;
  if (int rc = pageAt(k, buf, page)) return ADT_TRACE(rc);
  // A lower-bound search that ends on the first hash not below word_hash, if there is one. For 30
  // in {10, 20, 30, 40}: mid 1 moves lo to 2, mid 2 moves hi to 2, and slot 2 is left. The final
  // comparison tells a hit from a neighbour.
  uint32_t lo = 0, hi = page->nr_pairs - 1;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (page->pairs[mid].value < word_hash)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (page->pairs[lo].value == word_hash) count = page->pairs[lo].count;
  return 0;
}

// The caller provides enough room at out and sets count beforehand, since it is added to, not
// cleared. After a failure both still cover the pages copied before it.
int TextAdt::getIndexEntries(uint32_t*& out, uint32_t& count) {
  // One buffer serves all the stored pages in turn, so the hashes are copied out before the next
  // page overwrites it.
  IndexPage buf;
  for (uint32_t k = 0; k < index_nr_pages; ++k) {
    const IndexPage* page = nullptr;
    if (int rc = pageAt(k, buf, page)) return ADT_TRACE(rc);
    for (uint32_t i = 0; i < page->nr_pairs; ++i) {
      *out++ = page->pairs[i].value;
      ++count;
    }
  }
  return 0;
}

int TextAdt::adt2key_array(AdtKey& key) {
  // Pages in the store carry their own counts: room for every pair they
  // may hold, the key's length taken from what was read.
  const uint32_t room = in_memory ? index_nr_elements : index_nr_pages * kPairsPerPage;
  // For 3 pages in the store this reserves 600 slots, 2400 bytes. An empty index still asks for
  // one byte, because malloc(0) may return null and would look like a failure.
  auto* hashes = static_cast<uint32_t*>(std::malloc(room == 0 ? 1 : 4 * size_t{room}));
  if (hashes == nullptr) return ADT_SAVE_ERROR(adtFAILURE);
  uint32_t* out = hashes;
  uint32_t count = 0;
  if (int rc = getIndexEntries(out, count)) {
    // The key has not been given the array yet, so it must be freed here.
    std::free(hashes);
    return ADT_TRACE(rc);
  }
  // The length is that of the hashes really read, not of the room reserved. The array now belongs
  // to the key and must not be freed here.
  key.set(AdtKey::_UnsignedListKey, static_cast<int32_t>(4 * count), hashes, true);
  return 0;
}

// Writes the parts from the widest to the narrowest, separated by dots: node, disk, volume, store,
// page, slot.
void TextAdt::printOID(const TV_Oid& oid) {
  std::cout << oid.file.disk.node << '.' << oid.file.disk.disk << '.' << oid.file.vol << '.'
            << oid.file.store << '.' << oid.page << '.' << oid.slot << std::endl;
}
