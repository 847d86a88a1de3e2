// VideoAdt: the stored record, the text form with its two load phases, the
// export of the video and its statistics, and the client's frame and
// statistics reads (video_adt.h).
#include "video_adt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "data_source.h"
#include "large_stores.h"
#include "scalar_shape.h"
#include "w_endian.h"

namespace {

// Adding 3 and clearing the low two bits turns 21 into 24 and leaves 24 as it is.
constexpr uint32_t roundUp4(uint32_t n) { return (n + 3) & ~3u; }
// The wide overload serves lengths taken from a record: 8 plus a stored size of 0xFFFFFFFF would
// wrap to 7 in 32 bits and then pass a bounds check.
constexpr uint64_t roundUp4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// The image's frame count when the image holds its whole table; else -1.
int64_t frameCount(const char* image, uint32_t size) {
  if (image == nullptr || size < 4) return -1;
  const int32_t n = static_cast<int32_t>(w_be::load32(image));
  // The product is taken in 64 bits because n = 0x20000000 makes 8n equal to 2^32, which would be
  // 0 in 32 bits. With n = 1 the table needs 12 bytes, so a size of 12 is accepted and 11 refused.
  if (n < 0 || 4 + 8 * static_cast<uint64_t>(n) > size) return -1;
  return n;
}

// The array text of a data file: its name quoted, escaped as the reader
// takes it back.
std::string quotedName(const char* name) {
  std::string t = "\"";
  for (const char* p = name; *p != '\0'; ++p) {
    // A quote inside the name would otherwise end the text early: the name a"b becomes "a\"b" with
    // its outer quotes.
    if (*p == '"' || *p == '\\') t.push_back('\\');
    t.push_back(*p);
  }
  t += "\"";
  return t;
}

}  // namespace

// The members of where_stats lie side by side, not in a union, so the buffer pointer is null or
// owned whatever cur_stats_state says, and deleting it needs no look at the state.
VideoAdt::~VideoAdt() { delete[] where_stats.stats_buffer; }

baseAdt* VideoAdt::dupBaseType() { return newValue<VideoAdt>(); }

uint32_t VideoAdt::instanceSize() const {
  return NArrayAdt<char>::instanceSize() + sizeof stats_size + sizeof where_stats;
}

// Takes ownership of bytes, which must come from new[] because both this method and the destructor
// release it with delete[]. Passing the buffer already held would leave the value pointing at
// freed memory.
void VideoAdt::setBuffer(char* bytes) {
  delete[] where_stats.stats_buffer;
  where_stats.stats_buffer = bytes;
}

uint32_t VideoAdt::refLength(stats_state s) const { return referenceLength(s, stats_size); }

// Takes the raw number rather than the enum so that a code just read from a record can be measured
// before it is known to be a state. An unknown code counts as no reference, so rejecting it is
// left to dbToMem.
uint32_t VideoAdt::referenceLength(uint32_t state, uint32_t statsSize) {
  switch (state) {
    case buffer_valid:
      return statsSize;
    case rid_valid:
      return TV_Oid::kStoredLen;
    case file_name_valid:
      return kNameSize;
    default:
      return 0;
  }
}

// The two parts are rounded separately because the array record itself starts on a multiple of 4.
// With 13 inline statistics bytes and a 3-byte video, 8 + 13 = 21 rounds to 24, the array record
// takes 12, and the total is 36.
uint32_t VideoAdt::_dbSize() const {
  return roundUp4(kHeaderSize + refLength(cur_stats_state)) + roundUp4(NArrayAdt<char>::_dbSize());
}

int VideoAdt::estDbSize(int& length) {
  length = static_cast<int>(_dbSize());
  return 0;
}

// The caller must provide room for _dbSize() bytes; nothing here checks the space behind record.
int VideoAdt::memToDb(char* record, int& length) {
  const uint32_t total = _dbSize();
  length = static_cast<int>(total);
  w_be::store32(record, stats_size);
  w_be::store32(record + 4, static_cast<uint32_t>(cur_stats_state));
  char* p = record + kHeaderSize;
  switch (cur_stats_state) {
    case buffer_valid:
      if (stats_size > 0) std::memcpy(p, where_stats.stats_buffer, stats_size);
      break;
    case rid_valid:
      where_stats.stats_rid.toBytes(p);
      break;
    case file_name_valid:
      std::memcpy(p, where_stats.stats_file_name, kNameSize);
      break;
    default:
      break;
  }
  p += refLength(cur_stats_state);
  char* const array = record + roundUp4(kHeaderSize + refLength(cur_stats_state));
  // The gap before the array is zeroed so that equal values give equal bytes and no old memory
  // content reaches the record.
  std::memset(p, 0, static_cast<size_t>(array - p));
  p = array;
  // intMemToDb moves p past the array record, so the bytes from p to total are its padding. An
  // empty video has a 9-byte array record and gets 3 zeros.
  if (int rc = intMemToDb(p)) return ADT_TRACE(rc);
  std::memset(p, 0, static_cast<size_t>(record + total - p));
  return 0;
}

