// CLOB (ClobAdt): a character large object, a one-dimensional character
// array that SQL treats as a character value. Its tuple form, display string
// and the choice between the tuple (at most 1064 characters) and chunks in
// large-object stores are the array family's; the string functions reach its
// characters through CharBasedAdt in windows of at most 2048 bytes. TEXT
// derives from it.
//
// States (the array's flags): a file reference (4 and 2: the characters
// still in the data file named; the text form, the constructor), in the
// tuple (1, with 2 after a load) or in large stores (0, 2 after a load).
//
// Text form: the data file's name in the scheme's embedded string
// delimiter ("a.txt"); names resolve beneath the data root. The second load
// phase reads the file. A value in the tuple written without a data file is
// its characters as the element list of a character array ("<a, b, c>",
// a blank written "\040"; the empty value "<>"), which reads back as that
// value.
#pragma once

#include <cstdint>

#include "char_based_adt.h"
#include "one_d_array_adt.h"

class StringAdt;

class ClobAdt : public OneDArrayAdt<char>, public CharBasedAdt {
 public:
  static constexpr AdtInfo::_AttrType kTypeId = AdtInfo::_ClobAdt;
  // The streams' window over characters in large stores.
  static constexpr uint32_t kWindow = 2048;
  // A name of this many characters or more is refused; one shorter than it
  // keeps at most kDataFileSize - 1 characters.
  static constexpr size_t kMaxNameText = kDataFileSize + 1;

  ClobAdt() = default;
  ~ClobAdt() override = default;

  const CharBasedAdt* CastAsConstCharBasedAdt() const override { return this; }
  CharBasedAdt* CastAsCharBasedAdt() override { return this; }
  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(kTypeId); }
  baseAdt* dupBaseType() override;

  // The value becomes a reference to the data file name (flags 6); the
  // length stays as it was. A name of kMaxNameText characters or more is
  // refused with adtINPUT_DATA_CORRUPT before anything changes.
  virtual int constructFromFileName(const char* name);
  int construct(const StringAdt& name);

  // A data file's name makes a file reference; an element list (at most
  // 1064 characters) a value in the tuple, as loaded from a file of those
  // characters. A failed read leaves the value as it was.
  int adtAsciiToMem(AsciiReader& r) override;
  // A value that names its file: that name. Otherwise with dataFileName the
  // name and the characters into that file (also none), which the text
  // form reads back; without one the character array's element list (a
  // chunked value has none: adtNOT_IMPLEMENTED).
  int adtMemToAscii(AsciiWriter& w, const char* dataFileName = nullptr) override;
  // The second load phase: a CLOB in the tuple is left alone; a file
  // reference takes the file's size as its length and its bytes into the
  // tuple (up to 1064) or into chunks in stores. A file of 2^31 bytes or
  // more is refused (lengths are signed 32-bit in SQL).
  int intAdtAsciiToMemII(LargeStoresAdt& stores) override;
  int print(const char* label) override;

  // The collation with any character value (trailing blanks never count).
  // Any other value is unequal, with adtFAILURE recorded.
  bool equal(const baseAdt& o) const override;

  // CHAR_LENGTH, OCTET_LENGTH, the string functions, GETINTERNALSIZE and
  // the constructor CLOB(string) as the call's result; the others go to the
  // array functions.
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override;

  int CharLength(Int4Adt& len) const override;
  // The i-th character; NUL (with the error recorded) at or beyond the
  // length or when the read fails.
  char operator[](uint32_t i) const;
  uint32_t length() const { return arrDimSzs[0]; }

 protected:
  int DoInit(AdtStream& stream) const override;
  int DoRead(uint32_t start, uint32_t n, char* buf, uint32_t& got) const override;
  int DoStore(AdtOStream& stream, uint32_t start, uint32_t n, const char* buf,
              uint32_t& got) override;
  int DoLast(uint32_t total) override;
  int DoReserveSpace(uint32_t n, LargeStoresAdt* stores) override;

  // The functions of the value as characters (CHAR_LENGTH, OCTET_LENGTH,
  // LIKE and the string functions) take the arguments the registry
  // resolved; the array functions are checked as the one-dimensional
  // arrays check them.
  int myCheckArgs(AdtInfo::FuncId f, baseAdt** args, int16_t n) const override;
  // A function of the characters streams the value through one window: one
  // chunk of it and one of a large result.
  int myGetMemUse(AdtInfo::FuncId f, const baseAdt* const* args, int32_t n, const MemUseHint& hint,
                  MemUseInfo& info, const ChunkMgr<char>& shape) const override;
  // Whether f is such a function of this type.
  virtual bool isCharacterFunction(AdtInfo::FuncId f) const;

  // The class named in the text form's errors.
  virtual const char* textSuffix() const { return "ClobAdt"; }
  // The flags of a file reference; a loaded value keeps its UNLIMITED mark.
  virtual uint8_t referenceFlags() const { return kExternal | kUnlimited; }
  // The element list of a value in the tuple, after the blanks before it.
  int readInlineCharacters(AsciiReader& r);
  // The file's size as the length and its bytes into the array (the array
  // family's one-dimensional reader and second phase).
  int loadFromDataFile(LargeStoresAdt& stores);
  // adtINPUT_DATA_CORRUPT (recorded) for a name of kMaxNameText characters
  // or more; takeFileName then copies at most 255 of them into the field.
  static int checkFileName(const char* name);
  void takeFileName(const char* name);
};
