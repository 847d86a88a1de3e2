// The communication system's id table: a chained hash table from any kind of
// id (by its own hash() and operator==) to the meta-endpoint it names, or to
// nothing for node ids. It grows and shrinks along a fixed sequence of sizes.
// No lock of its own: the communication system uses it under its lock.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "mepid.h"

class MetaEndpoint;

struct MepidTableEntry {
  Mepid* id;
  MetaEndpoint* mep;
  MepidTableEntry* next;
  uint32_t hash() const { return id->hash(); }
};

// Owns its entries and slot array, not the ids nor the meta-endpoints: an
// entered id must stay alive until it is removed.
class MepidTable {
 public:
  struct ChainHead {
    MepidTableEntry* chain = nullptr;
    uint32_t count = 0;
  };

  static constexpr uint32_t hash_sizes[] = {13, 37, 131, 367, 587, 983, 1973};
  static constexpr uint32_t num_hash_sizes = 7;
  static constexpr uint32_t long_chain_length = 13;

  MepidTable() = default;
  ~MepidTable();
  MepidTable(const MepidTable&) = delete;
  MepidTable& operator=(const MepidTable&) = delete;

  // An equal id already present is not looked for: the newer entry is found first.
  w_rc_t insert(Mepid* id, MetaEndpoint* mep);
  w_rc_t insert(Mepid* id) { return insert(id, nullptr); }
  w_rc_t lookup(Mepid* id, MetaEndpoint*& mep) const;
  w_rc_t lookup(Mepid* id, Mepid*& stored) const;
  w_rc_t remove(Mepid* id);

  uint32_t slots() const { return num_slots; }
  uint32_t items() const { return num_items; }
  void print(std::ostream&) const;

 private:
  friend class MepidTable_i;

  w_rc_t _insert(MepidTableEntry& e);
  MepidTableEntry* _lookup(Mepid& id) const;
  w_rc_t rebuild(uint32_t n);
  void rehash(ChainHead* old, uint32_t n);
  bool increase_size(uint32_t& n) const;
  bool decrease_size(uint32_t& n) const;
  uint32_t hash(MepidTableEntry& e) const { return e.hash() % num_slots; }
  uint32_t hash(Mepid& id) const { return id.hash() % num_slots; }

  ChainHead* slots_ = nullptr;
  uint32_t num_slots = 0;
  uint32_t num_items = 0;
  uint32_t which_hash = 0;
};

std::ostream& operator<<(std::ostream&, const MepidTable&);

// Walks every entry; the table must not change meanwhile.
class MepidTable_i {
 public:
  explicit MepidTable_i(MepidTable& t) : _table(t) { find_first(); }
  bool more() const { return _current != nullptr; }
  void find_next();
  bool next(Mepid*& id, MetaEndpoint*& mep);

 private:
  void find_first();
  void next_slot(uint32_t from);

  MepidTable& _table;
  uint32_t _slot = 0;
  MepidTableEntry* _current = nullptr;
};
