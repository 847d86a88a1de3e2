// The fixture of the tests of conversions, projection lists and tuple
// processors: the tuple layer's fixture with a fake session catalog of
// relations, installed both as the calling thread's catalog and as the
// expression trees' type catalog, so that trees built or read in a test
// are typed from the same relations their conversion resolves against; an
// operator under construction that records its stores; and builders of
// optimizer trees.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "aptree.h"
#include "expr_catalog.h"
#include "fake_catalog.h"
#include "relation_catalog.h"
#include "save_error.h"
#include "tuple_fixture.h"

// Relations by name, each attribute's record laid out as the record layout
// gives it: slots in attribute order from the first slot, 4 bytes for a
// variable-length attribute.
class FakeRelations : public Catalog {
 public:
  struct Column {
    const char* name;
    AdtInfo::_AttrType type;
    bool notNull = false;
  };

  explicit FakeRelations(FakeCatalog& types) : _types(types), _scope(this) {}

  ExtentRec& add(const std::string& name, std::initializer_list<Column> cols, int32_t id) {
    Relation& r = _rels[name];
    r.rec = ExtentRec();
    r.rec.setName(name.c_str());
    r.rec.extentId = id;
    r.rec.attrCnt = static_cast<int32_t>(cols.size());
    r.attrs.clear();
    int32_t at = static_cast<int32_t>(Tuple::firstSlot(static_cast<uint32_t>(cols.size())));
    int32_t n = 0;
    for (const Column& c : cols) {
      AttrRec a;
      std::snprintf(a.name, sizeof a.name, "%s", c.name);
      a.type = AdtInfo::AttrType(c.type);
      a.length = a.type.getSize();
      a.offset = at;
      a.attrId = n++;
      a.isNotNull = c.notNull;
      at += a.length == -1 ? 4 : a.length;
      r.attrs.push_back(a);
      _types.add(name, c.name, a.type);
    }
    r.rec.fixedObjLen = at;
    _types.add(name, "__oid", AdtInfo::AttrType(AdtInfo::_OidAdt));
    return r.rec;
  }
  const ExtentRec& rec(const std::string& name) { return _rels.at(name).rec; }
  const std::vector<AttrRec>& attrsOf(const std::string& name) { return _rels.at(name).attrs; }

  int getExtentRec(const char* relation, ExtentRec& rec) override {
    ++lookups;
    auto it = _rels.find(relation);
    if (it == _rels.end()) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
    rec = it->second.rec;
    return 0;
  }
  int getAttrRec(const char* relation, const char* attribute, AttrRec& rec) override {
    ++lookups;
    auto it = _rels.find(relation);
    if (it == _rels.end()) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
    if (std::string(attribute) == "__oid") {
      rec = AttrRec();
      std::snprintf(rec.name, sizeof rec.name, "__oid");
      rec.type = AdtInfo::AttrType(AdtInfo::_OidAdt);
      rec.length = 20;
      rec.offset = -2;
      return 0;
    }
    for (const AttrRec& a : it->second.attrs)
      if (std::string(a.name) == attribute) {
        rec = a;
        return 0;
      }
    return saveError(tarvATTR_NOT_FOUND, __FILE_NAME__, __LINE__);
  }
  int getAttrRec(const char* relation, int n, AttrRec& rec) override {
    ++lookups;
    auto it = _rels.find(relation);
    if (it == _rels.end()) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
    if (n < 0 || n >= static_cast<int>(it->second.attrs.size()))
      return saveError(tarvATTR_NOT_FOUND, __FILE_NAME__, __LINE__);
    rec = it->second.attrs[static_cast<size_t>(n)];
    return 0;
  }
  using Catalog::getAttrByOffset;
  int getAttrByOffset(ExtentRec& rel, int offset, AttrRec& rec) override {
    auto it = _rels.find(rel.name);
    if (it == _rels.end()) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
    for (const AttrRec& a : it->second.attrs)
      if (a.offset == offset) {
        rec = a;
        return 0;
      }
    return saveError(tarvATTR_NOT_FOUND, __FILE_NAME__, __LINE__);
  }
  int getPartitionInfo(const char*, PartRec&) override {
    return saveError(tarvNOT_IMPLEMENTED, __FILE_NAME__, __LINE__);
  }
  // What the session's statistics calls need is not asked here.
  void FlushCache(bool) override {}
  int addToUniverse(const TarvRectangle&) override { return 0; }
  int updateExtStats(const char*, const Statistics&) override { return 0; }
  int updateIndexStats(const char*, const char*, MinMaxVal, MinMaxVal, int) override { return 0; }
  int updateIndexStats(const char*, const char*, int) override { return 0; }
  int updateIndexStats(const char*, const char*, const TarvRectangle&) override { return 0; }
  int associateStoreWithExtent(const char* store, const char* relation) override {
    associations.push_back(std::string(store) + " " + relation);
    if (failStore == store) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
    return 0;
  }

