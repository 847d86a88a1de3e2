// Identifier records: a disk of a data server (TV_Did), a storage-manager
// file on such a disk (TV_Fid) and one record in such a file (TV_Oid). Plain
// values, copied by value, shared by the whole system: tuples' object ids,
// large-value records, the stores of a large-store list, objects the client
// fetches. Their stored and shipped forms are written and read only through
// toBytes/fromBytes below, never as a memory image.
//
// Stored forms, every field big-endian, fillers copied as they are:
//
//   TV_Did, 4 bytes          TV_Fid, 12 bytes          TV_Oid, 20 bytes
//   offset size field        offset size field         offset size field
//   0      2    node         0      4    disk (TV_Did) 0      12   file (TV_Fid)
//   2      2    disk         4      2    vol           12     4    page
//                            6      2    filler        16     2    slot (signed)
//                            8      4    store         18     2    filler
//
// Null: every bit of node, disk, store and page set, vol the null volume 0,
// slot -1; the fillers play no part. Order is lexicographic in field order,
// all unsigned but the slot, so the null id sorts after every real node's.
//
// Text form: the numbers in field order, dot-separated ("2.0.1.12.7.3" is
// slot 3 of page 7 of store 12 on volume 1 of disk 0 of node 2). Reading
// takes any one non-blank character as a separator and skips white space
// before each number and separator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "w_base.h"
#include "w_endian.h"

struct TV_Did {
  static constexpr uint32_t kStoredLen = 4;
  static constexpr uint16_t kNullNode = 0xFFFF;
  static constexpr uint16_t kNullDisk = 0xFFFF;

  uint16_t node;
  uint16_t disk;

  constexpr TV_Did() : node(kNullNode), disk(kNullDisk) {}

  void reset() {
    node = kNullNode;
    disk = kNullDisk;
  }
  bool isEmpty() const { return node == kNullNode && disk == kNullDisk; }

  bool operator==(const TV_Did& o) const { return node == o.node && disk == o.disk; }
  bool operator<(const TV_Did& o) const { return node != o.node ? node < o.node : disk < o.disk; }
  bool operator>(const TV_Did& o) const { return !(*this < o) && !(*this == o); }
  bool operator<=(const TV_Did& o) const { return *this < o || *this == o; }
  bool operator>=(const TV_Did& o) const { return !(*this < o); }

  // p holds kStoredLen bytes.
  void toBytes(void* p) const { w_be::store32(p, static_cast<uint32_t>(node) << 16 | disk); }
  void fromBytes(const void* p) {
    const uint32_t w = w_be::load32(p);
    node = static_cast<uint16_t>(w >> 16);
    disk = static_cast<uint16_t>(w);
  }
  // The same bytes as a little-endian sender wrote them: each field reversed.
  void fromSwappedBytes(const void* p);
};

struct TV_Fid {
  static constexpr uint32_t kStoredLen = 12;
  // The storage manager's null volume (vid_t::null).
  static constexpr uint16_t kNullVolume = 0;
  static constexpr uint32_t kNullStore = 0xFFFFFFFF;
  // Room for the longest text form and its NUL ("65535.65535.65535.4294967295").
  static constexpr int kTextSize = 29;

  TV_Did disk;
  uint16_t vol;
  fill2 filler;
  uint32_t store;

  constexpr TV_Fid() : disk(), vol(kNullVolume), filler(), store(kNullStore) {}
  // A copy takes the filler too; an assignment does not.
  TV_Fid(const TV_Fid&) = default;
  TV_Fid& operator=(const TV_Fid& o) {
    disk = o.disk;
    vol = o.vol;
    store = o.store;
    return *this;
  }

  // The filler stays.
  void reset() {
    disk.reset();
    vol = kNullVolume;
    store = kNullStore;
  }
  // The local part alone is null: it stands for the storage manager's null
  // store id whatever the node and disk.
  bool isEmptyLocal() const { return vol == kNullVolume && store == kNullStore; }
  bool isEmpty() const { return disk.isEmpty() && isEmptyLocal(); }

  bool operator==(const TV_Fid& o) const {
    return disk == o.disk && vol == o.vol && store == o.store;
  }
  bool operator<(const TV_Fid& o) const {
    if (!(disk == o.disk)) return disk < o.disk;
    return vol != o.vol ? vol < o.vol : store < o.store;
  }
  bool operator>(const TV_Fid& o) const { return !(*this < o) && !(*this == o); }
  bool operator<=(const TV_Fid& o) const { return *this < o || *this == o; }
  bool operator>=(const TV_Fid& o) const { return !(*this < o); }

