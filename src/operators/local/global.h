// Global: what the data types ask of the server they run in, answered from
// the calling server thread and its client descriptor: the thread's error
// manager, the client's file-transfer helper and the session's load
// directory. The types reach it through the hooks of their own layer
// (BaseErrorManager::SetLookup, DataFiles::setLoadDirLookup and
// setFtpHelperLookup), which install() fills; the server program calls it
// before any server thread runs. On a data server the descriptor is the
// operator worker's, into which the operator that loads writes the values
// of the session it loads for.
//
// availSpaceOnAPage: the storage manager's page-space figures.
#pragma once

#include <cstdint>
#include <iosfwd>

class BaseErrorManager;
class sockbuf;

class Global {
 public:
  // Each answers for the calling thread. Off a server thread (a thread of
  // the storage manager or the messaging, or none at all) the fallback: no
  // error manager, nothing written, port 0, address 0, no load directory.
  static BaseErrorManager* MyErrorManager();
  // Writes the thread's identity (its PrintThreadId).
  static void Identify(std::ostream& out);
  // The client's file-transfer helper: its TCP port and IPv4 address as a
  // number (127.0.0.1 is 0x7f000001), the peer address of the client's own
  // connection. 0 when the client reported none.
  static int getTarvFtpPort();
  static uint32_t getTarvFtpHostIpAddr();
  // The session's load directory, kept by the descriptor; null when none.
  static const char* getLoadDir();
  // A new, unconnected socket buffer that the caller connects and deletes.
  static sockbuf* allocateSockBuf();

  // Points the types' hooks at these answers, and every type at the
  // server's record access (anAccess).
  static void install();
};

// Writes "Page Size (8192), Small Rec Space (8096), Lg Rec data space
// (8116), Buffer size (<n>KB)" and a line end to the standard output, the
// figures the storage manager reports, and returns the small-record space;
// 3 (tarvSM_ERROR, recorded) when the storage manager cannot be asked.
int availSpaceOnAPage();
