// The function table: entries and their printed form, registration with the
// duplicate and large-result rules, resolution by type precedence, and the
// registration shortcuts the catalogue uses.
#include "fn_table.h"

#include <cstring>
#include <ostream>

#include "adt_error.h"
#include "type_precedence.h"

using AttrType = AdtInfo::AttrType;

namespace {

// Copies the first `from` slots of src over dst, whose first `to` slots were
// in use; the slots in between go back to the unused value, so slots beyond
// the count always hold it.
template <typename Slot>
void copySlots(Slot* dst, int to, const Slot* src, int from) {
  // Assigning a list of 2 over a list of 5 copies slots 0 and 1 and resets slots 2 to 4. When the
  // new list is the longer one, the second loop does not run.
  for (int i = 0; i < from; ++i) dst[i] = src[i];
  for (int i = from; i < to; ++i) dst[i] = Slot();
}

}  // namespace

// ---- FnEntry::FnDefn ----

FnEntry::FnDefn::FnDefn(AdtInfo::FuncId id, const AttrType& ret, short n, const AttrType* args)
    : _funcId(id), _retType(ret) {
  // A negative count, or a count without an array, sets the over-limit mark and nothing is read
  // from args. FnEntry::init turns that mark into a refusal of the whole entry.
  if (n < 0 || (n > 0 && args == nullptr)) {
    _overLimit = true;
    return;
  }
  // addArg stops storing after 20 types, so a count of 21 keeps the first 20 and sets the mark.
  for (short i = 0; i < n; ++i) addArg(args[i]);
}

FnEntry::FnDefn::FnDefn(AdtInfo::FuncId id, const AttrType& ret, const AttrType& arg)
    : _funcId(id), _retType(ret) {
  addArg(arg);
}

FnEntry::FnDefn& FnEntry::FnDefn::operator=(const FnDefn& o) {
  if (this == &o) return *this;
  _funcId = o._funcId;
  _retType = o._retType;
  // This must run while _numArgs still holds the old count, which tells copySlots which leftover
  // slots to reset. In the copy constructor the old count is the default 0, so nothing is reset.
  copySlots(_args, _numArgs, o._args, o._numArgs);
  _numArgs = o._numArgs;
  _overLimit = o._overLimit;
  return *this;
}

void FnEntry::FnDefn::addArg(const AttrType& t) {
  if (_numArgs >= kMaxArgs) {
    _overLimit = true;
    return;
  }
  _args[_numArgs++] = t;
}

void FnEntry::FnDefn::write(std::ostream& o) const {
  o << '(' << static_cast<int>(_funcId) << '-';
  _retType.write(o);
  o << ", " << _numArgs;
  for (int i = 0; i < _numArgs; ++i) {
    o << (i == 0 ? ": " : ", ");
    _args[i].write(o);
  }
  o << ')';
}

// ---- FnEntry ----

FnEntry::FnEntry(const char* name, const AttrType& self, AdtInfo::FuncKind kind, bool builtIn,
                 const AttrType& ret, short n, const AttrType* args, short nDefns,
                 const FnDefn* defns) {
  init(name, self, kind, builtIn, ret, n, args, nDefns, defns);
}

FnEntry::FnEntry(const char* name, const AttrType& self, AdtInfo::FuncKind kind, bool builtIn,
                 const AttrType& ret, const AttrType& arg, short nDefns, const FnDefn* defns) {
  // The single argument is handed on as an array of length one; init copies it, so the address is
  // needed only during this call.
  init(name, self, kind, builtIn, ret, 1, &arg, nDefns, defns);
}

FnEntry::FnEntry(const char* name, const AttrType& self, AdtInfo::FuncKind kind, bool builtIn,
                 const AttrType& ret, short n, const AttrType* args, const FnDefn& defn) {
  init(name, self, kind, builtIn, ret, n, args, 1, &defn);
}

