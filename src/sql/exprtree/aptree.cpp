// The tree node and the function node classes: construction, copies and
// deletion. Copying and deleting walk the tree with an explicit stack, so a
// tree of any depth is copied and freed without recursion.
#include "aptree.h"

#include <cstring>
#include <iostream>
#include <vector>

#include "aptree_alloc.h"
#include "base_adt.h"
#include "expr_catalog.h"
#include "save_error.h"

void Acheck_failed(const char* file, int line) {
  std::cerr << "KEL checking failed in \"" << file << ' ' << line << "\"\n";
  printError(nullptr);
  std::abort();
}

namespace {

// Copies a name of at most 79 characters (null is empty) into an 80-byte
// field, cutting a longer one.
void copy_name(char* field, const char* name) {
  std::size_t n = 0;
  if (name != nullptr)
    while (n + 1 < Afunc_id_t::kNameSize && name[n] != '\0') ++n;
  if (n != 0) std::memcpy(field, name, n);
  field[n] = '\0';
}

// A name for the constructor of an attribute: one of 80 characters or more is
// a caller's fault.
void copy_checked_name(char* field, const char* name) {
  ACHECK(name == nullptr || std::strlen(name) < static_cast<std::size_t>(Arelattr_t::kNameSize));
  copy_name(field, name);
}

}  // namespace

// --- Aptree_t ---

void Aptree_t::init(Afunc_t* f, int n, const Aptree_t* a) {
  func = f;
  nargs = n;
  if (n <= 0) return;
  args = Anew_args(n);
  for (int i = 0; i < n; ++i) args[i] = a[i];
}

void Aptree_t::add_arg(const Aptree_t& a) {
  // nargs may be below 0 in a tree read from text: it then has no arguments.
  const int n = nargs > 0 ? nargs : 0;
  Aptree_t* grown = Anew_args(n + 1);
  for (int i = 0; i < n; ++i) grown[i] = args[i];
  grown[n] = a;
  delete[] args;
  args = grown;
  nargs = n + 1;
}

void Aptree_t::shallow_delete_tree() {
  delete[] args;
  args = nullptr;
  nargs = 0;
}

void Aptree_t::delete_tree() {
  // Every node taken from the stack frees its own function node and hands its
  // arguments to the stack before its array goes.
  std::vector<Aptree_t> pending;
  Aptree_t node = *this;
  for (;;) {
    delete node.func;
    for (int i = 0; i < node.nargs; ++i) pending.push_back(node.args[i]);
    delete[] node.args;
    if (pending.empty()) break;
    node = pending.back();
    pending.pop_back();
  }
  func = nullptr;
  nargs = 0;
  args = nullptr;
}

// --- Afunc_t ---

Afunc_t::Afunc_t(type_t t) : _type(t), _rettype(AdtInfo::_BoolAdt) {}

Afunc_t::~Afunc_t() = default;

Afunc_t* Afunc_t::duplicate() const {
  // The copy constructor is not public (it would slice): no Anew here.
  Afunc_t* p = new (std::nothrow) Afunc_t(*this);
  ACHECK(p != nullptr);
  return p;
}

AdtInfo::AttrType Afunc_t::return_type(const Aptree_t&) const { return _rettype; }

Aptree_t Afunc_t::copy_tree(const Aptree_t& tree) const {
  // Pairs of a source node and the empty node its copy goes into.
  struct step {
    const Aptree_t* from;
    Aptree_t* to;
  };
  Aptree_t root;
  std::vector<step> pending{{&tree, &root}};
  while (!pending.empty()) {
    const step s = pending.back();
    pending.pop_back();
    s.to->func = s.from->func != nullptr ? s.from->func->duplicate() : nullptr;
    s.to->nargs = s.from->nargs;
    if (s.from->nargs <= 0) continue;
    s.to->args = Anew_args(s.from->nargs);
    for (int i = 0; i < s.from->nargs; ++i) pending.push_back({&s.from->args[i], &s.to->args[i]});
  }
  return root;
}

// --- Afunc_id_t and its classes ---

