// The catalog facade's lookups and statistics: relations and attributes by
// name, partitioning, clustered indexes, distinct keys and key bounds, the
// stores of large attributes and their name lists, and the cluster's
// figures; with the backend in use and the attribute types it gives the
// expression trees.
#include "sql/catalog/acat.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "error_manager.h"
#include "expr_catalog.h"
#include "facade/session_catalog.h"
#include "fn_table.h"
#include "save_error.h"

// The server's backend (acat_session.cpp).
AcatBackend& Asession_backend();

namespace {

AcatBackend* installed = nullptr;

// The state of the thread's error manager, put back when the scope ends:
// the lookups that answer "not found" with an empty record leave no error
// behind and take none away.
class KeepErrors {
 public:
  KeepErrors() : _em(BaseErrorManager::MyErrorManager()) {
    if (_em != nullptr) _saved = _em->Save();
  }
  ~KeepErrors() {
    if (_em != nullptr) _em->Restore(_saved);
  }
  KeepErrors(const KeepErrors&) = delete;
  KeepErrors& operator=(const KeepErrors&) = delete;

 private:
  BaseErrorManager* _em;
  BaseErrorManager::Saved _saved;
};

// The attribute types of the expression trees, from this facade: the
// relation by relid, then the attribute by attrid.
class FacadeExprCatalog final : public AexprCatalog {
 public:
  AdtInfo::AttrType attr_type(const char* rel, const char* attr) override {
    const ExtentRec r = Acat_t::relid(rel);
    if (r.empty()) return AdtInfo::AttrType();
    const AttrRec a = Acat_t::attrid(r, attr);
    return a.name[0] != '\0' ? a.type : AdtInfo::AttrType();
  }
};

FacadeExprCatalog facadeTypes;

// Every program that holds the facade gives the trees their attribute
// types through it; a test that installs its own puts this one back.
const bool exprCatalogInstalled = [] {
  Aset_expr_catalog(&facadeTypes);
  return true;
}();

}  // namespace

AttrRec Acreate_dummy_oid_attrid() {
  AttrRec rec;
  rec.copyAttrRec(oidAttrRec);
  return rec;
}

void Acat_t::set_backend(AcatBackend* backend) { installed = backend; }

AcatBackend& Acat_t::backend() { return installed != nullptr ? *installed : Asession_backend(); }

// ---------------------------------------------------------------- lookups

ExtentRec Acat_t::relid(const char* rel) {
  ExtentRec rec;
  KeepErrors keep;
  if (rel == nullptr || backend().extent(rel, rec) != 0) {
    rec.name[0] = '\0';
    return rec;
  }
  if (rec.objCnt > 0) {
    // A cluster without data disks keeps the count as stored rather than
    // divide by none.
    const unsigned disks = backend().data_disks();
    if (disks > 0)
      rec.objCnt = static_cast<int32_t>(
          std::ceil(static_cast<double>(rec.objCnt) / static_cast<double>(disks)));
  }
  return rec;
}

AttrRec Acat_t::attrid(const ExtentRec& rel, const char* attr) {
  if (attr != nullptr &&
      std::strncmp(attr, ParserOidAttributeName, std::strlen(ParserOidAttributeName)) == 0)
    return Acreate_dummy_oid_attrid();
  AttrRec rec;
  KeepErrors keep;
  if (attr == nullptr || backend().attribute(rel.name, attr, rec) != 0) rec.name[0] = '\0';
  return rec;
}

PartRec Acat_t::partition_info(const ExtentRec& rel) {
  PartRec rec = PartRec::null;
  if (int e = backend().partitioning(rel.name, rec)) {
    traceError(e, __FILE__, __LINE__);
    return PartRec::null;
  }
  return rec;
}

AttrRec Acat_t::clust_idx_attr(const ExtentRec& rel) {
  ExtentRec r = rel;
  AttrRec rec;
  for (int n = 0; n < rel.attrCnt; ++n) {
    rec = AttrRec();
    if (backend().nth_attribute(r, n, rec) != 0) {
      rec.name[0] = '\0';
      continue;
    }
    if (rec.idx.clustered && rec.idx.type != IndexRec::NoIndex) return rec;
  }
  rec.name[0] = '\0';
  return rec;
}

int Acat_t::uniq_keys(const AttrRec& attr) {
  if (attr.idx.type == IndexRec::NoIndex) return -1;
  // A count of data servers not set yet counts as one: no division by none.
  const int servers = backend().data_servers();
  const uint32_t divisor = servers > 0 ? static_cast<uint32_t>(servers) : 1u;
  const auto keys = static_cast<int32_t>(static_cast<uint32_t>(attr.idx.numUniqKeys) / divisor);
  if (keys >= 0) return keys;
  // Only a negative stored count on one data server comes here.
  if (backend().verbose_level() > 2)
    std::cout << "WARNING: index on <" << attr.name << "> is empty" << std::endl;
  return 1;
}

