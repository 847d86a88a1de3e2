// The result cache: attribute descriptions and value objects per batch, the
// batch's pages, cutting a tuple out of them with every bound checked, and
// the accessors the cursor reads values, fields and names through.
#include "tuple_mgr.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "base_adt.h"
#include "client_error.h"
#include "error.h"
#include "qv_scan.h"
#include "w_endian.h"

namespace {

// Every text rendered in pg-style mode goes here first; shared by every
// manager of the process, so rendering is not reentrant.
constexpr int kTextBufferSize = 8192;
char textBuffer[kTextBufferSize];

// The point type, whose text geo_bound writes the box's corners in.
constexpr int kPointType = 4;

int called(int e, int line) {
  Error(e) << "called " << ELoc(__FILE_NAME__, line);
  return e;
}

// Client error 7 with the reason the batch or tuple was refused.
int refused(const char* why, int line) {
  ExplainError() << "result cache: " << why;
  return clSaveError(clTUPLE_MANAGER, __FILE_NAME__, line);
}

std::unique_ptr<char[]> copyText(const char* s) {
  if (s == nullptr) s = "";
  const size_t n = std::strlen(s) + 1;
  auto c = std::make_unique<char[]>(n);
  std::memcpy(c.get(), s, n);
  return c;
}

}  // namespace

tp_cache_t::tp_cache_t(int n, bool notOwner_) : count(n), notOwner(notOwner_) {
  if (n < 1) return;
  entries = new char*[n]();
  lengths = new int32_t[n]();
}

tp_cache_t::~tp_cache_t() {
  if (!notOwner && entries != nullptr)
    for (int i = 0; i < count; ++i) delete[] entries[i];
  delete[] entries;
  delete[] lengths;
}

tuple_mgr_t::tuple_mgr_t(AdtAccess* access, bool pgStyle) : access_(access), pgStyle_(pgStyle) {}

tuple_mgr_t::tuple_mgr_t(AdtAccess* access, const coord_cl& coordinates, bool pgStyle)
    : access_(access),
      pgStyle_(pgStyle),
      hasCoords_(true),
      coords_(std::make_unique<coord_cl>(coordinates)) {}

tuple_mgr_t::tuple_mgr_t(AdtAccess* access, unsigned short byteOrder,
                         const attrDescElem* attributes, int count, bool pgStyle)
    : tuple_mgr_t(access, pgStyle) {
  init(byteOrder, attributes, count);
}

tuple_mgr_t::tuple_mgr_t(AdtAccess* access, unsigned short byteOrder,
                         const attrDescElem* attributes, int count, const coord_cl& coordinates,
                         bool pgStyle)
    : tuple_mgr_t(access, coordinates, pgStyle) {
  init(byteOrder, attributes, count);
}

tuple_mgr_t::~tuple_mgr_t() {
  cache_.reset();
  _free();
}

void tuple_mgr_t::_free() {
  if (values_ != nullptr)
    for (int i = 0; i < numAttrs_; ++i) delete values_[i];
  values_.reset();
  attrTypes_.reset();
  attrLens_.reset();
  attrNames_.reset();
  numAttrs_ = 0;
  numTuples_ = 0;
}

