// Making Int4 arrays from integers, through the registry and the text form.
#include "records/int4_array.h"

#include <memory>
#include <string>

#include "adt_info.h"
#include "ascii_reader.h"

namespace {

Int4OneDArray* readArray(const char* text) {
  baseAdt* v = nullptr;
  if (tarvAdtInfo.getInstance(AdtInfo::AttrType(AdtInfo::_Int4OneDArray), v) != 0 || v == nullptr)
    return nullptr;
  std::unique_ptr<baseAdt> owned(v);
  auto* array = dynamic_cast<Int4OneDArray*>(v);
  if (array == nullptr) return nullptr;
  AsciiReader r(text);
  if (owned->asciiToMem(r) != 0) return nullptr;
  owned.release();
  return array;
}

// The empty array, read from its text on first use and kept for the
// process. Threads are cooperative and reading it does not block, so the
// first use needs no lock.
std::unique_ptr<Int4OneDArray>& emptyTemplate() {
  static std::unique_ptr<Int4OneDArray> t;
  return t;
}

}  // namespace

Int4OneDArray* newInt4Array(int n, const int* values) {
  if (n <= 0 || values == nullptr) return newEmptyInt4Array();
  std::string text = std::to_string(n) + ";<";
  for (int i = 0; i < n; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(values[i]);
  }
  text += ">";
  return readArray(text.c_str());
}

Int4OneDArray* newEmptyInt4Array() {
  std::unique_ptr<Int4OneDArray>& t = emptyTemplate();
  if (t == nullptr) {
    t.reset(readArray("0;<>"));
    if (t == nullptr) return nullptr;
  }
  return dynamic_cast<Int4OneDArray*>(t->clone());
}

bool int4ArrayTemplateRead() { return emptyTemplate() != nullptr; }
