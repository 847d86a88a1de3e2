// ClientBaseAdt: the wrapper through which a client program sees one value
// of the type library, with text input and output, the tuple form, display
// strings, comparisons and copying; the typed wrappers (client_typed_adts.h,
// client_array_adts.h) add getters and setters. ClientAdtInfo holds the
// client's type services: type names, the array test and the factory that
// makes the right wrapper for an attribute type.
//
// Ownership: a wrapper either owns its value (mode kOwned, deleted with the
// wrapper or when it is given another value) or refers to a value of
// somebody else (mode kBorrowed, after setAdtPtr), typically one the result
// cache decoded. Wrappers are handled by pointer and never copied.
#pragma once

#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>

#include "adt_info.h"
#include "base_adt.h"

class TarvRectangle;
class coord_cl;

class ClientBaseAdt {
 public:
  static constexpr int32_t kOwned = 1;
  static constexpr int32_t kBorrowed = 2;

  virtual ~ClientBaseAdt();
  ClientBaseAdt(const ClientBaseAdt&) = delete;
  ClientBaseAdt& operator=(const ClientBaseAdt&) = delete;

  // Every operation below but adtPtr and setAdtPtr needs a value; results
  // are the value's own codes, passed back unchanged.
  bool isNull() const { return adt->isNull(); }
  virtual BaseAdtInfo::BaseAttrType myType() const;
  virtual baseAdt* adtPtr() const { return adt; }
  // Reads text (in the string scheme) into the value.
  virtual int asciiToMem(char* text);
  // The text form: the load-file scheme into a file stream, the string
  // scheme into any other. name goes to the type's writer (array values
  // write their elements to the file of that name).
  virtual int memToAscii(std::ofstream& out, char* name);
  virtual int memToAscii(std::ostringstream& out, char* name);
  virtual int memToAscii(std::ostream& out, char* name);
  virtual int memToAscii(std::ofstream& out) const;
  virtual int memToAscii(std::ostringstream& out) const;
  virtual int memToAscii(std::ostream& out) const;
  void output(std::ofstream& out) { memToAscii(out); }
  void output(std::ostringstream& out) { memToAscii(out); }
  void output(std::ostream& out) { memToAscii(out); }
  virtual int memToDb();
  virtual int dbToMem(const char* bytes, int& length, bool share);
  // The length of the stored form at bytes, of which length bytes are there.
  virtual int estSize(const char* bytes, int length, int& size);
  virtual int mbr(TarvRectangle& box) const;
  // The display text into buffer of size bytes.
  virtual int memToPGStr(char* buffer, int size, bool flag);
  virtual int memToTVStr(char* buffer, int size, const coord_cl* coords, bool flag);
  // This value's comparison applied to other's value (through its adtPtr).
  virtual bool equal(const ClientBaseAdt* other) const;
  virtual bool notEqual(const ClientBaseAdt* other) const;
  virtual bool lessThan(const ClientBaseAdt* other) const;
  virtual bool lessOrEqual(const ClientBaseAdt* other) const;
  virtual bool greaterThan(const ClientBaseAdt* other) const;
  virtual bool greaterOrEqual(const ClientBaseAdt* other) const;
  virtual bool overlap(const ClientBaseAdt* other) const;
  virtual bool notoverlap(const ClientBaseAdt* other) const;
  // The wrapped value takes other's value.
  virtual int copy(ClientBaseAdt* other);
  // Refers to value from now on (mode kBorrowed); an owned value is deleted
  // first. value must not be the one this wrapper owns.
  virtual void setAdtPtr(baseAdt* value);

  int32_t Mode() const { return mode; }

 protected:
  // No value, mode kOwned: only as the base part of a typed wrapper.
  ClientBaseAdt() = default;
  // Owns value, made by the typed wrapper's constructor.
  explicit ClientBaseAdt(baseAdt* value) : adt(value) {}

 private:
  // The writer on out with scheme; the value's result.
  int writeText(std::ostream& out, bool loadFile, const char* name) const;

  baseAdt* adt = nullptr;
  int32_t mode = kOwned;
};

// The array branch of the wrappers; never made by itself.
class ClientBaseArrayAdt : public ClientBaseAdt {
 public:
  virtual unsigned int rank() = 0;
  virtual unsigned int dimSz(unsigned int d) = 0;
  // Writes the array's elements to the file name.
  virtual int dumpToFile(char* name) = 0;

 protected:
  using ClientBaseAdt::ClientBaseAdt;
};

class ClientAdtInfo {
 public:
  // The registry's name of the type ("INT", "DECIMAL", ...); the text
  // belongs to the registry.
  static const char* getAdtName(const BaseAdtInfo::BaseAttrType& type);
  // 1 for an array-based type, else 0.
  static int isArrayBasedType(const BaseAdtInfo::BaseAttrType& type);
  // A new wrapper of the type's class with its default value, owned by the
  // caller; the type's parameters are not looked at. A type without a
  // wrapper (FID, LARGESTORES, HIST, COUNTAPPROX, any id outside 0 to 39)
  // writes two lines to the standard output and gives null. Always 0.
  static int getInstance(const BaseAdtInfo::BaseAttrType& type, ClientBaseAdt*& wrapper);
  // Builds the type registry with every type library, as a client program
  // does before it reads a result: the values of every attribute type can
  // then be decoded.
  static void initTypes();
};
