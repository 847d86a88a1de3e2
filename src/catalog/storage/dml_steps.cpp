// The insert, update, delete and delete-by-record-id working steps.
#include "storage/dml_steps.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adt_error.h"
#include "adt_info.h"
#include "adt_key.h"
#include "base_array_adt.h"
#include "btree/btree_impl.h"
#include "error.h"
#include "interface/scan_index.h"
#include "interface/sm.h"
#include "large_stores.h"
#include "rid_element.h"
#include "save_error.h"
#include "storage/sm_failed.h"
#include "string_adt.h"
#include "tarv_rectangle.h"
#include "text_adt.h"
#include "vec_t.h"

using catalog_storage::smFailed;

namespace {}  // namespace

// A record made again, for one, is destroyed before its new form is
// inserted, and the insert may be refused: the save point takes the
// destruction back too.
int dml::allOrNone(const std::function<int()>& changes) {
  sm_save_point_t sp;
  w_rc_t rc = os_m::save_work(sp);
  if (rc.is_error()) return smFailed(rc, __LINE__);
  const int e = changes();
  if (e == 0) return 0;
  w_rc_t back = os_m::rollback_work(sp);
  if (back.is_error()) smFailed(back, __LINE__);
  return e;
}

namespace {

AttrPredExpr locationOf(const AttrRec& a) {
  return AttrPredExpr(a.offset, a.length, static_cast<uint32_t>(a.attrId), a.length == -1, true);
}

// Attribute a of t into a new value the caller owns.
int attributeValue(const AttrRec& a, const Tuple& t, std::unique_ptr<baseAdt>& out) {
  baseAdt* v = nullptr;
  if (int e = tarvAdtInfo.getInstance(a.type, v)) return traceError(e, __FILE__, __LINE__);
  out.reset(v);
  if (int e = t.getAttribute(v, locationOf(a), false)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

// The bytes attribute a of t is entered under in its index (empty for a
// null value): a spatial value's box, a text's word keys, the index key of
// any other value. Two values with the same bytes have the same entries.
// The value is read into value, an instance of a's type, which keeps it
// (null or not).
int keyBytesVia(const AttrRec& a, const Tuple& t, baseAdt& value, std::string& key) {
  baseAdt* v = &value;
  if (int e = t.getAttribute(v, locationOf(a), false)) return traceError(e, __FILE__, __LINE__);
  key.clear();
  if (v->isNull()) return 0;
  if (tarvAdtInfo.isSpatialAttr(a.type)) {
    TarvRectangle box;
    if (int e = v->mbr(box)) return traceError(e, __FILE__, __LINE__);
    for (int32_t c : {box.xlo(), box.ylo(), box.xhi(), box.yhi()})
      key.append(reinterpret_cast<const char*>(&c), sizeof c);
    return 0;
  }
  AdtKey k;
  if (a.type.baseType() == AdtInfo::_TextAdt) {
    auto* text = dynamic_cast<TextAdt*>(v);
    if (text == nullptr) {
      IntError(tarvFAILURE) << "a TEXT attribute " << a.name << " whose value is no text "
                            << ELoc(__FILE_NAME__, __LINE__);
      return tarvFAILURE;
    }
    if (int e = text->adt2key_array(k)) return traceError(e, __FILE__, __LINE__);
  } else if (int e = v->indexKey(k)) {
    return traceError(e, __FILE__, __LINE__);
  }
  key.assign(static_cast<const char*>(k.getValue()), static_cast<size_t>(k.getLen()));
  return 0;
}

int keyBytes(const AttrRec& a, const Tuple& t, std::string& key) {
  baseAdt* v = nullptr;
  if (int e = tarvAdtInfo.getInstance(a.type, v)) return traceError(e, __FILE__, __LINE__);
  const std::unique_ptr<baseAdt> own(v);
  return keyBytesVia(a, t, *v, key);
}

// Destroys the chunk records of large attribute a's value in t; a null
// large value has no stored form, so nothing of it is decoded.
int dropLargeValue(const AttrRec& a, const Tuple& t) {
  std::unique_ptr<baseAdt> v;
  if (int e = attributeValue(a, t, v)) return e;
  if (v->isNull()) return 0;
  auto* array = dynamic_cast<baseArrayAdt*>(v.get());
  if (array == nullptr) {
    IntError(tarvFAILURE) << "a large attribute " << a.name << " whose value is no array "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  if (int e = array->dropLargeData()) {
    ADTError(e) << "In call  " << ELoc(__FILE_NAME__, __LINE__);
    return e;
  }
  return 0;
}

bool indexed(const AttrRec& a, const stid_t& store) {
  return a.idx.type != IndexRec::NoIndex && store != stid_t::null;
}

// A unique B+-tree index whose keys are prefixes: its uniqueness is kept
// by indexEntry, not by the tree.
bool uniqueOverPrefixes(const AttrRec& a) {
  return a.idx.isUnique && a.idx.type == IndexRec::BtreeIndex && !dml::keysAreWhole(a.type);
}

bool sameText(const baseAdt& x, const baseAdt& y) {
  const auto* a = dynamic_cast<const StringAdt*>(&x);
  const auto* b = dynamic_cast<const StringAdt*>(&y);
  return a != nullptr && b != nullptr && a->GetLength() == b->GetLength() &&
         std::memcmp(a->str(), b->str(), a->GetLength()) == 0;
}

// Whether attribute a holds the same text in both tuples (both null
// counts as the same); a value that cannot be read counts as changed.
bool sameValue(const AttrRec& a, const Tuple& before, const Tuple& after) {
  std::unique_ptr<baseAdt> x, y;
  if (attributeValue(a, before, x) != 0 || attributeValue(a, after, y) != 0) return false;
  if (x->isNull() || y->isNull()) return x->isNull() == y->isNull();
  return sameText(*x, *y);
}

}  // namespace

int dml::readRecord(const rid_t& rid, Tuple& t) {
  FileInputStream in;
  Tuple view;
  if (int e = in.getTuple(rid, view, 0)) return traceError(e, __FILE__, __LINE__);
  t.load(reinterpret_cast<const char*>(view.body()), view.length());
  in.oidUnpin();
  return 0;
}

namespace {

// Removes the index entries of t's attributes and destroys record rid. A
// row made again in another form (an update, an insert taken back) keeps
// its large values' records, which the new form still names; only a
// deleted row's go with it (dropLarge).
int destroyRecord(const rid_t& rid, const Tuple& t, int n, const AttrRec* attributes,
                  const stid_t* indexStores, bool dropLarge) {
  if (dropLarge) {
    if (int e = dml::deleteIdxAssocs(n, attributes, indexStores, t, rid))
      return traceError(e, __FILE__, __LINE__);
  } else {
    for (int i = 0; i < n; ++i) {
      if (!indexed(attributes[i], indexStores[i])) continue;
      if (int e = dml::indexEntry(false, indexStores[i], attributes[i], t, rid))
        return traceError(e, __FILE__, __LINE__);
    }
  }
  w_rc_t rc = os_m::destroy_rec(rid);
  if (rc.is_error()) return smFailed(rc, __LINE__);
  return 0;
}

// The next tuple of stream for which pred (none: every tuple) is true; eof
// at the end. A failure closes the stream.
int nextMatching(FileInputStream& stream, PredTreeNode* pred, Tuple& t, bool& eof) {
  for (;;) {
    int e = stream.getNextTuple(t, eof);
    if (e == 0 && eof) return 0;
    PredTreeNode::SQLBool holds = PredTreeNode::SQLtrue;
    if (e == 0 && pred != nullptr) e = pred->evalPred(holds, t, Tuple::null);
    if (e) {
      stream.close();
      return traceError(e, __FILE__, __LINE__);
    }
    if (holds == PredTreeNode::SQLtrue) return 0;
  }
}

}  // namespace

namespace {

// The key value's own lock of a unique index, EX for the transaction.
int lockKey(const stid_t& index, const cvec_t& key) {
  lockid_t name;
  btree_impl::mk_kvl(smlevel_0::t_cc_kvl, name, index, true, key, cvec_t());
  w_rc_t locked = os_m::lock(name, EX, t_long, WAIT_SPECIFIED_BY_XCT);
  if (locked.is_error()) return smFailed(locked, __LINE__);
  return 0;
}

// eDUPLICATE, as a unique tree answers, when a row other than self holds
// value v whole among the rows the index finds under its key. The scan's
// own key locks would not keep a second inserter out: under modified
// key-value locking a non-unique index's lookup locks the key with the
// least element, which no insert of that key takes, so two transactions
// could both find the value free and both enter it. The check first takes
// the key value's own lock EX for the transaction: a second inserter of the
// value waits here until this one ends, then finds its row.
int refuseHeldKey(const stid_t& index, const AttrRec& a, const baseAdt& v, const cvec_t& key,
                  const rid_t& self) {
  if (int e = lockKey(index, key)) return e;
  scan_index_i scan(index, smlevel_0::eq, key, smlevel_0::eq, key, false, smlevel_0::t_cc_kvl);
  for (;;) {
    bool eof = false;
    w_rc_t rc = scan.next(eof);
    if (rc.is_error()) return smFailed(rc, __LINE__);
    if (eof) return 0;
    unsigned char element[kRidElementBytes];
    vec_t el(element, sizeof element);
    uint32_t keyLength = 0, elementLength = sizeof element;
    rc = scan.curr(nullptr, keyLength, &el, elementLength);
    if (rc.is_error()) return smFailed(rc, __LINE__);
    const rid_t rid = loadRidElement(element);
    if (rid == self) continue;
    Tuple t;
    if (int e = dml::readRecord(rid, t)) return e;
    std::unique_ptr<baseAdt> held;
    if (int e = attributeValue(a, t, held)) return e;
    if (!held->isNull() && sameText(*held, v)) {
      w_rc_t dup = RC(eDUPLICATE);
      SMError(dup) << "a row holds this " << a.name << " already " << ELoc(__FILE_NAME__, __LINE__);
      return tarvSM_ERROR;
    }
  }
}

}  // namespace

int dml::lockValue(const stid_t& index, const baseAdt& v) {
  AdtKey k;
  if (int e = v.indexKey(k)) return traceError(e, __FILE__, __LINE__);
  return lockKey(index, cvec_t(k.getValue(), static_cast<size_t>(k.getLen())));
}

int dml::refuseHeldValue(const stid_t& index, const AttrRec& a, const Tuple& t, const rid_t& self) {
  std::unique_ptr<baseAdt> v;
  if (int e = attributeValue(a, t, v)) return e;
  if (v->isNull()) return 0;
  AdtKey k;
  if (int e = v->indexKey(k)) return traceError(e, __FILE__, __LINE__);
  return refuseHeldKey(index, a, *v, cvec_t(k.getValue(), static_cast<size_t>(k.getLen())), self);
}

bool dml::keysAreWhole(const AdtInfo::AttrType& keyType) {
  return keyType.baseType() != AdtInfo::_StringAdt;
}

int dml::indexEntry(bool insert, const stid_t& index, const AttrRec& a, const Tuple& t,
                    const rid_t& rid) {
  std::unique_ptr<baseAdt> v;
  if (int e = attributeValue(a, t, v)) return e;
  return valueEntry(insert, index, a, *v, rid);
}

int dml::valueEntry(bool insert, const stid_t& index, const AttrRec& a, baseAdt& v,
                    const rid_t& rid) {
  unsigned char element[kRidElementBytes];
  storeRidElement(rid, element);
  const cvec_t el(element, kRidElementBytes);
  if (v.isNull()) return 0;  // a null value has no entry
  w_rc_t rc;
  if (tarvAdtInfo.isSpatialAttr(a.type)) {
    TarvRectangle box;
    if (int e = v.mbr(box)) return traceError(e, __FILE__, __LINE__);
    rc = insert ? os_m::create_md_assoc(index, box, el) : os_m::destroy_md_assoc(index, box, el);
  } else if (a.type.baseType() == AdtInfo::_TextAdt) {
    // A text has one entry per word key (the hashes of its distinct
    // stems), each 4 bytes, all under the same record id.
    auto* text = dynamic_cast<TextAdt*>(&v);
    if (text == nullptr) {
      IntError(tarvFAILURE) << "a TEXT attribute " << a.name << " whose value is no text "
                            << ELoc(__FILE_NAME__, __LINE__);
      return tarvFAILURE;
    }
    AdtKey words;
    if (int e = text->adt2key_array(words)) return traceError(e, __FILE__, __LINE__);
    const int n = words.getLen() / 4;
    for (int i = 0; i < n; ++i) {
      const cvec_t key(words.getValue() + 4 * i, 4);
      rc = insert ? os_m::create_assoc(index, key, el) : os_m::destroy_assoc(index, key, el);
      if (rc.is_error()) return smFailed(rc, __LINE__);
    }
  } else {
    AdtKey k;
    if (int e = v.indexKey(k)) return traceError(e, __FILE__, __LINE__);
    const cvec_t key(k.getValue(), static_cast<size_t>(k.getLen()));
    if (insert && uniqueOverPrefixes(a))
      if (int e = refuseHeldKey(index, a, v, key, rid)) return e;
    rc = insert ? os_m::create_assoc(index, key, el) : os_m::destroy_assoc(index, key, el);
  }
  if (rc.is_error()) return smFailed(rc, __LINE__);
  return 0;
}

int dml::deleteIdxAssocs(int n, const AttrRec* attributes, const stid_t* indexStores,
                         const Tuple& t, const rid_t& rid) {
  for (int i = 0; i < n; ++i) {
    const AttrRec& a = attributes[i];
    if (indexed(a, indexStores[i]))
      if (int e = indexEntry(false, indexStores[i], a, t, rid))
        return traceError(e, __FILE__, __LINE__);
    if (!tarvAdtInfo.isLarge(a.type)) continue;
    if (int e = dropLargeValue(a, t)) return e;
  }
  return 0;
}

int dml::deleteTuple(int n, const AttrRec* attributes, const stid_t* indexStores, const Tuple& t,
                     const rid_t& rid, bool dropLarge) {
  if (int e = destroyRecord(rid, t, n, attributes, indexStores, dropLarge))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int insertTuple(const stid_t& file, int n, const AttrRec* attributes, const stid_t* indexStores,
                const Tuple& t, rid_t* made) {
  rid_t rid;
  w_rc_t rc =
      os_m::create_rec(file, vec_t(), t.length(), vec_t(t.body(), t.length()), rid, serial_t::null);
  if (rc.is_error()) return smFailed(rc, __LINE__);
  for (int i = 0; i < n; ++i) {
    if (!indexed(attributes[i], indexStores[i])) continue;
    if (int e = dml::indexEntry(true, indexStores[i], attributes[i], t, rid)) {
      // A refused entry (a key a unique index holds already, for one) must
      // not leave a row that scans see and the indexes miss: the entries
      // made so far and the record go again.
      destroyRecord(rid, t, i, attributes, indexStores, false);
      return traceError(e, __FILE__, __LINE__);
    }
  }
  if (made != nullptr) *made = rid;
  return 0;
}

namespace {

// Array value v made again in stores as a new value of its own (out): a
// chunked one copied chunk by chunk, any other through the second load
// phase, which keeps a local array as it is and reads an external one from
// its data file. 0 or the value's error, reported.
int remakeInStores(const AttrRec& a, baseArrayAdt& v, const LargeStoresAdt& stores,
                   std::unique_ptr<baseAdt>& out) {
  const bool coerce = a.type.isParameterized();
  baseAdt* made = nullptr;
  int e = tarvAdtInfo.getInstance(coerce ? a.type : v.myType(), made);
  out.reset(made);
  if (e == 0) {
    const baseAdt* args[1] = {&stores};
    e = v.isChunked() ? v.large_copy(args, 1, *made, coerce)
                      : v.adtAsciiToMemII(args, 1, *made, coerce);
  }
  if (e != 0) {
    out.reset();
    ADTError(e) << "In call  " << ELoc(__FILE_NAME__, __LINE__);
    return e;
  }
  return 0;
}

}  // namespace

int dml::Insert::execute(stid_t file, int n, const AttrRec* attributes, const stid_t* indexStores,
                         baseAdt** values, int fixedLength, const baseAdt* const* largeStores) {
  _length = 0;
  for (int i = 0; largeStores != nullptr && i < n; ++i) {
    const auto* stores = dynamic_cast<const LargeStoresAdt*>(largeStores[i]);
    if (stores == nullptr || values[i] == nullptr || values[i]->isNull() ||
        !tarvAdtInfo.isArrayBasedType(attributes[i].type))
      continue;
    auto* array = dynamic_cast<baseArrayAdt*>(values[i]);
    if (array == nullptr) {
      IntError(tarvATTR_INVALID) << "an array attribute " << attributes[i].name
                                 << " given a value that is no array "
                                 << ELoc(__FILE_NAME__, __LINE__);
      return tarvATTR_INVALID;
    }
    std::unique_ptr<baseAdt> made;
    if (int e = remakeInStores(attributes[i], *array, *stores, made)) return e;
    delete values[i];
    values[i] = made.release();
  }
  Tuple t;
  if (int e = t.buildTupleData(n, attributes, values, static_cast<uint32_t>(fixedLength), true))
    return traceError(e, __FILE__, __LINE__);
  if (int e = insertTuple(file, n, attributes, indexStores, t))
    return traceError(e, __FILE__, __LINE__);
  _length = t.length();
  return 0;
}

int dml::Update::update(FileInputStream& stream, int n, const AttrRec* attributes,
                        const stid_t* indexStores, int fixedLength, TupleProcessor& processor) {
  _updated = 0;
  // Which attribute each target expression sets.
  const int targets = static_cast<int>(processor.numProj());
  PredExpr* exprs = processor.projExprs();
  std::vector<int> sets(static_cast<size_t>(targets), -1);
  for (int j = 0; j < targets; ++j) {
    for (int i = 0; i < n; ++i)
      if (std::strcmp(exprs[j].attrName(), attributes[i].name) == 0)
        sets[static_cast<size_t>(j)] = i;
    if (sets[static_cast<size_t>(j)] < 0) {
      stream.close();
      IntError(tarvATTR_NOT_FOUND)
          << "the update sets \"" << exprs[j].attrName() << "\", which the relation lacks "
          << ELoc(__FILE_NAME__, __LINE__);
      return tarvATTR_NOT_FOUND;
    }
  }
  std::vector<Change> changes;
  PredTreeNode* pred = processor.predicate().get();
  for (;;) {
    Tuple t;
    bool eof = false;
    if (int e = nextMatching(stream, pred, t, eof)) return e;
    if (eof) break;
    // The row's values, the assigned ones replaced.
    std::vector<std::unique_ptr<baseAdt>> own(static_cast<size_t>(n));
    int e = 0;
    for (int i = 0; i < n && e == 0; ++i)
      e = attributeValue(attributes[i], t, own[static_cast<size_t>(i)]);
    for (int j = 0; j < targets && e == 0; ++j) {
      if ((e = exprs[j].evaluate(t, Tuple::null))) break;
      baseAdt* v = exprs[j].getValue();
      if (v == nullptr) {
        IntError(tarvFAILURE) << "an update expression computed no value "
                              << ELoc(__FILE_NAME__, __LINE__);
        e = tarvFAILURE;
        break;
      }
      // A value of another type is refused, never reinterpreted.
      const AttrRec& target = attributes[sets[static_cast<size_t>(j)]];
      if ((e = v->coerce(target.type))) break;
      baseAdt* copy = nullptr;
      if ((e = tarvAdtInfo.getInstance(target.type, copy))) break;
      own[static_cast<size_t>(sets[static_cast<size_t>(j)])].reset(copy);
      if ((e = v->cloneIntoInstance(*copy))) break;
      copy->setNullFlag(v->isNull());
    }
    if (e) {
      stream.close();
      return traceError(e, __FILE__, __LINE__);
    }
    std::vector<baseAdt*> raw(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) raw[static_cast<size_t>(i)] = own[static_cast<size_t>(i)].get();
    Change c;
    c.rid = stream.getRid();
    c.before = std::make_unique<Tuple>();
    c.before->load(reinterpret_cast<const char*>(t.body()), t.length());
    c.after = std::make_unique<Tuple>();
    if ((e = c.after->buildTupleData(n, attributes, raw.data(), static_cast<uint32_t>(fixedLength),
                                     true))) {
      stream.close();
      return traceError(e, __FILE__, __LINE__);
    }
    changes.push_back(std::move(c));
  }
  stream.close();

  const int e = dml::allOrNone(
      [&] { return applyChanges(changes, stream.store(), n, attributes, indexStores); });
  if (e != 0) _updated = 0;
  return e;
}

int dml::Update::applyChanges(std::vector<Change>& changes, const stid_t& file, int n,
                              const AttrRec* attributes, const stid_t* indexStores) {
  for (Change& c : changes) {
    if (int e = replaceRecord(c.rid, *c.before, *c.after, file, n, attributes, indexStores))
      return e;
    ++_updated;
  }
  return 0;
}

int dml::replaceRecord(const rid_t& rid, const Tuple& before, const Tuple& after,
                       const stid_t& file, int n, const AttrRec* attributes,
                       const stid_t* indexStores) {
  if (before.length() != after.length()) {
    // Another length: the record is made again, all its entries with it.
    if (int e = destroyRecord(rid, before, n, attributes, indexStores, false))
      return traceError(e, __FILE__, __LINE__);
    if (int e = insertTuple(file, n, attributes, indexStores, after))
      return traceError(e, __FILE__, __LINE__);
    return 0;
  }
  w_rc_t rc = os_m::update_rec(rid, 0, vec_t(after.body(), after.length()));
  if (rc.is_error()) return smFailed(rc, __LINE__);
  for (int i = 0; i < n; ++i) {
    if (!indexed(attributes[i], indexStores[i])) continue;
    std::string was, now;
    if (int e = keyBytes(attributes[i], before, was)) return e;
    if (int e = keyBytes(attributes[i], after, now)) return e;
    // Under a unique index of prefixes a new value with the old key is
    // entered again, so that it is checked whole.
    if (was == now &&
        !(uniqueOverPrefixes(attributes[i]) && !sameValue(attributes[i], before, after)))
      continue;
    if (int e = dml::indexEntry(false, indexStores[i], attributes[i], before, rid))
      return traceError(e, __FILE__, __LINE__);
    if (int e = dml::indexEntry(true, indexStores[i], attributes[i], after, rid))
      return traceError(e, __FILE__, __LINE__);
  }
  return 0;
}

dml::RowRemoval::RowRemoval(int n, const AttrRec* attributes, const stid_t* indexStores)
    : _n(n), _attributes(attributes), _indexStores(indexStores),
      _entries(static_cast<size_t>(n)),
      _values(static_cast<size_t>(n)) {
  for (int i = 0; i < n; ++i) {
    const AttrRec& a = attributes[i];
    if (tarvAdtInfo.isLarge(a.type) || (indexed(a, indexStores[i]) &&
                                        tarvAdtInfo.isSpatialAttr(a.type)))
      _eachRow = true;
  }
}

int dml::RowRemoval::add(const rid_t& rid, const Tuple& t) {
  unsigned char element[kRidElementBytes];
  storeRidElement(rid, element);
  for (int i = 0; i < _n; ++i) {
    const AttrRec& a = _attributes[i];
    if (!indexed(a, _indexStores[i]) || tarvAdtInfo.isSpatialAttr(a.type)) continue;
    // One instance of the attribute's type reads its value from every row.
    std::unique_ptr<baseAdt>& value = _values[static_cast<size_t>(i)];
    if (value == nullptr) {
      baseAdt* made = nullptr;
      if (int e = tarvAdtInfo.getInstance(a.type, made)) return traceError(e, __FILE__, __LINE__);
      value.reset(made);
    }
    std::string key;
    if (int e = keyBytesVia(a, t, *value, key)) return e;
    if (key.empty() && value->isNull()) continue;  // a null has no entry
    Entries& into = _entries[static_cast<size_t>(i)];
    // A text has one 4-byte entry per word key; any other value one entry.
    const bool text = a.type.baseType() == AdtInfo::_TextAdt;
    const size_t count = text ? key.size() / 4 : 1;
    for (size_t w = 0; w < count; ++w) {
      into.keys.push_back(text ? key.substr(4 * w, 4) : key);
      into.elements.insert(into.elements.end(), element, element + kRidElementBytes);
    }
  }
  _rows.push_back(Row{rid, t.length()});
  return 0;
}

int dml::RowRemoval::apply(Statistics& statistics) {
  for (int i = 0; i < _n; ++i) {
    Entries& from = _entries[static_cast<size_t>(i)];
    const size_t count = from.keys.size();
    if (count == 0) continue;
    w_rc_t rc = os_m::destroy_assocs(_indexStores[i], static_cast<int>(count), from.keys.data(),
                                     from.elements.data(), kRidElementBytes);
    if (rc.is_error()) return smFailed(rc, __LINE__);
  }
  if (!_eachRow) {
    // The rows in scan order: those of one page follow each other and are
    // destroyed under one fix of it.
    std::vector<rid_t> rids;
    rids.reserve(_rows.size());
    for (const Row& r : _rows) rids.push_back(r.rid);
    w_rc_t rc = os_m::destroy_recs(static_cast<int>(rids.size()), rids.data());
    if (rc.is_error()) return smFailed(rc, __LINE__);
    for (const Row& r : _rows) statistics += Statistics{-1, static_cast<int32_t>(r.length)};
    return 0;
  }
  for (const Row& r : _rows) {
    Tuple t;
    if (int e = readRecord(r.rid, t)) return e;
    if (int e = dropRest(t, r.rid)) return e;
    w_rc_t rc = os_m::destroy_rec(r.rid);
    if (rc.is_error()) return smFailed(rc, __LINE__);
    statistics += Statistics{-1, static_cast<int32_t>(r.length)};
  }
  return 0;
}

// The R-tree entries and the large values' records of row t.
int dml::RowRemoval::dropRest(const Tuple& t, const rid_t& rid) {
  for (int i = 0; i < _n; ++i) {
    const AttrRec& a = _attributes[i];
    if (indexed(a, _indexStores[i]) && tarvAdtInfo.isSpatialAttr(a.type))
      if (int e = indexEntry(false, _indexStores[i], a, t, rid))
        return traceError(e, __FILE__, __LINE__);
    if (!tarvAdtInfo.isLarge(a.type)) continue;
    if (int e = dropLargeValue(a, t)) return e;
  }
  return 0;
}

int dml::Delete::execute(FileInputStream& stream, int n, const AttrRec* attributes,
                         const stid_t* indexStores, TupleProcessor& processor,
                         Statistics& statistics) {
  RowRemoval victims(n, attributes, indexStores);
  PredTreeNode* pred = processor.predicate().get();
  for (;;) {
    Tuple t;
    bool eof = false;
    if (int e = nextMatching(stream, pred, t, eof)) return e;
    if (eof) break;
    if (int e = victims.add(stream.getRid(), t)) {
      stream.close();
      return e;
    }
  }
  stream.close();
  const Statistics before = statistics;
  const int e = dml::allOrNone([&] { return victims.apply(statistics); });
  if (e != 0) statistics = before;
  return e;
}

int dml::DeleteRid::execute(rid_t& rid, int n, const AttrRec* attributes, const stid_t* indexStores,
                            Statistics& statistics) {
  Tuple t;
  if (int e = readRecord(rid, t)) return e;
  if (int e = destroyRecord(rid, t, n, attributes, indexStores, true))
    return traceError(e, __FILE__, __LINE__);
  statistics += Statistics{-1, static_cast<int32_t>(t.length())};
  return 0;
}
