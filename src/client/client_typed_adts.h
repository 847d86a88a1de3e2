// The typed value wrappers of the numeric, boolean, string, URL, date, time,
// timestamp, object-id and spatial types: a program reads and sets a value
// as what it is (an integer, a date as year, month and day, a point as two
// coordinates) instead of through text. Each constructor makes and owns a
// value of its type; the typed operations work on whatever value the
// wrapper holds, so a setter on a wrapper pointed at a fetched tuple
// changes the cached value. A wrapper argument is used through its value.
#pragma once

#include "client_adt.h"

class ClientInt4Adt;
class ClientRealAdt;
class ClientRectangleAdt;
class ClientCircleAdt;
class ClientClosedPolygonAdt;
class ClientPolyLineAdt;

// TINYINT.
class ClientInt1Adt : public ClientBaseAdt {
 public:
  explicit ClientInt1Adt(signed char v = 0);
  int getIntVal() const;
  // Stored when -128 <= v <= 127; any other v is dropped without a code.
  void setIntVal(long v);
};

// SMALLINT.
class ClientInt2Adt : public ClientBaseAdt {
 public:
  explicit ClientInt2Adt(short v = 0);
  int getIntVal() const;
  // Stored when -32768 <= v <= 32767; any other v is dropped without a code.
  void setIntVal(long v);
};

// INT.
class ClientInt4Adt : public ClientBaseAdt {
 public:
  explicit ClientInt4Adt(int v = 0);
  int getIntVal() const;
  void setIntVal(int v);

 protected:
  explicit ClientInt4Adt(baseAdt* value) : ClientBaseAdt(value) {}
};

// BIGINT.
class ClientInt8Adt : public ClientBaseAdt {
 public:
  explicit ClientInt8Adt(long long v = 0);
  long long getIntVal() const;
  void setIntVal(long long v);
};

// BOOL: INT's number holding 1 or 0.
class ClientBoolAdt : public ClientInt4Adt {
 public:
  ClientBoolAdt();
  explicit ClientBoolAdt(bool b);
  bool isTrue() const;
  void set(bool b);
};

class ClientRealAdt : public ClientBaseAdt {
 public:
  ClientRealAdt();
  explicit ClientRealAdt(double v);
  double getRealVal() const;
  void setRealVal(double v);
};

// DECIMAL: value 0, scale 0 and the precision of no declared type (37).
class ClientDecAdt : public ClientBaseAdt {
 public:
  ClientDecAdt();
};

// HIST, the histogram that statistics keep of an INT attribute; read
// through its text forms.
class ClientHistAdt : public ClientBaseAdt {
 public:
  ClientHistAdt();
};

// COUNTAPPROX, the approximate count of distinct values; read through its
// text forms.
class ClientCountApproxAdt : public ClientBaseAdt {
 public:
  ClientCountApproxAdt();
};

class ClientStringAdt : public ClientBaseAdt {
 public:
  ClientStringAdt();
  explicit ClientStringAdt(const char* s);
  // The value's own characters, valid until the value changes or goes.
  char* getStrVal();
  void setStrVal(const char* s);

 protected:
  explicit ClientStringAdt(baseAdt* value) : ClientBaseAdt(value) {}
};

class ClientUrlAdt : public ClientStringAdt {
 public:
  ClientUrlAdt();
};

class ClientDateAdt : public ClientBaseAdt {
 public:
  ClientDateAdt();
  // The value's code: an invalid date leaves the day number.
  int setValue(int year, int month, int day);
  // 1 for a valid date, else 0.
  int validDate(int year, int month, int day);
  void GetYMD(int& year, int& month, int& day);
  // The day number; day 1 is 0001-01-01.
  int getNumericValue() const;
};

class ClientTimeAdt : public ClientBaseAdt {
 public:
  ClientTimeAdt();
  int setValue(int hour, int minute, float seconds);
  // 1 for a valid time of day, else 0.
  int validTime(int hour, int minute, float seconds);
  void GetHMS(int& hour, int& minute, float& seconds);
  // Seconds since midnight.
  float getNumericValue() const;
  void setNow();
};

class ClientTimestampAdt : public ClientBaseAdt {
 public:
  // The number is not set until setValue or setNow.
  ClientTimestampAdt();
  int setValue(int year, int month, int day, int hour, int minute, float seconds);
  void getTimestamp(int& year, int& month, int& day, int& hour, int& minute, float& seconds);
  // Day number * 86403 + seconds of the day.
  double getNumericValue() const;
  void setNow();
};

// TVOID, the empty object id at first.
class ClientOidAdt : public ClientBaseAdt {
 public:
  ClientOidAdt();
  // The node, or the disk, of the id into result's value.
  virtual int node(ClientInt4Adt& result) const;
  virtual int disk(ClientInt4Adt& result) const;
};

class ClientPointAdt : public ClientBaseAdt {
 public:
  // (0, 0).
  ClientPointAdt();
  // The coordinate into x's value (through its setIntVal); always 0.
  int getX(ClientInt4Adt& x) const;
  int getY(ClientInt4Adt& y) const;
  void setX(int x);
  void setY(int y);
  void set(int x, int y);
  int shift(const ClientInt4Adt& dx, const ClientInt4Adt& dy, ClientPointAdt& result) const;
  int makeBox(const ClientInt4Adt& size, ClientClosedPolygonAdt& result) const;
  int makeCircle(const ClientInt4Adt& radius, ClientCircleAdt& result) const;
};

class ClientRectangleAdt : public ClientBaseAdt {
 public:
  // A null two-dimensional box.
  ClientRectangleAdt();
  explicit ClientRectangleAdt(const TarvRectangle& box);
  // Copies box into the value's box; the value's own box changes nothing.
  void set(const TarvRectangle& box);
  const TarvRectangle& getBox() const;
};

// Centre (0, 0), radius 0.
class ClientCircleAdt : public ClientBaseAdt {
 public:
  ClientCircleAdt();
};

class ClientClosedPolygonAdt : public ClientBaseAdt {
 public:
  // No points and a null two-dimensional box.
  ClientClosedPolygonAdt();
  // Each calls the value's operation of the same name; a polyline's value
  // answers with its own.
  virtual int shift(const ClientBaseAdt& dx, const ClientBaseAdt& dy,
                    ClientClosedPolygonAdt& result) const;
  virtual int area(ClientRealAdt& result) const;
  virtual int box(ClientRectangleAdt& result) const;
  virtual int height(ClientInt4Adt& result) const;
  virtual int width(ClientInt4Adt& result) const;
  virtual int addPoint(int x, int y);
  virtual int joinLine(const ClientPolyLineAdt& line);

 protected:
  explicit ClientClosedPolygonAdt(baseAdt* value) : ClientBaseAdt(value) {}
};

class ClientPolyLineAdt : public ClientClosedPolygonAdt {
 public:
  ClientPolyLineAdt();
  int length(ClientRealAdt& result) const;
};

class ClientSwCheesePolyAdt : public ClientBaseAdt {
 public:
  // No holes and an empty enclosing polygon.
  ClientSwCheesePolyAdt();
  int area(ClientRealAdt& result) const;
  unsigned numHoles() const;
  // A new wrapper, owned by the caller, referring to the enclosing polygon
  // or to hole i (0 <= i < numHoles()) of this value; the polygon stays
  // part of this value.
  ClientClosedPolygonAdt* enclosePoly();
  ClientClosedPolygonAdt* hole(int i);
};
