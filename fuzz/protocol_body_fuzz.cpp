// Fuzz target: the client/server message bodies as a receiver decodes them.
// The first byte is the packet type (or 200: a string list alone, 201: a walk
// of the bounded body reader, 202: the one-record page body), the second the
// header's flags (bit 1: little-endian sender), the rest the received body.
// An accepted text must lie inside the body; an error reply is read into a
// client's error manager; a parsed string list must read back to itself; a
// function call (26) or an object fetch (6) accepted is sent again as the
// same arguments or the same object id.
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "error_manager.h"
#include "fuzz_util.h"
#include "qv_fetch.h"
#include "qv_raw.h"
#include "qv_request.h"
#include "qv_text.h"
#include "string_array.h"

namespace {

std::unique_ptr<QV_Data_t> make_body(uint8_t type) {
  switch (type) {
    case 3:
      return std::make_unique<QV_QueryExecData_t>();
    case 7:
      return std::make_unique<QV_ErrorMsg_t>();
    case 8:
      return std::make_unique<QV_SuccessMsg_t>();
    case 9:
      return std::make_unique<QV_Exit_t>();
    case 11:
      return std::make_unique<QV_AllDbNamesReq_t>();
    case 12:
      return std::make_unique<QV_ADbNameReq_t>();
    case 14:
      return std::make_unique<QV_BeginXct_t>();
    case 15:
      return std::make_unique<QV_CommitXct_t>();
    case 16:
      return std::make_unique<QV_AbortXct_t>();
    case 18:
      return std::make_unique<QV_MetaDataReq_t>();
    case 22:
      return std::make_unique<QV_Java_MetaDataReq_t>();
    case 23:
      return std::make_unique<QV_ScanDataReply_t>();
    case 25:
      return std::make_unique<QV_ObjectDataReply_t>();
    case 27:
      return std::make_unique<QV_AuthenticateData_t>();
    case 6:
      return std::make_unique<QV_ObjFetchData_t>();
    case 26:
      return std::make_unique<QV_FuncCallReq_t>();
  }
  return nullptr;
}

// The transport's part: a buffer of exactly the body's size, owned by the body.
void hand_over(QV_Data_t& body, const uint8_t* p, size_t n) {
  body.data = new char[n];
  if (n != 0) std::memcpy(body.data, p, n);
  body.dataLen = static_cast<uint32_t>(n);
}

void check_text_body(QV_StringData_t& body, int accepted) {
  const char* text = body.GetText();
  if (!accepted) {
    FUZZ_CHECK(body.data == nullptr && body.dataLen == 0 && text == nullptr);
    return;
  }
  FUZZ_CHECK(text != nullptr && std::strlen(text) < body.dataLen);
  std::ostringstream printed;
  body.Print(printed);
  if (auto* login = dynamic_cast<QV_AuthenticateData_t*>(&body)) {
    FUZZ_CHECK(printed.str() == login->UserName());
    FUZZ_CHECK(login->UserName().size() + (login->Password().empty() ? 0 : 1) +
                   login->Password().size() <=
               std::strlen(text));
    login->ForgetPassword();
    FUZZ_CHECK(login->Password().find_first_not_of('\0') == std::string_view::npos);
  }
  if (body.GetPktType() == QV_ErrorMsg_t::kPktType) {
    ClientErrorManager c;
    c.SetServerResponse(&body);
    FUZZ_CHECK(std::strlen(c.GetSqlClass()) <= std::strlen(text));
    c.Reset();
    FUZZ_CHECK(c.GetServerErrorCode() == 0 && *c.GetUserErrorString() == '\0');
  }
}

resObj* copy_list(const resObj* r) {
  resObj* head = nullptr;
  resObj** at = &head;
  for (; r != nullptr; r = r->next) {
    auto* e = new resObj;
    e->len = r->len;
    e->data = QV_CopyBytes(r->data, r->len);
    *at = e;
    at = &e->next;
  }
  return head;
}

bool same_list(const resObj* a, const resObj* b) {
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next)
    if (a->len != b->len || std::memcmp(a->data, b->data, a->len) != 0) return false;
  return a == nullptr && b == nullptr;
}

// Every argument lies inside the body, and the call sent again (our order)
// is received as the same number and arguments.
void check_func_call(QV_FuncCallReq_t& body, int accepted, size_t n) {
  if (!accepted) return;
  resObj* args = body.GetFuncData();
  uint64_t used = 4;
  for (const resObj* r = args; r != nullptr; r = r->next) used += 4 + ((r->len + 3u) & ~3u);
  FUZZ_CHECK(used == n);
  if (args == nullptr) {
    FUZZ_CHECK(n == 4);
    return;
  }
  QV_FuncCallReq_t again(body.GetFuncId(), copy_list(args));
  FUZZ_CHECK(again.Linearize() == 1 && again.dataLen == n);
  QV_FuncCallReq_t back(new char[again.dataLen], again.dataLen);
  std::memcpy(back.data, again.data, again.dataLen);
  FUZZ_CHECK(back.DeLinearize(0) == 1 && back.GetFuncId() == body.GetFuncId());
  resObj* read = back.GetFuncData();
  FUZZ_CHECK(same_list(read, args));
  QV_FuncCallReq_t::Free(read);
  QV_FuncCallReq_t::Free(args);
}

