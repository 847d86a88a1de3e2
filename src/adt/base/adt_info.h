// The type registry and the type descriptors. BaseAdtInfo scopes the type
// identifiers and the plain descriptor; AdtInfo, the registry, adds the
// descriptor operations that need it (names, sizes, text form) and holds, per
// registered type, its name, stored size and prototype value, and the table of
// the functions SQL can call. tarvAdtInfo is the one registry of a process,
// filled by initTypeSystem().
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>

#include "string_array.h"

class AdtAccess;
class baseAdt;
class FnEntry;
class FnHashTbl;
class TypePrecedenceList;
class UdfInput;
class UdfServices;

class BaseAdtInfo {
 public:
  // Type identifiers. 0 to 39 are the registered types and index the
  // registry's tables; the others only appear in descriptors and signatures.
  enum _AttrType : int32_t {
    _aggrFunc = -2,
    _dummyAdt = -1,
    _Int4Adt = 0,
    _RealAdt,
    _BoolAdt,
    _StringAdt,
    _PointAdt,
    _RectangleAdt,
    _ClosedPolygonAdt,
    _PolyLineAdt,
    _CircleAdt,
    _Raster8bAdt,
    _Raster16bAdt,  // 10
    _Raster24bAdt,
    _UInt1ArrayAdt,
    _UInt2ArrayAdt,
    _Int4ArrayAdt,
    _Int4OneDArray,
    _CharOneDArray,
    _GifAdt,
    _TextAdt,
    _VideoAdt,
    _AudioAdt,  // 20
    _BlobAdt,
    _Dicom3Adt,
    _Video1Adt,
    _Video2Adt,
    _ClobAdt,
    _UrlAdt,
    _OidAdt,
    _DateAdt,
    _FidAdt,
    _LargeStoresAdt,  // 30
    _TimeAdt,
    _HistAdt,
    _CountApproxAdt,
    _SCPolygonAdt,
    _Int2Adt,
    _Int1Adt,
    _Int8Adt,
    _DecAdt,
    _TimestampAdt,
    NUM_ADTS,  // 40
    _AnyAdt,   // any argument type, in function signatures
    _SameAdt,  // the argument's type, as a function's result type
  };

  // Element types of arrays and their chunks.
  enum DataType : int32_t {
    _u8bit = 0,
    _s8bit,
    _u16bit,
    _s16bit,
    _u32bit,
    _s32bit,
    _f32bit,
    _f64bit,
  };

  // A type identifier and, for types with parameters, the parameter texts.
  // Every descriptor owns a private copy of its parameters.
  class BaseAttrType {
   public:
    // Inline, as function entries hold some eighty descriptors each and a
    // resolution builds and drops such entries.
    BaseAttrType(_AttrType t = _dummyAdt) : _attrType(t), _params(nullptr), _allocParams(nullptr) {}
    BaseAttrType(const BaseAttrType& o)
        : _attrType(o._attrType), _params(nullptr), _allocParams(nullptr) {
      if (o._params != nullptr) init(o._attrType, o._params);
    }
    BaseAttrType& operator=(const BaseAttrType& o) {
      if (this == &o) return *this;
      if (o._params != nullptr) {
        init(o._attrType, o._params);
      } else {
        _attrType = o._attrType;
        _params = nullptr;
      }
      return *this;
    }
    virtual ~BaseAttrType() {
      if (_allocParams != nullptr) freeParams();
    }

    // Sets the identifier and a copy of p; a null or empty p means no
    // parameters (the own list is kept for reuse). Returns 0.
    int init(_AttrType t, const StringArray* p);

    _AttrType baseType() const { return _attrType; }
    const StringArray* params() const { return _params; }
    bool isParameterized() const { return _params != nullptr; }
    // 1 for a type identifier of 0 or more.
    int isValid() const { return _attrType >= 0 ? 1 : 0; }

    // The identifiers alone; parameters are not compared.
    bool operator==(const BaseAttrType& o) const { return _attrType == o._attrType; }
    bool operator!=(const BaseAttrType& o) const { return _attrType != o._attrType; }
    bool operator==(_AttrType t) const { return _attrType == t; }
    bool operator!=(_AttrType t) const { return _attrType != t; }
    // 1 when the identifiers are equal and so are the parameters (both none,
    // or equal packed texts).
    int deep_eq(const BaseAttrType& o) const;
    // The identifier, and the address of the parameter list, for tracing.
    void write(std::ostream& o) const;