int tuple_mgr_t::init(unsigned short byteOrder, const attrDescElem* attributes, int count) {
  _free();
  cache_.reset();
  byteOrder_ = byteOrder;
  pages_.set_byte_order(byteOrder);
  if (count < 1) return refused("a result without attributes", __LINE__);
  // The descriptions came from the server: each is checked before anything
  // is made for it, and a count the list does not hold is refused.
  const attrDescElem* a = attributes;
  for (int i = 0; i < count; ++i, a = a->next) {
    if (a == nullptr) return refused("fewer attribute descriptions than the count", __LINE__);
    const int32_t t = a->type._attrType;
    if (!AdtInfo::inRange(t) || tarvAdtInfo.isPlaceholder(t))
      return refused("an attribute of a type number without a value type", __LINE__);
  }
  auto types = std::make_unique<AttrType[]>(static_cast<size_t>(count));
  auto lens = std::make_unique<int32_t[]>(static_cast<size_t>(count));
  auto names = std::make_unique<std::unique_ptr<char[]>[]>(static_cast<size_t>(count));
  auto values = std::make_unique<baseAdt*[]>(static_cast<size_t>(count));
  a = attributes;
  for (int i = 0; i < count; ++i, a = a->next) {
    types[i].init(static_cast<AdtInfo::_AttrType>(a->type._attrType), a->type._params);
    lens[i] = static_cast<int32_t>(a->length);
    names[i] = copyText(a->name);
  }
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    baseAdt* v = nullptr;
    // Parameters the type refuses still leave a value to decode into.
    tarvAdtInfo.getInstance(types[i], v);
    if (v == nullptr) {
      failed = i + 1;
      break;
    }
    v->setAccessPtr(access_);
    values[i] = v;
  }
  if (failed != 0) {
    for (int i = 0; i < failed; ++i) delete values[i];
    return refused("no value could be made for an attribute's type", __LINE__);
  }
  values_ = std::move(values);
  attrTypes_ = std::move(types);
  attrLens_ = std::move(lens);
  attrNames_ = std::move(names);
  numAttrs_ = count;
  cache_ = std::make_unique<tp_cache_t>(count, !pgStyle_);
  return 0;
}

void tuple_mgr_t::setPgStyle(bool pgStyle) {
  pgStyle_ = pgStyle;
  // Entries made in the other mode are not this mode's to free or keep.
  if (cache_ != nullptr && cache_->notOwner != !pgStyle)
    cache_ = std::make_unique<tp_cache_t>(numAttrs_, !pgStyle);
}

int tuple_mgr_t::load(const scanReply& reply) { return load(const_cast<scanReply&>(reply), false); }

int tuple_mgr_t::load(scanReply& reply, bool take) {
  if (resultName_ == nullptr || std::strcmp(resultName_.get(), reply.relName ? reply.relName : ""))
    resultName_ = copyText(reply.relName);
  pages_.reset();
  numTuples_ = 0;
  if (cache_ != nullptr) cache_->tuple = -1;
  // The most objects the pages can hold: a claim beyond it is a batch cut
  // short or a count that would take the object numbers past 32 bits.
  int64_t slots = 0;
  for (dataBlock* b = reply.blocks; b != nullptr; b = b->next) {
    if (b->len != static_cast<uint32_t>(tp_page_t::kSize) || b->data == nullptr) {
      pages_.reset();
      return refused("a result page that is not 8192 bytes long", __LINE__);
    }
    // Used only once the page list took the page, which checks it.
    const uint32_t raw = w_be::load32(b->data + tp_page_t::kSlotCount);
    int added = 0;
    if (take) {
      // The block's buffer becomes the page: the reply keeps none.
      char* body = b->data;
      b->data = nullptr;
      added = pages_.adopt_page(body);
    } else {
      added = pages_.add_page(b->data);
    }
    if (added != 0) {
      pages_.reset();
      return refused("a result page the page list refused", __LINE__);
    }
    slots += byteOrder_ ? __builtin_bswap32(raw) : raw;
  }
  if (reply.numValues > slots) {
    pages_.reset();
    return refused("a batch claiming more objects than its pages hold", __LINE__);
  }
  pages_.set_obj_count(static_cast<int>(reply.numValues));
  if (numAttrs_ > 0) numTuples_ = static_cast<int32_t>(reply.numValues / (numAttrs_ + 1u));
  return 0;
}

int tuple_mgr_t::load_result(const scanReply& reply) {
  singleTuple_ = 0;
  return load(reply);
}

int tuple_mgr_t::take_result(scanReply& reply) {
  singleTuple_ = 0;
  return load(reply, true);
}

int tuple_mgr_t::load_tuple(const scanReply& reply) {
  singleTuple_ = 1;
  singleIndex_ = 0;
  return load(reply);
}

int tuple_mgr_t::load_obj(const char* bytes, int length) {
  if (pages_.store_obj(bytes, length) != 1) return refused("an object the pages refused", __LINE__);
  return 0;
}

int tuple_mgr_t::checkTuple(int tuple) const {
  return tuple < 0 || tuple >= numTuples_ ? clBAD_TUPLE_INDEX : 0;
}