void FnEntry::init(const char* name, const AttrType& self, AdtInfo::FuncKind kind, bool builtIn,
                   const AttrType& ret, short n, const AttrType* args, short nDefns,
                   const FnDefn* defns) {
  // Relies on the member defaults of a freshly constructed entry: a refused name leaves _name
  // empty and refused counts stay 0. The checks run one after another and a later one overwrites
  // the refusal, so an entry with both a name too long and 21 arguments reports adtTOO_MANY_ARGS.
  _selfType = self;
  _kind = kind;
  _builtIn = builtIn ? 1 : 0;
  _retType = ret;
  // A name that does not fit is kept out entirely rather than cut, so it can
  // never be taken for a registered name it begins with.
  const size_t len = name == nullptr ? kNameSize : strnlen(name, kNameSize);
  // strnlen stops at 80, so 79 characters pass with room for the terminator, while 80 or more give
  // 80 and are refused. A null name is given 80 outright and takes the same branch.
  if (len >= static_cast<size_t>(kNameSize)) {
    _refusal = adtFUNC_NOT_FOUND;
  } else {
    std::memcpy(_name, name, len + 1);
  }
  if (n < 0 || n > kMaxArgs || (n > 0 && args == nullptr)) {
    _refusal = adtTOO_MANY_ARGS;
  } else {
    _numArgs = n;
    for (short i = 0; i < n; ++i) _args[i] = args[i];
  }
  if (nDefns < 0 || nDefns > kMaxDefns || (nDefns > 0 && defns == nullptr)) {
    _refusal = adtTOO_MANY_ARGS;
  } else {
    _numDefns = nDefns;
    for (short i = 0; i < nDefns; ++i) {
      _defns[i] = defns[i];
      // The definition is copied even when it is over its limit, with the 20 types it kept; the
      // refusal on the entry is what keeps it out of the table.
      if (_defns[i].overLimit()) _refusal = adtTOO_MANY_ARGS;
    }
  }
}

FnEntry& FnEntry::operator=(const FnEntry& o) {
  if (this == &o) return *this;
  std::memcpy(_name, o._name, sizeof(_name));
  _funcNum = o._funcNum;
  _builtIn = o._builtIn;
  _selfType = o._selfType;
  _retType = o._retType;
  _rtypeFunc = o._rtypeFunc;
  // Each array is copied before its count is replaced, as the old count says which slots to reset.
  // _next is left out, since copying it would link the copy into the chain of the source entry.
  copySlots(_args, _numArgs, o._args, o._numArgs);
  _numArgs = o._numArgs;
  _kind = o._kind;
  copySlots(_defns, _numDefns, o._defns, o._numDefns);
  _numDefns = o._numDefns;
  _refusal = o._refusal;
  return *this;
}

// Equal entries agree on name and argument count, the two inputs of makeHash, so they fall in the
// same bucket. removeFunc relies on that and searches a single chain.
bool FnEntry::operator==(const FnEntry& o) const {
  if (_numArgs != o._numArgs) return false;
  if (_selfType != o._selfType || _retType != o._retType) return false;
  if (std::strcmp(_name, o._name) != 0) return false;
  for (int i = 0; i < _numArgs; ++i)
    if (_args[i] != o._args[i]) return false;
  return true;
}

uint32_t FnEntry::makeHash() const {
  uint32_t h = 0;
  for (const char* p = _name; *p != '\0'; ++p) {
    // The byte as a signed value, sign-extended, as the hash is defined.
    h = (h << 4) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    // Once the top four bits are occupied they are folded into bits 4 to 7 and cleared. h
    // therefore stays below 2^28 between characters, and 4 * h plus the count cannot overflow 32
    // bits.
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) {
      h ^= g >> 24;
      h ^= g;
    }
  }
  // For "+" with two arguments h is 43, so 4 * 43 + 2 = 174, and 174 % 97 gives bucket 77.
  return (4u * h + static_cast<uint32_t>(static_cast<int32_t>(_numArgs))) %
         static_cast<uint32_t>(FnHashTbl::kBuckets);
}

