// ClobAdt: file references, the text form, the second load phase, the
// character hooks of the string functions, equality and the SQL calls
// (clob_adt.h).
#include "clob_adt.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "array_check.h"
#include "ascii_reader.h"
#include "ascii_writer.h"
#include "bool_adt.h"
#include "data_source.h"
#include "func_id.h"
#include "integer_adt.h"
#include "large_stores.h"
#include "mem_use.h"
#include "scalar_shape.h"
#include "string_adt.h"
#include "udf_input.h"

baseAdt* ClobAdt::dupBaseType() { return newValue<ClobAdt>(); }

int ClobAdt::checkFileName(const char* name) {
  if (name != nullptr && strnlen(name, kMaxNameText) >= kMaxNameText)
    return ADT_REPORT(adtINPUT_DATA_CORRUPT, "a data file name of more than ",
                      static_cast<int>(kMaxNameText - 1), " characters");
  return 0;
}

void ClobAdt::takeFileName(const char* name) {
  if (name == nullptr) name = "";
  char* field = dataFileField();
  std::memset(field, 0, kDataFileSize);
  // At most 255 characters stay: the field ends in its NUL.
  std::memcpy(field, name, strnlen(name, kDataFileSize - 1));
}

int ClobAdt::constructFromFileName(const char* name) {
  // Refused before anything changes.
  if (int rc = checkFileName(name)) return rc;
  arrRank = 1;
  reset();
  setFlagBits(referenceFlags());
  takeFileName(name);
  return 0;
}

int ClobAdt::construct(const StringAdt& name) {
  if (int rc = constructFromFileName(name.str())) return ADT_TRACE(rc);
  return 0;
}

int ClobAdt::readInlineCharacters(AsciiReader& r) {
  std::string chars;
  int rc;
  if ((rc = r.read_embedded_open_list_delimiter()) || (rc = r.skip_spaces())) return ADT_TRACE(rc);
  if (!r.looking_at(r.embedded_close_list_delimiter())) {
    for (;;) {
      char c = 0;
      if ((rc = readByteElement(r, c))) return ADT_TRACE(rc);
      // Only a value in the tuple is written inline.
      if (chars.size() == kMaxLocalBytes) {
        r.set_error(adtINPUT_DATA_CORRUPT)
            << "More than " << kMaxLocalBytes << " characters inline";
        return adtINPUT_DATA_CORRUPT;
      }
      chars.push_back(c);
      if ((rc = r.skip_spaces())) return ADT_TRACE(rc);
      if (r.looking_at(r.embedded_close_list_delimiter())) break;
      if ((rc = r.read_list_separator()) || (rc = r.skip_spaces())) return ADT_TRACE(rc);
    }
  }
  if ((rc = r.read_embedded_close_list_delimiter())) return ADT_TRACE(rc);
  // The value is what the second load phase makes of a file of these
  // characters: in the tuple, with the mark of a loaded value.
  const auto n = static_cast<uint32_t>(chars.size());
  const LargeStoresAdt none(2);
  if ((rc = createArray(1, &n, none))) return ADT_TRACE(rc);
  setFlagBits(static_cast<uint8_t>(kLocal | (referenceFlags() & kUnlimited)));
  if (n != 0) std::memcpy(localData(), chars.data(), n);
  if ((rc = DoLast(n))) return ADT_TRACE(rc);
  return 0;
}

int ClobAdt::adtAsciiToMem(AsciiReader& r) {
  TextBracket bracket(r, textSuffix());
  if (int rc = r.skip_spaces()) return ADT_TRACE(rc);
  if (r.looking_at(r.embedded_open_list_delimiter())) {
    if (int rc = readInlineCharacters(r)) return ADT_TRACE(rc);
    return 0;
  }
  char name[kMaxNameText];
  if (int rc = r.read_delimited_chunk(name, sizeof name, r.embedded_string_delimiter(), true))
    return ADT_TRACE(rc);
  if (int rc = constructFromFileName(name)) return ADT_TRACE(rc);
  return 0;
}

