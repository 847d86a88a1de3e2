// The result page list: numbered variable-length objects in 8 KB pages. The
// server stores a result's tuples object by object and ships each completed
// page in a scan data reply; the client appends the pages it receives and
// reads the objects back by number. The page layout is shared by both ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "w_endian.h"

// One object of a batch stored at once: its bytes and length.
struct tp_obj_t {
  const char* data;
  int len;
};

// A page, 8192 bytes, as it is shipped. Integers are big-endian on every page
// this process holds (a page received from a little-endian writer is turned
// around by tp_page_lst::add_page), read and written through w_endian.h.
//
//   offset       size  field
//   0            ..    data area: object bytes from 0 upward; every whole
//                      object starts at a multiple of 4
//   8160 - 8*i   8     slot i: offset (int32), length (int16), large-piece
//                      flag (byte: 0 whole object, 1 piece of a large one),
//                      reserved byte (0)
//   8168         4     fill position: 0 (a receiver never uses it; the fill
//                      follows from the slots)
//   8172         4     number of slots (int32)
//   8176         4     free room (int32): 8168 on an empty page, less each
//                      whole object rounded up to 4 plus 8 for its slot; 0
//                      once a piece of a large object is placed
//   8180         4     next-page link: 0 (the list links pages in memory)
//   8184         4     number of the object of slot 0 (int32)
//   8188         2     byte-order flag of the list that made or received it
//   8190         2     reserved (0)
//
// The bytes between the last object and the slots are zeroed before a page
// leaves the list, so a shipped page carries nothing but its objects.
class tp_page_t final {
 public:
  static constexpr int kSize = 8192;
  static constexpr int kDataArea = 8160;  // the longest object that fits whole
  static constexpr int kEmptyRoom = 8168;
  static constexpr int kSlotSize = 8;
  static constexpr int kMaxSlots = kEmptyRoom / kSlotSize;  // 1021 empty objects
  static constexpr int kMinPieceRoom = 80;  // a large object's first piece needs more

  static constexpr int kFillPos = 8168;
  static constexpr int kSlotCount = 8172;
  static constexpr int kFreeRoom = 8176;
  static constexpr int kNextLink = 8180;
  static constexpr int kFirstNumber = 8184;
  static constexpr int kByteOrder = 8188;
  static constexpr int kReserved = 8190;

  // The bytes are left as they are: a new page is made by init.
  tp_page_t() = default;

  // Pages are made and freed for every 8 KB a server sends and every reply
  // a client takes in: a freed page is kept for the next one made on the
  // same thread (at most 256, 2 MB, per thread).
  static void* operator new(size_t size);
  static void operator delete(void* page);

  // An empty page whose slot 0 will be object first.
  void init(int32_t first, uint16_t byteOrder);

  // Stores a whole object: 1, or 0 (nothing changed) when len is negative
  // or len rounded up to 4, plus 8, exceeds the free room.
  int insert(const char* data, int len);
  // Stores n whole objects as n inserts would, when all of them fit: 1, or
  // 0 (nothing changed) when one is negative or they do not fit together.
  int insert_all(const tp_obj_t* objs, int n);
  // Places a piece of a large object: len is cut to the free room less 8;
  // when that room is more than 80 bytes the piece is placed and the page
  // closed, else len becomes 0 and nothing is placed. Returns 1.
  int insert_lg(const char* data, int& len);
  // The same, reading only the first avail bytes of data: the piece's
  // bytes past them are written as zeros.
  int insert_lg(const char* data, int avail, int& len);
  // 1 with data and len of the slot, 0 for a slot number out of range.
  int get_data(int slot, char*& data, int& len) {
    if (slot < 0 || slot >= slot_count()) return 0;
    data = bytes() + slot_offset(slot);
    len = slot_length(slot);
    return 1;
  }

  int32_t slot_count() const { return get32(kSlotCount); }
  int32_t free_room() const { return get32(kFreeRoom); }
  int32_t first_number() const { return get32(kFirstNumber); }
  uint16_t byte_order() const { return w_be::load16(bytes_ + kByteOrder); }
  int32_t slot_offset(int i) const { return get32(slot_at(i)); }
  int16_t slot_length(int i) const {
    return static_cast<int16_t>(w_be::load16(bytes_ + slot_at(i) + 4));
  }
  uint8_t slot_flag(int i) const { return bytes_[slot_at(i) + 6]; }

  // Zeroes the bytes between the last object and the slots.
  void clear_gap();
  // 0 when the page is one a writer of this layout can make, else the text
  // of what is wrong: the counts, the free room, every slot inside the data
  // area, a large piece only in the last slot.
  const char* check() const;
  // Reverses the integers of a page written in the other byte order; the
  // slot count is checked before any slot is touched. False when it is out
  // of range (the slots are then left as they were).
  bool swap_order();
  void set_byte_order(uint16_t flag);
  void clear_link();

  const char* bytes() const { return reinterpret_cast<const char*>(bytes_); }
  char* bytes() { return reinterpret_cast<char*>(bytes_); }

 private:
  static constexpr int slot_at(int i) { return kDataArea - kSlotSize * i; }
  int32_t get32(int at) const { return static_cast<int32_t>(w_be::load32(bytes_ + at)); }
  void set32(int at, int32_t v) { w_be::store32(bytes_ + at, static_cast<uint32_t>(v)); }
  // Where the next object's bytes go: after the last slot's object.
  int fill() const;
  void add_slot(int offset, int len, uint8_t flag);

