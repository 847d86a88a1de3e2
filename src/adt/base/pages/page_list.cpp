// The result page list: storing objects on the last page (large ones split
// over closed pages), handing out completed pages, taking in received pages
// after checking them, and finding objects by number from a cursor.
#include "page_list.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "adt_error.h"
#include "qv_comm.h"
#include "w_endian.h"

namespace {

int64_t round4(int64_t len) { return (len + 3) & ~int64_t{3}; }

void reverse(char* p, int n) { std::reverse(p, p + n); }

// A tuple's objects are mostly a few bytes long: those up to 32 are copied
// as two overlapping words, without a library call.
inline void copy_short(unsigned char* to, const char* from, size_t len) {
  const auto pair = [&](auto word) {
    constexpr size_t w = sizeof word;
    decltype(word) head, tail;
    std::memcpy(&head, from, w);
    std::memcpy(&tail, from + len - w, w);
    std::memcpy(to, &head, w);
    std::memcpy(to + len - w, &tail, w);
  };
  struct Two {
    uint64_t a, b;
  };
  if (len >= 16 && len <= 32) {
    pair(Two{});
  } else if (len >= 8 && len < 16) {
    pair(uint64_t{});
  } else if (len >= 4 && len < 8) {
    pair(uint32_t{});
  } else {
    std::memcpy(to, from, len);
  }
}

}  // namespace

// ---- the page ----

// A page is a message body of its size: a received one becomes a page of
// the list without a copy, and both kinds come from the same store.
void* tp_page_t::operator new(size_t size) {
  static_assert(kSize == 8192);
  char* page = QV_NewBody(static_cast<uint32_t>(size));
  if (page == nullptr) throw std::bad_alloc();
  return page;
}

void tp_page_t::operator delete(void* page) { QV_FreeBody(static_cast<char*>(page), kSize); }

void tp_page_t::set_byte_order(uint16_t flag) { w_be::store16(bytes_ + kByteOrder, flag); }
void tp_page_t::clear_link() { set32(kNextLink, 0); }

void tp_page_t::init(int32_t first, uint16_t byteOrder) {
  std::memset(bytes_ + kFillPos, 0, kSize - kFillPos);
  set32(kFreeRoom, kEmptyRoom);
  set32(kFirstNumber, first);
  set_byte_order(byteOrder);
}

int tp_page_t::fill() const {
  const int n = slot_count();
  if (n <= 0) return 0;
  const int64_t len = slot_length(n - 1);
  return static_cast<int>(slot_offset(n - 1) + (slot_flag(n - 1) ? len : round4(len)));
}

void tp_page_t::add_slot(int offset, int len, uint8_t flag) {
  const int n = slot_count();
  unsigned char* s = bytes_ + slot_at(n);
  w_be::store32(s, static_cast<uint32_t>(offset));
  w_be::store16(s + 4, static_cast<uint16_t>(len));
  s[6] = flag;
  s[7] = 0;
  set32(kSlotCount, n + 1);
}

int tp_page_t::insert(const char* data, int len) {
  if (len < 0) return 0;
  const int64_t r = round4(len);
  const int free = free_room();
  if (r + kSlotSize > free) return 0;
  const int at = fill();
  // Holds on every page this layout makes; a received page whose free room
  // disagrees with its slots takes nothing.
  if (at + r > slot_at(slot_count())) return 0;
  std::memcpy(bytes_ + at, data, static_cast<size_t>(len));
  std::memset(bytes_ + at + len, 0, static_cast<size_t>(r - len));
  add_slot(at, len, 0);
  set32(kFreeRoom, free - static_cast<int>(r) - kSlotSize);
  return 1;
}