   protected:
    // The own list, created empty when there is none, emptied when there is.
    StringArray& ownEmptyList();
    void freeParams();

    _AttrType _attrType;
    StringArray* _params;       // null, or _allocParams
    StringArray* _allocParams;  // owned; kept for reuse once made
  };
};

class AdtInfo : public BaseAdtInfo {
 public:
  // Built-in function identifiers, numbered by the function catalogue.
  // Plans and predicates carry them as decimal numbers.
  // Defined in func_id.h.
  enum FuncId : int32_t;

  enum FuncKind : int32_t { funcFunction = 0, funcMethod = 1, funcAggregate = 2 };

  enum Operators : int32_t {
    _noop = -1,
    _isnull = 0,
    _isnotnull,
    _eq,
    _neq,
    _lt,
    _le,
    _gt,
    _ge,
    _overlap,
    _notoverlap,
  };

  enum TypeConstructor : int32_t { base = 0, params = 1, array = 2 };

  static constexpr int NullHashValue = 0;

  class AttrType : public BaseAttrType {
   public:
    AttrType(_AttrType t = _dummyAdt) : BaseAttrType(t) {}
    AttrType(const BaseAttrType& o) : BaseAttrType(o) {}
    AttrType(_AttrType t, const StringArray& p) : BaseAttrType(t) { init(t, &p); }
    AttrType(int t, const StringArray& p) : AttrType(static_cast<_AttrType>(t), p) {}
    AttrType(const AttrType& o) : BaseAttrType(o) {}
    AttrType& operator=(const AttrType& o) {
      BaseAttrType::operator=(o);
      return *this;
    }

    // For an identifier read from stored bytes or a message: refuses one
    // outside -2 to 39 with adtUNKNOWN_TYPE and leaves the descriptor as it
    // was; otherwise init(code, p).
    int initFromCode(int32_t code, const StringArray* p);
    // The identifier t with the list read from its packed text in one parse
    // into the own list; a null or empty text, or one that gives no entries,
    // leaves no list.
    void initPacked(_AttrType t, const char* text);

    // The identifier of a type name: a registered name exactly, or "aggrFunc"
    // and "dummyAdt" in any case. Else adtUNKNOWN_TYPE, t unchanged.
    static int AdtNameToAttrType(const char* name, _AttrType& t);
    // "aggrFunc", "dummyAdt" or the registered name; "invalidAdt" for an
    // identifier outside -2 to 39, which no name reads back as.
    const char* AttrTypeToAdtName() const;
    // The stored size: bytes, -1 for a variable size, or for DECIMAL the size
    // its parameters give. 0 (with adtUNKNOWN_TYPE recorded) outside 0 to 39.
    int getSize() const;
    // The precedence list of the type (type_precedence.h): the none type's
    // for the none type, an empty list for an identifier without one.
    const TypePrecedenceList& getTPL() const;

    // The text form: the name directly followed by the packed parameters.
    void Pack(std::ostream& out) const;
    // Reads the text form. A name longer than 81 characters is refused with
    // adtINPUT_DATA_CORRUPT ("AdtName too long"), never cut; an unknown name
    // with adtUNKNOWN_TYPE.
    int Unpack(std::istream& in);

   private:
    friend class AdtInfo;
  };

  AdtInfo();
  AdtInfo(const AdtInfo&) = delete;
  AdtInfo& operator=(const AdtInfo&) = delete;
  ~AdtInfo();

  // Builds the tables afresh: names, sizes, families, and a placeholder in
  // every prototype slot; then the function table. Unfreezes. What was
  // installed before is deleted.
  void init();

  // Puts each prototype into the slot of its type identifier (myType), in
  // any order, replacing the placeholder or an earlier prototype; the
  // registry owns them from now on and gives them its access pointer. A
  // prototype with an identifier outside 0 to 39, or any prototype after
  // freeze(), is an internal error: nothing of the call is installed, the
  // prototypes are deleted and tarvFAILURE is returned.
  int installPrototypes(baseAdt* const* protos, int n);
  int installPrototypes(std::initializer_list<baseAdt*> protos);

