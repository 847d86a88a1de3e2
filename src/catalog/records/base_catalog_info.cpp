// The catalog record base: tuples of records, the typed readers, the copy
// and set operations, and the bootstrap loading of a relation.
#include "records/base_catalog_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "adt_error.h"
#include "ascii_reader.h"
#include "date_adt.h"
#include "error.h"
#include "file_in_stream.h"
#include "file_out_stream.h"
#include "hist_adt.h"
#include "integer_adt.h"
#include "real_adt.h"
#include "rectangle_adt.h"
#include "save_error.h"
#include "session/attr_rec.h"
#include "storage/catalog_ops.h"
#include "string_adt.h"
#include "timestamp_adt.h"
#include "value_array.h"

int BaseCatalogInfo::count = 0;

struct BaseCatalogInfo::TupleScratch {
  AdtPtrArray values;
  std::vector<AttrRec> recs;
};

void BaseCatalogInfo::dropScratch() {
  delete _scratch;
  _scratch = nullptr;
}

const char* BaseCatalogInfo::GetLoadImage(int) { return nullptr; }

int BaseCatalogInfo::mold(const Tuple&) { return 0; }

Int4OneDArray* BaseCatalogInfo::InitInt4OneDArray(int n, const int* values) {
  return n == 0 ? newEmptyInt4Array() : newInt4Array(n, values);
}

DateAdt* BaseCatalogInfo::InitDate() {
  auto* d = new DateAdt;
  d->setNullFlag(false);
  return d;
}

char* BaseCatalogInfo::InitChar() {
  char* s = new char[1];
  s[0] = '\0';
  return s;
}

int BaseCatalogInfo::setAttrSchema(int n, const AdtInfo::AttrType* types, PredExpr* schema) {
  int32_t offset = Tuple::firstSlot(static_cast<uint32_t>(n));
  for (int i = 0; i < n; ++i) {
    const int32_t size = types[i].getSize();
    if (int e =
            schema[i].put(types[i], offset, size, static_cast<uint32_t>(i), size == -1, true, true))
      return traceError(e, __FILE__, __LINE__);
    offset += size == -1 ? 4 : size;
  }
  return 0;
}

int BaseCatalogInfo::fixedLen() const {
  const int n = numattr();
  int len = static_cast<int>(Tuple::firstSlot(static_cast<uint32_t>(n)));
  for (int i = 0; i < n; ++i) {
    const int size = GetAttrTypeLength(i);
    len += size == -1 ? 4 : size;
  }
  return len;
}