int tp_page_t::insert_all(const tp_obj_t* objs, int n) {
  int64_t need = 0;
  for (int i = 0; i < n; ++i) {
    if (objs[i].len < 0) return 0;
    need += round4(objs[i].len) + kSlotSize;
  }
  const int free = free_room();
  if (need > free) return 0;
  const int count = slot_count();
  int at = fill();
  // As in insert: a received page whose free room disagrees with its slots
  // takes nothing. The last object ending before its slot bounds them all.
  if (n == 0 || at + need - int64_t{kSlotSize} * n > slot_at(count + n - 1)) return n == 0;
  unsigned char* slot = bytes_ + slot_at(count);
  for (int i = 0; i < n; ++i) {
    const int len = objs[i].len;
    const int r = static_cast<int>(round4(len));
    // The filler word first; the copy then overwrites all but the filler.
    if (r != len) w_be::store32(bytes_ + at + r - 4, 0);
    copy_short(bytes_ + at, objs[i].data, static_cast<size_t>(len));
    w_be::store32(slot, static_cast<uint32_t>(at));
    w_be::store16(slot + 4, static_cast<uint16_t>(len));
    slot[6] = 0;
    slot[7] = 0;
    slot -= kSlotSize;
    at += r;
  }
  set32(kSlotCount, count + n);
  set32(kFreeRoom, free - static_cast<int>(need));
  return 1;
}

int tp_page_t::insert_lg(const char* data, int& len) { return insert_lg(data, len, len); }

int tp_page_t::insert_lg(const char* data, int avail, int& len) {
  const int room = free_room() - kSlotSize;
  if (len > room) len = room;
  const int at = fill();
  if (room <= kMinPieceRoom || at + len > slot_at(slot_count())) {
    len = 0;
    return 1;
  }
  const int copied = std::clamp(avail, 0, len);
  std::memcpy(bytes_ + at, data, static_cast<size_t>(copied));
  std::memset(bytes_ + at + copied, 0, static_cast<size_t>(len - copied));
  add_slot(at, len, 1);
  set32(kFreeRoom, 0);
  return 1;
}

void tp_page_t::clear_gap() {
  const int n = std::clamp(slot_count(), 0, kMaxSlots);
  const int end = kEmptyRoom - kSlotSize * n;
  const int at = std::clamp(fill(), 0, end);
  std::memset(bytes_ + at, 0, static_cast<size_t>(end - at));
}

const char* tp_page_t::check() const {
  const int n = slot_count();
  if (n < 0 || n > kMaxSlots) return "slot count out of range";
  const int limit = kEmptyRoom - kSlotSize * n;  // the data area's end
  const int free = free_room();
  if (free < 0 || free > limit) return "free room out of range";
  if (first_number() < 0 || int64_t{first_number()} + n > INT_MAX)
    return "object number out of range";
  for (int i = 0; i < n; ++i) {
    const int64_t off = slot_offset(i), len = slot_length(i);
    if (off < 0 || len < 0 || off + len > limit) return "slot outside the data area";
    if (slot_flag(i) > 1) return "bad large-piece flag";
    if (slot_flag(i) == 1 && i != n - 1) return "large piece before the last slot";
  }
  return nullptr;
}

bool tp_page_t::swap_order() {
  char* p = bytes();
  for (int at : {kFillPos, kSlotCount, kFreeRoom, kFirstNumber}) reverse(p + at, 4);
  const int n = slot_count();
  if (n < 0 || n > kMaxSlots) return false;
  for (int i = 0; i < n; ++i) {
    reverse(p + slot_at(i), 4);
    reverse(p + slot_at(i) + 4, 2);
  }
  return true;
}

// ---- the list ----

tp_page_lst::tp_page_lst(unsigned short flag) : flag_(flag) { _init(); }

tp_page_lst::~tp_page_lst() = default;

void tp_page_lst::_init() {
  count_ = 0;
  page_count_ = 0;
  append_page(flag_);
  cursor_ = pages_.begin();
}

void tp_page_lst::reset() {
  _delete();
  _init();
}

void tp_page_lst::_delete() {
  pages_.clear();
  spaces_.clear();
  for (Copy& c : copies_) {
    if (spare_copy_bytes_ + c.capacity > kSpareCopyBytes) continue;  // freed
    spare_copy_bytes_ += c.capacity;
    spare_copies_.emplace(c.capacity, std::move(c.data));
  }
  copies_.clear();
  assembled_.clear();
  cursor_ = pages_.end();
}