int VideoAdt::memToDb() {
  // The space is allocated first because the call below writes straight into _data.
  allocate(_dbSize());
  int length = 0;
  if (int rc = memToDb(_data, length)) return ADT_TRACE(rc);
  return 0;
}

int VideoAdt::dbToMem(const char* record, int& length, bool share) {
  reset();
  if (record == nullptr) return ADT_SAVE_ERROR(adtBAD_DATA_PTR);
  if (length < -1) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  // An unknown length becomes the largest 64-bit number, so the bounds checks below need no
  // special case; the caller then vouches that the record is whole.
  const uint64_t avail = length == -1 ? UINT64_MAX : static_cast<uint64_t>(length);
  if (avail < kHeaderSize) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const uint32_t size = w_be::load32(record);
  const uint32_t code = w_be::load32(record + 4);
  // This comes before the cast, so stats_state holds one of its four values from here on. As code
  // is unsigned, a stored negative number is large and is refused too.
  if (code > none_valid)
    return ADT_REPORT(adtCORRUPT_ADT_DATA, "a VIDEO record in statistics state ", code);
  const stats_state state = static_cast<stats_state>(code);
  const uint32_t ref = referenceLength(code, size);
  // Everything the header promises must lie within the bytes given.
  const uint64_t arrayAt = roundUp4(uint64_t{kHeaderSize} + ref);
  // For inline statistics a stored size of 0x7FFFFFF0 puts the array at 0x7FFFFFF8, which a short
  // record cannot reach. Passing this check also means that the bytes read through p below are
  // there.
  if (arrayAt > avail)
    return ADT_REPORT(adtCORRUPT_ADT_DATA, "a VIDEO record whose statistics of ", size,
                      " bytes exceed its length");
  const char* p = record + kHeaderSize;
  // The second load phase hands the stored name to open_tarv_URL as a C string, so it must end
  // inside its 128-byte field.
  if (state == file_name_valid && std::memchr(p, '\0', kNameSize) == nullptr)
    return ADT_REPORT(adtCORRUPT_ADT_DATA, "a VIDEO statistics file name without its end");

  // The array record first: a record refused anywhere leaves the
  // statistics as they were.
  const uint64_t left = avail - arrayAt;
  // The array reader takes a 32-bit count, so a larger remainder, as with an unknown length, is
  // capped instead of being cut to its low bits.
  if (int rc = intDbToMem(record + arrayAt,
                          left >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left), share)) {
    deep_reset();
    return ADT_TRACE(rc);
  }
  char* image = nullptr;
  if (state == buffer_valid) {
    // The statistics are copied even when share is set, because the value owns its buffer and
    // deletes it. An empty image still gets one byte, so the pointer is not null in state
    // buffer_valid.
    image = new (std::nothrow) char[size > 0 ? size : 1];
    if (image == nullptr) return ADT_SAVE_ERROR(adtFAILURE);
    if (size > 0) std::memcpy(image, p, size);
    setBuffer(image);
  }
  stats_size = size;
  cur_stats_state = state;
  if (state == rid_valid) where_stats.stats_rid.fromBytes(p);
  if (state == file_name_valid) std::memcpy(where_stats.stats_file_name, p, kNameSize);
  const uint32_t total = _dbSize();
  if (length != -1 && static_cast<uint32_t>(length) < total)
    return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  length = static_cast<int>(total);
  return 0;
}

int VideoAdt::deLinearize(uint16_t swapByteOrder, const char* record, int& length, bool share) {
  // Our peers send big-endian records; a swapped array record would have to
  // be turned around field by field.
  if (swapByteOrder != 0) return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED);
  if (int rc = dbToMem(record, length, share)) return ADT_TRACE(rc);
  return 0;
}

