// The function table: every function, method, operator and aggregate that SQL
// can call on values, numbered in registration order, and the resolution of a
// call (a name, its argument types and, for a method, the type it is called
// on) to one registered entry through the types' precedence lists. The
// registry owns one table, filled by its catalogue (func_catalogue.cpp).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "adt_error.h"  // the codes lookup returns
#include "adt_info.h"
#include "func_id.h"

class FnEntry {
 public:
  using AttrType = AdtInfo::AttrType;

  static constexpr int kNameSize = 80;  // with the terminator
  static constexpr int kMaxArgs = 20;
  static constexpr int kMaxDefns = 3;

  // One executable definition: the function to run and its signature.
  class FnDefn {
   public:
    // An unused slot: _bogus, the none type, no arguments.
    FnDefn() = default;
    FnDefn(AdtInfo::FuncId id, const AttrType& ret, short n, const AttrType* args);
    FnDefn(AdtInfo::FuncId id, const AttrType& ret, const AttrType& arg);
    FnDefn(const FnDefn& o) { *this = o; }
    FnDefn& operator=(const FnDefn& o);

    // Appends one argument type; a 21st marks the definition over the limit.
    void addArg(const AttrType& t);
    // "(" id "-" result ", " count, ": " before the first argument and ", "
    // before the others, ")".
    void write(std::ostream& o) const;

    AdtInfo::FuncId funcId() const { return _funcId; }
    const AttrType& retType() const { return _retType; }
    short numArgs() const { return _numArgs; }
    const AttrType& arg(int i) const { return _args[i]; }
    // More than 20 argument types were asked for; none beyond 20 is kept.
    bool overLimit() const { return _overLimit; }

   private:
    friend class FnEntry;
    friend class FnHashTbl;

    AdtInfo::FuncId _funcId = AdtInfo::_bogus;
    AttrType _retType;
    int16_t _numArgs = 0;
    AttrType _args[kMaxArgs];
    bool _overLimit = false;
  };

  // The self type comes before the kind, the result type after the built-in
  // flag. A name of 80 characters or more (or none), a count outside 0 to 20
  // or more than 3 definitions make an entry that is refused by registration
  // and resolution (adtTOO_MANY_ARGS, or adtFUNC_NOT_FOUND for the name);
  // nothing beyond the limits is copied.
  FnEntry(const char* name, const AttrType& self, AdtInfo::FuncKind kind, bool builtIn,
          const AttrType& ret, short n, const AttrType* args, short nDefns, const FnDefn* defns);
  FnEntry(const char* name, const AttrType& self, AdtInfo::FuncKind kind, bool builtIn,
          const AttrType& ret, const AttrType& arg, short nDefns, const FnDefn* defns);
  FnEntry(const char* name, const AttrType& self, AdtInfo::FuncKind kind, bool builtIn,
          const AttrType& ret, short n, const AttrType* args, const FnDefn& defn);
  // Copies every field but the chain link.
  FnEntry(const FnEntry& o) { *this = o; }
  FnEntry& operator=(const FnEntry& o);

  // Same name, argument count, and identifiers of the self, result and
  // argument types; nothing else is compared.
  bool operator==(const FnEntry& o) const;
  // The bucket: the ELF hash of the name (bytes taken as signed) times 4
  // plus the argument count, modulo 97.
  uint32_t makeHash() const;
  // "n: name, kind, [!]builtIn, result, count (args), defns (defn)...".
  void write(std::ostream& o) const;

  const char* name() const { return _name; }
  short funcNum() const { return _funcNum; }
  short numArgs() const { return _numArgs; }
  bool builtIn() const { return _builtIn != 0; }
  void setBuiltIn(bool b) { _builtIn = b ? 1 : 0; }
  const AttrType& selfType() const { return _selfType; }
  const AttrType& retType() const { return _retType; }
  AdtInfo::FuncId rtypeFunc() const { return _rtypeFunc; }
  void setRtypeFunc(AdtInfo::FuncId f) { _rtypeFunc = f; }
  const AttrType& arg(int i) const { return _args[i]; }
  AdtInfo::FuncKind kind() const { return _kind; }
  short numDefns() const { return _numDefns; }
  const FnDefn& defn(int i) const { return _defns[i]; }
  // 0 for an entry within the limits, else the error it is refused with.
  int refusal() const { return _refusal; }

 private:
  friend class FnHashTbl;

  void init(const char* name, const AttrType& self, AdtInfo::FuncKind kind, bool builtIn,
            const AttrType& ret, short n, const AttrType* args, short nDefns, const FnDefn* defns);

  char _name[kNameSize] = {};
  int16_t _funcNum = 0;
  int16_t _numArgs = 0;
  int32_t _builtIn = 0;
  AttrType _selfType;
  AttrType _retType;
  AdtInfo::FuncId _rtypeFunc = AdtInfo::_bogus;
  AttrType _args[kMaxArgs];
  AdtInfo::FuncKind _kind = AdtInfo::funcFunction;
  int16_t _numDefns = 0;
  FnDefn _defns[kMaxDefns];
  FnEntry* _next = nullptr;  // the bucket chain; never copied
  int32_t _refusal = 0;
};

class FnHashTbl {
 public:
  using AttrType = AdtInfo::AttrType;
  static constexpr int kBuckets = 97;