void FnEntry::write(std::ostream& o) const {
  o << _funcNum << ": " << _name << ", ";
  switch (_kind) {
    case AdtInfo::funcFunction:
      o << "function";
      break;
    case AdtInfo::funcMethod:
      o << "method(";
      _selfType.write(o);
      o << ')';
      break;
    case AdtInfo::funcAggregate:
      o << "aggregate";
      break;
    default:
      o << "unknown";
      break;
  }
  o << ", " << (_builtIn ? "" : "!") << "builtIn, ";
  _retType.write(o);
  o << ", " << _numArgs << " (";
  for (int i = 0; i < _numArgs; ++i) {
    if (i > 0) o << ", ";
    _args[i].write(o);
  }
  o << "), " << _numDefns;
  for (int i = 0; i < _numDefns; ++i) {
    o << ' ';
    _defns[i].write(o);
  }
}

// ---- FnHashTbl ----

FnHashTbl::~FnHashTbl() {
  // The chains own the entries; _byNumber and _byName hold plain pointers to the same objects. The
  // link is read before its entry is destroyed.
  for (FnEntry*& head : _buckets) {
    while (head != nullptr) {
      FnEntry* next = head->_next;
      delete head;
      head = next;
    }
  }
}

void FnHashTbl::internalRegisterLargeFunc(const FnEntry& e) {
  // Each definition is judged by its own result type, so in an aggregate the steps that return
  // large data get the stores while a step that returns an INT count does not. Working on a copy
  // leaves the caller's entry as it was.
  FnEntry copy(e);
  for (int i = 0; i < copy._numDefns; ++i) {
    FnEntry::FnDefn& d = copy._defns[i];
    if (!_owner->isLarge(d._retType)) continue;
    // A definition with 20 arguments has no room for the stores: refused
    // below rather than written past the list.
    d.addArg(AttrType(AdtInfo::_LargeStoresAdt));
    if (d.overLimit()) copy._refusal = adtTOO_MANY_ARGS;
  }
  internalRegisterFunc(copy);
}

void FnHashTbl::internalRegisterFunc(const FnEntry& e) {
  // Construction only marks a bad entry; here it is reported and dropped, before it can take a
  // number.
  if (e._refusal != 0) {
    ADTError err(e._refusal);
    err << ELoc(__FILE_NAME__, __LINE__) << "function not registered: over the limits of an entry";
    return;
  }
  if (!e.builtIn()) {
    // The entry serves as its own call, so one reachable by promotion is dropped as well as an
    // identical one: with G(REAL) present, G(INT) resolves and is not added. scratch only receives
    // the result. An ambiguous lookup returns adtFAILURE, and the entry is then added.
    FnEntry scratch(e);
    if (lookup(e, scratch) == adtNOERROR) return;
  }
  // Numbers are 16 bits wide in entries, plans and expression trees; one
  // more would repeat a number already handed out.
  if (_count > INT16_MAX) {
    ADTError err(adtFAILURE);
    err << ELoc(__FILE_NAME__, __LINE__) << "function table full";
    return;
  }
  FnEntry* added = new FnEntry(e);
  // Removal does not lower _count, so a number is not handed out twice. The highest one possible
  // is 32767.
  added->_funcNum = static_cast<int16_t>(_count++);
  FnEntry** at = &_buckets[added->makeHash()];
  while (*at != nullptr) at = &(*at)->_next;
  *at = added;
  // One slot is pushed for each number taken, so the number is also the index; lookupByFuncid
  // depends on this.
  _byNumber.push_back(added);
  _byName[OwnedNameKey{added->_name, added->_numArgs}].push_back(
      {added, added->_selfType.baseType(),
       added->_numArgs > 0 ? added->_args[0].baseType() : AdtInfo::_dummyAdt});
}

