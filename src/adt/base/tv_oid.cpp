// The identifier records' stored bytes and text forms (layouts in tv_oid.h).
#include "tv_oid.h"

#include <charconv>
#include <istream>
#include <ostream>

#include "adt_error.h"
#include "w_endian.h"

namespace {

// Reads the low byte first whatever the host's own order: the bytes 34 12 load as 0x3412 and swap
// to 0x1234.
uint16_t swapped16(const void* p) { return __builtin_bswap16(w_be::load16(p)); }
uint32_t swapped32(const void* p) { return __builtin_bswap32(w_be::load32(p)); }

const uint8_t* bytes(const void* p) { return static_cast<const uint8_t*>(p); }
uint8_t* bytes(void* p) { return static_cast<uint8_t*>(p); }

// One number in decimal after p; the end of what was written. Every caller's
// buffer has room for the longest text form.
template <typename T>
char* number(char* p, T v) {
  // to_chars writes no NUL and ignores locale. Twelve characters hold any 32-bit value, whose
  // longest decimal form has eleven with its sign.
  return std::to_chars(p, p + 12, v).ptr;
}

char* didText(char* p, const TV_Did& d) {
  p = number(p, d.node);
  *p++ = '.';
  return number(p, d.disk);
}

// Gives node.disk.vol.store, such as 1.2.3.4. The filler is not part of the text, so it does not
// survive a trip through it.
char* fidText(char* p, const TV_Fid& f) {
  p = didText(p, f.disk);
  *p++ = '.';
  p = number(p, f.vol);
  *p++ = '.';
  return number(p, f.store);
}

// Takes one number by the stream's extraction of its type; the field changes
// only when the number was taken.
template <typename T>
bool take(std::istream& in, T& field) {
  // A failed extraction still stores a value, such as 0 for a word or the type's maximum for a
  // number too large. The local variable keeps that out of the field.
  T v{};
  if (!(in >> v)) return false;
  field = v;
  return true;
}

// Any one non-blank character.
bool separator(std::istream& in) {
  // With the stream's usual skipping of blanks, a blank cannot separate two numbers: in "1 2 3"
  // the 2 is taken as the separator and 3 becomes the next number.
  char c;
  return static_cast<bool>(in >> c);
}

// Stops at the first part that fails, and fields taken before it keep their new values: "5.x" sets
// node to 5 and leaves disk as it was.
bool readDid(std::istream& in, TV_Did& d) {
  return take(in, d.node) && separator(in) && take(in, d.disk);
}

bool readFid(std::istream& in, TV_Fid& f) {
  return readDid(in, f.disk) && separator(in) && take(in, f.vol) && separator(in) &&
         take(in, f.store);
}

}  // namespace

void TV_Did::toBytes(void* p) const {
  w_be::store16(bytes(p), node);
  w_be::store16(bytes(p) + 2, disk);
}

void TV_Did::fromBytes(const void* p) {
  node = w_be::load16(bytes(p));
  disk = w_be::load16(bytes(p) + 2);
}

void TV_Did::fromSwappedBytes(const void* p) {
  node = swapped16(bytes(p));
  disk = swapped16(bytes(p) + 2);
}

// Fills 12 bytes: the disk id at 0, vol at 4, filler at 6 and store at 8. fromBytes must use the
// same offsets.
void TV_Fid::toBytes(void* p) const {
  disk.toBytes(p);
  w_be::store16(bytes(p) + 4, vol);
  w_be::store16(bytes(p) + 6, filler.u);
  w_be::store32(bytes(p) + 8, store);
}

void TV_Fid::fromBytes(const void* p) {
  disk.fromBytes(p);
  vol = w_be::load16(bytes(p) + 4);
  filler.u = w_be::load16(bytes(p) + 6);
  store = w_be::load32(bytes(p) + 8);
}

// The filler is not read here and keeps the value it had before the call.
void TV_Fid::fromSwappedBytes(const void* p) {
  disk.fromSwappedBytes(p);
  vol = swapped16(bytes(p) + 4);
  store = swapped32(bytes(p) + 8);
}

// The length returned does not count the closing NUL, for which the buffer needs room.
int TV_Fid::formatText(char* buf) const {
  char* end = fidText(buf, *this);
  *end = '\0';
  return static_cast<int>(end - buf);
}

void TV_Oid::toBytes(void* p) const {
  file.toBytes(p);
  w_be::store32(bytes(p) + 12, page);
  // The slot is signed and stored as its 16-bit pattern, so -1 becomes FF FF. The cast back in
  // fromBytes restores it.
  w_be::store16(bytes(p) + 16, static_cast<uint16_t>(slot));
  w_be::store16(bytes(p) + 18, filler.u);
}

void TV_Oid::fromBytes(const void* p) {
  file.fromBytes(p);
  page = w_be::load32(bytes(p) + 12);
  slot = static_cast<int16_t>(w_be::load16(bytes(p) + 16));
  filler.u = w_be::load16(bytes(p) + 18);
}

void TV_Oid::fromSwappedBytes(const void* p) {
  file.fromSwappedBytes(p);
  page = swapped32(bytes(p) + 12);
  slot = static_cast<int16_t>(swapped16(bytes(p) + 16));
}

// Adds page and slot to the file's text, as in 1.2.3.4.5.6. A negative slot keeps its sign after
// the dot.
int TV_Oid::formatText(char* buf) const {
  char* p = fidText(buf, file);
  *p++ = '.';
  p = number(p, page);
  *p++ = '.';
  p = number(p, slot);
  *p = '\0';
  return static_cast<int>(p - buf);
}

int TV_Oid::read(std::istream& in) {
  in >> *this;
  // Reaching the end of input right after the slot sets only eofbit, so a last record without a
  // newline is accepted. After a failure the stream stays failed and the fields read so far stay
  // changed.
  if (in.fail()) {
    ADTError e(adtINPUT_DATA_CORRUPT);
    e << ELoc(__FILE_NAME__, __LINE__) << "Failed to read TV_Oid";
    return adtINPUT_DATA_CORRUPT;
  }
  return 0;
}

int TV_Oid::write(std::ostream& out) const {
  out << *this;
  if (out.fail()) {
    ADTError e(adtWRITE_STREAM);
    e << ELoc(__FILE_NAME__, __LINE__) << "Failed to write TV_Oid";
    return adtWRITE_STREAM;
  }
  return 0;
}

// The text goes out in one piece, unaffected by the stream's number format.
std::ostream& operator<<(std::ostream& out, const TV_Did& d) {
  char buf[TV_Fid::kTextSize];
  // write takes a length, so the text needs no NUL here.
  return out.write(buf, didText(buf, d) - buf);
}

std::ostream& operator<<(std::ostream& out, const TV_Fid& f) {
  char buf[TV_Fid::kTextSize];
  return out.write(buf, f.formatText(buf));
}

std::ostream& operator<<(std::ostream& out, const TV_Oid& o) {
  char buf[TV_Oid::kTextSize];
  return out.write(buf, o.formatText(buf));
}

std::istream& operator>>(std::istream& in, TV_Did& d) {
  readDid(in, d);
  return in;
}

std::istream& operator>>(std::istream& in, TV_Fid& f) {
  readFid(in, f);
  return in;
}

std::istream& operator>>(std::istream& in, TV_Oid& o) {
  // The chain stops at the first missing part. The failure is not returned but stays in the
  // stream's state, which the caller must test.
  if (readFid(in, o.file) && separator(in) && take(in, o.page) && separator(in)) take(in, o.slot);
  return in;
}