int VideoAdt::estSize(const char* record, int len, int& length) {
  if (record == nullptr) return ADT_SAVE_ERROR(adtBAD_DATA_PTR);
  // Unlike dbToMem, this needs the true byte count: -1 or 0 becomes 0 here and is refused as
  // shorter than the header.
  const uint64_t avail = len > 0 ? static_cast<uint64_t>(len) : 0;
  if (avail < kHeaderSize) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const uint32_t size = w_be::load32(record);
  const uint32_t code = w_be::load32(record + 4);
  const uint32_t ref = referenceLength(code, size);
  const uint64_t arrayAt = roundUp4(uint64_t{kHeaderSize} + ref);
  if (arrayAt > avail) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  int array = 0;
  if (int rc = intEstSize(record + arrayAt, static_cast<uint32_t>(avail - arrayAt), array))
    return ADT_TRACE(rc);
  const uint64_t total = arrayAt + roundUp4(static_cast<uint64_t>(array));
  // The result is handed back as an int, so the sum is kept in 64 bits until it is known to fit.
  if (total > INT32_MAX) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  length = static_cast<int>(total);
  return 0;
}

int VideoAdt::adtAsciiToMem(AsciiReader& r) {
  TextBracket bracket(r, "VideoAdt");
  reset();
  // The reader gets the full buffer size, which leaves room for 127 characters and the NUL.
  char dataName[kNameSize], statsName[kNameSize];
  int rc;
  // The chain stops at the first non-zero code, so the files are not opened unless both names have
  // been read.
  if ((rc = r.read_open_list_delimiter()) ||
      (rc = r.read_delimited_chunk(dataName, sizeof dataName, r.embedded_string_delimiter(),
                                   true)) ||
      (rc = r.read_dissimilar_elem_separator()) ||
      (rc = r.read_delimited_chunk(statsName, sizeof statsName, r.embedded_string_delimiter(),
                                   true)) ||
      (rc = videoAdtAsciiToMem(dataName, statsName)) || (rc = r.read_close_list_delimiter()))
    return ADT_TRACE(rc);
  return 0;
}

int VideoAdt::videoAdtAsciiToMem(const char* dataName, const char* statsName) {
  if (dataName == nullptr || statsName == nullptr) return ADT_SAVE_ERROR(adtBAD_DATA_PTR);
  // This method can be called without the text reader, so it checks the lengths itself. The strcpy
  // into the 128-byte field below relies on it.
  if (std::strlen(statsName) >= static_cast<size_t>(kNameSize) ||
      std::strlen(dataName) >= static_cast<size_t>(kNameSize))
    return ADT_REPORT(adtINPUT_DATA_CORRUPT, "a VIDEO file name of more than ", kNameSize - 1,
                      " characters");
  long size = 0;
  {
    // The file is opened here just for its size, which the array needs as its dimension before any
    // element is loaded. It is closed before the code is looked at, so a failed size query leaves
    // nothing open.
    tarv_uniform_data_input_t source;
    if (int rc = source.open_tarv_URL(dataName)) return ADT_TRACE(rc);
    const int rc = source.get_file_size(size);
    source.close();
    if (rc != 0) return ADT_TRACE(rc);
  }
  w_assert_at(size >= 0, "VideoAdt", __LINE__);
  // SQL lengths and offsets are signed 32-bit.
  if (size > INT32_MAX)
    return ADT_REPORT(adtARRAY_TOO_LARGE, "a video of ", size,
                      " bytes (2^31 or more cannot be loaded)");
  // The shape has to be set after reset and before the elements are read: the text passed on below
  // holds a file name and no dimensions.
  reset();
  arrRank = 1;
  arrDimSzs[0] = static_cast<uint32_t>(size);
  for (uint32_t i = 1; i < kMaxRank; ++i) arrDimSzs[i] = 0;
  {
    // The array takes its elements from a reader, so the data file's name is wrapped as a small
    // quoted text of its own in the tarv_string scheme.
    const std::string text = quotedName(dataName);
    AsciiReader reader(text.c_str());
    reader.set_delimiter_scheme(&AsciiStream::tarv_string);
    if (reader.error().Code() != 0) {
      reader.clear_error();
      return ADT_SAVE_ERROR(adtFILE_OPEN_FAILURE);
    }
    const int rc = intAdtAsciiToMem(reader, false);
    reader.close();
    if (rc != 0) return ADT_TRACE(rc);
  }
  long statsSize = 0;
  {
    tarv_uniform_data_input_t source;
    if (int rc = source.open_tarv_URL(statsName)) return ADT_TRACE(rc);
    const int rc = source.get_file_size(statsSize);
    source.close();
    if (rc != 0) return ADT_TRACE(rc);
  }
  // The bound keeps stats_size within an int, which the later read and write calls cast it to.
  if (statsSize < 0 || statsSize > INT32_MAX)
    return ADT_REPORT(adtFAILURE, "a statistics file of ", statsSize, " bytes");
  stats_size = static_cast<uint32_t>(statsSize);
  // The whole field is cleared first because memToDb stores all 128 bytes; the tail of a longer
  // earlier name would otherwise land in the record.
  std::memset(where_stats.stats_file_name, 0, kNameSize);
  std::strcpy(where_stats.stats_file_name, statsName);
  // The state changes last, so a failure above does not mark the value as having a file name
  // waiting.
  cur_stats_state = file_name_valid;
  return 0;
}