  // The registry whose type families and large types the table's
  // registrations use.
  explicit FnHashTbl(const AdtInfo* owner = &tarvAdtInfo) : _owner(owner) {}
  FnHashTbl(const FnHashTbl&) = delete;
  FnHashTbl& operator=(const FnHashTbl&) = delete;
  ~FnHashTbl();

  // Registers a copy with the large-result rule: a definition whose result
  // is array based gets one more argument, LARGESTORES, which carries the
  // stores of the result's large data; the entry's own arguments stay.
  void registerFunc(const FnEntry& e) { internalRegisterLargeFunc(e); }
  void internalRegisterLargeFunc(const FnEntry& e);
  // An entry whose built-in flag is clear and that already resolves as a
  // call is dropped without a word; any other gets the next number and goes
  // at the end of its chain. Built-in entries are added even when an entry
  // of the same signature exists.
  void internalRegisterFunc(const FnEntry& e);
  // Unlinks and destroys the first entry equal to e; numbers stay.
  void removeFunc(const FnEntry& e);

  // Resolves a call; result may be the call itself and is left unchanged on
  // a failure. adtNOERROR, adtFAILURE when candidates stay that no position
  // separates, adtFUNC_NOT_FOUND when none fits.
  int lookup(const FnEntry& call, FnEntry& result) const;
  // The entry with that registration number (not a function identifier).
  int lookupByFuncid(short number, FnEntry& result) const;
  // The first entry, by number, of that kind whose first definition runs id
  // over n arguments of these base types.
  int lookupByDefinition(AdtInfo::FuncId id, AdtInfo::FuncKind kind, short n, const AttrType* args,
                         FnEntry& result) const;
  // Every entry, bucket 0 to 96, each chain in order, one line each.
  void write(std::ostream& o) const;
  int count() const { return _count; }

  // The shortcuts of the catalogue; each builds an entry (or one per member
  // of a type family) and registers it with the large-result rule.
  void registerUnaryOp(const char* name, const AttrType& t, AdtInfo::FuncId id,
                       AdtInfo::FuncId rtypeId);
  void registerBinaryOp(const char* name, const AttrType& t, AdtInfo::FuncId id,
                        AdtInfo::FuncId rtypeId);
  // Definition 0 (local1, ret, args); 1 (local2, INT, no arguments) when
  // countOnly is set, else (local2, INT, args); 2 (global, ret, args). The
  // second local step is a count: of rows, or of the operand's values.
  void registerTwoPhaseAggregate(const char* name, bool builtIn, const AttrType& ret, short n,
                                 const AttrType* args, AdtInfo::FuncId local1,
                                 AdtInfo::FuncId local2, AdtInfo::FuncId global, bool countOnly,
                                 AdtInfo::FuncId rtypeId);
  // One argument; the first local and the global step are id, the second
  // local step counts rows.
  void registerSimpleTwoPhaseAggregate(const char* name, bool builtIn, const AttrType& ret,
                                       const AttrType& t, AdtInfo::FuncId id);
  // A copy of e per family member as its self type; with sameResult the
  // member is also the result type of the entry and of every definition.
  void registerArrayFcn(const FnEntry& e, bool sameResult);
  void registerRasterFcn(const FnEntry& e, bool sameResult);
  void registerOneDFcn(const FnEntry& e, bool sameResult);
  // Arrays, rasters, one-dimensional arrays, then the other array-based
  // types: 17 registrations.
  void registerArrayBasedFcn(const FnEntry& e, bool sameResult);

 private:
  void registerFamily(const AttrType* family, int n, const FnEntry& e, bool sameResult);

  // The entries of one name and argument count, the candidates of a call,
  // kept in registration order (the order of their bucket's chain), so a
  // call is resolved without walking the other names of its bucket.
  struct NameKey {
    std::string_view name;
    int16_t numArgs;
  };
  struct OwnedNameKey {
    std::string name;
    int16_t numArgs;
  };
  struct NameHash {
    using is_transparent = void;
    size_t operator()(const NameKey& k) const {
      return std::hash<std::string_view>()(k.name) * 31u + static_cast<size_t>(k.numArgs);
    }
    size_t operator()(const OwnedNameKey& k) const { return (*this)(NameKey{k.name, k.numArgs}); }
  };
  struct NameEq {
    using is_transparent = void;
    static NameKey view(const NameKey& k) { return k; }
    static NameKey view(const OwnedNameKey& k) { return {k.name, k.numArgs}; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      const NameKey x = view(a), y = view(b);
      return x.numArgs == y.numArgs && x.name == y.name;
    }
  };
  // A candidate with the types its first test reads beside it, so the
  // entries that fail it are passed over without being touched.
  struct Candidate {
    const FnEntry* entry;
    AdtInfo::_AttrType self;
    AdtInfo::_AttrType arg0;  // the none type when there are no arguments
  };
  // The candidates of call in registration order, or null when none.
  const std::vector<Candidate>* candidates(const FnEntry& call) const;

  const AdtInfo* _owner;
  FnEntry* _buckets[kBuckets] = {};
  int32_t _count = 0;
  // The entries by number, so a plan's number finds its entry without a
  // scan; a removed entry leaves its slot empty.
  std::vector<FnEntry*> _byNumber;
  std::unordered_map<OwnedNameKey, std::vector<Candidate>, NameHash, NameEq> _byName;
};
