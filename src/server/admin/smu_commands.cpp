// The maintenance-mode commands: interception of SQL text in -u mode, the
// patch command's reading, and the write-back through the view's producer.
#include "smu_commands.h"

#include <cctype>
#include <cstring>
#include <iostream>
#include <memory>

#include "error.h"
#include "error_manager.h"
#include "facade/session_catalog.h"
#include "in_func_stream.h"
#include "qv_reply.h"
#include "save_error.h"
#include "server_globals.h"
#include "tarvthread.h"
#include "tuple.h"
#include "w_endian.h"

namespace {

ClientDesc& desc() {
  return *static_cast<tarvthread_t*>(bpthread_t::me()->as_pthread())->GetClientDesc();
}

int refuse(const char* why, const char* file, int line) {
  IntError(tarvBAD_PARAMS) << "patch command refused: " << why << ELoc(file, line);
  return tarvBAD_PARAMS;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One byte from two hex digits at at (which must hold two characters).
bool hexByte(const char* at, unsigned char& b) {
  const int hi = hex(at[0]);
  const int lo = hi < 0 ? -1 : hex(at[1]);
  if (lo < 0) return false;
  b = static_cast<unsigned char>(hi * 16 + lo);
  return true;
}

// A 4-byte number at at: eight hex digits, least significant byte first.
// end is the text's end. False, with "Hex error" written, for a character
// that is not a hex digit or a number cut short.
bool hexNumber(const char* at, const char* end, uint32_t& v, const char* indent) {
  v = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned char b = 0;
    if (end - at < 2 * (i + 1) || !hexByte(at + 2 * i, b)) {
      std::cout << "Hex error\n" << indent;
      return false;
    }
    v |= static_cast<uint32_t>(b) << (8 * i);
  }
  return true;
}

bool isAdministrator() { return std::strcmp(desc().GetAuthId(), "_SYSTEM") == 0; }

// The view's name as the views know it: upper case.
std::string viewName(const char* from, size_t n) {
  std::string v(from, n);
  for (char& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return v;
}

// The rows of the view: how many were read; the stream's error stays
// recorded for the handler.
uint32_t countRows(const std::string& view) {
  FunctionInputStream in;
  if (in.open(view.c_str()) != 0) return 0;
  uint32_t n = 0;
  for (;;) {
    Tuple t;
    bool eof = false;
    if (in.getNextTuple(t, eof) != 0 || eof) break;
    ++n;
  }
  in.close();
  return n;
}

QV_Data_t* errorReply() { return desc().GetErrMan()->CreateResponse(); }

QV_Data_t* runPatch(const char* text) {
  PatchCommand p;
  if (parsePatch(text, p) != 0) return errorReply();
  FunctionInputStream in;
  if (in.open(p.view.c_str()) != 0) {
    std::cout << "could not find target tuple, terminating" << std::endl;
    return new QV_SqlReply_t(p.view.c_str(), 0, 1);
  }
  Tuple target;
  bool found = false;
  for (uint32_t i = 0;; ++i) {
    Tuple t;
    bool eof = false;
    if (in.getNextTuple(t, eof) != 0 || eof) break;
    if (i == p.row) {
      target.load(t.body(), t.length());
      found = true;
      // The rest of the view is read to its end, as a reader of it would.
    }
  }
  if (!found) {
    std::cout << "could not find target tuple, terminating" << std::endl;
    return new QV_SqlReply_t(p.view.c_str(), 0, 1);
  }
  std::vector<unsigned char> row(target.body(), target.body() + target.length());
  if (applyPatchEntries(p, row) != 0) return errorReply();
  Tuple changed;
  changed.load(row.data(), static_cast<uint32_t>(row.size()));
  // A failure of the write-back is recorded by the producer for the reply.
  (void)in.patch(target, changed);
  in.close();
  if (desc().GetErrMan()->GetInternalErrorCode() != 0) return errorReply();
  return new QV_SqlReply_t(p.view.c_str(), 0, 1);
}

}  // namespace

int parsePatch(const char* text, PatchCommand& out) {
  const char* end = text + std::strlen(text);
  const char* view = std::strstr(text, "sys_v_");
  if (view == nullptr) return refuse("no \"sys_v_\"", __FILE_NAME__, __LINE__);
  const char* viewEnd = std::strchr(view, ' ');
  out.view = viewName(view, static_cast<size_t>((viewEnd != nullptr ? viewEnd : end) - view));
  const char* count = std::strstr(text, "number of attributes = ");
  if (count == nullptr) return refuse("no \"number of attributes = \"", __FILE_NAME__, __LINE__);
  if (!hexNumber(count + std::strlen("number of attributes = "), end, out.entries, ""))
    return refuse("a hex error in the number of attributes", __FILE_NAME__, __LINE__);
  const char* row = std::strstr(text, "tuple_nbr = ");
  if (row == nullptr) return refuse("no \"tuple_nbr = \"", __FILE_NAME__, __LINE__);
  if (!hexNumber(row + std::strlen("tuple_nbr = "), end, out.row, ""))
    return refuse("a hex error in the row number", __FILE_NAME__, __LINE__);
  const char* first = std::strchr(text, '<');
  if (first == nullptr) return refuse("no \"<\" before the entries", __FILE_NAME__, __LINE__);
  out.first = first + 1;
  return 0;
}

int applyPatchEntries(const PatchCommand& p, std::vector<unsigned char>& row) {
  std::vector<unsigned char> work = row;
  const char* at = p.first;
  const char* end = at + std::strlen(at);
  size_t pos = 0;
  const char* indent = "     ";
  for (uint32_t e = 0; e < p.entries; ++e) {
    if (at >= end)
      return refuse("an entry cut short by the end of the text", __FILE_NAME__, __LINE__);
    const char flag = *at++;
    uint32_t len = 0;
    if (!hexNumber(at, end, len, indent))
      return refuse("a hex error in an entry's length", __FILE_NAME__, __LINE__);
    at += 8;
    if (static_cast<size_t>(end - at) / 2 < len)
      return refuse("an entry's value cut short by the end of the text", __FILE_NAME__, __LINE__);
    size_t to = pos;
    if (flag == '1') {
      if (pos + 4 > work.size())
        return refuse("an offset field outside the row", __FILE_NAME__, __LINE__);
      const uint32_t offset = w_be::load32(work.data() + pos);
      pos += 4;
      to = offset != 0 ? offset : pos;
      if (offset == 0) pos += len;
    } else {
      pos += len;
    }
    if (to > work.size() || len > work.size() - to)
      return refuse("a value outside the row", __FILE_NAME__, __LINE__);
    for (uint32_t i = 0; i < len; ++i) {
      if (!hexByte(at + 2 * i, work[to + i])) {
        std::cout << "Hex error\n" << indent;
        return refuse("a hex error in an entry's value", __FILE_NAME__, __LINE__);
      }
    }
    at += 2 * static_cast<size_t>(len);
  }
  row.swap(work);
  return 0;
}

QV_Data_t* maintenanceStep(QV_QueryExecData_t* request) {
  ClientDesc& d = desc();
  const char* given = request->GetText();
  const char* text = given != nullptr ? given : "";
  d.row_count = 0;
  const char* view = std::strstr(text, "sys_v_");
  const bool rows = text[0] == 's' && view != nullptr;
  const bool open = text[0] == 'o' && std::strstr(text, "open database smu") != nullptr;
  const bool patch = text[0] == 'p';
  if (!rows && !open && !patch) return nullptr;
  if (!isAdministrator()) {
    IntError(tarvNOT_AUTHORIZED_FOR_COMMAND) << ELoc(__FILE_NAME__, __LINE__);
    return errorReply();
  }
  if (rows) {
    std::cout << "Routing to Volume Interface" << std::endl;
    d.row_count = countRows(viewName(view, std::strlen(view)));
    return nullptr;
  }
  d.GetErrMan()->Reset();
  if (open) {
    std::cout << "Opening database SMU" << std::endl;
    // A catalog the session holds already (a database open) stays: it
    // is closed by its own path, never dropped here.
    if (d.catObj == nullptr) d.catObj = new SessionCatalog();
    return new QV_SqlReply_t("", 0, 0);
  }
  return runPatch(text);
}
