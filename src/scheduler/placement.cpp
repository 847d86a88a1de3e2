// Volume and partition maps, operation names and file names.
#include "placement.h"

#include <cstring>
#include <ostream>

// Every word is kept in transfer form: bit(i) is volume i's bit within it.

namespace {

// Combines, counts and searches volume bits per node, and turns operation codes and file names
// into text. A partition map owns a heap array with one word per node; init replaces that array,
// and copy construction and assignment both go through it. Maps of different node counts may be
// combined or compared, and each operation treats the extra nodes in its own way. The name lookups
// return string literals, so a caller may keep the pointer and must not free it.
static_assert(vol_map_t::bitsSet(0) == 0 && vol_map_t::bitsSet(0xffffffffu) == 32 &&
              vol_map_t::bitsSet(0x01000080u) == 2);

// The bits set in two words at once.
constexpr int bitsSet64(uint64_t w) {
  // Leaves in each pair of bits the number of bits that were set in it: 11 becomes 3 - 1 = 2, and
  // 10 becomes 2 - 1 = 1.
  w = w - ((w >> 1) & 0x5555555555555555u);
  w = (w & 0x3333333333333333u) + ((w >> 2) & 0x3333333333333333u);
  // A byte's count is at most 8 and fits in four bits, so one mask after the addition is enough.
  w = (w + (w >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  // The multiplication sums the eight byte counts into the top byte; the total is at most 64, so
  // no carry spoils it.
  return static_cast<int>((w * 0x0101010101010101u) >> 56);
}
static_assert(bitsSet64(0) == 0 && bitsSet64(~uint64_t{0}) == 64 &&
              bitsSet64(0x0100008000000001u) == 3);

}  // namespace

void vol_map_t::setN(int n) {
  // Volumes already set stay set: setN(3) on {5} gives {0, 1, 2, 5}.
  for (int i = 0; i < n && i < max_vols; ++i) set(i);
}

int vol_map_t::findIndexOfNthSetBit(int n) const {
  int seen = 0;
  if (n < 0) n = 0;
  for (int i = 0; i < max_vols; ++i) {
    if (!isSet(i)) continue;
    // With {1, 4, 9} and n = 1, volume 1 raises seen to 1 and volume 4 is returned.
    if (seen == n) return i;
    ++seen;
  }
  return -1;
}

// The member initializers have already set _vols to null, so the delete[] that assignment reaches
// through init has nothing to free.
partition_map_t::partition_map_t(const partition_map_t& o) { *this = o; }

partition_map_t& partition_map_t::operator=(const partition_map_t& o) {
  // Without this return, init would free the very array the loop then copies from.
  if (this == &o) return *this;
  init(o._cnt);
  for (int i = 0; i < _cnt; ++i) _vols[i] = o._vols[i];
  return *this;
}

// Old contents are dropped even when n equals the present count, and pointers obtained from node,
// first_set_node or operator[] no longer hold.
void partition_map_t::init(int n) {
  delete[] _vols;
  _vols = nullptr;
  _cnt = n > 0 ? n : 0;
  if (_cnt > 0) _vols = new vol_map_t[_cnt];
}

void partition_map_t::clear() {
  for (int i = 0; i < _cnt; ++i) _vols[i].reset();
}

void partition_map_t::negate() {
  for (int i = 0; i < _cnt; ++i) _vols[i].negate();
}

partition_map_t& partition_map_t::operator|=(const partition_map_t& o) {
  // The map doesn't grow: volumes that o has on nodes past _cnt are not taken over.
  const int n = _cnt < o._cnt ? _cnt : o._cnt;
  for (int i = 0; i < n; ++i) _vols[i] |= o._vols[i];
  return *this;
}

partition_map_t& partition_map_t::operator&=(const partition_map_t& o) {
  for (int i = 0; i < _cnt; ++i) {
    if (i < o._cnt) {
      _vols[i] &= o._vols[i];
    } else {
      _vols[i].reset();
    }
  }
  return *this;
}

bool partition_map_t::operator==(const partition_map_t& o) const {
  // Running to the larger count finds a set volume on an extra node, whichever map has it.
  const int n = _cnt > o._cnt ? _cnt : o._cnt;
  for (int i = 0; i < n; ++i) {
    const uint32_t a = i < _cnt ? _vols[i].word() : 0;
    const uint32_t b = i < o._cnt ? o._vols[i].word() : 0;
    if (a != b) return false;
  }
  return true;
}

int partition_map_t::node_set_count() const {
  int c = 0;
  for (int i = 0; i < _cnt; ++i) c += _vols[i].isAllReset() ? 0 : 1;
  return c;
}

int partition_map_t::dev_set_count() const {
  // Most nodes of a map are empty (a placement has 64, a cluster a few):
  // they are passed over four at a time, and only words of a group with a
  // set disk are counted.
  static_assert(sizeof(vol_map_t) == sizeof(uint32_t), "a map's words lie side by side");
  int c = 0;
  int i = 0;
  // Only whole groups of four are read here; with 6 nodes, nodes 4 and 5 are left to the last
  // loop.
  for (; i + 3 < _cnt; i += 4) {
    uint64_t low, high;
    // Copies two neighbouring nodes' words at once. Which node lands in which half doesn't matter,
    // as only the number of set bits is used.
    std::memcpy(&low, &_vols[i], sizeof low);
    std::memcpy(&high, &_vols[i + 2], sizeof high);
    if ((low | high) == 0) continue;
    c += bitsSet64(low) + bitsSet64(high);
  }
  for (; i < _cnt; ++i) c += vol_map_t::bitsSet(_vols[i].word());
  return c;
}

bool partition_map_t::is_node_set(int i) const {
  const vol_map_t* m = node(i);
  return m != nullptr && !m->isAllReset();
}

vol_map_t* partition_map_t::first_set_node(int i) {
  for (int k = i < 0 ? 0 : i; k < _cnt; ++k) {
    if (!_vols[k].isAllReset()) return &_vols[k];
  }
  return nullptr;
}

namespace {

// The order must follow OpCode, since name indexes by op - first_op: 132 - 100 = 32 is SHUTDOWN.
// The assertion below compares lengths and not order.
constexpr const char* kOpNames[] = {
    "SELECT",
    "IDXSELECT",
    "IDXUPDATE",
    "IDXDELETE",
    "UPDATE",
    "REMOVE",
    "NLJOIN",
    "NLIDXJOIN",
    "PARTITION",
    "HASHJOIN",
    "REPLSPATIALJOIN",
    "AGGRFILTERJOIN",
    "FILTERDECLUSTER",
    "CREATEFILE",
    "CREATEINDEX",
    "REMOVEFILE",
    "REMOVEINDEX",
    "SORT",
    "LOADFILE",
    "BUILDINDEX",
    "FETCH_RELATION",
    "FETCH_OBJECT",
    "MULTIPLEX_FETCH_RELATION",
    "TRANSCLOSURE",
    "SELECTRID",
    "DELETERID",
    "UPDATERID",
    "INSERT",
    "AGGREGATE",
    "STORE",
    "COMMIT",
    "ABORT",
    "SHUTDOWN",
    "SCAN",
    "FRAGDECLUSTER",
    "DELAYED_UPDATE",
    "DELAYED_UPDATERID",
    "IDXSTORE",
    "FUNCEXEC",
    "CMDEXEC",
    "STORE_OBJECT",
    "GET_FID",
    "ADD_DEVICE",
    "HEAP_FILE",
    "INDEX",
    "FINAL_RESULT",
    "FETCH_OBJECT_MASTER",
    "STORE_UDF",
    "REMOVE_UDF",
    "NO_OP",
};
static_assert(std::size(kOpNames) == tarv_op_t::last_op - tarv_op_t::first_op + 1);

constexpr const char* kUnknown = "UNKNOWN";

}  // namespace

const char* tarv_op_t::name(uint32_t op) {
  if (op < first_op || op > last_op) return kUnknown;
  return kOpNames[op - first_op];
}

const char* tarv_op_t::fileType(int32_t t) {
  switch (t) {
    case NET_FILE:
      return "NET_FILE";
    case DISK_FILE:
      return "DISK_FILE";
    case DONT_CARE:
      return "DONT_CARE";
  }
  return kUnknown;
}

const char* tarv_op_t::partFlag(int32_t f) {
  static constexpr const char* names[] = {
      "HASH", "RR", "SELF", "IDENTITY", "REPLICATE", "COND_REPLICATE", "REPL_ATTR", "FRAGMENT"};
  // The enumeration goes on past FRAGMENT but the table doesn't, so the table and this bound must
  // be extended together.
  if (f < 0 || f > FRAGMENT) return kUnknown;
  return names[f];
}

const char* tarv_op_t::epReturn(int32_t r) {
  if (r == EP_RETURN) return "EP_RETURN";
  if (r == EP_NO_RETURN) return "EP_NO_RETURN";
  return kUnknown;
}

const file_name_t file_name_t::null_file_name;

bool file_name_t::set(const char* s) {
  // Cleared first, so that both failing returns leave the empty name.
  name[0] = '\0';
  if (s == nullptr) return false;
  const size_t n = std::strlen(s);
  // 79 characters and the NUL fill the array exactly; 80 are refused.
  if (n >= size) return false;
  std::memcpy(name, s, n + 1);
  return true;
}

// Comparison stops at the NUL, so bytes left behind by an earlier, longer name don't count.
bool file_name_t::operator==(const file_name_t& o) const { return std::strcmp(name, o.name) == 0; }

std::ostream& operator<<(std::ostream& o, const file_name_t& f) {
  return o << (f.name[0] == '\0' ? "<null>" : f.name);
}