int ClobAdt::adtMemToAscii(AsciiWriter& w, const char* dataFileName) {
  TextBracket bracket(w, textSuffix());
  if (isExternal()) {
    if (int rc = w.write_delimited_chunk(dataFileField(), w.embedded_string_delimiter()))
      return ADT_TRACE(rc);
    return 0;
  }
  // An empty value given a data file is written as one too, the file's name
  // and the empty file: the text form reads that back, never the array
  // form's empty list.
  if (dataFileName != nullptr && isEmpty()) {
    if (int rc = w.write_delimited_chunk(dataFileName, w.embedded_string_delimiter()))
      return ADT_TRACE(rc);
    if (int rc = intAdtMemToAscii(dataFileName)) return ADT_TRACE(rc);
    return 0;
  }
  if (int rc = intAdtMemToAscii(w, false, dataFileName)) return ADT_TRACE(rc);
  return 0;
}

namespace {

// The array text of a file reference: "size ; "name" ", the name escaped as
// the reader takes it back.
std::string referenceText(long size, const char* name) {
  std::string t = std::to_string(size) + " ; \"";
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '"' || *p == '\\') t.push_back('\\');
    t.push_back(*p);
  }
  t += "\" ";
  return t;
}

}  // namespace

int ClobAdt::loadFromDataFile(LargeStoresAdt& stores) {
  long size = 0;
  {
    tarv_uniform_data_input_t source;
    if (int rc = source.open_tarv_URL(dataFileField())) return ADT_TRACE(rc);
    const int rc = source.get_file_size(size);
    source.close();
    if (rc != 0) return ADT_TRACE(rc);
  }
  if (size < 0 || size > INT32_MAX)
    return ADT_REPORT(adtARRAY_TOO_LARGE, "a large object of ", size,
                      " bytes (2^31 or more cannot be loaded)");
  const std::string text = referenceText(size, dataFileField());
  {
    AsciiReader reader(text.c_str());
    reader.set_delimiter_scheme(&AsciiStream::tarv_string);
    const int rc = OneDArrayAdt<char>::adtAsciiToMem(reader);
    reader.close();
    if (rc != 0) return ADT_TRACE(rc);
  }
  if (int rc = NArrayAdt<char>::intAdtAsciiToMemII(stores)) return ADT_TRACE(rc);
  return 0;
}

int ClobAdt::intAdtAsciiToMemII(LargeStoresAdt& stores) {
  if (islocal()) return 0;
  if (!isExternal()) return ADT_SAVE_ERROR(adtINVALID_CALL);
  if (int rc = loadFromDataFile(stores)) return ADT_TRACE(rc);
  return 0;
}

int ClobAdt::print(const char* label) {
  std::cout << (label != nullptr ? label : "") << " :" << std::endl;
  if (int rc = NArrayAdt<char>::print("data")) return ADT_TRACE(rc);
  return 0;
}

bool ClobAdt::equal(const baseAdt& o) const {
  const CharBasedAdt* other = o.CastAsConstCharBasedAdt();
  if (other == nullptr) {
    // The registry pairs a CLOB only with character values; a plan from
    // another process may still carry anything.
    ADT_REPORT(adtFAILURE, "a CLOB compared with a value that is not a character value");
    return false;
  }
  return CharBasedAdt::Compare(*this, *other) == 0;
}

int ClobAdt::CharLength(Int4Adt& len) const {
  if (length() <= static_cast<uint32_t>(INT32_MAX)) len.setIntVal(length());
  return 0;
}

char ClobAdt::operator[](uint32_t i) const {
  char c = 0;
  uint32_t point[kMaxRank] = {i};
  if (int rc = const_cast<ClobAdt*>(this)->NArrayAdt<char>::getVal(point, c)) {
    ADT_TRACE(rc);
    return 0;
  }
  return c;
}

int ClobAdt::DoInit(AdtStream& stream) const {
  const uint32_t n = length();
  stream.SetBuffer(stream.GetMode() == 0 && n < kWindow ? n : kWindow);
  return 0;
}