char* tp_page_lst::new_copy(size_t n) {
  std::unique_ptr<char[]> data;
  size_t capacity = n;
  if (auto spare = spare_copies_.lower_bound(n); spare != spare_copies_.end()) {
    capacity = spare->first;
    data = std::move(spare->second);
    spare_copies_.erase(spare);
    spare_copy_bytes_ -= capacity;
  } else {
    data = std::make_unique_for_overwrite<char[]>(n);
  }
  copies_.push_back({std::move(data), capacity});
  return copies_.back().data.get();
}

void tp_page_lst::register_space(char* space) { spaces_.emplace_back(space); }

tp_page_t* tp_page_lst::append_page(uint16_t flag) {
  std::unique_ptr<tp_page_t> page(new tp_page_t);
  page->init(count_, flag);
  pages_.push_back(std::move(page));
  ++page_count_;
  return pages_.back().get();
}

int tp_page_lst::store_obj(const char* data, int len) {
  tp_page_t* page = last();
  if (page == nullptr) page = append_page(0);  // every page was taken
  const int64_t r = round4(len);
  if (r <= tp_page_t::kDataArea) {
    if (!page->insert(data, len) && !append_page(0)->insert(data, len)) return 0;
  } else {
    int64_t placed = 0;
    for (bool fresh = false;; fresh = true) {
      int piece = static_cast<int>(std::min<int64_t>(r - placed, tp_page_t::kEmptyRoom));
      const int avail = static_cast<int>(std::clamp<int64_t>(len - placed, 0, piece));
      page->insert_lg(data + placed, avail, piece);
      if (piece == 0 && fresh) {
        // An empty page has room for 8160 bytes; only the old last page may
        // be too full for a first piece.
        ADT_REPORT(adtTARV_INTERNAL_ERR, "an empty result page refused a piece");
        return 0;
      }
      placed += piece;
      if (placed >= r) break;
      page = append_page(0);
    }
  }
  ++count_;
  return 1;
}

int tp_page_lst::pstore_obj(const char* data, int len) {
  store_obj(data, len);
  return pages_.empty() ? 0 : static_cast<int>(pages_.size()) - 1;
}

int tp_page_lst::pstore_objs(const tp_obj_t* objs, int n) {
  tp_page_t* page = last();
  if (page != nullptr && page->insert_all(objs, n)) {
    count_ += n;
  } else {
    for (int i = 0; i < n; ++i) store_obj(objs[i].data, objs[i].len);
  }
  return pages_.empty() ? 0 : static_cast<int>(pages_.size()) - 1;
}

tp_page_t* tp_page_lst::pget_page() {
  if (count_ == 0 || pages_.empty()) return nullptr;
  if (cursor_ == pages_.begin()) cursor_ = pages_.end();
  tp_page_t* page = pages_.front().release();
  pages_.pop_front();
  page->clear_gap();
  return page;
}

int tp_page_lst::add_page(const void* bytes) {
  std::unique_ptr<tp_page_t> page(new tp_page_t);
  std::memcpy(page->bytes(), bytes, tp_page_t::kSize);
  return take(std::move(page));
}

int tp_page_lst::adopt_page(char* body) {
  // The buffer is 8192 bytes of new char[], which holds a page.
  return take(std::unique_ptr<tp_page_t>(reinterpret_cast<tp_page_t*>(body)));
}

int tp_page_lst::take(std::unique_ptr<tp_page_t> page) {
  const char* why = nullptr;
  if (flag_ != 0 && !page->swap_order()) why = "slot count out of range";
  if (why == nullptr) why = page->check();
  // The page it follows: the last, or when the last is overwritten, the one
  // before that.
  const bool reuse = !pages_.empty() && pages_.front()->slot_count() == 0;
  const tp_page_t* before = nullptr;
  if (!reuse && !pages_.empty()) before = pages_.back().get();
  if (reuse && pages_.size() > 1) before = std::prev(pages_.end(), 2)->get();
  if (why == nullptr && before != nullptr && page->first_number() < before->first_number())
    why = "object numbers go down";
  if (why != nullptr) {
    return ADT_REPORT(adtINPUT_DATA_CORRUPT, "received result page refused: ", why);
  }
  if (flag_ != 0) page->set_byte_order(flag_);
  page->clear_link();
  if (reuse) {
    std::swap(pages_.back(), page);  // over the empty page of a reset list
  } else {
    pages_.push_back(std::move(page));
    ++page_count_;
  }
  return 0;
}

