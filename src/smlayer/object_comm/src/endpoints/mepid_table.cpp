// Id table: chains are compared by hash before the virtual equality; growth
// keeps the average chain below 13 entries.
#include "mepid_table.h"

#include <cstdio>
#include <new>
#include <ostream>

// Follows only the links and does not touch the ids, which may be gone by now.
MepidTable::~MepidTable() {
  for (uint32_t s = 0; s < num_slots; ++s) {
    for (MepidTableEntry* e = slots_[s].chain; e != nullptr;) {
      MepidTableEntry* next = e->next;
      delete e;
      e = next;
    }
  }
  delete[] slots_;
}

// Says whether an insert must first grow the table, and to what size. An empty table gets 13
// slots; with 13 slots, growth is due once 169 entries are present. Past the last fixed size the
// slots double, from 1973 to 3946.
bool MepidTable::increase_size(uint32_t& n) const {
  if (num_slots != 0 && num_items < num_slots * long_chain_length) return false;
  n = which_hash < num_hash_sizes ? hash_sizes[which_hash] : 2 * num_slots;
  return true;
}

bool MepidTable::decrease_size(uint32_t& n) const {
  if (which_hash == 0) return false;
  const uint32_t g = which_hash > num_hash_sizes ? num_slots / 2 : hash_sizes[which_hash - 1];
  // Shrinks only when the entries fill at most half of the smaller size's limit, so that
  // alternating inserts and removes do not rebuild each time. For 37 slots that means 240 entries
  // or fewer, while growth from 37 starts at 481.
  if ((g * long_chain_length) / 2 < num_items) return false;
  n = g;
  return true;
}

w_rc_t MepidTable::rebuild(uint32_t n) {
  // The size offered can be the present one: after the first growth which_hash is 1, and
  // decrease_size then offers hash_sizes[0], the 13 slots in use. Only which_hash moves in that
  // case.
  if (n == num_slots) return RCOK;
  // Allocated before anything changes, so running out of memory leaves the old slots in use.
  ChainHead* fresh = new (std::nothrow) ChainHead[n];
  if (fresh == nullptr) return RC(fcOUTOFMEMORY);
  ChainHead* old = slots_;
  const uint32_t old_n = num_slots;
  // Both must be set before rehash, which files entries into slots_ by way of hash(), and that
  // divides by num_slots.
  slots_ = fresh;
  num_slots = n;
  rehash(old, old_n);
  delete[] old;
  return RCOK;
}

void MepidTable::rehash(ChainHead* old, uint32_t n) {
  for (uint32_t s = 0; s < n; ++s) {
    for (MepidTableEntry* e = old[s].chain; e != nullptr;) {
      // Saved first, because relinking the entry overwrites its next. Entries are moved, not
      // copied, so this step cannot fail.
      MepidTableEntry* next = e->next;
      ChainHead& h = slots_[hash(*e)];
      e->next = h.chain;
      h.chain = e;
      ++h.count;
      e = next;
    }
  }
}

w_rc_t MepidTable::_insert(MepidTableEntry& e) {
  uint32_t n;
  // Growth comes before the slot is chosen, since the slot depends on num_slots, which is 0 before
  // the first insert.
  if (increase_size(n)) {
    W_DO(rebuild(n));
    ++which_hash;
  }
  ChainHead& h = slots_[hash(e)];
  e.next = h.chain;
  h.chain = &e;
  ++h.count;
  ++num_items;
  return RCOK;
}

w_rc_t MepidTable::insert(Mepid* id, MetaEndpoint* mep) {
  MepidTableEntry* e = new (std::nothrow) MepidTableEntry{id, mep, nullptr};
  if (e == nullptr) return RC(fcOUTOFMEMORY);
  w_rc_t rc = _insert(*e);
  if (rc.is_error()) delete e;
  return rc;
}

MepidTableEntry* MepidTable::_lookup(Mepid& id) const {
  if (num_slots == 0) return nullptr;
  // The full hash is kept for comparison because different hashes share a slot: with 13 slots, 5
  // and 18 both fall in slot 5, and the virtual equality is skipped for the wrong one.
  const uint32_t h = id.hash();
  for (MepidTableEntry* e = slots_[h % num_slots].chain; e != nullptr; e = e->next)
    if (e->hash() == h && *e->id == id) return e;
  return nullptr;
}

