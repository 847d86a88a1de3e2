// The base value wrapper and the type queries of ClientAdtInfo; the factory
// lives with the typed wrappers it makes (client_adt_factory.cpp).
#include "client_adt.h"

#include "ascii_reader.h"
#include "ascii_writer.h"

// Passes the operations of a wrapper on to the value it points at and returns the value's own
// result. Text output runs through writeText, which picks the scheme; comparisons and copy reach
// the other value through its adtPtr. The mode decides whether the destructor and setAdtPtr delete
// the value. ClientAdtInfo's two queries first convert the type to AdtInfo's own type class, which
// is the one that can answer them.
ClientBaseAdt::~ClientBaseAdt() {
  // A borrowed value belongs to somebody else. An owned null is fine, as deleting null does
  // nothing.
  if (mode == kOwned) delete adt;
}

BaseAdtInfo::BaseAttrType ClientBaseAdt::myType() const { return adt->myType(); }

int ClientBaseAdt::asciiToMem(char* text) {
  AsciiReader reader(text);
  return adt->asciiToMem(reader);
}

int ClientBaseAdt::writeText(std::ostream& out, bool loadFile, const char* name) const {
  int r = 0;
  {
    // The inner block ends the writer before the result is returned.
    AsciiWriter writer;
    writer.attach(out, loadFile ? &AsciiStream::tarv_loadfiles : &AsciiStream::tarv_string);
    r = adt->memToAscii(writer, name);
  }
  return r;
}

// The overload is chosen by the stream's declared type: a file stream passed as std::ostream& gets
// the string scheme, not the load-file one.
int ClientBaseAdt::memToAscii(std::ofstream& out, char* name) { return writeText(out, true, name); }
int ClientBaseAdt::memToAscii(std::ostringstream& out, char* name) {
  return writeText(out, false, name);
}
int ClientBaseAdt::memToAscii(std::ostream& out, char* name) { return writeText(out, false, name); }
int ClientBaseAdt::memToAscii(std::ofstream& out) const { return writeText(out, true, nullptr); }
int ClientBaseAdt::memToAscii(std::ostringstream& out) const {
  return writeText(out, false, nullptr);
}
int ClientBaseAdt::memToAscii(std::ostream& out) const { return writeText(out, false, nullptr); }

int ClientBaseAdt::memToDb() { return adt->memToDb(); }

int ClientBaseAdt::dbToMem(const char* bytes, int& length, bool share) {
  return adt->dbToMem(bytes, length, share);
}

int ClientBaseAdt::estSize(const char* bytes, int length, int& size) {
  return adt->estSize(bytes, length, size);
}

int ClientBaseAdt::mbr(TarvRectangle& box) const { return adt->mbr(box); }

int ClientBaseAdt::memToPGStr(char* buffer, int size, bool flag) {
  return adt->memToPGStr(buffer, size, flag);
}

int ClientBaseAdt::memToTVStr(char* buffer, int size, const coord_cl* coords, bool flag) {
  // The value only reads the frame.
  return adt->memToTVStr(buffer, size, const_cast<coord_cl*>(coords), flag);
}

// Both sides need a value, and o must not be null: it is followed without a test, here and in the
// other comparisons.
bool ClientBaseAdt::equal(const ClientBaseAdt* o) const { return adt->equal(*o->adtPtr()); }
bool ClientBaseAdt::notEqual(const ClientBaseAdt* o) const { return adt->notEqual(*o->adtPtr()); }
bool ClientBaseAdt::lessThan(const ClientBaseAdt* o) const { return adt->lessThan(*o->adtPtr()); }
bool ClientBaseAdt::lessOrEqual(const ClientBaseAdt* o) const {
  return adt->lessOrEqual(*o->adtPtr());
}
bool ClientBaseAdt::greaterThan(const ClientBaseAdt* o) const {
  return adt->greaterThan(*o->adtPtr());
}
bool ClientBaseAdt::greaterOrEqual(const ClientBaseAdt* o) const {
  return adt->greaterOrEqual(*o->adtPtr());
}
bool ClientBaseAdt::overlap(const ClientBaseAdt* o) const { return adt->overlap(*o->adtPtr()); }
bool ClientBaseAdt::notoverlap(const ClientBaseAdt* o) const {
  return adt->notoverlap(*o->adtPtr());
}

// The pointer and the mode stay as they are, so a wrapper that borrows changes the value of its
// owner.
int ClientBaseAdt::copy(ClientBaseAdt* other) { return adt->copy(*other->adtPtr()); }

void ClientBaseAdt::setAdtPtr(baseAdt* value) {
  // Must run before adt is overwritten, which would lose the owned value. A second call finds
  // kBorrowed and deletes nothing.
  if (mode == kOwned) delete adt;
  adt = value;
  mode = kBorrowed;
}

const char* ClientAdtInfo::getAdtName(const BaseAdtInfo::BaseAttrType& type) {
  // The copy carries its own parameter list; the name depends on the id.
  const AdtInfo::AttrType converted(type);
  return converted.AttrTypeToAdtName();
}

int ClientAdtInfo::isArrayBasedType(const BaseAdtInfo::BaseAttrType& type) {
  const AdtInfo::AttrType converted(type);
  return tarvAdtInfo.isArrayBasedType(converted) ? 1 : 0;
}
