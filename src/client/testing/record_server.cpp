// The fake server's record store: record calls and object fetches.
#include "record_server.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "qv_fetch.h"
#include "qv_raw.h"
#include "qv_request.h"

namespace {

// A new[] copy of a frame's body, as the message classes own their bytes.
char* copyBody(const Frame& f) {
  char* b = new char[f.body.size()];
  std::memcpy(b, f.body.data(), f.body.size());
  return b;
}

void sendOid(FakeConn& c, const TV_Oid& id) {
  auto* m = new oidMsg;
  m->set(&id);
  QV_ObjFetchData_t reply(m);
  c.Send(reply);
}

}  // namespace

FakeServer::Script RecordServer::Script(FakeServer::Script next) {
  if (!next) next = FakeServer::Standard({});
  return [this, next](FakeConn& c, const Frame& f) {
    if (f.type() == QV_FuncCallReq_t::kPktType || f.type() == QV_ObjFetchData_t::kPktType)
      return Answer(c, f);
    return next(c, f);
  };
}

bool RecordServer::Answer(FakeConn& c, const Frame& f) {
  std::unique_lock<std::mutex> lock(mutex);
  if (failNext) {
    failNext = false;
    lock.unlock();
    c.SendError("The record cannot be reached.", -1003, "QA", "000");
    return true;
  }
  if (f.type() == QV_ObjFetchData_t::kPktType) {
    QV_ObjFetchData_t request(copyBody(f), static_cast<uint32_t>(f.body.size()));
    if (request.DeLinearize((f.header.flags & QV_MsgHeader_t::kLittleEndian ? 1 : 0)) != 1)
      return false;
    TV_Oid id;
    request.GetOid()->exportToBinary(&id);
    QV_ObjFetchData_t::Free(request.GetOid());
    ++fetches;
    const auto at = records.find(id);
    if (at == records.end()) {
      lock.unlock();
      c.SendError("Object not found.", -1018, "QA", "000");
      return true;
    }
    const std::string bytes = at->second;
    lock.unlock();
    for (size_t off = 0; off < bytes.size(); off += kQvMaxPageBody) {
      const size_t n = std::min<size_t>(kQvMaxPageBody, bytes.size() - off);
      QV_ObjectDataReply_t piece(const_cast<char*>(bytes.data() + off), static_cast<uint32_t>(n),
                                 1);
      c.Send(piece);
    }
    c.SendSuccess();
    return true;
  }
  QV_FuncCallReq_t request(copyBody(f), static_cast<uint32_t>(f.body.size()));
  if (request.DeLinearize((f.header.flags & QV_MsgHeader_t::kLittleEndian ? 1 : 0)) != 1)
    return false;
  Call call{request.GetFuncId(), {}};
  resObj* args = request.GetFuncData();
  for (const resObj* a = args; a != nullptr; a = a->next) call.args.emplace_back(a->data, a->len);
  QV_FuncCallReq_t::Free(args);
  TV_Oid id;
  bool known = true;
  if (call.funcId == 2 && call.args.size() == 3 && call.args[0].size() == TV_Fid::kStoredLen) {
    id.file.fromBytes(call.args[0].data());
    id.page = nextPage++;
    id.slot = 1;
    records[id] = call.args[2];
  } else if ((call.funcId == 3 || call.funcId == 4) && call.args.size() == 2 &&
             call.args[0].size() == TV_Oid::kStoredLen) {
    id.fromBytes(call.args[0].data());
    auto at = records.find(id);
    known = at != records.end();
    if (known && call.funcId == 3) {
      at->second += call.args[1];
    } else if (known) {
      records.erase(at);
      if (moveOnUpdate) id.page = nextPage++;
      records[id] = call.args[1];
    }
  } else {
    known = false;
  }
  if (keepCalls) calls.push_back(std::move(call));
  lock.unlock();
  if (!known) {
    c.SendError("Invalid record call.", -1003, "QA", "000");
    return true;
  }
  sendOid(c, id);
  return true;
}

std::string RecordServer::Record(const TV_Oid& id) {
  std::lock_guard<std::mutex> lock(mutex);
  const auto at = records.find(id);
  return at == records.end() ? std::string() : at->second;
}

void RecordServer::Put(const TV_Oid& id, std::string bytes) {
  std::lock_guard<std::mutex> lock(mutex);
  // New records never take the id of one put here.
  if (id.page != TV_Oid::kNullPage && id.page >= nextPage) nextPage = id.page + 1;
  records[id] = std::move(bytes);
}

std::vector<RecordServer::Call> RecordServer::Calls() {
  std::lock_guard<std::mutex> lock(mutex);
  return calls;
}

int RecordServer::Fetches() {
  std::lock_guard<std::mutex> lock(mutex);
  return fetches;
}

void RecordServer::FailNext() {
  std::lock_guard<std::mutex> lock(mutex);
  failNext = true;
}

void RecordServer::KeepCalls(bool keep) {
  std::lock_guard<std::mutex> lock(mutex);
  keepCalls = keep;
}

void RecordServer::MoveOnUpdate(bool move) {
  std::lock_guard<std::mutex> lock(mutex);
  moveOnUpdate = move;
}
