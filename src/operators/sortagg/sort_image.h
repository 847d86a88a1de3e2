// Sort key images for the multi-key sort: the leading sort attributes whose
// stored form orders as their values do (the integers, DATE, DECIMAL and
// REAL in its exact order), and after them the first bytes of a STRING,
// laid one after another into 24 bytes that compare as three unsigned words
// exactly as MultiKey::compare orders those attributes. The quicksort and the merge compare images
// and decode values only where images tie on attributes the image does not hold.
#pragma once

#include <cstdint>
#include <vector>

#include "adt_info.h"
#include "attr_pred_expr.h"
#include "session/attr_rec.h"
#include "tuple.h"

class MultiKey;

struct SortImage {
  static constexpr int kWords = 3;
  static constexpr int kBytes = 8 * kWords;
  // The image bytes as big-endian words, so that word order is byte order.
  uint64_t w[kWords];
};

// Below 0, 0 or above 0 as a's bytes come before, equal or after b's.
inline int compareImages(const SortImage& a, const SortImage& b) {
  for (int i = 0; i < SortImage::kWords; ++i)
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  return 0;
}

// Which attributes of a sort's keys go into their images and how. Each
// imaged attribute takes a flag byte (0 null, 1 a value) and its value's
// order-preserving bytes: a stored integer, DATE or DECIMAL coefficient
// with its sign bit flipped, a REAL as the unsigned number that orders as
// its exact value (-0.0 as 0.0, every NaN one value after every number);
// a STRING as the rest of the image: its first bytes, then blanks, each
// with its top bit flipped (the collation orders bytes as signed and
// continues the shorter text with blanks), never covered;
// a descending attribute's bytes are inverted, so nulls come first
// ascending and last descending. The attributes end at the first other
// type, after a STRING or where the image is full; the one the end cuts
// keeps its first bytes, so images still order, but is not covered.
class ImagePlan {
 public:
  // Keys on the n attributes of attrs in their directions, read from stored
  // tuples (ofTuple) or from MultiKey values (ofKey). A DECIMAL is imaged
  // when its slot is 4, 8, 12 or 16 bytes, any other type of the list when
  // its slot is its width.
  ImagePlan(int n, const AttrRec* attrs, const bool* ascending);

  // Attributes 0 to covered() - 1 are wholly in the image: keys whose
  // images are equal are equal on them.
  int covered() const { return _covered; }
  // Equal images are equal keys.
  bool complete() const { return _covered == _n; }

  // The key's last attribute is a STRING whose first bytes end the image,
  // every attribute before it wholly in the image: keys whose images tie
  // are ordered by that text alone.
  bool textLast() const {
    return !_parts.empty() && _parts.back().kind == Kind::kText && _covered + 1 == _n;
  }
  // The text of that last attribute in a stored tuple: 1 with its bytes (in
  // the tuple, up to the zero byte that ends it), 0 for a null, -1 for a
  // record that holds no text there (reading its value says why).
  int textOf(const Tuple& t, const char*& text, uint32_t& n) const;

  // The image of a stored tuple. False when an imaged attribute's stored
  // bytes are none its value would read (a record that breaks its layout, a
  // day outside the calendar): reading the key's values reports why.
  bool ofTuple(const Tuple& t, SortImage& out) const { return image(t, false, nullptr, 0, out); }
  // The same for a tuple whose last text (textLast) textOf has read: text
  // of n bytes, null for a null; the tuple is not searched for it again.
  bool ofTupleWithText(const Tuple& t, const char* text, uint32_t n, SortImage& out) const {
    return image(t, true, text, n, out);
  }
  // The image of a key's values; false when one of the imaged values is
  // missing or gives no stored form of its width.
  bool ofKey(const MultiKey& key, SortImage& out) const;

 private:
  enum class Kind { kSigned, kDate, kReal, kText };
  struct Part {
    Kind kind;
    uint32_t width;  // bytes of the stored value (a text: 0)
    uint32_t bytes;  // bytes in the image, the flag included (fewer when cut)
    bool descending;
    AttrPredExpr at;
  };
  // The stored value of a part of at most 8 bytes as the unsigned number
  // that orders as it does, ascending; false for a value its type cannot
  // hold.
  static bool ordered(const Part& p, const unsigned char* stored, uint64_t& x);
  // The image bytes of one part from its stored value (null: a null);
  // false for a value its type cannot hold. At most 17 bytes are written
  // at to: the part's own, then zeros or bytes past the image.
  static bool put(const Part& p, const unsigned char* stored, unsigned char* to);
  // The same for a text of n bytes (null: a null); 24 bytes are written.
  static void putText(const Part& p, const char* text, uint32_t n, unsigned char* to);
  // ofTuple, the text part from text and n when given.
  bool image(const Tuple& t, bool given, const char* text, uint32_t n, SortImage& out) const;
  // ofTuple when every part is a value of at most one word (_words): each
  // part's bytes shifted into the image's words, with no byte buffer.
  bool wordsOf(const Tuple& t, SortImage& out) const;

  std::vector<Part> _parts;
  // Every part is a value of at most 8 bytes, none a text.
  bool _words = false;
  int _n = 0;
  int _covered = 0;
};