  // The start-up check of the server and the shell: 0 when every slot has
  // its prototype, apart from the types of the not-built list (by default
  // kTypesNotBuiltYet), which are named in `log`, as are listed types that
  // are installed all the same. Otherwise tarvFAILURE, with the missing
  // types' names in the log and the internal error text.
  int verifyComplete(std::ostream& log) const;
  int verifyComplete(std::ostream& log, const int* notBuilt, int n) const;
  // After this no prototype may be installed.
  void freeze() { _frozen = true; }
  bool frozen() const { return _frozen; }
  // True while slot t holds the placeholder of a type not installed.
  bool isPlaceholder(int t) const;

  // Points every prototype, and those installed later, at the record access
  // object; values made from them inherit it.
  void setAccessPtr(AdtAccess* access);

  // A new value of the type with its parameters applied; the caller owns it.
  // When the type rejects the parameters, their code is returned and `value`
  // still holds the new value.
  int getInstance(const AttrType& type, baseAdt*& value) const;
  int constructType(const AttrType& base, TypeConstructor kind, const char* const* strings,
                    int32_t n, AttrType& result) const;
  int constructArrayType(const AttrType& base, const char* const* strings, int32_t n,
                         AttrType& result) const;

  // Capabilities; false for an identifier outside 0 to 39.
  bool isArrayType(const AttrType& t) const;
  bool isRasType(const AttrType& t) const;
  bool isOneDType(const AttrType& t) const;
  bool isArrayBasedType(const AttrType& t) const;
  bool isLarge(const AttrType& t) const { return isArrayBasedType(t); }
  bool isBTreeIndexable(const AttrType& t) const;
  bool isHashable(const AttrType& t) const;
  bool isSortable(const AttrType& t) const;
  bool isSpatialAttr(const AttrType& t) const;
  bool isIndexable(const AttrType& t) const;
  int getIndexType(const AttrType& t, char* buf, int32_t len) const;

  static Operators stringToRelOp(const char* text);
  static const char* relOpToString(Operators op);
  static FuncId stringToFuncId(const char* text);
  // Records whether TRACE_MEMUSE is set in the environment.
  static void setTraceVariables();
  static bool traceMemUse();

  static bool inRange(int t) { return t >= 0 && t < NUM_ADTS; }

  // Resolves a call (fn_table.h). 0: the call has become a copy of the
  // registered entry. Otherwise the lookup's code, with a "called " entry on
  // the thread's error manager, and the call unchanged.
  int checkFunCall(FnEntry& call) const;
  // The entry of a registration number, with the same report on a failure.
  int getFunEntry(short number, FnEntry& result) const;
  // The first entry of that kind whose first definition runs id over n
  // arguments of these base types (FnHashTbl::lookupByDefinition); nothing
  // is recorded when there is none (adtFUNC_NOT_FOUND).
  int findFunEntry(FuncId id, FuncKind kind, short n, const AttrType* args, FnEntry& result) const;
  // The function table as PRINT_FUNC_TABLE prints it.
  void writeFuncTable(std::ostream& o) const;
  // A 64-bit FNV-1a digest of that printed table: processes that exchange
  // entry numbers must show the same digest.
  uint64_t funcTableDigest() const;

