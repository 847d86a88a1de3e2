// The compression wrapper: every zlib result is looked at, so a buffer that
// zlib could not fill is never taken for data.
#include "comp_mgr.h"

#include "adt_error.h"

namespace {

// Runs zlib's one-call functions on whole buffers and turns their failures into error indexes.
// compr and uncompr share one shape: call zlib, hand any code but Z_OK to refused, and write the
// length back only on success.
int refused(int zrc, const char* what) {
  switch (zrc) {
    case Z_BUF_ERROR:
      return ADT_REPORT(adtCOMPR_BUF_OVERFLOW, what, ": the result does not fit the buffer");
    case Z_MEM_ERROR:
      return ADT_REPORT(adtALLOCATION_FAILED, what, ": zlib is out of memory");
    case Z_DATA_ERROR:
      return ADT_REPORT(adtCORRUPT_ADT_DATA, what, ": not a whole zlib stream");
    default:
      return ADT_REPORT(adtINVALID_CALL, what, ": zlib error ", zrc);
  }
}

}  // namespace

comp_mgr_t::comp_mgr_t(int level) : compr_level(level) {}

int comp_mgr_t::compr(const char* src, unsigned long srclen, char* dst, unsigned long& dstlen) {
  // zlib may overwrite the length it is given, so it works on a copy; passing dstlen itself could
  // lose the capacity that must survive a failure.
  uLongf out = dstlen;
  const int zrc = compress2(reinterpret_cast<Bytef*>(dst), &out,
                            reinterpret_cast<const Bytef*>(src), srclen, compr_level);
  if (zrc != Z_OK) return refused(zrc, "compressing a record");
  dstlen = out;
  return 0;
}

int comp_mgr_t::uncompr(const char* src, unsigned long srclen, char* dst, unsigned long& dstlen) {
  uLongf out = dstlen;
  const int zrc =
      uncompress(reinterpret_cast<Bytef*>(dst), &out, reinterpret_cast<const Bytef*>(src), srclen);
  if (zrc != Z_OK) return refused(zrc, "decompressing a record");
  dstlen = out;
  return 0;
}
