// Where and what an operator runs: the volume set of one node (vol_map_t),
// one volume set per node of the cluster (partition_map_t), the operation
// codes and the other operator enumerations with their names (tarv_op_t),
// and a fixed-size file name (file_name_t).
//
// A vol_map_t is one 32-bit word. Volume v (0..31) is bit v % 8 of byte v / 8
// of the word's memory, least significant bit first. The transfer form
// (import, exportToBinary) reads those four bytes big-endian, so volume v is
// the value 1 << (24 - 8 * (v / 8) + v % 8): volume 0 is 0x01000000, volume 7
// 0x80000000, volume 8 0x00010000, volume 31 0x00000080. The catalog stores
// and a server message's tail carries exactly this form.
#pragma once

#include <cstdint>
#include <iosfwd>

class vol_map_t {
 public:
  static constexpr int max_vols = 32;

  vol_map_t() = default;
  vol_map_t(const vol_map_t&) = default;
  vol_map_t& operator=(const vol_map_t&) = default;

  void import(int32_t w) { _word = static_cast<uint32_t>(w); }
  void exportToBinary(int32_t& w) const { w = static_cast<int32_t>(_word); }
  uint32_t word() const { return _word; }

  void reset() { _word = 0; }
  // Volumes outside 0..31 are ignored (set) or absent (isSet).
  void set(int i) {
    if (i >= 0 && i < max_vols) _word |= bit(i);
  }
  void setN(int n);
  bool isSet(int i) const { return i >= 0 && i < max_vols && (_word & bit(i)) != 0; }
  bool isAllReset() const { return _word == 0; }
  bool operator==(const vol_map_t& o) const { return _word == o._word; }
  bool operator!=(const vol_map_t& o) const { return _word != o._word; }
  void negate() { _word = ~_word; }
  vol_map_t& operator&=(const vol_map_t& o) {
    _word &= o._word;
    return *this;
  }
  vol_map_t& operator|=(const vol_map_t& o) {
    _word |= o._word;
    return *this;
  }

  // For n >= 32 every set volume; otherwise the set volumes among 0..n-1.
  // Inline: the scheduler counts disks for every reply an instance sends.
  int count(int n) const {
    if (n >= max_vols) return bitsSet(_word);
    if (n <= 0) return 0;
    // Byte-swapped, the transfer form has volume i at bit i: the volumes
    // below n are the n low bits.
    return bitsSet(__builtin_bswap32(_word) & ((1u << n) - 1));
  }
  // The index of set volume number n (from 0, in increasing order; n <= 0
  // gives the lowest); -1 when fewer than n + 1 are set.
  int findIndexOfNthSetBit(int n) const;

  // The transfer-form value of volume i (0..31).
  static constexpr uint32_t bit(int i) { return 1u << (24 - 8 * (i / 8) + i % 8); }
  // The bits set in w, counted in registers: the build targets processors
  // without a count instruction, where std::popcount is a call into the
  // runtime.
  static constexpr int bitsSet(uint32_t w) {
    w = w - ((w >> 1) & 0x55555555u);
    w = (w & 0x33333333u) + ((w >> 2) & 0x33333333u);
    w = (w + (w >> 4)) & 0x0f0f0f0fu;
    return static_cast<int>((w * 0x01010101u) >> 24);
  }

 private:
  uint32_t _word = 0;
};

class partition_map_t {
 public:
  partition_map_t() = default;
  explicit partition_map_t(int n) { init(n); }
  partition_map_t(const partition_map_t& o);
  partition_map_t& operator=(const partition_map_t& o);
  ~partition_map_t() { delete[] _vols; }

  // n empty volume maps (n < 0 counts as 0).
  void init(int n);
  int node_count() const { return _cnt; }
  // Node i must lie in 0..node_count()-1.
  vol_map_t& operator[](int i) { return _vols[i]; }
  const vol_map_t& operator[](int i) const { return _vols[i]; }
  // Null for a node outside the map.
  vol_map_t* node(int i) { return i >= 0 && i < _cnt ? &_vols[i] : nullptr; }
  const vol_map_t* node(int i) const { return i >= 0 && i < _cnt ? &_vols[i] : nullptr; }

