// BlobAdt: the tuple, client, text and display forms with the three
// descriptions (blob_adt.h).
#include "blob_adt.h"

#include <cstring>
#include <iostream>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "scalar_shape.h"

namespace {

// The next multiple of 4, or n itself if it is one: 5 gives 8, 8 stays 8.
constexpr uint32_t roundUp4(uint32_t n) { return (n + 3) & ~3u; }

}  // namespace

baseAdt* BlobAdt::dupBaseType() { return newValue<BlobAdt>(); }

uint32_t BlobAdt::instanceSize() const {
  uint32_t n = NArrayAdt<char>::instanceSize();
  for (const StringAdt& d : desc_) n += d.instanceSize();
  return n;
}

// Each description counts with its NUL and is padded by itself. "image", "png" and "a test" take 8
// + 4 + 8 = 20 bytes; an array record of 12 bytes for three elements makes 32. The writer and the
// loader both take their total from here, so a change of layout must reach all three.
uint32_t BlobAdt::calculateSize() const {
  uint32_t n = roundUp4(_dbSize());
  for (const StringAdt& d : desc_) n += roundUp4(d.GetLength() + 1);
  return n;
}

int BlobAdt::estDbSize(int& size) {
  size = static_cast<int>(calculateSize());
  return 0;
}

// buf must have room for calculateSize() bytes: size is only an output and is not read as a
// capacity.
int BlobAdt::memToDb(char* buf, int& size) {
  const uint32_t total = calculateSize();
  size = static_cast<int>(total);
  char* p = buf;
  for (const StringAdt& d : desc_) {
    const uint32_t n = d.GetLength() + 1;
    const uint32_t room = roundUp4(n);
    std::memcpy(p, d.str(), n);
    std::memset(p + n, 0, room - n);
    p += room;
  }
  // intMemToDb moves p past the array record, so the memset after it clears just the closing pad,
  // 3 bytes for an empty BLOB.
  if (int rc = intMemToDb(p)) return ADT_TRACE(rc);
  std::memset(p, 0, static_cast<size_t>(buf + total - p));
  return 0;
}

int BlobAdt::memToDb() {
  allocate(calculateSize());
  int size = 0;
  if (int rc = memToDb(_data, size)) return ADT_TRACE(rc);
  return 0;
}

// A len of -1 means that the length is unknown; the NULs and the array record then decide where
// reading ends. On success len becomes the size of the whole form, on failure it keeps the
// caller's number.
int BlobAdt::dbToMem(const char* data, int& len, bool borrow) {
  reset();
  if (data == nullptr) return ADT_SAVE_ERROR(adtBAD_DATA_PTR);
  if (len < -1) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const uint32_t avail = len == -1 ? UINT32_MAX : static_cast<uint32_t>(len);
  uint32_t at = 0;
  for (StringAdt& d : desc_) {
    // Padding can carry at beyond avail. Without this test avail - at would wrap round to a huge
    // length.
    if (at >= avail) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
    // A description must end inside the record.
    const uint32_t left = avail - at;
    const size_t n = strnlen(data + at, left);
    // strnlen answers its limit when it finds no NUL.
    if (n == left) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
    int dl = static_cast<int>(n + 1);
    if (int rc = d.dbToMem(data + at, dl, borrow)) return ADT_TRACE(rc);
    at += roundUp4(static_cast<uint32_t>(n + 1));
  }
  // The last description's pad may still have run over the end. At exactly avail, the array loader
  // gets 0 bytes and refuses them.
  if (at > avail) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  if (int rc = intDbToMem(data + at, avail - at, borrow)) {
    deep_reset();
    return ADT_TRACE(rc);
  }
  // The closing pad must be present too: an empty BLOB's array record ends at byte 21, but its
  // form has 24 bytes, so a len of 22 is refused.
  const uint32_t total = calculateSize();
  if (len != -1 && static_cast<uint32_t>(len) < total) {
    deep_reset();
    return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  }
  len = static_cast<int>(total);
  return 0;
}

int BlobAdt::deLinearize(uint16_t order, const char* data, int& len, bool borrow) {
  // The array record would have to be turned around field by field; no peer
  // of ours sends it so.
  if (order != 0) return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED);
  if (int rc = dbToMem(data, len, borrow)) return ADT_TRACE(rc);
  return 0;
}

// Walks the descriptions as dbToMem does but loads nothing. Here a len of -1 is no wildcard: zero
// or less counts as no bytes and is refused.
int BlobAdt::estSize(const char* data, int len, int& size) {
  if (data == nullptr) return ADT_SAVE_ERROR(adtBAD_DATA_PTR);
  const uint32_t avail = len > 0 ? static_cast<uint32_t>(len) : 0;
  uint32_t at = 0;
  for (int i = 0; i < kDescriptions; ++i) {
    // A description must end within the bytes given.
    const size_t n = at < avail ? strnlen(data + at, avail - at) : 0;
    // The first test has to come before the subtraction, which would wrap once at is beyond avail.
    if (at >= avail || n == avail - at) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
    at += roundUp4(static_cast<uint32_t>(n) + 1);
  }
  if (at > avail) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  int array = 0;
  if (int rc = intEstSize(data + at, avail - at, array)) return ADT_TRACE(rc);
  size = static_cast<int>(at + roundUp4(static_cast<uint32_t>(array)));
  return 0;
}