Afunc_id_t::Afunc_id_t(type_t t) : Afunc_t(t), _funcid(static_cast<AdtInfo::FuncId>(0)) {}

Afunc_id_t::Afunc_id_t(type_t t, long reg, AdtInfo::FuncId id, const AdtInfo::FuncKind& kind,
                       const AdtInfo::AttrType& rtype, const char* name)
    : Afunc_t(t), _funcid(id), _reg(reg), _kind(kind) {
  _rettype = rtype;
  copy_name(_name, name);
}

void Afunc_id_t::set_name(const char* name) { copy_name(_name, name); }

Afunc_t* Arelop_t::duplicate() const { return Anew<Arelop_t>(*this); }
Afunc_t* Aopen_relop_t::duplicate() const { return Anew<Aopen_relop_t>(*this); }
Afunc_t* Aclose_relop_t::duplicate() const { return Anew<Aclose_relop_t>(*this); }
Afunc_t* Aovlp_t::duplicate() const { return Anew<Aovlp_t>(*this); }
Afunc_t* Af_apply_t::duplicate() const { return Anew<Af_apply_t>(*this); }
Afunc_t* Aboolfunc_t::duplicate() const { return Anew<Aboolfunc_t>(*this); }
Afunc_t* Anot_t::duplicate() const { return Anew<Anot_t>(*this); }
Afunc_t* Aisnull_t::duplicate() const { return Anew<Aisnull_t>(*this); }
Afunc_t* Arange_t::duplicate() const { return Anew<Arange_t>(*this); }

// --- Aliteral_t ---

Aliteral_t::Aliteral_t(const AdtInfo::AttrType& t, baseAdt* value)
    : Afunc_t(LITERAL), _littype(t), _value(value) {
  _rettype = t;
}

Aliteral_t::Aliteral_t(const Aliteral_t& o) : Afunc_t(o), _littype(o._littype), _value(nullptr) {
  if (o._value == nullptr) return;
  // A value the registry cannot make again, or that cannot copy itself, is
  // a broken type: the value was made by the same registry.
  ACHECK(tarvAdtInfo.getInstance(o._value->myType(), _value) == 0);
  ACHECK(_value->copy(*o._value) == 0);
  // Some types' copies keep the target's null flag: a copied NULL literal
  // is NULL still.
  _value->setNullFlag(o._value->isNull());
}

Aliteral_t::~Aliteral_t() { delete _value; }

Afunc_t* Aliteral_t::duplicate() const {
  Aliteral_t* p = new (std::nothrow) Aliteral_t(*this);
  ACHECK(p != nullptr);
  return p;
}

// --- Arelattr_t ---

Arelattr_t::Arelattr_t() : Afunc_t(ATTRIBUTE) {}

Arelattr_t::Arelattr_t(const char* rel, const char* attr, const char* suffix, const char* extent)
    : Afunc_t(ATTRIBUTE) {
  copy_checked_name(_relname, rel);
  copy_checked_name(_attrname, attr);
  copy_checked_name(_suffix, suffix);
  copy_name(_extentname, extent != nullptr ? extent : rel);
  set_attr_type();
}

Arelattr_t& Arelattr_t::operator=(const Arelattr_t& o) {
  if (this == &o) return *this;
  _type = o._type;
  _rettype = o._rettype;
  std::memcpy(_relname, o._relname, sizeof _relname);
  std::memcpy(_suffix, o._suffix, sizeof _suffix);
  std::memcpy(_attrname, o._attrname, sizeof _attrname);
  std::memcpy(_extentname, o._extentname, sizeof _extentname);
  return *this;
}

Afunc_t* Arelattr_t::duplicate() const { return Anew<Arelattr_t>(*this); }

bool Arelattr_t::is_oidref() const {
  return std::strncmp(_attrname, ParserOidAttributeName, std::strlen(ParserOidAttributeName)) == 0;
}

void Arelattr_t::set_attr_type() {
  AexprCatalog* cat = Aexpr_catalog();
  _rettype = cat != nullptr ? cat->attr_type(_extentname, _attrname) : AdtInfo::AttrType();
}