int tp_page_lst::locate_obj(int n) {
  if (pages_.empty()) return 0;
  if (cursor_ == pages_.end() || (*cursor_)->first_number() > n) cursor_ = pages_.begin();
  while (cursor_ != pages_.end() &&
         int64_t{n} >= int64_t{(*cursor_)->first_number()} + (*cursor_)->slot_count())
    ++cursor_;
  return cursor_ != pages_.end() && n >= pages_.front()->first_number();
}

int tp_page_lst::get_run(int first, int count, char** data, int32_t* lens) {
  if (count <= 0) return 0;
  const tp_page_t* page = cursor_ != pages_.end() ? cursor_->get() : nullptr;
  int64_t k = page != nullptr ? int64_t{first} - page->first_number() : -1;
  if (k < 0 || k >= page->slot_count()) {
    if (!locate_obj(first)) return 0;
    page = cursor_->get();
    k = int64_t{first} - page->first_number();
    if (k < 0) return 0;
  }
  if (k + count > page->slot_count()) return 0;
  const int at = static_cast<int>(k);
  for (int i = 0; i < count; ++i) {
    if (page->slot_flag(at + i) != 0) return 0;
  }
  // add_page checked every slot inside the data area.
  for (int i = 0; i < count; ++i) {
    data[i] = const_cast<char*>(page->bytes()) + page->slot_offset(at + i);
    lens[i] = page->slot_length(at + i);
  }
  return 1;
}

int tp_page_lst::find_obj(int n, char*& data, int& len, int& large) {
  len = 0;
  if (!locate_obj(n)) return 0;
  tp_page_t& page = **cursor_;
  const int64_t k = int64_t{n} - page.first_number();
  if (k < 0 || k >= page.slot_count()) return 0;
  large = page.slot_flag(static_cast<int>(k));
  if (!large) return page.get_data(static_cast<int>(k), data, len);
  return assemble(n, static_cast<int>(k), data, len);
}

// Object n begins with the piece in slot k of the cursor page; the pages
// after it carry the rest, each alone in slot 0 under number n. The pages
// that only continued it are freed as they are read, all but the last,
// which stays (it carries number n); the copy answers later reads.
int tp_page_lst::assemble(int n, int k, char*& data, int& len) {
  if (const auto found = assembled_.find(n); found != assembled_.end()) {
    data = found->second.data;
    len = found->second.len;
    return 1;
  }
  const auto continues = [n](const tp_page_t& p) {
    return p.slot_count() >= 1 && p.slot_flag(0) == 1 && p.first_number() == n;
  };
  if (k != (*cursor_)->slot_count() - 1)
    return ADT_REPORT(adtINPUT_DATA_CORRUPT, "large piece before the last slot"), 0;
  int64_t total = (*cursor_)->slot_length(k);
  for (auto it = std::next(cursor_); it != pages_.end() && continues(**it); ++it) {
    if ((*it)->slot_count() != 1)
      return ADT_REPORT(adtINPUT_DATA_CORRUPT, "large object continued beside other objects"), 0;
    total += (*it)->slot_length(0);
  }
  if (total > INT_MAX) return ADT_REPORT(adtINPUT_DATA_CORRUPT, "large object too long"), 0;
  char* copy = new_copy(static_cast<size_t>(std::max<int64_t>(total, 1)));
  int64_t copied = 0;
  const auto take = [&](tp_page_t& p, int slot) {
    const int plen = p.slot_length(slot);
    std::memcpy(copy + copied, p.bytes() + p.slot_offset(slot), static_cast<size_t>(plen));
    copied += plen;
  };
  take(**cursor_, k);
  auto it = std::next(cursor_);
  while (it != pages_.end() && continues(**it)) {
    take(**it, 0);
    const auto next = std::next(it);
    if (next != pages_.end() && continues(**next)) {
      it = pages_.erase(it);
    } else {
      cursor_ = it;
      break;
    }
  }
  assembled_[n] = {copy, static_cast<int>(total)};
  data = copy;
  len = static_cast<int>(total);
  return copied == total;
}