int VideoAdt::intAdtAsciiToMemII(LargeStoresAdt& stores) {
  // The array goes first because the choice below between an inline buffer and a separate record
  // follows islocal().
  if (int rc = NArrayAdt<char>::intAdtAsciiToMemII(stores)) return ADT_TRACE(rc);
  // When no file name is waiting there is nothing to load, which also makes a repeated call
  // harmless for the statistics.
  if (cur_stats_state != file_name_valid) return 0;
  tarv_uniform_data_input_t source;
  if (int rc = source.open_tarv_URL(where_stats.stats_file_name)) return ADT_TRACE(rc);
  // Holding the bytes in a unique_ptr frees them on every return below, except where release()
  // gives them to the value.
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[stats_size > 0 ? stats_size : 1]);
  if (bytes == nullptr) return ADT_SAVE_ERROR(adtFAILURE);
  if (stats_size > 0) {
    int count = 0;
    const int rc = source.read(bytes.get(), static_cast<int>(stats_size), count);
    // The file may end right after the image; an image cut short is refused.
    if (count != static_cast<int>(stats_size)) {
      source.close();
      return ADT_SAVE_ERROR(rc == adtFILE_IO_FAILURE ? adtFILE_IO_FAILURE : adtEND_OF_FILE);
    }
  }
  source.close();
  if (islocal()) {
    setBuffer(bytes.release());
    cur_stats_state = buffer_valid;
    return 0;
  }
  AdtAccess* access = getAccessPtr();
  if (access == nullptr) return ADT_REPORT(adtFAILURE, "no record access for the statistics");
  TV_Oid oid;
  bool compressed = false;
  if (access->createRec(getMasterFid(), bytes.get(), stats_size, oid, false, compressed, nullptr,
                        0) != 0)
    return ADT_REPORT(adtFAILURE, "the statistics record could not be created");
  // The record id and state are set after the record exists, so a failed creation leaves the value
  // in file_name_valid with its name intact.
  where_stats.stats_rid = oid;
  cur_stats_state = rid_valid;
  return 0;
}

// On success image points at stats_size bytes. hold is null when these belong to the value;
// otherwise it is a new array the caller must delete with delete[]. On failure hold is null, so
// callers can return at once.
int VideoAdt::statsImage(const char*& image, char*& hold) {
  hold = nullptr;
  if (cur_stats_state == buffer_valid) {
    image = where_stats.stats_buffer;
    return 0;
  }
  if (cur_stats_state != rid_valid) return ADT_REPORT(adtFAILURE, "a VIDEO without statistics");
  hold = new (std::nothrow) char[stats_size > 0 ? stats_size : 1];
  if (hold == nullptr) return ADT_SAVE_ERROR(adtFAILURE);
  AdtAccess* access = getAccessPtr();
  unsigned long got = 0;
  if (access == nullptr ||
      access->getRecord(where_stats.stats_rid, hold, stats_size, got, false, nullptr, 0) != 0) {
    delete[] hold;
    hold = nullptr;
    return ADT_SAVE_ERROR(adtSM_ERROR);
  }
  // Callers use stats_size as the bound for image, so a record of another length cannot be passed
  // on.
  if (got != stats_size) {
    delete[] hold;
    hold = nullptr;
    return ADT_REPORT(adtFAILURE, "a statistics record of ", got, " bytes, not ", stats_size);
  }
  image = hold;
  return 0;
}

