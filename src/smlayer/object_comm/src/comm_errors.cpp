// Message table of the messaging error module and its one-time registration.
#include "comm_errors.h"

#include "w_error.h"

namespace {

// One row per code, in the order of the enum in comm_errors.h, from ocommGENERIC to ocommREFUSED.
// A new code needs its row here.
const w_error_info_t comm_error_info[] = {
    {ocommGENERIC, "generic communication error"},
    {ocommUNUSABLE, "unusable: no gadget a vailable"},
    {ocommDEAD, "node/endpoint is dead"},
    {ocommTRANSPORT, "transport problem"},
    {ocommEXISTS, "object already exists"},
    {ocommSENDONLY, "endpoint is send-only"},
    {ocommUNAVAILABLE, "resource unavailable"},
    {ocommSYSTEM, "system error ??"},
    {ocommNOTEXIST, "doesn't exist"},
    {ocommUNUSED, "argument unused"},
    {ocommUNREADABLE, "MetaEndpointID unreadable"},
    {ocommBADSIZE, "its not the right size"},
    {ocommTOOSMALL, "its too small"},
    {ocommBADREMOTE, "remote id bad"},
    {ocommRANGE, "out of range"},
    {ocommNOBUFFERS, "out of communications buffers"},
    {ocommNOTIMPL, "function not implemented"},
    {ocommPVM, "PVM Failure"},
    {ocommMPI, "MPI Failure"},
    {ocommMYRINET, "Myrinet Failure"},
    {ocommDEATH, "Death Notice Received"},
    {ocommEOF, "End of File"},
    {ocommBADGADGET, "the provided gadget is invalid for this operation"},
    {ocommINUSE, "resource in use"},
    {ocommKEY, "no usable cluster key"},
    {ocommREFUSED, "peer refused: not of this cluster or against the protocol"},
};
// Stops the build when a code is added without its row or the reverse: 0x12019 - 0x12000 + 1 = 26
// rows. It compares counts only, so a swapped or doubled row passes. ocommERRMAX must move to the
// new last code.
static_assert(sizeof comm_error_info / sizeof comm_error_info[0] == ocommERRMAX - ocommGENERIC + 1);

// Holds the result of the last insert, so it turns true only once the registry has taken the
// table.
bool registered = false;

}  // namespace

bool comm_register_errors() {
  if (registered) return true;
  // A refusal leaves the flag false, so the next call tries the insert again.
  registered = w_error_t::insert("ormel_comm", comm_error_info,
                                 sizeof comm_error_info / sizeof comm_error_info[0]);
  return registered;
}