int ClobAdt::DoRead(uint32_t start, uint32_t n, char* buf, uint32_t& got) const {
  got = 0;
  auto* self = const_cast<ClobAdt*>(this);
  // A window inside the value is copied straight out of the chunks that
  // hold it (the local one, or those of extent ext); anything else goes
  // through the array's hyperslab read, which checks and reports.
  const uint32_t ext = islocal()                   ? length()
                       : chunkManager() != nullptr ? chunkManager()->extents()[0]
                                                   : 0;
  if (n != 0 && ext != 0 && uint64_t{start} + n <= length() && !isExternal()) {
    uint32_t done = 0;
    while (done < n) {
      const uint32_t at = start + done;
      NChunk<char>* chunk = nullptr;
      if (int rc = self->getChunk(at / ext, chunk)) return ADT_TRACE(rc);
      const uint32_t off = at % ext;
      const uint32_t m = n - done < ext - off ? n - done : ext - off;
      std::memcpy(buf + done, chunk->locData() + off, m);
      done += m;
    }
    got = n;
    return 0;
  }
  if (int rc = self->readSubArray(start, n, buf, 1)) return ADT_TRACE(rc);
  got = n;
  return 0;
}

int ClobAdt::DoStore(AdtOStream& stream, uint32_t start, uint32_t n, const char* buf,
                     uint32_t& got) {
  got = 0;
  const uint32_t one = 1;
  if (int rc =
          readWriteHyperslab(&start, &n, const_cast<char*>(buf), true, &one, stream.GetStore()))
    return ADT_TRACE(rc);
  got = n;
  return 0;
}

int ClobAdt::DoLast(uint32_t) { return 0; }

int ClobAdt::DoReserveSpace(uint32_t n, LargeStoresAdt* stores) {
  // A result made by the registry may have no access object of its own yet:
  // its chunks go through the stores' one.
  if (getAccessPtr() == nullptr && stores != nullptr) setAccessPtr(stores->getAccessPtr());
  const LargeStoresAdt none(2);
  if (int rc = createArray(1, &n, stores != nullptr ? *stores : none)) return ADT_TRACE(rc);
  return 0;
}

bool ClobAdt::isCharacterFunction(AdtInfo::FuncId f) const {
  return f == AdtInfo::_string_char_length || f == AdtInfo::_string_octet_length ||
         IsStringMethod(f);
}

int ClobAdt::myCheckArgs(AdtInfo::FuncId f, baseAdt** args, int16_t n) const {
  if (isCharacterFunction(f)) return 0;
  if (int rc = OneDArrayAdt<char>::myCheckArgs(f, args, n)) return ADT_TRACE(rc);
  return 0;
}

int ClobAdt::myGetMemUse(AdtInfo::FuncId f, const baseAdt* const* args, int32_t n,
                         const MemUseHint& hint, MemUseInfo& info,
                         const ChunkMgr<char>& shape) const {
  if (isCharacterFunction(f)) {
    info._min[0] = info._min[1] = info._max[0] = info._max[1] = 1;
    return 0;
  }
  if (int rc = OneDArrayAdt<char>::myGetMemUse(f, args, n, hint, info, shape)) return ADT_TRACE(rc);
  return 0;
}

int ClobAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  const AdtInfo::FuncId f = in.funcId();
  switch (f) {
    case AdtInfo::_clob_constructor: {
      // CLOB(string): this value is the call's result.
      ClobAdt* r = asA<ClobAdt>(result);
      const StringAdt* name = StringAdt::constructorText(in);
      if (r == nullptr || name == nullptr) return ADT_WRONG_ARGUMENTS(f);
      if (int rc = r->construct(*name)) return ADT_TRACE(rc);
      return 0;
    }
    case AdtInfo::_string_char_length:
    case AdtInfo::_string_octet_length: {
      Int4Adt* r = asA<Int4Adt>(result);
      if (r == nullptr || in.numArgs() != 0) return ADT_WRONG_ARGUMENTS(f);
      const int rc = f == AdtInfo::_string_char_length ? CharLength(*r) : OctetLength(*r);
      if (rc != 0) return ADT_TRACE(rc);
      return 0;
    }
    case AdtInfo::_internal_size:
      if (int rc = answerInternalSize(*this, result)) return ADT_TRACE(rc);
      return 0;
    default:
      if (IsStringMethod(f)) {
        if (int rc = InvokeStringMethod(in, result, services)) return ADT_TRACE(rc);
        return 0;
      }
      return OneDArrayAdt<char>::invoke(in, result, services);
  }
}