  void clear();
  void negate();
  // Nodes beyond the shorter map are left as they are.
  partition_map_t& operator|=(const partition_map_t& o);
  // This map's nodes beyond the other's are emptied.
  partition_map_t& operator&=(const partition_map_t& o);
  // Nodes present in one map only must be empty.
  bool operator==(const partition_map_t& o) const;
  bool operator!=(const partition_map_t& o) const { return !(*this == o); }

  int node_set_count() const;
  int dev_set_count() const;
  // False for a node outside the map.
  bool is_node_set(int i) const;
  // The first node numbered i or more with a volume set; null when none.
  vol_map_t* first_set_node(int i);

 private:
  int _cnt = 0;
  vol_map_t* _vols = nullptr;
};

class tarv_op_t {
 public:
  enum OpCode : uint32_t {
    SELECT = 100,
    IDXSELECT,
    IDXUPDATE,
    IDXDELETE,
    UPDATE,
    REMOVE,
    NLJOIN,
    NLIDXJOIN,
    PARTITION,
    HASHJOIN,
    REPLSPATIALJOIN,  // 110
    AGGRFILTERJOIN,
    FILTERDECLUSTER,
    CREATEFILE,
    CREATEINDEX,
    REMOVEFILE,
    REMOVEINDEX,
    SORT,
    LOADFILE,
    BUILDINDEX,
    FETCH_RELATION,  // 120
    FETCH_OBJECT,
    MULTIPLEX_FETCH_RELATION,
    TRANSCLOSURE,
    SELECTRID,
    DELETERID,
    UPDATERID,
    INSERT,
    AGGREGATE,
    STORE,
    COMMIT,  // 130
    ABORT,
    SHUTDOWN,
    SCAN,
    FRAGDECLUSTER,
    DELAYED_UPDATE,
    DELAYED_UPDATERID,
    IDXSTORE,
    FUNCEXEC,
    CMDEXEC,
    STORE_OBJECT,  // 140
    GET_FID,
    ADD_DEVICE,
    HEAP_FILE,
    INDEX,
    FINAL_RESULT,
    FETCH_OBJECT_MASTER,
    STORE_UDF,
    REMOVE_UDF,
    NO_OP,  // 149
  };
  static constexpr uint32_t first_op = SELECT;
  static constexpr uint32_t last_op = NO_OP;

  enum file_type_t : int32_t { NET_FILE = 0, DISK_FILE = 1, DONT_CARE = 2 };
  enum part_flag_t : int32_t {
    HASH = 0,
    RR,
    SELF,
    IDENTITY,
    REPLICATE,
    COND_REPLICATE,
    REPL_ATTR,
    FRAGMENT,
    SELF_RR,
    SELF_HASH,
    ONE2ONE,
    IN_PLACE,
    OUT_OF_FILE,
    DONT_CARE_PARTITIONING,
  };
  enum endpoint_return_t : int32_t { EP_RETURN = 0, EP_NO_RETURN = 1 };
  enum funcId : int32_t { CREATE_REC = 0, APPEND_REC = 1, UPDATE_REC = 2 };
  enum cmdId : int32_t {
    DISK_UTIL = 0,
    FORCE_BUF,
    UPDATE_EP,
    SETFAILPOINT,
    DEBUG_COMM,
    PRINT_STATS,
    DUMP_THREADS,
    DUMP_LOCKS,
    DUMP_XCTS,
  };

  // "UNKNOWN" for a code outside 100..149.
  static const char* name(uint32_t op);
  static const char* fileType(int32_t t);
  // Names 0..7 only; every other value is "UNKNOWN".
  static const char* partFlag(int32_t f);
  static const char* epReturn(int32_t r);
};

// A file name of at most 79 characters and its NUL.
class file_name_t {
 public:
  static constexpr int size = 80;

  file_name_t() = default;
  explicit file_name_t(const char* s) { set(s); }
  // False, leaving the name empty, for a null name or one longer than 79
  // characters: a cut name would name another file.
  bool set(const char* s);
  const char* get() const { return name; }
  bool operator==(const file_name_t& o) const;

  static const file_name_t null_file_name;

  char name[size] = {};
};

// The characters, or "<null>" for the empty name.
std::ostream& operator<<(std::ostream& o, const file_name_t& f);