  int lookups = 0;
  std::vector<std::string> associations;
  std::string failStore;  // the store whose association fails

 private:
  struct Relation {
    ExtentRec rec;
    std::vector<AttrRec> attrs;
  };
  FakeCatalog& _types;
  std::map<std::string, Relation> _rels;
  PredCatalogScope _scope;
};

// The operator being built, recording its stores.
struct RecordingOperator : OperatorStores {
  RecordingOperator() { TsetBuildingOperator(this); }
  ~RecordingOperator() override { TsetBuildingOperator(nullptr); }
  void associateStore(const char* store) override { stores.push_back(store); }
  std::vector<std::string> stores;
};

class RelationTest : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    using T = AdtInfo;
    // R is the worked relation: a INT, b STRING, c SMALLINT, d REAL.
    rels.add("R",
             {{"a", T::_Int4Adt}, {"b", T::_StringAdt}, {"c", T::_Int2Adt}, {"d", T::_RealAdt}}, 1);
    rels.add("S", {{"x", T::_Int4Adt}, {"y", T::_StringAdt}}, 2);
    // Every attribute of W is NOT NULL.
    rels.add("W", {{"p", T::_Int4Adt, true}, {"q", T::_StringAdt, true}, {"r", T::_Int2Adt, true}},
             3);
  }

 public:
  // Optimizer trees; each builder takes over its arguments.
  static Aptree_t node(Afunc_t* f, std::initializer_list<Aptree_t> args = {}) {
    Aptree_t t;
    t.init(f, static_cast<int>(args.size()), args.begin());
    return t;
  }
  static Aptree_t attribute(const char* rel, const char* attr, const char* extent) {
    return node(new Arelattr_t(rel, attr, "", extent));
  }
  static Aptree_t literal(std::unique_ptr<baseAdt> v) {
    baseAdt* raw = v.release();
    return node(new Aliteral_t(raw->myType(), raw));
  }
  static Aptree_t compare(Afunc_t::type_t t, Aptree_t a, Aptree_t b) {
    return node(new Aopen_relop_t(t, 0, static_cast<AdtInfo::FuncId>(0), AdtInfo::funcFunction,
                                  AdtInfo::AttrType(AdtInfo::_BoolAdt), ""),
                {a, b});
  }
  static Aptree_t boolean(Afunc_t::type_t t, std::initializer_list<Aptree_t> args) {
    return node(new Aboolfunc_t(t), args);
  }
  static Aptree_t apply(AdtInfo::FuncId id, AdtInfo::FuncKind kind, AdtInfo::_AttrType ret,
                        std::initializer_list<Aptree_t> args, long reg = 7) {
    return node(new Af_apply_t(reg, id, kind, AdtInfo::AttrType(ret), "f"), args);
  }
  static std::string text(const Aptree_t& t) {
    std::ostringstream o;
    return t.write(o) == 0 ? o.str() : std::string("<unwritable>");
  }

  FakeCatalog types;
  FakeRelations rels{types};
};

// Deletes a tree built by a test at the end of its scope.
struct TreeGuard {
  explicit TreeGuard(Aptree_t& t) : tree(t) {}
  ~TreeGuard() { tree.delete_tree(); }
  Aptree_t& tree;
};