int tuple_mgr_t::fill_tuple_cache(int tuple, bool geographic) {
  if (cache_ == nullptr || numAttrs_ < 1) return refused("no result attributes", __LINE__);
  if (checkTuple(tuple)) return CL_SAVE_ERROR(clBAD_TUPLE_INDEX);
  // Entries may belong to the new tuple before the cut is whole.
  cache_->tuple = -1;
  const int n = numAttrs_;
  const int first = tuple * (n + 1);  // below the object count, so in range
  char* header = nullptr;
  int headerLen = 0, large = 0;
  if (!pages_.get_obj(first, header, headerLen, large))
    return refused("a tuple header missing from the pages", __LINE__);
  if (headerLen < 4) return refused("a tuple header shorter than its count", __LINE__);
  // The count is in the writer's order: a little-endian writer's is the
  // big-endian reading reversed.
  const uint32_t c = byteOrder_ ? __builtin_bswap32(w_be::load32(header)) : w_be::load32(header);
  const int64_t bitmapBytes = c == 0 ? 0 : ((int64_t{c} - 1) >> 3) + 1;
  if (4 + bitmapBytes > headerLen)
    return refused("a null bitmap beyond its tuple header", __LINE__);
  const auto* bitmap = reinterpret_cast<const unsigned char*>(header + 4);
  // Object mode, the tuple's attributes whole on one page: their places at
  // once, then each one's null flag.
  if (!pgStyle_ && pages_.get_run(first + 1, n, cache_->entries, cache_->lengths)) {
    for (int i = 0; i < n; ++i) {
      const bool null =
          i < n - 1 && static_cast<uint32_t>(i) < c && (bitmap[i >> 3] >> (i & 7) & 1) != 0;
      values_[i]->setNullFlag(null);
    }
    cache_->tuple = tuple;
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    char* bytes = nullptr;
    int len = 0;
    if (!pages_.get_obj(first + 1 + i, bytes, len, large))
      return refused("an attribute missing from the pages", __LINE__);
    // The object id, the last attribute, is never null.
    const bool null =
        i < n - 1 && static_cast<uint32_t>(i) < c && (bitmap[i >> 3] >> (i & 7) & 1) != 0;
    baseAdt* v = values_[i];
    v->setNullFlag(null);
    if (!pgStyle_) {
      cache_->entries[i] = bytes;
      cache_->lengths[i] = len;
      continue;
    }
    if (null) continue;  // the entry keeps the text it had
    if (int e = v->deLinearize(byteOrder_, bytes, len, false)) return called(e, __LINE__);
    int e = 0;
    if (tarvAdtInfo.isSpatialAttr(attrTypes_[i])) {
      TarvRectangle b;
      if ((e = v->mbr(b)) != 0) return called(e, __LINE__);
      if (b.dimension() == box_.dimension()) box_ += b;
      e = hasCoords_ ? v->memToTVStr(textBuffer, kTextBufferSize, coords_.get(), geographic)
                     : v->memToPGStr(textBuffer, kTextBufferSize, geographic);
    } else {
      e = v->memToPGStr(textBuffer, kTextBufferSize, geographic);
    }
    if (e != 0) return called(e, __LINE__);
    const size_t textLen = strnlen(textBuffer, kTextBufferSize - 1) + 1;
    if (cache_->lengths[i] < static_cast<int32_t>(textLen)) {
      delete[] cache_->entries[i];
      cache_->entries[i] = new char[textLen];
      cache_->lengths[i] = static_cast<int32_t>(textLen);
    }
    std::memcpy(cache_->entries[i], textBuffer, textLen - 1);
    cache_->entries[i][textLen - 1] = '\0';
  }
  cache_->tuple = tuple;
  return 0;
}

int tuple_mgr_t::get_obj(baseAdt*& value, AttrType& type, int tuple, int attribute) {
  value = nullptr;
  if (pgStyle_) return CL_SAVE_ERROR(clNOT_PG_STYLE);
  if (checkTuple(tuple)) return CL_SAVE_ERROR(clBAD_TUPLE_INDEX);
  if (attribute < 0 || attribute >= numAttrs_) return CL_SAVE_ERROR(clBAD_ATTR_INDEX);
  type = attrTypes_[attribute];
  value = values_[attribute];
  if (cache_->tuple != tuple) {
    if (int e = fill_tuple_cache(tuple, false)) return clSaveError(e, __FILE_NAME__, __LINE__);
  }
  if (value->isNull()) return 0;
  int len = cache_->lengths[attribute];
  if (int e = value->deLinearize(byteOrder_, cache_->entries[attribute], len, false))
    return called(e, __LINE__);
  return 0;
}

