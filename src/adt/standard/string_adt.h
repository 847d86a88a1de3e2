// STRING (StringAdt): a text of 8-bit characters without a zero byte, ended
// by one. Its characters are in one contiguous buffer: the shared empty text,
// a buffer the value owns (at least 64 bytes when the value made it, reused
// while big enough), or a caller's tuple bytes lent by dbToMem. It is a
// character value (CharBasedAdt): the string functions reach it through its
// streams, to which it lends its own characters.
//
// Stored form, S = length + 1 rounded up to a multiple of 4 bytes:
//   offset   size        field
//   0        length      the characters
//   length   1           zero
//   +1       S-length-1  filler: zero in the value's own stored form; a
//                        reader ignores it
// The same bytes are the client form (text needs no byte swapping).
//
// Index key: the first 40 bytes (one zero byte for the empty text), compared
// unsigned by the B+-tree as "b*1000"; that order is not the collation and it
// cuts long texts, so every index lookup on a STRING must compare the full
// values again.
#pragma once

#include <cstdint>

#include "base_adt.h"
#include "char_based_adt.h"
#include "scalar_shape.h"

class BoolAdt;
class FailPoint;
class Int4Adt;

class StringAdt : public baseAdt, public CharBasedAdt {
 public:
  static constexpr AdtInfo::_AttrType kTypeId = AdtInfo::_StringAdt;
  static constexpr const char* kSuffix = "StringAdt";
  // The smallest buffer the value allocates.
  static constexpr uint32_t kMinBuffer = 64;
  // The longest text: its stored size still fits a signed 32-bit length.
  static constexpr uint32_t kMaxLength = INT32_MAX - 8;
  // Index keys keep at most this many leading bytes.
  static constexpr int32_t kIndexKeyBytes = 40;
  static constexpr int32_t kIndexTypeMinBuf = 7;

  StringAdt() { makeEmpty(); }
  // A copy of s; a null s gives the empty text.
  explicit StringAdt(const char* s);
  ~StringAdt() override;

  // Room for n characters (length is 0 after a new buffer is made). With
  // existing, a buffer owned and big enough is kept, any other released.
  void accomodate(uint32_t n, bool existing);
  // Releases an owned buffer: the value is the empty text.
  void free();
  // The shared empty text; releases nothing (only for a value owning none).
  void makeEmpty();
  // A copy of s; null or empty gives the empty text. s may lie in the
  // value's own text.
  void setStrVal(const char* s);
  const char* str() const { return strVal; }
  const char* getStringVal() const { return strVal; }
  char* getStrVal() const { return strVal; }
  uint32_t GetLength() const { return length; }
  // Bytes of the owned buffer; 0 for the shared empty text or a lent one.
  uint32_t GetReserved() const { return reserved; }
  // Whether word occurs in the text, letter case ignored (A-Z only), no
  // word boundaries; an empty text contains nothing, not even the empty
  // word. Sets result's value only.
  int contains_word(const StringAdt& word, BoolAdt& result) const;

  // The STRING of a constructor's frame from a text: its one argument, or
  // its first when the second is the LARGESTORES a large result's definition
  // carries (the function table appends it); null for any other frame.
  static const StringAdt* constructorText(UdfInput& in);

  // The fail point "corruptstring" of dbToMem, and its registration in the
  // server's list, made by the library's installer.
  static FailPoint& corruptStringFailPoint();
  static void registerFailPoints();

