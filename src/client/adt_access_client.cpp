// The client's record access: object fetches and the record function calls
// over one connection, with zlib compression where it pays.
#include "adt_access_client.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "adt_error.h"
#include "client_call.h"
#include "client_connect.h"
#include "comp_mgr.h"
#include "error_manager.h"
#include "qv_fetch.h"
#include "qv_reply.h"
#include "qv_request.h"
#include "qv_text.h"
#include "tv_oid.h"
#include "w_endian.h"

namespace {

// The record function calls the server offers.
constexpr int kCreateRecord = 2;
constexpr int kAppendRecord = 3;
constexpr int kUpdateRecord = 4;

// An argument of a function call: a copy of n bytes (none for null).
resObj* argument(const void* bytes, uint32_t n) {
  auto* a = new resObj;
  a->len = n;
  a->data = new char[n];
  if (n != 0) std::memcpy(a->data, bytes, n);
  return a;
}

// A length no request can carry (the lengths of the record calls are 32
// bits, and no object is larger than the client takes back) is refused
// before anything is sent.
int checkLength(unsigned long length, int line) {
  if (length <= kMaxObjectBytes) return 0;
  return adtSaveError(adtBAD_PARAMS, __FILE_NAME__, line);
}

// The payload of a create or update: the compressed form when compression
// was asked for, succeeded and pays, else data as it is. A compression that
// fails leaves no error behind: the raw bytes go instead.
void choosePayload(const char*& data, unsigned long& length, bool compress, bool& compressed,
                   char* work, unsigned long workLength) {
  compressed = false;
  if (data == nullptr) length = 0;
  if (!compress || data == nullptr || work == nullptr || workLength == 0) return;
  static comp_mgr_t zlib(AdtAccessClient::kCompressionLevel);
  BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  BaseErrorManager::Saved before;
  if (em != nullptr) before = em->Save();
  unsigned long n = workLength;
  if (zlib.compr(data, length, work, n) != 0) {
    if (em != nullptr) em->Restore(before);
    return;
  }
  if (!compressionPays(length, n)) return;
  data = work;
  length = n;
  compressed = true;
}

// Sends one record call and takes the record's id from its answer; the
// argument list is freed here.
int recordCall(InternalTarvConnect& conn, int funcId, resObj* args, TV_Oid& oid, int line) {
  QV_Data_t* reply = ClientCall::QVcl_funcCall(conn, funcId, args);
  QV_FuncCallReq_t::Free(args);
  if (reply == nullptr || reply->GetPktType() != QV_ObjFetchData_t::kPktType) {
    if (reply != nullptr && reply->GetPktType() != QV_ErrorMsg_t::kPktType)
      ExplainError() << "the server answered a record call with a reply of type "
                     << reply->GetPktType();
    return clServerError(conn, reply, __FILE_NAME__, line);
  }
  static_cast<QV_ObjFetchData_t*>(reply)->GetOid()->exportToBinary(&oid);
  QV_ObjFetchData_t::Free(static_cast<QV_ObjFetchData_t*>(reply)->GetOid());
  delete reply;
  return 0;
}

}  // namespace

int AdtAccessClient::destroyRecord(const TV_Oid&) {
  return adtSaveError(adtNOT_IMPLEMENTED, __FILE_NAME__, __LINE__);
}

int AdtAccessClient::storeNameToFid(LargeStoresAdt*, int) {
  return adtSaveError(adtNOT_IMPLEMENTED, __FILE_NAME__, __LINE__);
}

int AdtAccessClient::createRec(const TV_Fid& file, const char* data, unsigned long length,
                               TV_Oid& oid, bool compress, bool& compressed, char* compressBuffer,
                               unsigned long compressBufferLength) {
  if (int r = checkLength(length, __LINE__)) return r;
  const unsigned long original = length;  // before compression; a size hint for null data
  choosePayload(data, length, compress, compressed, compressBuffer, compressBufferLength);
  char fid[TV_Fid::kStoredLen];
  file.toBytes(fid);
  char word[4];
  w_be::store32(word, static_cast<uint32_t>(original));
  resObj* args = argument(fid, sizeof fid);
  args->next = argument(word, sizeof word);
  args->next->next = argument(data, static_cast<uint32_t>(length));
  return recordCall(conn, kCreateRecord, args, oid, __LINE__);
}

