// The result scan handler: the name check, the fetch plan and its run in
// the request's transaction, and the abort of that transaction when the
// plan fails.
#include "scan_action.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "ascii_plan.h"
#include "auto_tx.h"
#include "client_desc.h"
#include "error.h"
#include "error_manager.h"
#include "qv_request.h"
#include "save_error.h"
#include "tarvthread.h"
#include "tv_oid.h"

bool scannableName(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    const char c = *p;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '"' ||
        c == '\'')
      return false;
  }
  return true;
}

std::string scanPlanText(const char* relation, const char* ids, uint32_t length) {
  const uint32_t count = length / TV_Oid::kStoredLen;
  std::string plan = "EMPTY_HEADER\n\nheapfile ";
  plan += relation;
  plan += "\n\nfetchrelation ";
  plan += relation;
  char counted[16];
  std::snprintf(counted, sizeof counted, " %u\n", count);
  plan += counted;
  for (uint32_t i = 0; i < count; ++i) {
    TV_Oid id;
    id.fromBytes(ids + i * TV_Oid::kStoredLen);
    char text[TV_Oid::kTextSize];
    id.formatText(text);
    plan += text;
    plan += '\n';
  }
  plan += "\n\nEND_OF_PLAN\n\n";
  return plan;
}

QV_Data_t* QVscan_Action(QV_ScanData_t* request, int) {
  std::unique_ptr<scanMsg, void (*)(scanMsg*)> scan(request->GetScanMsg(), QV_ScanData_t::Free);
  AutoTx tx;
  if (scan == nullptr) {
    IntError(tarvCORRUPT_ARG_DATA)
        << "a scan request without its body " << ELoc(__FILE_NAME__, __LINE__);
  } else if (!scannableName(scan->relName)) {
    // The plan reader splits its text at white space and reads a quote as
    // the start of a quoted word: only one plain word can name the relation.
    saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
    ExplainError() << "a relation to scan is named by one word without blanks or quotes";
  } else if (tx.Begin() == 0) {
    const std::string plan = scanPlanText(scan->relName, scan->oidBuf, scan->oidBufLen);
    AsciiPlan reader;
    if (const int code = reader.runAsciiPlan(plan.c_str(), nullptr, 0, 0))
      abortRequestAfter(code, __FILE_NAME__, __LINE__);
  }
  scan.reset();
  return endPlanAnsweredRequest(tx);
}
