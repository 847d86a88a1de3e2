// The result scan request (4): the handler writes a two-node plan that
// fetches the named relation from where the client's resume list says and
// runs it; the plan's fetch operator sends the pages and the metadata
// reply to the client itself, so the handler answers only a failure.
#pragma once

#include <cstdint>
#include <string>

class QV_Data_t;
class QV_ScanData_t;

// The error reply, or null after a scan that sent its replies. The request
// stays the caller's.
QV_Data_t* QVscan_Action(QV_ScanData_t* request, int sock);

// Whether name can stand as the one plain word of a plan: not empty, no
// white space and no quote character.
bool scannableName(const char* name);

// The plan text of a scan of relation from the resume list ids (length
// bytes of 20-byte stored object ids; a remainder is ignored):
//
//   EMPTY_HEADER
//
//   heapfile <relation>
//
//   fetchrelation <relation> <count>
//   <node>.<disk>.<volume>.<store>.<page>.<slot>     one line per id
//
//
//   END_OF_PLAN
//
std::string scanPlanText(const char* relation, const char* ids, uint32_t length);
