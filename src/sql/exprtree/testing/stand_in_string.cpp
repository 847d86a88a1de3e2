// The stand-in STRING value.
#include "stand_in_string.h"

#include <cstring>

#include "ascii_reader.h"
#include "ascii_writer.h"

int StandInString::adtAsciiToMem(AsciiReader& reader) {
  char* chunk = nullptr;
  int length = 0;
  if (int rc = reader.allocate_and_read_delimited_chunk(chunk, length, reader.string_delimiter()))
    return ADT_TRACE(rc);
  // The length bounds the copy, not a terminator, so zero bytes inside the chunk are kept.
  text.assign(chunk, static_cast<std::size_t>(length));
  delete[] chunk;
  return 0;
}

// The second parameter is unnamed so that text here means the member.
int StandInString::adtMemToAscii(AsciiWriter& writer, const char*) {
  return writer.write_string(text.c_str());
}

int StandInString::memToDb() {
  allocate(static_cast<uint32_t>(text.size()));
  if (!text.empty()) std::memcpy(_data, text.data(), text.size());
  return 0;
}

// The caller's buf must have room for text.size() bytes; len is only set, and no terminator is
// written.
int StandInString::memToDb(char* buf, int& len) {
  std::memcpy(buf, text.data(), text.size());
  len = static_cast<int>(text.size());
  return 0;
}

int StandInString::dbToMem(const char* bytes, int& len, bool) {
  // Refused before the cast, which would turn -1 into a huge count.
  if (len < 0) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  // Copies the bytes whatever the share flag says, so the caller's buffer may go afterwards.
  text.assign(bytes, static_cast<std::size_t>(len));
  return 0;
}

bool StandInString::equal(const baseAdt& o) const {
  // A value of another type gives a null pointer here and so compares unequal.
  const auto* s = dynamic_cast<const StandInString*>(&o);
  return s != nullptr && s->text == text;
}

int installStandInString(AdtInfo& registry) {
  return registry.installPrototypes({new StandInString});
}