int BaseCatalogInfo::CreateTuple(Tuple& t) {
  const int n = numattr();
  // A class whose schema could not be built (its types not registered)
  // makes no tuple.
  if (attrSchema == nullptr) return tarvATTR_INVALID;
  const bool fresh = _scratch == nullptr;
  if (fresh) {
    _scratch = new TupleScratch;
    _scratch->recs.resize(static_cast<size_t>(n));
  }
  std::vector<AttrRec>& recs = _scratch->recs;
  AdtPtrArray& values = _scratch->values;
  if (int e = fresh ? setAdtPtrs(values) : resetAdtPtrs(values)) {
    delete _scratch;  // made again on the next call
    _scratch = nullptr;
    return traceError(e, __FILE__, __LINE__);
  }
  int fixed = static_cast<int>(Tuple::firstSlot(static_cast<uint32_t>(n)));
  for (int i = 0; i < n; ++i) {
    const PredExpr& e = attrSchema[i];
    if (!e.isAttribute() || e.attr() == nullptr || values[i] == nullptr) return tarvATTR_INVALID;
    AttrRec& r = recs[static_cast<size_t>(i)];
    // The layout is the schema's, the same on every call: taken once (the
    // type only sizes the slot; the tuple writer does not check it here).
    if (fresh) {
      r.type = values[i]->myType();
      r.length = e.attr()->size();
      r.offset = e.attr()->offset();
      r.attrId = i;
    }
    // A null value meets a not-null attribute and is refused: catalog
    // tuples hold no null.
    r.isNotNull = values[i]->isNull();
    fixed += r.length == -1 ? 4 : r.length;
  }
  if (int e = t.buildTupleData(n, recs.data(), values.array(), static_cast<uint32_t>(fixed), false))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

void BaseCatalogInfo::setProjStr(std::ostringstream& s, int from, int to) const {
  for (int a = from; a <= to; ++a)
    s << " " << attrname(a) << " attribute " << attrname(a) << " relation $1\n";
}

int BaseCatalogInfo::evalColumn(const Tuple& t, int i) {
  if (attrSchema == nullptr || i < 0 || i >= numattr()) return tarvATTR_INVALID;
  if (int e = attrSchema[i].evaluate(t, Tuple::null)) return traceError(e, __FILE__, __LINE__);
  const baseAdt* v = attrSchema[i].getValue();
  if (v == nullptr) return tarvATTR_INVALID;
  // Catalog rows hold no null (their writer refuses one), so a null bit is
  // damage; the value would still hold what it read before, for a text the
  // bytes of an earlier row.
  if (v->isNull()) [[unlikely]]
    return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  return 0;
}

namespace {
template <class C>
C* valueAs(PredExpr& e) {
  baseAdt* v = e.getValue();
  // A column's value is mostly of the class itself, which the address of
  // its type alone tells; only another class (or the same one seen from
  // another library) needs the search of a cast.
  if (v != nullptr && &typeid(*v) == &typeid(C)) return static_cast<C*>(v);
  return dynamic_cast<C*>(v);
}

// A catalog row holds each text in its type's whole stored form: the bytes,
// a zero and the filler up to a multiple of 4. A record that ends within
// the filler was cut, though the text's zero byte is still inside it (an
// empty last text loses up to three of its four bytes unseen).
bool wholeText(uint32_t length, int avail) {
  return ((static_cast<uint64_t>(length) + 4) & ~uint64_t{3}) <= static_cast<uint64_t>(avail);
}
}  // namespace

// Never in line in the row's reader of the header, which then needs no
// frame of its own on the path it serves.
[[gnu::noinline]] int BaseCatalogInfo::mold_Integer(const Tuple& t, int i, int& out) {
  // A stored four-byte slot into the schema's INT value, as that value's
  // own reader takes it (an INT holds every 32-bit number): no calls
  // through the value. Anything else is evaluated.
  if (attrSchema != nullptr && i >= 0 && i < numattr()) {
    PredExpr& e = attrSchema[i];
    baseAdt* v = e.getValue();
    const AttrPredExpr* a = e.attr();
    if (e.isAttribute() && v != nullptr && a != nullptr && a->leftFlag() &&
        &typeid(*v) == &typeid(Int4Adt)) {
      const unsigned char* at = nullptr;
      int len = 0;
      if (t.locate(*a, at, len) == Tuple::Stored::found && len == 4) {
        auto* n = static_cast<Int4Adt*>(v);
        n->setNullFlag(false);
        (void)n->setIntVal(static_cast<int32_t>(w_be::load32(at)));
        out = n->getIntVal();
        return 0;
      }
    }
  }
  if (int e = evalColumn(t, i)) return e;
  auto* v = valueAs<Int4Adt>(attrSchema[i]);
  if (v == nullptr) return tarvATTR_INVALID;
  out = v->getIntVal();
  return 0;
}

int BaseCatalogInfo::mold_Real(const Tuple& t, int i, double& out) {
  if (int e = evalColumn(t, i)) return e;
  auto* v = valueAs<RealAdt>(attrSchema[i]);
  if (v == nullptr) return tarvATTR_INVALID;
  out = v->getRealVal();
  return 0;
}

int BaseCatalogInfo::mold_Bool(const Tuple& t, int i, bool& out) {
  if (int e = evalColumn(t, i)) return e;
  auto* v = valueAs<Int4Adt>(attrSchema[i]);
  if (v == nullptr) return tarvATTR_INVALID;
  out = v->getIntVal() != 0;
  return 0;
}

// Never in line in the row's reader below.
[[gnu::noinline]] int BaseCatalogInfo::mold_String(const Tuple& t, int i, char*& out) {
  if (int e = evalColumn(t, i)) return e;
  auto* v = valueAs<StringAdt>(attrSchema[i]);
  if (v == nullptr) return tarvATTR_INVALID;
  const PredExpr& e = attrSchema[i];
  if (e.isAttribute() && e.attr() != nullptr) {
    const unsigned char* at = nullptr;
    int avail = 0;
    if (t.locate(*e.attr(), at, avail) == Tuple::Stored::found && !wholeText(v->GetLength(), avail))
        [[unlikely]]
      return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  }
  return copy_String(out, v->str() == nullptr ? "" : v->str());
}

int BaseCatalogInfo::mold_String(const MoldRow& r, int i, char*& out) {
  // The reader above without its checks of the column number and with the
  // copy's length known from the value; whatever it would not take in line
  // goes to it.
  if (r.whole && attrSchema != nullptr && i >= 0 && i < r.columns) [[likely]] {
    PredExpr& e = attrSchema[i];
    baseAdt* v = e.getValue();
    const AttrPredExpr* a = e.attr();
    const unsigned char* at = nullptr;
    int avail = 0;
    Tuple::Stored where = Tuple::Stored::other;
    if (e.isAttribute() && v != nullptr && a->leftFlag() && a->wellFormed() && !a->isOid() &&
        &typeid(*v) == &typeid(StringAdt))
      where = r.t.locateIn(r.count, r.first, *a, at, avail);
    auto* text = static_cast<StringAdt*>(v);
    // A null is damage, as in the reader above, and marks the value as the
    // schema's evaluation would.
    if (where == Tuple::Stored::null) [[unlikely]] {
      text->setNullFlag(true);
      return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
    }
    if (where == Tuple::Stored::found) [[likely]] {
      // What the schema's evaluation does: the text's own reader over what
      // remains of the record.
      text->setNullFlag(false);
      int len = avail;
      if (int rc = text->dbToMem(reinterpret_cast<const char*>(at), len, true)) [[unlikely]]
        return traceError(rc, __FILE__, __LINE__);
      // The value ends at its first zero byte, so its length is strlen's.
      const uint32_t n = text->GetLength();
      if (!wholeText(n, avail)) [[unlikely]]
        return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
      if (text->str() == nullptr) [[unlikely]]
        return copy_String(out, "");
      char* copy = r.spare != nullptr ? r.spare->take(n + 1) : nullptr;
      if (copy == nullptr) copy = new char[n + 1];
      std::memcpy(copy, text->str(), n);
      copy[n] = '\0';
      delete[] out;
      out = copy;
      return 0;
    }
  }
  return mold_String(r.t, i, out);
}

int BaseCatalogInfo::mold_Date(const Tuple& t, int i, DateAdt*& out) {
  if (int e = evalColumn(t, i)) return e;
  auto* v = valueAs<DateAdt>(attrSchema[i]);
  if (v == nullptr) return tarvATTR_INVALID;
  return copy_Date(out, v);
}

int BaseCatalogInfo::mold_OneDArrayInt4(const Tuple& t, int i, Int4OneDArray*& out) {
  if (int e = evalColumn(t, i)) return e;
  auto* v = dynamic_cast<Int4OneDArray*>(attrSchema[i].getValue());
  if (v == nullptr) return tarvATTR_INVALID;
  return copy_OneDArrayInt4(out, v);
}

int BaseCatalogInfo::mold_Rectangle(const Tuple& t, int i, RectangleAdt& out) {
  if (int e = evalColumn(t, i)) return e;
  auto* v = valueAs<RectangleAdt>(attrSchema[i]);
  if (v == nullptr) return tarvATTR_INVALID;
  return copy_Rectangle(out, *v);
}

int BaseCatalogInfo::mold_Hist(const Tuple& t, int i, HistAdt& out) {
  if (int e = evalColumn(t, i)) return e;
  auto* v = valueAs<HistAdt>(attrSchema[i]);
  if (v == nullptr) return tarvATTR_INVALID;
  return copy_Hist(out, *v);
}

int BaseCatalogInfo::mold_Timestamp(const Tuple& t, int i, TimestampAdt& out) {
  if (int e = evalColumn(t, i)) return e;
  auto* v = valueAs<TimestampAdt>(attrSchema[i]);
  if (v == nullptr) return tarvATTR_INVALID;
  return copy_Timestamp(out, *v);
}

int BaseCatalogInfo::copy_String(char*& m, const char* v) {
  char* copy = nullptr;
  if (v != nullptr) {
    const size_t n = std::strlen(v);
    copy = new char[n + 1];
    std::memcpy(copy, v, n + 1);
  }
  delete[] m;
  m = copy;
  return 0;
}

int BaseCatalogInfo::copy_OneDArrayInt4(Int4OneDArray*& m, const Int4OneDArray* v) {
  Int4OneDArray* copy = nullptr;
  if (v != nullptr) {
    copy = dynamic_cast<Int4OneDArray*>(const_cast<Int4OneDArray*>(v)->clone());
    if (copy == nullptr) return saveError(tarvNO_MEMORY, __FILE__, __LINE__);
  }
  delete m;
  m = copy;
  return 0;
}

int BaseCatalogInfo::set_OneDArrayInt4(Int4OneDArray*& m, Int4OneDArray* v) {
  if (m != v) delete m;
  m = v;
  return 0;
}

int BaseCatalogInfo::copy_Date(DateAdt*& m, const DateAdt* v) {
  if (v == nullptr) {
    delete m;
    m = nullptr;
    return 0;
  }
  if (m == v) return 0;
  if (m == nullptr) m = InitDate();
  if (int e = m->copy(const_cast<DateAdt&>(*v))) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int BaseCatalogInfo::set_Date(DateAdt*& m, const char* text) {
  delete m;
  m = nullptr;
  if (text == nullptr) return 0;
  m = InitDate();
  AsciiReader r(text);
  if (int e = m->asciiToMem(r)) return e;
  return 0;
}

int BaseCatalogInfo::copy_Timestamp(TimestampAdt& m, const TimestampAdt& v) {
  if (&m == &v) return 0;
  return m.copy(const_cast<TimestampAdt&>(v));
}

int BaseCatalogInfo::copy_Hist(HistAdt& m, const HistAdt& v) {
  if (&m == &v) return 0;
  return m.copy(const_cast<HistAdt&>(v));
}

int BaseCatalogInfo::copy_Rectangle(RectangleAdt& m, const RectangleAdt& v) {
  if (&m == &v) return 0;
  return m.copy(const_cast<RectangleAdt&>(v));
}

// Bootstrap loading.

namespace {

std::string& tempDirSetting() {
  static std::string dir;
  return dir;
}

// The load image in a file of its own, mode 0600, in a directory of its
// own (mode 0700) so that no other user can see, replace or race for it.
// Both are removed when the object goes, on every path.
class ImageFile {
 public:
  ~ImageFile() {
    if (_fd >= 0) ::close(_fd);
    if (!_path.empty()) ::unlink(_path.c_str());
    if (!_dir.empty()) ::rmdir(_dir.c_str());
  }
  // False (errno set) when the directory or the file cannot be made; path
  // then names what was tried.
  bool create(const char* base, const char* relation) {
    std::string dirTemplate = std::string(base) + "/tarv_catalogXXXXXX";
    std::vector<char> d(dirTemplate.begin(), dirTemplate.end());
    d.push_back('\0');
    if (::mkdtemp(d.data()) == nullptr) {
      _tried = dirTemplate;
      return false;
    }
    _dir = d.data();
    std::string fileTemplate = _dir + "/" + relation + "XXXXXX";
    std::vector<char> f(fileTemplate.begin(), fileTemplate.end());
    f.push_back('\0');
    _fd = ::mkstemp(f.data());
    if (_fd < 0) {
      _tried = fileTemplate;
      return false;
    }
    _path = f.data();
    return true;
  }
  // Every byte of text written: false on a short or failed write.
  bool write(const char* text, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(_fd, text, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      text += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  bool close() {
    const int fd = _fd;
    _fd = -1;
    return ::close(fd) == 0;
  }
  const std::string& path() const { return _path.empty() ? _tried : _path; }

 private:
  std::string _dir, _path, _tried;
  int _fd = -1;
};

int imageFailed(const std::string& path, const char* what) {
  std::cerr << "Unable to create the file <" << path << "> (Check write permissions)" << std::endl;
  IntError(tarvERR_CR_OS_FILE) << what << " <" << path << ">: " << std::strerror(errno) << ' '
                               << ELoc(__FILE_NAME__, __LINE__);
  return tarvERR_CR_OS_FILE;
}

}  // namespace

void BaseCatalogInfo::setTempDir(const char* dir) { tempDirSetting() = dir == nullptr ? "" : dir; }

const char* BaseCatalogInfo::tempDir() {
  if (!tempDirSetting().empty()) return tempDirSetting().c_str();
  const char* env = std::getenv("TMPDIR");
  return env != nullptr && env[0] != '\0' ? env : "/tmp";
}

int BaseCatalogInfo::InitLoad(CatalogOps& ops) {
  if (GetLoadImage(0) == nullptr) {
    if (int e = systemInitLoad(*this, ops, nullptr)) return traceError(e, __FILE__, __LINE__);
    return 0;
  }
  ImageFile image;
  if (!image.create(tempDir(), relname())) return imageFailed(image.path(), "creating");
  for (int i = 0; const char* piece = GetLoadImage(i); ++i)
    if (!image.write(piece, std::strlen(piece))) return imageFailed(image.path(), "writing");
  if (!image.close()) return imageFailed(image.path(), "closing");
  if (int e = systemInitLoad(*this, ops, image.path().c_str()))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int BaseCatalogInfo::systemInitLoad(BaseCatalogInfo& rec, CatalogOps& ops, const char* path) {
  const std::string name = std::string(GlobalCatName) + "." + rec.relname();
  stid_t fid;
  if (int e = ops.createFile(name.c_str(), fid)) return traceError(e, __FILE__, __LINE__);
  if (path == nullptr) return 0;
  const char* files[] = {path};
  if (int e = ops.loadFile(GlobalCatName, rec, 1, files)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int BaseCatalogInfo::dbInitLoad(BaseCatalogInfo& rec, CatalogOps& ops, const char* db) {
  const std::string global = std::string(GlobalCatName) + "." + rec.relname();
  const std::string mine = std::string(db) + "." + rec.relname();
  stid_t gfid, fid;
  if (int e = ops.fnameToFid(global.c_str(), gfid)) return traceError(e, __FILE__, __LINE__);
  if (int e = ops.createFile(mine.c_str(), fid)) return traceError(e, __FILE__, __LINE__);
  if (rec.IsGlobal()) {
    if (int e = ops.changeFidForFname(mine.c_str(), gfid)) return traceError(e, __FILE__, __LINE__);
    return 0;
  }
  FileInputStream in;
  FileOutputStream out;
  if (int e = in.open(gfid)) return traceError(e, __FILE__, __LINE__);
  if (int e = out.open(fid)) return traceError(e, __FILE__, __LINE__);
  for (;;) {
    Tuple t;
    bool eof = false;
    if (int e = in.getNextTuple(t, eof)) return traceError(e, __FILE__, __LINE__);
    if (eof) break;
    if (int e = out.putTuple(t)) return traceError(e, __FILE__, __LINE__);
  }
  return 0;
}
