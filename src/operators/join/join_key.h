// JoinKey: the hash join's equality decided on the stored bytes of its two
// key attributes, without the predicate tree, when both are plain
// attributes of one built-in type; the rest of the join predicate (its
// residual) is still evaluated through the tree.
#pragma once

#include <cstdint>
#include <cstring>

class PredExpr;
class PredTreeNode;
class Tuple;

// Where one key's bytes lie: in its tuple's record, valid while the record
// is unchanged. len is kNone for a key the typed form did not extract.
struct JoinKeyBytes {
  static constexpr uint32_t kNone = ~0u;
  const unsigned char* at = nullptr;
  uint32_t len = kNone;
};

class JoinKey {
 public:
  enum class Kind : uint8_t { none, fixed, string };
  enum class Got : uint8_t { value, null, other };

  // Plans the typed form when predicate is innerKey = outerKey (either
  // operand order, input 0's tuple the left one) or the and of that
  // comparison and a residual, both sides attribute references located as
  // the key expressions locate them, of one type among TINYINT, SMALLINT,
  // INT, BIGINT (a slot of the type's width) and STRING. Anything else
  // (another operator or shape, mixed types, a substituted reference)
  // leaves kind() none, and the caller evaluates the whole predicate.
  JoinKey(const PredExpr& innerKey, const PredExpr& outerKey, const PredTreeNode* predicate);

  Kind kind() const { return _kind; }
  bool typed() const { return _kind != Kind::none; }
  // The part of the predicate after the equality; null when there is none.
  PredTreeNode* residual() const { return _residual; }

  // The key of input side (0 or 1) in t: its bytes as its type's hash key
  // gives them (a number's stored form, a text without its ending zero
  // byte), or null. other for a record this does not read (the value's own
  // reader reports what is wrong with it). A STRING key checks its reader's
  // fail point, whose failure is adtCORRUPT_ADT_DATA, reported.
  int extract(int side, const Tuple& t, JoinKeyBytes& k, Got& got) const;

  // Whether two extracted keys are equal as the comparison decides:
  // numbers by their bytes, texts by the collation (trailing blanks never
  // count).
  bool equal(const JoinKeyBytes& a, const JoinKeyBytes& b) const {
    switch (_width) {
      case 4:
        return load<uint32_t>(a.at) == load<uint32_t>(b.at);
      case 8:
        return load<uint64_t>(a.at) == load<uint64_t>(b.at);
      case 0:
        return equalTexts(a, b);
      default:
        return std::memcmp(a.at, b.at, _width) == 0;
    }
  }

 private:
  template <class U>
  static U load(const unsigned char* p) {
    U u;
    std::memcpy(&u, p, sizeof u);
    return u;
  }
  bool equalTexts(const JoinKeyBytes& a, const JoinKeyBytes& b) const;

  Kind _kind = Kind::none;
  uint32_t _width = 0;  // a number's bytes; 0 for a text
  const PredExpr* _keys[2];
  PredTreeNode* _residual = nullptr;
};
