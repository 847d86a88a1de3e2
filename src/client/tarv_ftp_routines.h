// The file-transfer helper's side of its exchanges: the registration on the
// client's rendezvous socket and the "GET " requests of the server, answered
// with a size (4 bytes, signed, big-endian) and then exactly that many bytes,
// or -1 and an error text ending with a NUL. The client itself uses only
// AcceptUnixConnection, GetSize and GetIpAddr.
#pragma once

// The longest request taken: "GET " and a name of up to 4092 bytes.
constexpr int kTarvFtpRequestBytes = 4096;

// One connection from a TCP (or UNIX-domain) listening socket: the new
// descriptor, or a negative value.
int AcceptConnection(int socket);
int AcceptUnixConnection(int socket);
// One 32-bit big-endian value; -1 when the read delivered fewer than 4 bytes
// (end of file, error or a cut value).
int GetSize(int fd);
int GetIpAddr(int fd);
// Writes the value as 4 bytes, big-endian: 0, or -1 when they could not all
// be written.
int SendSize(int fd, int size);
int SendIpAddr(int fd, unsigned long address);
// -1 as 4 bytes, then text with its NUL; write results are not examined.
void SendError(int fd, const char* text);
// The bytes of the file at path, to its end: 0, or -1 when it could not be
// opened or a write failed.
int SendFile(int fd, char* path);
// As SendFile, for a file the caller opened; sends exactly size bytes, and
// -1 when the file ends before them (it shrank after its size was sent).
int SendOpenFile(int fd, int file, long size);
void CloseSocket(int fd);
// One request from one read of up to kTarvFtpRequestBytes: its file name
// copied into name (which holds kTarvFtpRequestBytes + 1 bytes), or null
// when the request is no "GET" request with a name. The request and its
// words are written to standard output.
char* GetFileName(int fd, char* name);
// The size of the file at path from stat, or -1.
int GetFileSize(char* path);
// The first word of buffer (length counts its bytes with a final one for
// the terminator), ended by a NUL at the next white space; the last byte
// becomes a NUL too. Null when the buffer holds only white space or length
// is 0.
char* GetNextWord(char* buffer, int length);