int VideoAdt::adtMemToAscii(AsciiWriter& w, const char* fileStem) {
  TextBracket bracket(w, "VideoAdt");
  if (fileStem == nullptr) return ADT_SAVE_ERROR(adtFILE_OPEN_FAILURE);
  // The suffix ".mpg.stat" has 9 characters, so a stem of 118 gives a name of 127, the longest the
  // text reader takes back.
  if (std::strlen(fileStem) > kMaxStem)
    return ADT_REPORT(adtBAD_PARAMS, "a file stem of more than ", kMaxStem, " characters");
  const std::string dataName = std::string(fileStem) + ".mpg";
  const std::string statsName = dataName + ".stat";
  int rc;
  if ((rc = w.write_open_list_delimiter()) ||
      (rc = w.write_delimited_chunk(dataName.c_str(), w.embedded_string_delimiter())) ||
      (rc = w.write_dissimilar_elem_separator()) ||
      (rc = w.write_delimited_chunk(statsName.c_str(), w.embedded_string_delimiter())) ||
      (rc = w.write_close_list_delimiter()))
    return ADT_TRACE(rc);
  // The text is already written at this point, so a failure from here on returns an error with the
  // text complete.
  if ((rc = intAdtMemToAscii(dataName.c_str()))) return ADT_TRACE(rc);

  tarv_uniform_data_output_t sink;
  if ((rc = sink.open_tarv_URL(statsName.c_str()))) return ADT_TRACE(rc);
  const char* image = nullptr;
  char* hold = nullptr;
  if ((rc = statsImage(image, hold))) {
    sink.close();
    return ADT_TRACE(rc);
  }
  std::unique_ptr<char[]> owned(hold);
  rc = stats_size == 0 ? 0 : sink.write(image, static_cast<int>(stats_size));
  const int closed = sink.close();
  // The write's error is kept if there is one; otherwise the result of close counts, so a failure
  // that shows up at closing is still reported.
  if (rc == 0) rc = closed;
  if (rc != 0) return ADT_TRACE(rc);
  return 0;
}

int VideoAdt::mpg_read(int offset, int length, char* buffer) {
  if (offset < 0 || length < 0) return -1;
  const uint32_t total = get_data_size();
  // Returning here keeps total - offset below from wrapping. For 100 bytes, offset 90 and length
  // 100, the count becomes min(100, 10) = 10.
  if (static_cast<uint32_t>(offset) >= total) return 0;
  const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(length), total - offset);
  if (count == 0) return 0;
  // A null buffer is an error just when there are bytes to copy; a read of nothing returns 0
  // before this.
  if (buffer == nullptr) return -1;
  if (readSubArray(static_cast<unsigned int>(offset), count, buffer, 1) != 0) return -1;
  return static_cast<int>(count);
}

int VideoAdt::stat_read(frame_entry_t*& entries, int& count) {
  const char* image = nullptr;
  char* hold = nullptr;
  if (int rc = statsImage(image, hold)) return ADT_TRACE(rc);
  std::unique_ptr<char[]> owned(hold);
  const int64_t n = frameCount(image, stats_size);
  if (n < 0)
    return ADT_REPORT(adtFAILURE, "a statistics image of ", stats_size,
                      " bytes that does not hold its frame table");
  // An empty table still gets one element, so after success the caller has a real array to delete.
  frame_entry_t* table = new (std::nothrow) frame_entry_t[n > 0 ? n : 1];
  if (table == nullptr) return ADT_SAVE_ERROR(adtFAILURE);
  // Entry i starts at 4 + 8i, so entry 1 has its type at byte 12 and its offset at byte 16.
  // frameCount has already checked that the last entry ends within the image.
  for (int64_t i = 0; i < n; ++i) {
    table[i].type = static_cast<uint8_t>(image[4 + 8 * i]);
    table[i].offset = w_be::load32(image + 8 + 8 * i);
  }
  // The results are assigned after the last failure point, so on an error the caller's variables
  // keep their values.
  entries = table;
  count = static_cast<int>(n);
  return 0;
}

int VideoAdt::print(const char* label) {
  std::cout << (label != nullptr ? label : "") << " :" << std::endl;
  std::cout << "\t"
            << "size of video data: " << get_data_size() << "\t"
            << ", size of video stats: " << stats_size << std::endl;
  return 0;
}

int VideoAdt::memToPGStr(char* buffer, int32_t size, bool) {
  char text[32];
  // The longest text, "(video:4294967 KB)", has 18 characters and fits the 32 bytes. The division
  // drops the remainder, so 999 bytes show as 0 KB.
  const int n = std::snprintf(text, sizeof text, "(video:%u KB)", get_data_size() / 1000);
  return putDisplayString(buffer, size, text, static_cast<size_t>(n));
}

int VideoAdt::memToTVStr(char* buffer, int32_t size, coord_cl*, bool flag) {
  if (int rc = memToPGStr(buffer, size, flag)) return ADT_TRACE(rc);
  return 0;
}