w_rc_t MepidTable::lookup(Mepid* id, MetaEndpoint*& mep) const {
  mep = nullptr;
  MepidTableEntry* e = _lookup(*id);
  if (e == nullptr) return RC(fcNOTFOUND);
  mep = e->mep;
  return RCOK;
}

w_rc_t MepidTable::lookup(Mepid* id, Mepid*& stored) const {
  stored = nullptr;
  MepidTableEntry* e = _lookup(*id);
  if (e == nullptr) return RC(fcNOTFOUND);
  stored = e->id;
  return RCOK;
}

w_rc_t MepidTable::remove(Mepid* id) {
  if (num_slots == 0) return RC(fcNOTFOUND);
  const uint32_t h = id->hash();
  ChainHead& head = slots_[h % num_slots];
  // `link` points at the pointer that leads to the current entry, so the first entry of a chain is
  // unlinked like any other.
  MepidTableEntry** link = &head.chain;
  for (; *link != nullptr; link = &(*link)->next)
    if ((*link)->hash() == h && *(*link)->id == *id) break;
  if (*link == nullptr) return RC(fcNOTFOUND);
  MepidTableEntry* e = *link;
  *link = e->next;
  delete e;
  // `head` refers into the slot array, which a rebuild below may free, so the counts are updated
  // first.
  --head.count;
  --num_items;

  uint32_t n;
  if (decrease_size(n)) {
    --which_hash;
    W_DO(rebuild(n));
  }
  return RCOK;
}

void MepidTable::print(std::ostream& o) const {
  char text[160];
  std::snprintf(text, sizeof text, "MepidTable(%#lx) %d entries, %d slots",
                reinterpret_cast<unsigned long>(this), num_items, num_slots);
  o << text;
  // Returning here keeps both divisions below from dividing by zero: with an entry present there
  // are slots and at least one is occupied.
  if (num_items == 0) return;
  uint32_t occupied = 0, min = UINT32_MAX, max = 0;
  for (uint32_t s = 0; s < num_slots; ++s) {
    const uint32_t c = slots_[s].count;
    occupied += c != 0;
    if (c < min) min = c;
    if (c > max) max = c;
  }
  // The first average covers all slots, the second only occupied ones: 20 entries in 8 of 13 slots
  // give 1 and 2. Slots with more than twice the second, here 5 or more, are then listed, with **
  // from 13 entries on.
  const uint32_t avg = num_items / num_slots;
  const uint32_t chain_avg = num_items / occupied;
  std::snprintf(text, sizeof text, ", %d occupied, %d min, %d max, %d avg, %d chain_avg", occupied,
                min, max, avg, chain_avg);
  o << text << ", weird:";
  for (uint32_t s = 0; s < num_slots; ++s) {
    const uint32_t c = slots_[s].count;
    if (c > 2 * chain_avg) {
      std::snprintf(text, sizeof text, " %s%d:%d", c >= long_chain_length ? "** " : "", s, c);
      o << text;
    }
  }
}

std::ostream& operator<<(std::ostream& o, const MepidTable& t) {
  t.print(o);
  return o;
}

// Moves to the first entry of the first non-empty slot at or after `from`. If there is none,
// _current stays null, which ends the walk; a table without slots ends at once.
void MepidTable_i::next_slot(uint32_t from) {
  _current = nullptr;
  for (_slot = from; _slot < _table.num_slots; ++_slot) {
    if (_table.slots_[_slot].chain != nullptr) {
      _current = _table.slots_[_slot].chain;
      return;
    }
  }
}

void MepidTable_i::find_first() { next_slot(0); }

void MepidTable_i::find_next() {
  if (_current == nullptr) return;
  if (_current->next != nullptr)
    _current = _current->next;
  else
    next_slot(_slot + 1);
}

bool MepidTable_i::next(Mepid*& id, MetaEndpoint*& mep) {
  if (_current == nullptr) return false;
  // Copies the current entry out before advancing, so the caller gets the entry the walk stood on.
  id = _current->id;
  mep = _current->mep;
  find_next();
  return true;
}
