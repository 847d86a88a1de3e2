// The server's replies that carry names: the reply to an SQL statement (type
// 10), the database names (13) and the metadata of a database (19), with the
// records they are built from and decoded into and the client's printers of
// the two records. Each is one fragment.
#pragma once

#include <cstdint>
#include <ostream>

#include "qv_attr_type.h"
#include "qv_data.h"

// Offset 0 resultCnt (4), 4 noResult (2), 6 the name's bytes with no NUL.
// Owns data and the name whatever dontFree says.
class QV_SqlReply_t : public QV_OneFragment_t {
 public:
  static constexpr unsigned short kPktType = 10;

  // The receiving object: no result, no name.
  QV_SqlReply_t() = default;
  // Copies name (null stays null).
  QV_SqlReply_t(const char* name, unsigned long resultCnt, unsigned short noResult);
  // Copies length bytes as the name; length 0 gives no name.
  QV_SqlReply_t(const char* bytes, unsigned long length, unsigned long resultCnt,
                unsigned short noResult);
  ~QV_SqlReply_t() override;

  int Linearize() override;
  // An empty body changes nothing; one shorter than 6 bytes is refused.
  int DeLinearize(unsigned short littleEndianSender) override;
  unsigned short GetPktType() const override { return kPktType; }
  void Print(std::ostream& o) const override;

  uint32_t ResultCnt() const { return resultCnt; }
  uint16_t NoResult() const { return noResult; }
  // The message keeps the name.
  const char* GetResExtentName() const { return resExtentName; }

 private:
  uint32_t resultCnt = 0;
  uint16_t noResult = 1;
  char* resExtentName = nullptr;  // owned, new[]
};

struct dbNameElem {
  char* name = nullptr;  // owned, new[]
  dbNameElem* next = nullptr;
};

struct dbNameReply {
  uint32_t numDbs = 0;
  dbNameElem* names = nullptr;
};

// Each name with its NUL, in list order; no count. Empty list: no body.
class QV_DbNamesRepl_t : public QV_OneFragment_t {
 public:
  static constexpr unsigned short kPktType = 13;

  QV_DbNamesRepl_t() = default;
  explicit QV_DbNamesRepl_t(dbNameReply* reply);
  QV_DbNamesRepl_t(dbNameReply* reply, unsigned long length);
  QV_DbNamesRepl_t(char* bytes, uint32_t len) : QV_OneFragment_t(bytes, len) {}
  ~QV_DbNamesRepl_t() override;

  int Linearize() override;
  // Refuses a body whose last name lacks its NUL.
  int DeLinearize(unsigned short littleEndianSender) override;
  unsigned short GetPktType() const override { return kPktType; }
  void Print(std::ostream& o) const override { o << "QV DB NAMES REPL"; }

  dbNameReply* GetAllDbList() {
    dontFree = 1;
    return record;
  }
  static void Free(dbNameReply* r);
  // Appends a copy of name; false when memory runs out. For the server's
  // handlers and the tests that build a reply.
  static bool Append(dbNameReply* r, const char* name);

 private:
  dbNameReply* record = nullptr;
};

struct metaDataElem {
  char* relName = nullptr;   // owned, new[]
  char* attrName = nullptr;  // owned, new[]
  QV_AttrType type;
  metaDataElem* next = nullptr;
};

struct metaDataReply {
  char* dbName = nullptr;  // owned, new[]
  uint32_t numEntries = 0;
  metaDataElem* entries = nullptr;
  // A received record keeps its entries and texts in one block (one
  // allocation per reply, not three per entry). Free releases the block
  // whole and frees one by one only what lies outside it, such as an entry
  // or a text a caller put in later. A caller replaces a received text or
  // unlinks a received entry without deleting it.
  char* block = nullptr;  // owned, new[]
  size_t blockLen = 0;
};

// dbName and its NUL; then per entry relName NUL, attrName NUL, the type id
// (4), and the packed parameter list and a NUL, or a single NUL. No count.
class QV_MetaDataRepl_t : public QV_OneFragment_t {
 public:
  static constexpr unsigned short kPktType = 19;

  QV_MetaDataRepl_t() = default;
  explicit QV_MetaDataRepl_t(metaDataReply* reply);
  QV_MetaDataRepl_t(metaDataReply* reply, unsigned long length);
  QV_MetaDataRepl_t(char* bytes, uint32_t len) : QV_OneFragment_t(bytes, len) {}
  ~QV_MetaDataRepl_t() override;

  int Linearize() override;
  // Refuses a body with a text, id or parameter list cut short, and one
  // whose parameter text is not exactly one list in the packed form.
  int DeLinearize(unsigned short littleEndianSender) override;
  unsigned short GetPktType() const override { return kPktType; }
  void Print(std::ostream& o) const override { o << "QV META DATA REPL"; }

  metaDataReply* GetMetaList() {
    dontFree = 1;
    return record;
  }
  static void Free(metaDataReply* r);
  // The exact body length of a record.
  static uint32_t BodyLength(const metaDataReply* r);

 private:
  metaDataReply* record = nullptr;
};

// The client's printers.
std::ostream& operator<<(std::ostream& o, const dbNameReply& r);
std::ostream& operator<<(std::ostream& o, const metaDataReply& r);