// The entry leaves the chain, the name list and the number index before it is deleted, or a
// dangling pointer would remain. The chain is in registration order, so of two identical entries
// the older one goes.
void FnHashTbl::removeFunc(const FnEntry& e) {
  FnEntry** at = &_buckets[e.makeHash()];
  while (*at != nullptr && !(**at == e)) at = &(*at)->_next;
  FnEntry* gone = *at;
  if (gone == nullptr) return;
  *at = gone->_next;
  // The key only views gone->_name, so this search has to come before the delete.
  if (auto it = _byName.find(NameKey{gone->_name, gone->_numArgs}); it != _byName.end()) {
    std::vector<Candidate>& same = it->second;
    for (auto p = same.begin(); p != same.end(); ++p)
      if (p->entry == gone) {
        same.erase(p);
        break;
      }
    // An emptied list goes together with its key, so candidates returns null again for this name
    // and count.
    if (same.empty()) _byName.erase(it);
  }
  if (gone->_funcNum >= 0 && static_cast<size_t>(gone->_funcNum) < _byNumber.size() &&
      _byNumber[gone->_funcNum] == gone)
    _byNumber[gone->_funcNum] = nullptr;
  delete gone;
}

namespace {

// Which of two candidates a call's precedence lists put nearer: 3 the
// second, 4 the first, 0 when no position decides. The self type is
// compared first, then the arguments in order.
int nearer(const FnEntry& first, const FnEntry& second, const TypePrecedenceList& selfList,
           const TypePrecedenceList* const* argLists) {
  // A decision on the self type ends the comparison, and an earlier argument outweighs the later
  // ones: if argument 0 favours the first candidate and argument 1 the second, the result is 4.
  // Both candidates must have the argument count of the call, since argLists is indexed by it.
  int r = selfList.compare(first.selfType(), second.selfType());
  if (r == 3 || r == 4) return r;
  for (int i = 0; i < first.numArgs(); ++i) {
    r = argLists[i]->compare(first.arg(i), second.arg(i));
    if (r == 3 || r == 4) return r;
  }
  return 0;
}

// The candidates of one resolution, in order: 16 in place, more on the heap.
class SmallList {
 public:
  void push_back(const FnEntry* e) {
    // Once the heap holds anything it holds the whole list: the 17th candidate first moves the 16
    // before it over, and data() picks the heap because it is no longer empty.
    if (_size < kInPlace && _heap.empty()) {
      _inPlace[_size++] = e;
      return;
    }
    if (_heap.empty()) _heap.assign(_inPlace, _inPlace + _size);
    _heap.push_back(e);
    ++_size;
  }
  void erase(size_t i) {
    // Later candidates move down one place, which keeps their order. The vector shrinks along with
    // _size, as the two sizes must agree while the heap is in use.
    const FnEntry** d = data();
    for (size_t k = i + 1; k < _size; ++k) d[k - 1] = d[k];
    --_size;
    if (!_heap.empty()) _heap.pop_back();
  }
  size_t size() const { return _size; }
  bool empty() const { return _size == 0; }
  const FnEntry* operator[](size_t i) const { return data()[i]; }
  const FnEntry* front() const { return data()[0]; }

 private:
  static constexpr size_t kInPlace = 16;
  const FnEntry** data() { return _heap.empty() ? _inPlace : _heap.data(); }
  const FnEntry* const* data() const { return _heap.empty() ? _inPlace : _heap.data(); }
  const FnEntry* _inPlace[kInPlace] = {};
  std::vector<const FnEntry*> _heap;
  size_t _size = 0;
};

}  // namespace

const std::vector<FnHashTbl::Candidate>* FnHashTbl::candidates(const FnEntry& call) const {
  // The key views the call's name, so no string is built for the search. The returned pointer
  // refers into _byName and must not be kept across a registration or removal.
  const auto it = _byName.find(NameKey{call._name, call._numArgs});
  return it != _byName.end() ? &it->second : nullptr;
}