  // p holds kStoredLen bytes. Field by field: the loads and stores do not
  // wait on one another. fromBytes takes the filler too; fromSwappedBytes,
  // a little-endian sender's bytes, leaves it.
  void toBytes(void* p) const {
    char* b = static_cast<char*>(p);
    w_be::store16(b, disk.node);
    w_be::store16(b + 2, disk.disk);
    w_be::store16(b + 4, vol);
    w_be::store16(b + 6, filler.u);
    w_be::store32(b + 8, store);
  }
  void fromBytes(const void* p) {
    const char* b = static_cast<const char*>(p);
    disk.node = w_be::load16(b);
    disk.disk = w_be::load16(b + 2);
    vol = w_be::load16(b + 4);
    filler.u = w_be::load16(b + 6);
    store = w_be::load32(b + 8);
  }
  void fromSwappedBytes(const void* p);

  // The dotted text into buf (kTextSize bytes), NUL-terminated; its length.
  int formatText(char* buf) const;
};

struct TV_Oid {
  static constexpr uint32_t kStoredLen = 20;
  static constexpr uint32_t kNullPage = 0xFFFFFFFF;
  static constexpr int16_t kNullSlot = -1;
  // Room for the longest text form and its NUL
  // ("65535.65535.65535.4294967295.4294967295.-32768").
  static constexpr int kTextSize = 47;

  TV_Fid file;
  uint32_t page;
  int16_t slot;
  fill2 filler;

  // The null id with zero fillers; constant from before the program's entry.
  static const TV_Oid null;

  constexpr TV_Oid() : file(), page(kNullPage), slot(kNullSlot), filler() {}
  // A copy takes the fillers too; an assignment does not.
  TV_Oid(const TV_Oid&) = default;
  TV_Oid& operator=(const TV_Oid& o) {
    file = o.file;
    page = o.page;
    slot = o.slot;
    return *this;
  }

  // The fillers stay.
  void reset() {
    file.reset();
    page = kNullPage;
    slot = kNullSlot;
  }
  // The local part alone is null: it stands for the storage manager's null
  // record id whatever the node and disk.
  bool isEmptyLocal() const {
    return file.isEmptyLocal() && slot == kNullSlot && page == kNullPage;
  }
  bool isEmpty() const { return file.isEmpty() && slot == kNullSlot && page == kNullPage; }
  uint16_t getNode() const { return file.disk.node; }
  uint16_t getDisk() const { return file.disk.disk; }

  bool operator==(const TV_Oid& o) const {
    return file == o.file && page == o.page && slot == o.slot;
  }
  bool operator<(const TV_Oid& o) const {
    if (!(file == o.file)) return file < o.file;
    return page != o.page ? page < o.page : slot < o.slot;
  }
  bool operator>(const TV_Oid& o) const { return !(*this < o) && !(*this == o); }
  bool operator<=(const TV_Oid& o) const { return *this < o || *this == o; }
  bool operator>=(const TV_Oid& o) const { return !(*this < o); }

  // p holds kStoredLen bytes. fromBytes takes the fillers too;
  // fromSwappedBytes, a little-endian sender's bytes, leaves them.
  void toBytes(void* p) const {
    char* b = static_cast<char*>(p);
    file.toBytes(b);
    w_be::store32(b + 12, page);
    w_be::store16(b + 16, static_cast<uint16_t>(slot));
    w_be::store16(b + 18, filler.u);
  }
  void fromBytes(const void* p) {
    const char* b = static_cast<const char*>(p);
    file.fromBytes(b);
    page = w_be::load32(b + 12);
    slot = static_cast<int16_t>(w_be::load16(b + 16));
    filler.u = w_be::load16(b + 18);
  }
  void fromSwappedBytes(const void* p);

  // The dotted text into buf (kTextSize bytes), NUL-terminated; its length.
  int formatText(char* buf) const;

  // The text form. read: 0, or adtINPUT_DATA_CORRUPT ("Failed to read
  // TV_Oid") when a number or separator cannot be taken; the fields read
  // before the failure keep their new values, the others their old ones.
  // write: 0, or adtWRITE_STREAM when the stream has failed afterwards.
  int read(std::istream& in);
  int write(std::ostream& out) const;
};

inline constexpr TV_Oid TV_Oid::null{};

// The text forms. Extraction leaves the stream's state for the caller to
// test and sets each field only once its number has been taken.
std::ostream& operator<<(std::ostream& out, const TV_Did& d);
std::ostream& operator<<(std::ostream& out, const TV_Fid& f);
std::ostream& operator<<(std::ostream& out, const TV_Oid& o);
std::istream& operator>>(std::istream& in, TV_Did& d);
std::istream& operator>>(std::istream& in, TV_Fid& f);
std::istream& operator>>(std::istream& in, TV_Oid& o);

// The whole of the n bytes of text as one identifier: its numbers and
// separators as the extraction takes them, then nothing but white space.
// The identifier changes (fillers aside) only when the text is one.
bool parseIdText(const char* text, size_t n, TV_Fid& f);
bool parseIdText(const char* text, size_t n, TV_Oid& o);
