// The socket helpers both programs make their sockets with: the server's
// listening socket, the client's connection to the server, the UNIX-domain
// socket of the client's file-transfer helper, host lookups through
// getaddrinfo and getnameinfo, and the check of numeric arguments. They block
// the whole process, so they are called only at start-up and when a
// connection is made; problems go to standard error and the result is -1 or
// empty.
//
// No socket made here lingers on close: a close that waits for unsent data
// would stop every cooperative thread of the server for as long. Server code
// shuts its sockets down through the thread package (sfile_t) first.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A listening TCP socket, or -1, its queue of connections not yet accepted
// as long as the system allows. A negative port asks for the first free
// port from 9000 down to 5001, written back. address is the local IPv4
// address to listen on, as a number: all of them by default (the server's
// client port); the tests pass the loopback address.
int CreateServerSocket(int& port, uint32_t address = INADDR_ANY);
// Binds sock to the first free port from 9000 down to 5001, trying the next
// only while the port is in use; 0, or -1. addr's port is set to the one
// bound.
int ServerSocketAnyBind(int sock, sockaddr_in* addr, int len);
// A listening UNIX-domain socket bound to path (nothing is removed first),
// or -1. A path longer than 107 characters is refused.
int CreateUnixServerSocket(const char* path);
// A TCP socket connected to host (a name or a dotted address) and port, or
// -1. Each of the host's addresses is tried in turn.
int CreateClientSocket(const char* host, unsigned short port);
// A UNIX-domain socket connected to path, or -1.
int CreateUnixClientSocket(const char* path);

// 0 for an optionally signed decimal integer ("-5", "+0"), else -1.
int CheckValidInteger(const char* text);
// 1 for a dotted IPv4 address, 2 for a name that resolves, -1 otherwise.
int CheckIPAddress(const char* text);

// A host: its official name and its IPv4 addresses as numbers, in order.
struct HostEntry {
  std::string name;
  std::vector<uint32_t> addresses;
};
// For a dotted address a reverse lookup; for a name a forward lookup.
std::optional<HostEntry> OurGetHostEntry(const char* text);
// Forward lookup, up to 3 attempts while the resolver says to try again.
std::optional<HostEntry> OurGetHostByName(const char* name);
// Reverse lookup of an address (bytes in network order), up to 3 attempts.
std::optional<HostEntry> OurGetHostByAddr(const void* address, int length, int family);
// Connects to the entry's addresses in turn; a socket, or -1 when every
// address failed (each failure printed).
int ConnectToHost(const HostEntry& host, unsigned short port);

// The next three answer in a static buffer of 256 bytes that each call
// overwrites. For a dotted address its official name (null without one);
// for a name that resolves the text itself; else null.
const char* OurGetHostName(const char* text);
// For a dotted address the text itself; for a name its first address in
// dotted form; else null.
const char* OurGetHostAddress(const char* text);
// This host's name.
const char* GetHostName();
// The first IPv4 address of this host's name in network order, or
// INADDR_NONE when the name does not resolve.
uint32_t GetHostIpAddress();