  // Runs a call (udf_input.h): a null self or argument makes the result null
  // and returns 0; otherwise the self's invoke, or the built-in switch when
  // there is no self. A failure's code is returned with one "called " entry.
  inline int dispatch(UdfInput& in, baseAdt* result, UdfServices& services);
  // The built-in function switch. A case that reads or writes the fields of
  // one type is served by the invoke of the frame's value of that type (its
  // first argument or its result, fixed per identifier), so this layer names
  // no type library's class.
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
    return invokeBuiltIn(in, result, services, nullptr);
  }
  // The same, reached from passedBy's invoke, which does not serve the
  // identifier: a case routed to passedBy again is a call with values of
  // other types than the function takes, refused instead of looping.
  int invokeBuiltIn(UdfInput& in, baseAdt* result, UdfServices& services, const baseAdt* passedBy);

  // The tables, indexed by a type identifier 0 to 39 or by a descriptor's
  // identifier (its parameters play no part, except in a DECIMAL's size).
  class AdtNameArray {
   public:
    const char* operator[](int t) const { return _names[t]; }
    const char* operator[](const AttrType& t) const { return _names[t.baseType()]; }

   private:
    friend class AdtInfo;
    const char* _names[NUM_ADTS] = {};
  };
  class AdtSizeArray {
   public:
    explicit AdtSizeArray(const AdtInfo* owner) : _owner(owner) {}
    int operator[](int t) const { return _sizes[t]; }
    // The size of a value of that descriptor; DECIMAL's comes from a value
    // made with its parameters, and a process that cannot make one stops.
    int operator[](const AttrType& t) const;
    void init_sizes();

   private:
    const AdtInfo* _owner;
    int32_t _sizes[NUM_ADTS] = {};
  };
  class AdtInstanceArray {
   public:
    const baseAdt* operator[](int t) const { return _ptrs[t]; }
    const baseAdt* operator[](const AttrType& t) const { return _ptrs[t.baseType()]; }

   private:
    friend class AdtInfo;
    baseAdt* _ptrs[NUM_ADTS] = {};
    bool _installed[NUM_ADTS] = {};
  };

  AdtNameArray adtName;
  AdtSizeArray adtSize{this};
  AdtInstanceArray adtPtr;

 private:
  friend class FnHashTbl;

  void init_names();
  void init_types();
  // The built-in catalogue, in its fixed order (func_catalogue.cpp).
  void init_funcs();
  // The comparison operators of t with itself: equality always, the order
  // operators and BETWEEN with `ordered`, the overlap tests with `overlaps`.
  void registerRelOps(const AttrType& t, bool ordered, bool overlaps);
  // The groups of an ordered pair of types, by flag: less, greater, greater
  // or equal, less or equal, equal, not equal, overlap.
  // The out-of-line failure paths of dispatch: one "called " entry.
  static int dispatchFailed(int rc);
  static int emptySlot();
  void registerSpatialRel(const AttrType& t1, const AttrType& t2, bool lt, bool gt, bool ge,
                          bool le, bool eq, bool ne, bool ov);
  void clearPrototypes();
  static bool inFamily(const AttrType* family, int n, const AttrType& t);

  std::unique_ptr<FnHashTbl> funcs;
  AttrType arrType[3];
  AttrType rasType[3];
  AttrType oneDArrType[2];
  AttrType miscArrBased[9];
  AdtAccess* _access = nullptr;
  bool _frozen = false;
};

std::ostream& operator<<(std::ostream& o, AdtInfo::FuncId f);

// The registry of this process.
extern AdtInfo tarvAdtInfo;

// Builds tarvAdtInfo: the tables, then the prototypes of every type library
// added with addTypeLibrary, in the order added. The server, the shell and
// every test fixture call it before anything uses a type. A library whose
// installer fails is an internal error that stops the process.
void initTypeSystem();

// A type library's installer: puts the library's prototypes into the
// registry being built (installPrototypes) and answers 0 or that failure.
using TypeLibraryInstaller = int (*)(AdtInfo& registry);
// Adds a type library to those initTypeSystem installs; adding one again
// changes nothing. A program adds its libraries at its entry, before it
// builds the registry; the registry itself names no type library.
void addTypeLibrary(TypeLibraryInstaller install);

// The types whose libraries are not built yet (kTypesNotBuiltYetCount of
// them): verifyComplete names them in the log
// instead of stopping the start. A type's library takes its id off this
// list when it installs its prototype.
extern const int* const kTypesNotBuiltYet;
extern const int kTypesNotBuiltYetCount;

// The dimension sizes of an n-dimensional array: one to five entries, the
// first "UNLIMITED" or a non-zero decimal number (a single entry "0" is
// accepted), the others non-zero decimal numbers. An empty list is accepted.
// A negative size, or a shape whose element count or bytes (elemSize bytes
// per element, an UNLIMITED first dimension counted at its initial size)
// reach 2^32, is refused too. Else adtBAD_PARAMS, recorded. The array types
// check their parameters through it.
int checkArrayDimensions(const StringArray& dims, uint32_t elemSize = 1);
// The size an UNLIMITED first dimension starts at.
constexpr uint32_t kUnlimitedInitialSize = 3000;
