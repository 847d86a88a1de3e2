// VIDEO (VideoAdt): one MPEG video, its bytes a one-dimensional byte array,
// with the frame statistics of a companion file. The statistics are a file
// name right after the text is read, then (second load phase) inline in the
// value when the video is local, or a record of their own in the video's
// master file when it is chunked. Clients read frames (mpg_read) and the
// frame table (stat_read).
//
// Statistics image (the statistics file byte for byte), big-endian:
//   offset   size   field
//   0        4      frame count n, signed 32-bit
//   4 + 8i   1      entry i: frame type
//   5 + 8i   3      entry i: padding, ignored
//   8 + 8i   4      entry i: frame offset in the video bytes, unsigned
//   4 + 8n   rest   ignored
// An image shorter than 4 bytes, with n < 0 or 4 + 8n beyond its length is
// refused (adtFAILURE) wherever it is read.
//
// Stored record, big-endian, byte by byte (any alignment):
//   offset   size   field
//   0        4      stats_size, unsigned
//   4        4      cur_stats_state: 0 buffer, 1 record id, 2 file name, 3 none
//   8        R      by state: the stats_size bytes of the image; the 20-byte
//                   record id (tv_oid.h); the 128-byte file name field (the
//                   name, its NUL, zeros); nothing
//   8 + R    pad    zeros to a multiple of 4 (q)
//   q        A      the array record (n_array_adt.h), then zeros to a
//                   multiple of 4
// Length: round4(8 + R) + round4(A).
//
// Text form, in the stream's scheme: the list delimiter's opening part, the
// data file's name in the embedded string delimiter, the dissimilar element
// separator, the statistics file's name likewise, the closing part. In a
// load file: <"clip.mpg";"clip.mpg.stat">. Each name has at most 127
// characters and opens beneath the data root.
#pragma once

#include <cstdint>

#include "one_d_array_adt.h"
#include "tv_oid.h"

// One frame's statistics as stat_read hands them out.
struct frame_entry_t {
  uint8_t type;
  uint32_t offset;
};

class VideoAdt : public OneDArrayAdt<char> {
 public:
  static constexpr AdtInfo::_AttrType kTypeId = AdtInfo::_VideoAdt;
  static constexpr int kNameSize = 128;
  // The longest stem adtMemToAscii takes: its names end in ".mpg.stat".
  static constexpr size_t kMaxStem = kNameSize - 1 - 9;
  static constexpr uint32_t kHeaderSize = 8;

  enum stats_state : int32_t {
    buffer_valid = 0,
    rid_valid = 1,
    file_name_valid = 2,
    none_valid = 3,
  };
  // Where the statistics are; cur_stats_state says which member counts.
  struct stats_ref {
    char* stats_buffer = nullptr;  // owned
    TV_Oid stats_rid;
    char stats_file_name[kNameSize] = {};
  };

  VideoAdt() = default;
  ~VideoAdt() override;

  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(kTypeId); }
  baseAdt* dupBaseType() override;
  uint32_t instanceSize() const override;

  // Text form and the first load phase: both files are opened and sized,
  // the video becomes the array's elements (read now when small, else its
  // file kept for the second phase) and the statistics file's name kept.
  int adtAsciiToMem(AsciiReader& reader) override;
  int videoAdtAsciiToMem(const char* dataName, const char* statsName);
  // The second load phase: the array's, then the statistics read from their
  // file into the value (local video) or into a record of the master file.
  int intAdtAsciiToMemII(LargeStoresAdt& stores) override;
  // Writes the text naming fileStem.mpg and fileStem.mpg.stat and writes
  // the video bytes and the statistics image to them. A stem longer than
  // kMaxStem is refused (adtBAD_PARAMS) before anything is written.
  int adtMemToAscii(AsciiWriter& writer, const char* fileStem = nullptr) override;

  // Stored form (layout above).
  uint32_t _dbSize() const;
  int memToDb() override;
  int memToDb(char* record, int& length) override;
  // length: the bytes given, or -1 when unknown; set to the record's length.
  // A record that does not fit them (its statistics, its array record), an
  // unknown state or a file name without its NUL is adtCORRUPT_ADT_DATA;
  // nothing of the statistics is taken then.
  int dbToMem(const char* record, int& length, bool share) override;
  // Only records in our order: a non-zero swap flag is adtNOT_IMPLEMENTED.
  int deLinearize(uint16_t swapByteOrder, const char* record, int& length, bool share) override;
  // The record's length, read from its header; the value is not changed.
  int estSize(const char* record, int len, int& length) override;
  int estDbSize(int& length) override;

  int print(const char* label) override;
  // "(video:N KB)", N the length / 1000.
  int memToPGStr(char* buffer, int32_t size, bool flag) override;
  int memToTVStr(char* buffer, int32_t size, coord_cl* coords, bool flag) override;

  // The client's calls.
  uint32_t get_data_size() const { return arrDimSzs[0]; }
  uint32_t get_stat_size() const { return stats_size; }
  void get_sizes(unsigned long& dataSize, unsigned long& statSize) const {
    dataSize = get_data_size();
    statSize = get_stat_size();
  }
  // Up to length video bytes from offset into buffer; the count copied, 0
  // at or beyond the end, -1 for a negative argument or a failed read.
  int mpg_read(int offset, int length, char* buffer);
  // The frame table, a new array the caller deletes with delete[]; 0 or
  // adtFAILURE (no statistics, a refused image), adtSM_ERROR (the record
  // could not be read).
  int stat_read(frame_entry_t*& entries, int& count);

  stats_state state() const { return cur_stats_state; }
  const stats_ref& stats() const { return where_stats; }

 private:
  // The length of the statistics reference a state stores (none for a
  // state that is no state).
  uint32_t refLength(stats_state s) const;
  static uint32_t referenceLength(uint32_t state, uint32_t statsSize);
  // The statistics image: the value's buffer, or the record read into hold.
  int statsImage(const char*& image, char*& hold);
  void setBuffer(char* bytes);

  uint32_t stats_size = 0;
  stats_ref where_stats;
  stats_state cur_stats_state = none_valid;
};
