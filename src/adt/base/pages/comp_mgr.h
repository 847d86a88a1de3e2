// The compression wrapper: zlib's one-call compression and decompression of
// a buffer in memory. Each client descriptor holds one; the access server
// stores large records compressed through it and reads them back.
#pragma once

#include <zlib.h>

#include <cstdint>

// Whether length bytes that compress to compressedLength are stored
// compressed: only when the original is longer than 1.5 times the
// compressed form, truncated to 32 bits (a form of 2^32 / 1.5 bytes or more
// never pays).
inline bool compressionPays(unsigned long length, unsigned long compressedLength) {
  const double bound = static_cast<double>(compressedLength) * 1.5;
  return bound < 4294967296.0 && length > static_cast<uint32_t>(bound);
}

class comp_mgr_t {
 public:
  // level: zlib's 0 to 9, or -1 for zlib's default.
  explicit comp_mgr_t(int level);

  // On entry dstlen is the capacity of dst. 0 with dstlen the compressed
  // length; on failure an error index (recorded) and dstlen left at the
  // capacity: adtCOMPR_BUF_OVERFLOW when the compressed form does not fit.
  [[nodiscard]] int compr(const char* src, unsigned long srclen, char* dst, unsigned long& dstlen);
  // The same for decompression: adtCORRUPT_ADT_DATA when src is not one
  // whole zlib stream, adtCOMPR_BUF_OVERFLOW when the bytes do not fit.
  [[nodiscard]] int uncompr(const char* src, unsigned long srclen, char* dst,
                            unsigned long& dstlen);

  int level() const { return compr_level; }

 private:
  z_stream stream{};  // for streaming use; the one-call functions need none
  int32_t compr_level;
};