int AdtAccessClient::updateRec(TV_Oid& oid, const char* data, unsigned long length, bool compress,
                               bool& compressed, char* compressBuffer,
                               unsigned long compressBufferLength) {
  if (int r = checkLength(length, __LINE__)) return r;
  choosePayload(data, length, compress, compressed, compressBuffer, compressBufferLength);
  char id[TV_Oid::kStoredLen];
  oid.toBytes(id);
  resObj* args = argument(id, sizeof id);
  args->next = argument(data, static_cast<uint32_t>(length));
  return recordCall(conn, kUpdateRecord, args, oid, __LINE__);
}

int AdtAccessClient::appendRec(TV_Oid& oid, const char* data, unsigned long length) {
  if (data == nullptr || length == 0) return 0;
  if (int r = checkLength(length, __LINE__)) return r;
  char id[TV_Oid::kStoredLen];
  oid.toBytes(id);
  resObj* args = argument(id, sizeof id);
  args->next = argument(data, static_cast<uint32_t>(length));
  return recordCall(conn, kAppendRecord, args, oid, __LINE__);
}

int AdtAccessClient::getRecord(const TV_Oid& oid, char* buffer, unsigned long bufferLength,
                               unsigned long& length, bool compressed, char* compressedBuffer,
                               unsigned long compressedBufferLength) {
  oidMsg id;
  id.set(&oid);
  QV_Data_t* reply = ClientCall::QVcl_fetchObj_Call(conn, &id);
  if (reply == nullptr || reply->GetPktType() != QV_FetchObjectReply_t::kPktType) {
    if (reply != nullptr && reply->GetPktType() != QV_ErrorMsg_t::kPktType)
      ExplainError() << "the server answered an object fetch with a reply of type "
                     << reply->GetPktType();
    return clServerError(conn, reply, __FILE_NAME__, __LINE__);
  }
  fetchReply* record = static_cast<QV_FetchObjectReply_t*>(reply)->GetRecord();
  // The call assembled at most kMaxObjectBytes; the blocks add up to total.
  const unsigned long total = record != nullptr ? record->totalLen : 0;
  char* target = compressed ? compressedBuffer : buffer;
  const unsigned long room = compressed ? compressedBufferLength : bufferLength;
  if (total > room || (total != 0 && target == nullptr)) {
    delete reply;
    return adtSaveError(compressed ? adtCOMPR_BUF_OVERFLOW : adtOBJDATA_BUF_OVERFLOW, __FILE_NAME__,
                        __LINE__);
  }
  unsigned long copied = 0;
  for (const dataBlock* b = record != nullptr ? record->blocks : nullptr;
       b != nullptr && copied < total; b = b->next) {
    const unsigned long n = std::min<unsigned long>(b->len, total - copied);
    std::memcpy(target + copied, b->data, n);
    copied += n;
  }
  delete reply;
  if (!compressed) {
    length = copied;
    return 0;
  }
  // A record flagged compressed that is no whole zlib stream, or that
  // decompresses beyond the buffer, is never handed on as data.
  static comp_mgr_t zlib(AdtAccessClient::kCompressionLevel);
  unsigned long n = bufferLength;
  const int e =
      buffer == nullptr ? adtCORRUPT_ADT_DATA : zlib.uncompr(compressedBuffer, copied, buffer, n);
  if (e != 0) {
    length = 0;
    return adtSaveError(
        e == adtCOMPR_BUF_OVERFLOW ? adtOBJDATA_BUF_OVERFLOW : adtCOMPR_BUF_OVERFLOW, __FILE_NAME__,
        __LINE__);
  }
  length = n;
  return 0;
}