  const CharBasedAdt* CastAsConstCharBasedAdt() const override { return this; }
  CharBasedAdt* CastAsCharBasedAdt() override { return this; }
  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(kTypeId); }
  // A STRING's one parameter is the most characters its column takes
  // (CHAR(n), VARCHAR(n)): a longer text is refused, never cut. A value made
  // of such a type keeps the length for its text input; its type stays
  // STRING without parameters.
  int setParams(const StringArray& p) override;
  int fitsParams(const StringArray& p) const override;
  uint32_t instanceSize() const override { return baseInstanceSize() + length; }
  int getInternalSize(float& size) override;

  // Leading blanks are kept in a text, skipped in a load file.
  bool asciiSpacesAreSignificant(AsciiReader& r) override;
  // One string in the scheme's string delimiter; a text holding a zero
  // byte (an escaped \0) is refused with adtSTRING_INVALID. On a failure
  // the value is empty.
  int adtAsciiToMem(AsciiReader& r) override;
  // The value of a text alone with nothing in it for the text reader to
  // decode (no backslash, carriage return or zero byte), neither empty nor
  // beginning with the null word, as the text reader of a text in memory
  // reads it: true. Any other text answers false and leaves the value as
  // it was; the text reader decides it.
  bool readPlainText(const char* text, std::size_t n);
  int adtMemToAscii(AsciiWriter& w, const char* text = nullptr) override;

  int memToDb() override;
  // buf must hold the stored size; the filler is not written.
  int memToDb(char* buf, int& len) override;
  // The text up to the first zero byte among the len bytes (len becomes its
  // length + 1); bytes without one are adtCORRUPT_ADT_DATA, the value
  // unchanged. With share the value keeps pointing at bytes, which must
  // stay alive and unchanged while it does.
  int dbToMem(const char* bytes, int& len, bool share) override;
  // What dbToMem(bytes, len, true) does once the text is known to end at
  // bytes[n]: the value points at the n characters (the same rules), for a
  // caller that finds the zero byte in line and has checked the fail point.
  void shareText(const char* bytes, uint32_t n) {
    if (allocated) {
      shareReleasing(bytes, n);
      return;
    }
    strVal = const_cast<char*>(bytes);
    length = n;
  }
  // shareText for a value that owns no buffer (GetReserved() is 0), which
  // has nothing to release: two stores, no call.
  void lendText(const char* bytes, uint32_t n) {
    strVal = const_cast<char*>(bytes);
    length = n;
  }
  int deLinearize(uint16_t swapByteOrder, const char* bytes, int& len, bool share) override;

  int print(const char* label) override;
  // A null text is 4; a text must end within len.
  int estSize(const char* text, int len, int& size) override;
  int estDbSize(int& size) override;
  int memToPGStr(char* buf, int32_t len, bool flag) override;
  int memToTVStr(char* buf, int32_t len, coord_cl* coords, bool flag) override;
  baseAdt* dupBaseType() override;

  // The collation with any character value; with any other value all six
  // are false.
  bool equal(const baseAdt& o) const override { return relate(o, Relation::eq); }
  bool notEqual(const baseAdt& o) const override { return relate(o, Relation::ne); }
  bool lessThan(const baseAdt& o) const override { return relate(o, Relation::lt); }
  bool lessOrEqual(const baseAdt& o) const override { return relate(o, Relation::le); }
  bool greaterThan(const baseAdt& o) const override { return relate(o, Relation::gt); }
  bool greaterOrEqual(const baseAdt& o) const override { return relate(o, Relation::ge); }
  // Whether another STRING's text occurs in this one (case kept); false for
  // any other value.
  bool overlap(const baseAdt& o) const override;
  // The text of another STRING (the null flag stays this value's); a copy
  // of itself detaches the value from a lent buffer. Any other value is
  // refused with adtFAILURE.
  int copy(baseAdt& src) override;
  // The collation with a character value; another is refused with
  // adtFAILURE.
  int compare(baseAdt& o, int& result) override;

  bool isBTreeIndexable() const override { return true; }
  bool isHashable() const override { return true; }
  bool isSortable() const override { return true; }
  int getIndexType(char* buf, int32_t len) const override;
  int indexKey(AdtKey& key) const override;
  int hashKey(AdtKey& key) override;
  int getHashValue(int& hash) override;

  // GETINTERNALSIZE, CONTAINS_STRING, HASH, MIN and MAX, CHAR_LENGTH,
  // OCTET_LENGTH and the string functions; as the first argument of the
  // registry's switch, CONCAT and the constructors reading a value from the
  // text; the others go to the registry's switch.
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override;

  int CharLength(Int4Adt& len) const override;
  int OctetLength(Int4Adt& len) const override { return CharLength(len); }

 protected:
  // Readers get the text, the writer the room DoReserveSpace made (the
  // terminator's byte kept back).
  int DoInit(AdtStream& stream) const override;
  int DoRead(uint32_t start, uint32_t n, char* buf, uint32_t& got) const override;
  // Within the room only; a store from the writer's own lent buffer moves
  // nothing.
  int DoStore(AdtOStream& stream, uint32_t start, uint32_t n, const char* buf,
              uint32_t& got) override;
  int DoLast(uint32_t total) override;
  int DoReserveSpace(uint32_t n, LargeStoresAdt* stores) override;

 private:
  // The result read from argument 0's text in the string scheme.
  int constructFromText(UdfInput& in, baseAdt* result);
  friend struct StringHooks;  // the tests' access to the hooks (testing/)

  bool relate(const baseAdt& o, Relation r) const;
  // shareText for a value that owns its buffer.
  void shareReleasing(const char* bytes, uint32_t n);
  // The text becomes the n bytes at s, which may lie in the value's own
  // buffer.
  void assign(const char* s, uint32_t n);
  // Takes text, new[]-allocated with its n characters and a zero byte, as
  // its own.
  void adopt(char* text, uint32_t n);
  // The room a writer may fill.
  uint32_t capacity() const { return allocated ? reserved - 1 : 0; }

  // The shared empty text: one zero byte, never written.
  static char nullStr[1];

  char* strVal;  // never null; the byte at length is zero
  uint32_t length;
  uint32_t reserved;  // bytes of the owned buffer, 0 when none is owned
  bool allocated;     // strVal is owned (new[])
  // The most characters text input takes (the type's length), 0 for any.
  uint32_t maxLength = 0;
};