double Acat_t::get_mmval(MinMaxVal value, const AttrRec& attr) {
  const bool isInt = value.kind == MinMaxVal::eInteger;
  switch (attr.type.baseType()) {
    case AdtInfo::_Int4Adt:
    case AdtInfo::_DateAdt:
    case AdtInfo::_Int1Adt:
    case AdtInfo::_Int2Adt:
      return isInt ? value.GetInt() : std::trunc(value.GetDouble());
    case AdtInfo::_RealAdt:
    case AdtInfo::_TimestampAdt:
      return isInt ? value.GetInt() : value.GetDouble();
    default:
      return 0.0;
  }
}

int Acat_t::check_func_call(FnEntry& entry) {
  return tarvAdtInfo.checkFunCall(entry) == 0 ? 0 : -1;
}

int Acat_t::get_attr_store(const char* rel, const char* attr, char* out) {
  Name names[2] = {};
  int found = 0;
  // An attribute name holds at most 79 characters: the keys fit.
  char key[name_size + 16];
  std::snprintf(key, sizeof key, "%s.0", attr != nullptr ? attr : "");
  if (int e = backend().attribute_store(rel, key, names[0], name_size))
    return traceError(e, __FILE__, __LINE__);
  ++found;
  {
    // The second store is optional: its miss is no error of the call.
    KeepErrors keep;
    std::snprintf(key, sizeof key, "%s.1", attr != nullptr ? attr : "");
    if (backend().attribute_store(rel, key, names[1], name_size) == 0) ++found;
  }
  if (int e = pack_names(names, found, out, kStoreListSize))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int Acat_t::pack_names(const Name* names, int count, char* out, int capacity) {
  // Appended piece by piece: GCC 12 at -O3 takes " " + std::string for an
  // overlapping copy.
  std::string text(1, ' ');
  text += std::to_string(count);
  text += ' ';
  for (int i = 0; i < count; ++i) {
    text.append(names[i], strnlen(names[i], name_size));
    text += ' ';
  }
  if (capacity <= 0) return saveError(tarvINTERNAL_OVERFLOW, __FILE_NAME__, __LINE__);
  if (text.size() + 1 > static_cast<size_t>(capacity)) {
    // A cut list would name other stores: the caller gets none.
    out[0] = '\0';
    return saveError(tarvINTERNAL_OVERFLOW, __FILE_NAME__, __LINE__);
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

int Acat_t::unpack_names(Name* names, int slots, int& count, const char* text, int length) {
  count = 0;
  const std::string list(text != nullptr ? text : "",
                         text != nullptr && length > 0 ? strnlen(text, length) : 0);
  size_t at = 0;
  auto word = [&](std::string& w) {
    while (at < list.size() && std::isspace(static_cast<unsigned char>(list[at]))) ++at;
    const size_t start = at;
    while (at < list.size() && !std::isspace(static_cast<unsigned char>(list[at]))) ++at;
    w.assign(list, start, at - start);
    return !w.empty();
  };
  std::string w;
  long n = -1;
  if (word(w) && w.size() <= 9 && w.find_first_not_of("0123456789") == std::string::npos)
    n = std::stol(w);
  if (n < 0 || n > slots) return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  for (long i = 0; i < n; ++i) {
    if (!word(w) || w.size() >= static_cast<size_t>(name_size))
      return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
    std::memcpy(names[i], w.c_str(), w.size() + 1);
  }
  count = static_cast<int>(n);
  return 0;
}

int Acat_t::is_catalog_relation(const char* rel, bool& answer) {
  answer = false;
  if (int e = backend().is_catalog_relation(rel, answer)) {
    answer = false;
    return traceError(e, __FILE__, __LINE__);
  }
  return 0;
}

int Acat_t::num_nodes() {
  const int n = backend().data_servers();
  return n > 0 ? n : 1;
}

unsigned Acat_t::local_mem() {
  const unsigned pages = backend().local_memory(num_nodes() - 1);
  return pages > 0 ? pages : 1;
}

bool Acat_t::is_partitionable(const AdtInfo::AttrType& t) { return tarvAdtInfo.isHashable(t); }

bool Acat_t::is_large(const AdtInfo::AttrType& t) { return tarvAdtInfo.isLarge(t); }

bool Acat_t::is_indexable(const AdtInfo::AttrType& t) { return tarvAdtInfo.isIndexable(t); }