// Only a 16-byte body names an object; sent again it names the same one.
void check_object_fetch(QV_ObjFetchData_t& body, int accepted, size_t n) {
  FUZZ_CHECK(accepted == (n == QV_ObjFetchData_t::kBodyLen ? 1 : 0));
  if (!accepted) return;
  oidMsg* id = body.GetOid();
  QV_ObjFetchData_t again(new oidMsg(*id));
  FUZZ_CHECK(again.Linearize() == 1 && again.dataLen == n);
  QV_ObjFetchData_t back(new char[n], static_cast<uint32_t>(n));
  std::memcpy(back.data, again.data, n);
  FUZZ_CHECK(back.DeLinearize(0) == 1);
  const oidMsg* read = back.GetOid();
  FUZZ_CHECK(read->node == id->node && read->disk == id->disk && read->vol == id->vol &&
             read->store == id->store && read->page == id->page && read->slot == id->slot);
  QV_ObjFetchData_t::Free(back.GetOid());
  QV_ObjFetchData_t::Free(id);
}

void read_body(uint8_t type, uint16_t order, const uint8_t* p, size_t n) {
  std::unique_ptr<QV_Data_t> body = make_body(type);
  if (body == nullptr) return;
  FUZZ_CHECK(body->GetPktType() == type);
  hand_over(*body, p, n);
  const int accepted = body->DeLinearize(order);
  FUZZ_CHECK(body->NextDeLinearize() == 0);
  if (auto* text = dynamic_cast<QV_StringData_t*>(body.get())) {
    check_text_body(*text, accepted);
  } else if (auto* call = dynamic_cast<QV_FuncCallReq_t*>(body.get())) {
    check_func_call(*call, accepted, n);
  } else if (auto* fetch = dynamic_cast<QV_ObjFetchData_t*>(body.get())) {
    check_object_fetch(*fetch, accepted, n);
  } else {
    // Carried unread: the bytes stay exactly as received.
    FUZZ_CHECK(accepted == 1 && body->dataLen == n);
    FUZZ_CHECK(n == 0 || std::memcmp(body->data, p, n) == 0);
  }
}

// A stream that cannot seek, as a pipe.
class pipe_buf : public std::streambuf {
 public:
  explicit pipe_buf(std::string s) : _s(std::move(s)) {
    setg(_s.data(), _s.data(), _s.data() + _s.size());
  }

 private:
  std::string _s;
};

// Whatever a parse accepts packs to a text that parses back to the same list.
void check_list(const StringArray& a) {
  const std::string packed = a.Pack();
  StringArray again(packed.c_str());
  FUZZ_CHECK(again.GetCount() == a.GetCount());
  FUZZ_CHECK(packed == again.Pack());
}

void read_list(const uint8_t* p, size_t n) {
  const std::string bytes(reinterpret_cast<const char*>(p), n);
  StringArray from_text(bytes.c_str());  // up to the first NUL, as a text body
  check_list(from_text);
  std::istringstream in(bytes);
  StringArray from_stream;
  from_stream.Unpack(in);
  check_list(from_stream);
  pipe_buf pipe(bytes);
  std::istream pin(&pipe);
  StringArray from_pipe;
  from_pipe.Unpack(pin);
  check_list(from_pipe);
}

// The fields a decoder asks for, chosen by the body's own bytes.
void walk_reader(uint16_t order, const uint8_t* p, size_t n) {
  const std::string heap(reinterpret_cast<const char*>(p), n);
  QV_BodyReader r(heap.data(), static_cast<uint32_t>(heap.size()), order);
  for (int step = 0; step < 64 && r.ok(); ++step) {
    uint8_t what = 0;
    if (!r.Get(what)) break;
    const uint32_t before = r.Left();
    bool ok = false;
    switch (what % 5) {
      case 0: {
        uint16_t v;
        ok = r.Get(v);
        break;
      }
      case 1: {
        int32_t v;
        ok = r.Get(v);
        break;
      }
      case 2: {
        uint32_t len;
        const char* bytes;
        ok = r.Get(len) && r.GetBytes(bytes, len);
        break;
      }
      case 3: {
        const char* s;
        ok = r.GetText(s);
        if (ok) FUZZ_CHECK(std::strlen(s) < before);
        break;
      }
      case 4: {
        uint64_t v;
        ok = r.Get(v);
        break;
      }
    }
    FUZZ_CHECK(ok == r.ok());
    FUZZ_CHECK(r.Left() <= before);
  }
}

class page_body : public QV_PageReply_t {
 public:
  unsigned short GetPktType() const override { return 0; }
  const resObj* held() const { return record; }
};

void read_page(uint16_t order, const uint8_t* p, size_t n) {
  page_body body;
  hand_over(body, p, n);
  FUZZ_CHECK(body.DeLinearize(order) == 1);
  FUZZ_CHECK(body.data == nullptr && body.held()->len == n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  fuzz_input in(data, size);
  const uint8_t type = in.byte();
  const uint16_t order = in.byte() & QV_LITTLE_ENDIAN;
  if (type == 200)
    read_list(in.rest(), in.left());
  else if (type == 201)
    walk_reader(order, in.rest(), in.left());
  else if (type == 202)
    read_page(order, in.rest(), in.left());
  else
    read_body(type, order, in.rest(), in.left());
  return 0;
}