int FnHashTbl::lookup(const FnEntry& call, FnEntry& result) const {
  // This returns the call's own refusal and also bounds n: past this point the count is at most 20
  // and fits argLists.
  if (call._refusal != 0) return call._refusal;
  const int n = call._numArgs;
  const std::vector<Candidate>* all = candidates(call);
  if (all == nullptr) return adtFUNC_NOT_FOUND;

  const TypePrecedenceList& selfList = call._selfType.getTPL();
  const TypePrecedenceList* argLists[FnEntry::kMaxArgs];
  for (int i = 0; i < n; ++i) argLists[i] = &call._args[i].getTPL();

  // Most calls keep one or two candidates: they stay on the stack.
  SmallList cand;
  for (const Candidate& c : *all) {
    if (!selfList.isInList(c.self) || (n > 0 && !argLists[0]->isInList(c.arg0))) continue;
    const FnEntry* e = c.entry;
    bool fits = true;
    for (int i = 1; fits && i < n; ++i) fits = argLists[i]->isInList(e->_args[i]);
    if (fits) cand.push_back(e);
  }
  if (cand.empty()) return adtFUNC_NOT_FOUND;

  // Pairwise elimination. A built-in call drops the candidate whose type
  // stands in the later group, so the nearest match wins; any other call
  // drops the one in the earlier group, so the farther match wins.
  const bool builtIn = call.builtIn();
  size_t first = 0;
  // Dropping first restarts the scan at 0, and dropping second goes through the partners of first
  // again. The loops therefore end only when no remaining pair can be decided.
  while (first < cand.size()) {
    size_t second = first + 1;
    bool firstGone = false;
    while (second < cand.size()) {
      const int r = nearer(*cand[first], *cand[second], selfList, argLists);
      if (r == 0) {
        ++second;
        continue;
      }
      // Take an INT call with the INT entry first and the REAL entry second, where r is 4. For a
      // built-in call false == true fails and REAL is erased below; with the flag clear false ==
      // false holds and INT is erased here.
      if ((r == 3) == builtIn) {
        cand.erase(first);
        firstGone = true;
        break;
      }
      cand.erase(second);
      second = first + 1;
    }
    first = firstGone ? 0 : first + 1;
  }
  if (cand.size() > 1) return adtFAILURE;
  // The result is written last because it may be the very object that call refers to, whose types
  // and flag are read up to this point.
  result = *cand.front();
  return adtNOERROR;
}

int FnHashTbl::lookupByFuncid(short number, FnEntry& result) const {
  if (number < 0 || static_cast<size_t>(number) >= _byNumber.size()) return adtFUNC_NOT_FOUND;
  const FnEntry* e = _byNumber[number];
  // The slot of a removed entry is null and is reported like a number out of range.
  if (e == nullptr) return adtFUNC_NOT_FOUND;
  result = *e;
  return adtNOERROR;
}

int FnHashTbl::lookupByDefinition(AdtInfo::FuncId id, AdtInfo::FuncKind kind, short n,
                                  const AttrType* args, FnEntry& result) const {
  // Entries are visited in number order, so the lowest matching number is returned. Self and
  // result types play no part and nothing is promoted. An entry without definitions is skipped
  // before _defns[0] is read.
  for (const FnEntry* e : _byNumber) {
    if (e == nullptr || e->_kind != kind || e->_numDefns < 1 || e->_defns[0].funcId() != id ||
        e->_numArgs != n)
      continue;
    bool same = true;
    for (short i = 0; i < n && same; ++i) same = e->_args[i].baseType() == args[i].baseType();
    if (!same) continue;
    result = *e;
    return adtNOERROR;
  }
  return adtFUNC_NOT_FOUND;
}

void FnHashTbl::write(std::ostream& o) const {
  for (const FnEntry* head : _buckets)
    for (const FnEntry* e = head; e != nullptr; e = e->_next) {
      e->write(o);
      o << '\n';
    }
}

// ---- Registration shortcuts ----