int BlobAdt::adtAsciiToMem(AsciiReader& r) {
  reset();
  TextBracket bracket(r, "BlobAdt");
  int rc;
  if ((rc = r.read_open_list_delimiter())) return ADT_TRACE(rc);
  for (int i = 0; i < kDescriptions; ++i) {
    if (i > 0 && (rc = r.read_list_separator())) return ADT_TRACE(rc);
    if ((rc = desc_[i].asciiToMem(r))) return ADT_TRACE(rc);
  }
  if ((rc = r.read_dissimilar_elem_separator())) return ADT_TRACE(rc);
  // The text carries just a byte count, so the one-dimensional shape is set here, before
  // intAdtAsciiToMem reads the values against it.
  arrRank = 1;
  for (uint32_t i = 1; i < kMaxRank; ++i) arrDimSzs[i] = 0;
  unsigned int count = 0;
  if ((rc = r.read_uinteger(count, r.dissimilar_elem_separator(), false))) return ADT_TRACE(rc);
  arrDimSzs[0] = count;
  if ((rc = intAdtAsciiToMem(r, false))) return ADT_TRACE(rc);
  if ((rc = r.read_close_list_delimiter())) return ADT_TRACE(rc);
  return 0;
}

int BlobAdt::adtMemToAscii(AsciiWriter& w, const char* dataFileName) {
  TextBracket bracket(w, "BlobAdt");
  int rc;
  if ((rc = w.write_open_list_delimiter())) return ADT_TRACE(rc);
  for (int i = 0; i < kDescriptions; ++i) {
    // A space follows the list separators but not the dissimilar ones, as in "a", "b", "c";2;<1,
    // 2>.
    if (i > 0 && ((rc = w.write_list_separator()) || (rc = w.write_space()))) return ADT_TRACE(rc);
    if ((rc = desc_[i].memToAscii(w))) return ADT_TRACE(rc);
  }
  if ((rc = w.write_dissimilar_elem_separator()) || (rc = w.write_uinteger(dim())) ||
      (rc = w.write_dissimilar_elem_separator()))
    return ADT_TRACE(rc);
  // A data file name concerns the array's bytes alone; the descriptions always stay in the text.
  if ((rc = intAdtMemToAscii(w, false, dataFileName))) return ADT_TRACE(rc);
  if ((rc = w.write_close_list_delimiter())) return ADT_TRACE(rc);
  return 0;
}

int BlobAdt::print(const char* label) {
  std::cout << (label != nullptr ? label : "") << " :" << std::endl;
  for (StringAdt& d : desc_)
    if (int rc = d.print("desc:")) return ADT_TRACE(rc);
  if (int rc = NArrayAdt<char>::print("data")) return ADT_TRACE(rc);
  return 0;
}

int BlobAdt::memToPGStr(char* dst, int32_t len, bool flag) {
  char* p = dst;
  int64_t room = len;
  for (const StringAdt& d : desc_) {
    // Each description needs its length plus 2 for ", ", checked before it is copied. With "d0"
    // and a len of 4, room falls to 0 and the call fails, since the array's string still has to
    // follow. The 64-bit room can go below zero without wrapping.
    room -= static_cast<int64_t>(d.GetLength()) + 2;
    if (room <= 0) return ADT_SAVE_ERROR(adtPGSTR_BUF_OVERFLOW);
    std::memcpy(p, d.str(), d.GetLength());
    p += d.GetLength();
    *p++ = ',';
    *p++ = ' ';
  }
  if (int rc = NArrayAdt<char>::memToPGStr(p, static_cast<int32_t>(room), flag))
    return ADT_TRACE(rc);
  return 0;
}

int BlobAdt::memToTVStr(char* dst, int32_t len, coord_cl*, bool flag) {
  // The coordinates have no effect: both display forms are the same string.
  if (int rc = memToPGStr(dst, len, flag)) return ADT_TRACE(rc);
  return 0;
}

int BlobAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  // Caught here so that the question does not reach the array family's dispatch.
  if (in.funcId() == AdtInfo::_internal_size) {
    if (int rc = answerInternalSize(*this, result)) return ADT_TRACE(rc);
    return 0;
  }
  return OneDArrayAdt<char>::invoke(in, result, services);
}

const char* BlobAdt::getDescVal(int i) const {
  // Tested before desc_ is indexed, so -1 and 3 never touch memory outside the three descriptions.
  if (i < 0 || i >= kDescriptions) {
    ADT_REPORT(adtBAD_INDEX, "a BLOB has no description ", i);
    return nullptr;
  }
  return desc_[i].str();
}
