// Error codes of the inter-node messaging layer (module "ormel_comm",
// 0x12000 onward). The communication system registers them when it is
// created; tests and tools that use the layer's parts alone call
// comm_register_errors() themselves.
#pragma once

#include <cstdint>

enum : uint32_t {
  ocommGENERIC = 0x12000,  // generic communication error
  ocommUNUSABLE,           // empty handle, or no references left
  ocommDEAD,               // node or endpoint is dead
  ocommTRANSPORT,
  ocommEXISTS,  // endpoint, notice or node exists already
  ocommSENDONLY,
  ocommUNAVAILABLE,
  ocommSYSTEM,
  ocommNOTEXIST,    // missing endpoint or node
  ocommUNUSED,      // a transport kind without an id
  ocommUNREADABLE,  // an id text (or nesting) that cannot be read
  ocommBADSIZE,     // too few bytes to read, or a length that does not fit
  ocommTOOSMALL,    // too little room to write
  ocommBADREMOTE,
  ocommRANGE,
  ocommNOBUFFERS,
  ocommNOTIMPL,
  ocommPVM,
  ocommMPI,
  ocommMYRINET,
  ocommDEATH,
  ocommEOF,
  ocommBADGADGET,  // an endpoint that cannot take part in the operation
  ocommINUSE,      // refused while something is in use
  ocommKEY,        // the cluster key is missing, unreadable or not private
  ocommREFUSED,    // a peer that is not of this cluster, or breaks the protocol
  ocommERRMAX = ocommREFUSED
};

// Registers the module once per process; later calls succeed at once.
// False when the registry refuses it.
bool comm_register_errors();