  alignas(8) unsigned char bytes_[kSize];
};
static_assert(sizeof(tp_page_t) == tp_page_t::kSize);

// The list: the pages in order, objects stored on the last one. It owns its
// pages and the spaces given to it; a page handed out by pget_page is the
// caller's (delete it).
class tp_page_lst {
 public:
  // flag: non-zero on a receiver whose pages come from a little-endian
  // writer (the raw byte-order bit of the reply that carried them).
  explicit tp_page_lst(unsigned short flag = 0);
  tp_page_lst(const tp_page_lst&) = delete;
  tp_page_lst& operator=(const tp_page_lst&) = delete;
  ~tp_page_lst();

  // Frees every page and space and starts again with one empty page; the
  // byte-order flag stays. Up to 4 MB of large-object copies are kept for
  // the next reply, so a client that resets the list for every reply does
  // not take fresh memory for each.
  void reset();
  // The list takes a buffer allocated with new[] and frees it with itself.
  void register_space(char* space);

  // 1 (stored, numbered with the count so far, the count grows by one), or
  // 0 for a negative length (nothing counted).
  int store_obj(const char* data, int len);
  // Stores as store_obj; returns the number of complete pages ahead of the
  // last one, which may be taken with pget_page and sent.
  int pstore_obj(const char* data, int len);
  // Stores the n objects in order, with the same bytes as n pstore_obj
  // calls (a tuple's objects: one bounds check and slot-table pass while
  // they fit on the last page). Returns what the last pstore_obj would.
  int pstore_objs(const tp_obj_t* objs, int n);
  // The first page, removed; null when no object was ever stored or no page
  // is left. Its unused bytes are zeroed.
  tp_page_t* pget_page();

  // Appends a copy of a received page (8192 bytes), turned around when the
  // list's flag says its writer was little-endian. 0, or the corrupt-data
  // error (recorded) for a page no writer makes, also one numbered below
  // the page before it; a refused page leaves the list as it was.
  int add_page(const void* page);
  // The same with a received body of 8192 bytes (QV_NewBody), taken over
  // as the page itself in every case: freed when it is refused.
  int adopt_page(char* body);

  // 1 when object n is on a page of the list; the cursor moves to it.
  int locate_obj(int n);
  // 1 with object n: a whole object points into its page, a large one into
  // a copy the list keeps (large = 1). len is 0 first; 0 when there is no
  // object n, or (recorded) when the pages around it are damaged.
  int get_obj(int n, char*& data, int& len, int& large) {
    // A reader in order finds most objects whole on the cursor page.
    if (cursor_ != pages_.end()) {
      tp_page_t& page = **cursor_;
      const int64_t k = int64_t{n} - page.first_number();
      // The numbers never go down along the list, so the first page's is
      // no higher than this one's.
      if (k >= 0 && k < page.slot_count() && page.slot_flag(static_cast<int>(k)) == 0) {
        large = 0;
        return page.get_data(static_cast<int>(k), data, len);
      }
    }
    return find_obj(n, data, len, large);
  }

  // Objects first .. first + count - 1 when every one is whole and all lie
  // on one page (a tuple's objects, mostly): 1 with each one's bytes and
  // length in data[i] and lens[i], the cursor on that page; else 0 and
  // nothing written (get_obj reads them one by one).
  int get_run(int first, int count, char** data, int32_t* lens);

  int obj_count() const { return count_; }
  // The client takes the count of a reply's objects from the reply.
  void set_obj_count(int count) { count_ = count; }
  // Pages made or appended since the list was set up (none taken away).
  int page_count() const { return page_count_; }
  // Pages the list holds now.
  int pages_held() const { return static_cast<int>(pages_.size()); }
  unsigned short byte_order() const { return flag_; }
  // The flag for the pages added from now on (a receiver learns it per reply).
  void set_byte_order(unsigned short flag) { flag_ = flag; }

 private:
  using Pages = std::list<std::unique_ptr<tp_page_t>>;
  static constexpr size_t kSpareCopyBytes = size_t{4} << 20;

  // A fresh list: no objects, one empty page that is first, last and cursor.
  void _init();
  // Gives up every page and space (keeping spares for reuse).
  void _delete();
  // A buffer of at least n bytes, kept until the next reset.
  char* new_copy(size_t n);
  // A new last page, numbered from the count; its byte-order field is flag.
  tp_page_t* append_page(uint16_t flag);
  tp_page_t* last() { return pages_.empty() ? nullptr : pages_.back().get(); }
  int find_obj(int n, char*& data, int& len, int& large);
  // add_page's checks and append, for a page the list now owns.
  int take(std::unique_ptr<tp_page_t> page);
  int assemble(int n, int k, char*& data, int& len);

  unsigned short flag_;
  Pages pages_;
  Pages::iterator cursor_;  // pages_.end(): none
  int page_count_ = 0;
  int count_ = 0;
  std::vector<std::unique_ptr<char[]>> spaces_;
  struct Copy {
    std::unique_ptr<char[]> data;
    size_t capacity;
  };
  std::vector<Copy> copies_;
  std::multimap<size_t, std::unique_ptr<char[]>> spare_copies_;  // by capacity
  size_t spare_copy_bytes_ = 0;
  struct Assembled {
    char* data;
    int len;
  };
  std::map<int, Assembled> assembled_;  // large objects read once, by number
};