int tuple_mgr_t::fill_obj(baseAdt* value, AttrType& type, int tuple, int attribute) {
  if (pgStyle_) return CL_SAVE_ERROR(clNOT_PG_STYLE);
  if (checkTuple(tuple)) return CL_SAVE_ERROR(clBAD_TUPLE_INDEX);
  if (attribute < 0 || attribute >= numAttrs_) return CL_SAVE_ERROR(clBAD_ATTR_INDEX);
  type = attrTypes_[attribute];
  if (cache_->tuple != tuple) {
    if (int e = fill_tuple_cache(tuple, false)) return clSaveError(e, __FILE_NAME__, __LINE__);
  }
  int len = cache_->lengths[attribute];
  if (int e = value->deLinearize(byteOrder_, cache_->entries[attribute], len, false))
    return called(e, __LINE__);
  return 0;
}

int tuple_mgr_t::get_field(char*& bytes, int& length, AttrType& type, int tuple, int attribute,
                           bool geographic) {
  if (attribute < 0 || attribute >= numAttrs_) return CL_SAVE_ERROR(clBAD_ATTR_INDEX);
  if (singleTuple_ ? tuple != singleIndex_ || numTuples_ < 1 : checkTuple(tuple) != 0)
    return CL_SAVE_ERROR(clBAD_TUPLE_INDEX);
  type = attrTypes_[attribute];
  if (cache_->tuple != tuple) {
    if (int e = fill_tuple_cache(tuple, geographic)) return clSaveError(e, __FILE_NAME__, __LINE__);
  }
  bytes = cache_->entries[attribute];
  length = cache_->lengths[attribute];
  return 0;
}

int tuple_mgr_t::geo_bound(char* low, char* high, int size) {
  AttrType pointType(static_cast<AdtInfo::_AttrType>(kPointType));
  baseAdt* point = nullptr;
  if (int e = tarvAdtInfo.getInstance(pointType, point)) {
    delete point;
    return called(e, __LINE__);
  }
  std::unique_ptr<baseAdt> owned(point);
  // A point's stored form: x and y, four bytes each, big-endian.
  const auto corner = [&](int32_t x, int32_t y, char* out) {
    char form[8];
    w_be::store32(form, static_cast<uint32_t>(x));
    w_be::store32(form + 4, static_cast<uint32_t>(y));
    int len = sizeof form;
    if (int e = point->dbToMem(form, len, false)) return called(e, __LINE__);
    if (int e = point->memToPGStr(out, size, true)) return called(e, __LINE__);
    return 0;
  };
  if (int e = corner(box_.xlo(), box_.ylo(), low)) return e;
  return corner(box_.xhi(), box_.yhi(), high);
}

int tuple_mgr_t::attr_idx(const char* name) const {
  if (name == nullptr) return -1;
  for (int i = 0; i < numAttrs_; ++i)
    if (std::strcmp(attrNames_[i].get(), name) == 0) return i;
  return -1;
}

int tuple_mgr_t::get_attridx(const char* name) const {
  const size_t n = name == nullptr ? 0 : std::strlen(name);
  for (int i = 0; i < numAttrs_; ++i)
    if (n == 0 || std::strncmp(attrNames_[i].get(), name, n) == 0) return i;
  return -1;
}

void tuple_mgr_t::reset() {
  _free();
  cache_.reset();
  resultName_.reset();
  coords_.reset();
  hasCoords_ = false;
  pgStyle_ = false;
  numTuples_ = 0;
  singleTuple_ = 0;
  singleIndex_ = -1;
}

int clCheckError(int code, const char* file, int line, char* buffer) {
  if (code == 0) return 0;
  const ErrDesc& row = ClientError::ce[code];
  if (buffer == nullptr) {
    std::cerr << "Error at " << file << ":" << line << " : " << row.message << "\n";
    std::cerr.flush();
  } else {
    std::sprintf(buffer + std::strlen(buffer), "Error at %s:%d : %s\n", file, line, row.message);
  }
  return code;
}
