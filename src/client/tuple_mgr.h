// tuple_mgr_t: the result cache of one cursor. It holds the pages of the
// current batch of a scan reply, the attribute descriptions and one value
// object per attribute, and cuts one tuple at a time out of the pages into
// a one-tuple cache (tp_cache_t): in object mode each entry points at the
// attribute's bytes in the pages, in pg-style mode it holds the attribute's
// display text. The pages come from the server: every count, bitmap and
// object a tuple names is checked before it is read (client error 7).
//
// Tuple t of a batch of N attributes (the last the stored tuple's object id)
// is the N + 1 objects from number t * (N + 1):
//
//   object      content
//   header      u32 count C of stored attributes (the writer's order), then
//               the null bitmap of ((C - 1) >> 3) + 1 bytes, bit i (least
//               significant first) set when attribute i is null
//   1 .. N - 1  each attribute's tuple form, or "__NULL__" and its NUL
//   N           the object id, 20 bytes
#pragma once

#include <cstdint>
#include <memory>

#include "adt_info.h"
#include "coord.h"
#include "page_list.h"
#include "tarv_rectangle.h"

class AdtAccess;
class baseAdt;
struct attrDescElem;
struct scanReply;

// The one-tuple cache: per attribute a byte pointer and a length, and the
// index of the tuple they belong to (-1: none). In object mode (notOwner)
// the entries point into the page list; in pg-style mode they are text
// buffers the cache owns, whose lengths are their capacities.
class tp_cache_t {
 public:
  tp_cache_t(int count, bool notOwner);
  ~tp_cache_t();
  tp_cache_t(const tp_cache_t&) = delete;
  tp_cache_t& operator=(const tp_cache_t&) = delete;

  int count;
  bool notOwner;
  char** entries = nullptr;
  int32_t* lengths = nullptr;
  int32_t tuple = -1;
};

class tuple_mgr_t {
 public:
  using AttrType = BaseAdtInfo::BaseAttrType;

  tuple_mgr_t(AdtAccess* access, bool pgStyle);
  tuple_mgr_t(AdtAccess* access, const coord_cl& coordinates, bool pgStyle);
  tuple_mgr_t(AdtAccess* access, unsigned short byteOrder, const attrDescElem* attributes,
              int count, bool pgStyle);
  tuple_mgr_t(AdtAccess* access, unsigned short byteOrder, const attrDescElem* attributes,
              int count, const coord_cl& coordinates, bool pgStyle);
  ~tuple_mgr_t();
  tuple_mgr_t(const tuple_mgr_t&) = delete;
  tuple_mgr_t& operator=(const tuple_mgr_t&) = delete;

  // Prepares for a new batch: count attributes from the description list,
  // each with a value object of its type, and an empty cache in the mode
  // current now. byteOrder is the raw little-endian flag of the reply. 0,
  // or 7 when count is below 1, the list is shorter than count or a type
  // number has no value type in this program (then no attributes are kept).
  int init(unsigned short byteOrder, const attrDescElem* attributes, int count);
  // Takes the reply's pages in place of the previous batch's. 0, or 7 (the
  // batch is then empty) for a page of another size or one the page list
  // refuses, or an object count beyond what the pages hold.
  int load_result(const scanReply& reply);
  // As load_result, taking the reply's page buffers over instead of
  // copying them: the reply's blocks are left without data.
  int take_result(scanReply& reply);
  // As load_result; get_field then accepts only tuple 0.
  int load_tuple(const scanReply& reply);
  // One more object at the end of the page list; 0, or 7.
  int load_obj(const char* bytes, int length);

  // Cuts tuple into the cache. 0, 9 for a tuple outside the batch, 7 for a
  // tuple the pages do not hold whole, or a value's own failure (pg-style).
  int fill_tuple_cache(int tuple, bool geographic);
  // Object mode: the manager's value object of the attribute, decoded
  // (null flag set and not decoded for a null attribute); valid until the
  // next init, reset or destruction.
  int get_obj(baseAdt*& value, AttrType& type, int tuple, int attribute);
  // Object mode: the attribute's bytes decoded into value, whatever the
  // null bitmap says; value's null flag stays.
  int fill_obj(baseAdt* value, AttrType& type, int tuple, int attribute);
  // The cache entry: raw bytes in object mode (valid until the next batch),
  // text in pg-style mode (valid until another tuple is cut).
  int get_field(char*& bytes, int& length, AttrType& type, int tuple, int attribute,
                bool geographic);
  // The texts of the low and high corners of the box of every spatial value
  // decoded in pg-style mode, as points in degrees.
  int geo_bound(char* low, char* high, int size);
  // The first attribute whose name is name, else -1.
  int attr_idx(const char* name) const;
  // The first attribute whose name begins with name, else -1.
  int get_attridx(const char* name) const;
  // Back to the empty state in object mode without coordinates; the page
  // list and the accumulated box stay.
  void reset();

  // The pg-style flag and, to match it, the cache's not-owner flag.
  void setPgStyle(bool pgStyle);
  bool pgStyle() const { return pgStyle_; }

  int numAttrs() const { return numAttrs_; }
  int numTuples() const { return numTuples_; }
  const AttrType& attrType(int i) const { return attrTypes_[i]; }
  int32_t attrLen(int i) const { return attrLens_[i]; }
  const char* attrName(int i) const { return attrNames_[i].get(); }
  const char* resultName() const { return resultName_.get(); }
  unsigned short byteOrder() const { return byteOrder_; }
  const TarvRectangle& box() const { return box_; }
  tp_page_lst& pages() { return pages_; }

 private:
  void _free();
  int load(const scanReply& reply);
  int load(scanReply& reply, bool take);
  int checkTuple(int tuple) const;

  AdtAccess* access_;
  std::unique_ptr<baseAdt*[]> values_;
  unsigned short byteOrder_ = 0;
  bool pgStyle_;
  bool hasCoords_ = false;
  std::unique_ptr<coord_cl> coords_;
  tp_page_lst pages_;
  int32_t numAttrs_ = 0;
  std::unique_ptr<AttrType[]> attrTypes_;
  std::unique_ptr<int32_t[]> attrLens_;
  std::unique_ptr<std::unique_ptr<char[]>[]> attrNames_;
  std::unique_ptr<char[]> resultName_;
  int32_t singleTuple_ = 0;
  int32_t singleIndex_ = -1;
  int32_t numTuples_ = 0;
  TarvRectangle box_;
  std::unique_ptr<tp_cache_t> cache_;
};

// Prints client error code ("Error at file:line : text"), to the standard
// error stream, or appended to the text in buffer when it is not null, and
// returns code; 0 prints nothing.
int clCheckError(int code, const char* file, int line, char* buffer);