void FnHashTbl::registerUnaryOp(const char* name, const AttrType& t, AdtInfo::FuncId id,
                                AdtInfo::FuncId rtypeId) {
  FnEntry e(name, AttrType(), AdtInfo::funcFunction, true, t, 1, &t, FnEntry::FnDefn(id, t, t));
  // A new entry already holds _bogus, so passing it leaves the entry unchanged.
  if (rtypeId != AdtInfo::_bogus) e.setRtypeFunc(rtypeId);
  internalRegisterLargeFunc(e);
}

void FnHashTbl::registerBinaryOp(const char* name, const AttrType& t, AdtInfo::FuncId id,
                                 AdtInfo::FuncId rtypeId) {
  const AttrType args[] = {t, t};
  FnEntry e(name, AttrType(), AdtInfo::funcFunction, true, t, 2, args,
            FnEntry::FnDefn(id, t, 2, args));
  if (rtypeId != AdtInfo::_bogus) e.setRtypeFunc(rtypeId);
  internalRegisterLargeFunc(e);
}

void FnHashTbl::registerTwoPhaseAggregate(const char* name, bool builtIn, const AttrType& ret,
                                          short n, const AttrType* args, AdtInfo::FuncId local1,
                                          AdtInfo::FuncId local2, AdtInfo::FuncId global,
                                          bool countOnly, AdtInfo::FuncId rtypeId) {
  // When ret is a large type, definitions 0 and 2 gain the stores at registration and the INT
  // count does not. An n out of range marks the entry as refused, and registration reports it.
  const FnEntry::FnDefn defns[] = {
      FnEntry::FnDefn(local1, ret, n, args),
      countOnly ? FnEntry::FnDefn(local2, AttrType(AdtInfo::_Int4Adt), 0, nullptr)
                : FnEntry::FnDefn(local2, AttrType(AdtInfo::_Int4Adt), n, args),
      FnEntry::FnDefn(global, ret, n, args)};
  FnEntry e(name, AttrType(), AdtInfo::funcAggregate, builtIn, ret, n, args, 3, defns);
  if (rtypeId != AdtInfo::_bogus) e.setRtypeFunc(rtypeId);
  internalRegisterLargeFunc(e);
}

void FnHashTbl::registerSimpleTwoPhaseAggregate(const char* name, bool builtIn, const AttrType& ret,
                                                const AttrType& t, AdtInfo::FuncId id) {
  registerTwoPhaseAggregate(name, builtIn, ret, 1, &t, id, AdtInfo::_count_agg, id, true,
                            AdtInfo::_bogus);
}

void FnHashTbl::registerFamily(const AttrType* family, int n, const FnEntry& e, bool sameResult) {
  for (int m = 0; m < n; ++m) {
    FnEntry copy(e);
    copy._selfType = family[m];
    if (sameResult) {
      // The result types are replaced before the large-result rule runs, so the member type, not
      // the type e came with, decides whether a definition gets the stores.
      copy._retType = family[m];
      for (int d = 0; d < copy._numDefns; ++d) copy._defns[d]._retType = family[m];
    }
    // With the built-in flag clear, a member that already resolves to an earlier registration is
    // dropped and takes no number.
    internalRegisterLargeFunc(copy);
  }
}

void FnHashTbl::registerArrayFcn(const FnEntry& e, bool sameResult) {
  registerFamily(_owner->arrType, 3, e, sameResult);
}

void FnHashTbl::registerRasterFcn(const FnEntry& e, bool sameResult) {
  registerFamily(_owner->rasType, 3, e, sameResult);
}

void FnHashTbl::registerOneDFcn(const FnEntry& e, bool sameResult) {
  registerFamily(_owner->oneDArrType, 2, e, sameResult);
}

void FnHashTbl::registerArrayBasedFcn(const FnEntry& e, bool sameResult) {
  // The order of these calls fixes the numbers: 3 + 3 + 2 + 9 gives 17 consecutive ones when
  // nothing is dropped.
  registerArrayFcn(e, sameResult);
  registerRasterFcn(e, sameResult);
  registerOneDFcn(e, sameResult);
  registerFamily(_owner->miscArrBased, 9, e, sameResult);
}
