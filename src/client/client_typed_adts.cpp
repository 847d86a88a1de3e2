// The typed value wrappers: each reaches its value class through value<T>(),
// which names what the wrapper holds, owned or borrowed.
#include "client_typed_adts.h"

#include "bool_adt.h"
#include "circle_adt.h"
#include "closed_polygon_adt.h"
#include "count_approx.h"
#include "date_adt.h"
#include "dec_adt.h"
#include "hist_adt.h"
#include "id_adts.h"
#include "integer_adt.h"
#include "media_adts.h"
#include "point_adt.h"
#include "polyline_adt.h"
#include "real_adt.h"
#include "rectangle_adt.h"
#include "string_adt.h"
#include "swiss_cheese_polygon_adt.h"
#include "time_adt.h"
#include "timestamp_adt.h"

namespace {

// The wrapped value as the class the wrapper's type makes; a wrapper
// pointed at a value of another type is outside the interface.
template <class T>
T* value(const ClientBaseAdt& w) {
  // The cast is not checked at run time, so T must be the value's class or one of its bases. The
  // pointer is read afresh on each call, which lets a wrapper that was repointed with setAdtPtr
  // work on its new value at once. A const wrapper still yields a pointer that can write: const
  // covers the wrapper, not the value.
  return static_cast<T*>(w.adtPtr());
}

}  // namespace

ClientInt1Adt::ClientInt1Adt(signed char v) : ClientBaseAdt(new Int1Adt(v)) {}
int ClientInt1Adt::getIntVal() const { return value<Int1Adt>(*this)->getIntVal(); }
// The number goes on at full width so that the value can judge it. Narrowed to signed char here,
// 200 would become -56 and pass as in range.
void ClientInt1Adt::setIntVal(long v) {
  // Out of range leaves the number: the value refuses it.
  value<Int1Adt>(*this)->setIntVal(static_cast<int64_t>(v));
}

ClientInt2Adt::ClientInt2Adt(short v) : ClientBaseAdt(new Int2Adt(v)) {}
int ClientInt2Adt::getIntVal() const { return value<Int2Adt>(*this)->getIntVal(); }
// Widened, not narrowed, for the same reason as in ClientInt1Adt: 40000 cut to a short would
// arrive as -25536 and be stored.
void ClientInt2Adt::setIntVal(long v) { value<Int2Adt>(*this)->setIntVal(static_cast<int64_t>(v)); }

ClientInt4Adt::ClientInt4Adt(int v) : ClientBaseAdt(new Int4Adt(v)) {}
int ClientInt4Adt::getIntVal() const { return value<Int4Adt>(*this)->getIntVal(); }
void ClientInt4Adt::setIntVal(int v) { value<Int4Adt>(*this)->setIntVal(v); }

ClientInt8Adt::ClientInt8Adt(long long v) : ClientBaseAdt(new Int8Adt(v)) {}
long long ClientInt8Adt::getIntVal() const { return value<Int8Adt>(*this)->getIntVal(); }
void ClientInt8Adt::setIntVal(long long v) { value<Int8Adt>(*this)->setIntVal(v); }

// The protected constructor of ClientInt4Adt takes the ready value, so no Int4Adt is made first.
// The inherited getIntVal and setIntVal then cast this value to Int4Adt, which holds only while
// BoolAdt derives from it.
ClientBoolAdt::ClientBoolAdt() : ClientInt4Adt(new BoolAdt) {}
ClientBoolAdt::ClientBoolAdt(bool b) : ClientInt4Adt(new BoolAdt(b)) {}
bool ClientBoolAdt::isTrue() const { return value<BoolAdt>(*this)->isTrue(); }
void ClientBoolAdt::set(bool b) { value<BoolAdt>(*this)->set(b); }

ClientRealAdt::ClientRealAdt() : ClientBaseAdt(new RealAdt) {}
ClientRealAdt::ClientRealAdt(double v) : ClientBaseAdt(new RealAdt(v)) {}
double ClientRealAdt::getRealVal() const { return value<RealAdt>(*this)->getRealVal(); }
void ClientRealAdt::setRealVal(double v) { value<RealAdt>(*this)->setRealVal(v); }

ClientDecAdt::ClientDecAdt() : ClientBaseAdt(new DecAdt) {}

ClientHistAdt::ClientHistAdt() : ClientBaseAdt(new HistAdt) {}

ClientCountApproxAdt::ClientCountApproxAdt() : ClientBaseAdt(new CountApproxAdt) {}

ClientStringAdt::ClientStringAdt() : ClientBaseAdt(new StringAdt) {}
ClientStringAdt::ClientStringAdt(const char* s) : ClientBaseAdt(new StringAdt(s)) {}
char* ClientStringAdt::getStrVal() { return value<StringAdt>(*this)->getStrVal(); }
void ClientStringAdt::setStrVal(const char* s) { value<StringAdt>(*this)->setStrVal(s); }

// Hands a UrlAdt to the string wrapper's protected constructor; the inherited getStrVal and
// setStrVal reach it as a StringAdt, so UrlAdt has to remain a kind of StringAdt.
ClientUrlAdt::ClientUrlAdt() : ClientStringAdt(new UrlAdt) {}

ClientDateAdt::ClientDateAdt() : ClientBaseAdt(new DateAdt) {}
int ClientDateAdt::setValue(int year, int month, int day) {
  return value<DateAdt>(*this)->setValue(year, month, day);
}
// Asks the value class without touching the wrapped date, so a caller can test three numbers
// before setValue. The result is a yes or no flag, not a code like the one setValue returns.
int ClientDateAdt::validDate(int year, int month, int day) {
  return DateAdt::validDate(year, month, day) ? 1 : 0;
}
void ClientDateAdt::GetYMD(int& year, int& month, int& day) {
  value<DateAdt>(*this)->GetYMD(year, month, day);
}
int ClientDateAdt::getNumericValue() const { return value<DateAdt>(*this)->getNumericValue(); }

ClientTimeAdt::ClientTimeAdt() : ClientBaseAdt(new TimeAdt) {}
int ClientTimeAdt::setValue(int hour, int minute, float seconds) {
  return value<TimeAdt>(*this)->setValue(hour, minute, seconds);
}
// Like validDate, this neither reads nor changes the time held here.
int ClientTimeAdt::validTime(int hour, int minute, float seconds) {
  return TimeAdt::validTime(hour, minute, seconds) ? 1 : 0;
}
void ClientTimeAdt::GetHMS(int& hour, int& minute, float& seconds) {
  value<TimeAdt>(*this)->GetHMS(hour, minute, seconds);
}
float ClientTimeAdt::getNumericValue() const { return value<TimeAdt>(*this)->getNumericValue(); }
void ClientTimeAdt::setNow() { value<TimeAdt>(*this)->setNow(); }

ClientTimestampAdt::ClientTimestampAdt() : ClientBaseAdt(new TimestampAdt) {}
int ClientTimestampAdt::setValue(int year, int month, int day, int hour, int minute,
                                 float seconds) {
  return value<TimestampAdt>(*this)->setValue(year, month, day, hour, minute, seconds);
}
void ClientTimestampAdt::getTimestamp(int& year, int& month, int& day, int& hour, int& minute,
                                      float& seconds) {
  value<TimestampAdt>(*this)->getTimestamp(year, month, day, hour, minute, seconds);
}
double ClientTimestampAdt::getNumericValue() const {
  return value<TimestampAdt>(*this)->getNumericValue();
}
void ClientTimestampAdt::setNow() { value<TimestampAdt>(*this)->setNow(); }

// The reset runs in the body because the base must already hold the new value; it leaves the id
// empty before any caller can read it.
ClientOidAdt::ClientOidAdt() : ClientBaseAdt(new OidAdt) { adtPtr()->reset(); }
// The result's value is passed as the base type, without a cast to Int4Adt, and the id's value
// writes into it directly. The returned code is the value's own.
int ClientOidAdt::node(ClientInt4Adt& result) const {
  return value<OidAdt>(*this)->node(*result.adtPtr());
}
int ClientOidAdt::disk(ClientInt4Adt& result) const {
  return value<OidAdt>(*this)->disk(*result.adtPtr());
}

ClientPointAdt::ClientPointAdt() : ClientBaseAdt(new PointAdt) {}
// Here the number passes through x's own setter instead of being written by the point, so whatever
// value x refers to is changed, a fetched one included.
int ClientPointAdt::getX(ClientInt4Adt& x) const {
  x.setIntVal(value<PointAdt>(*this)->getX());
  return 0;
}
int ClientPointAdt::getY(ClientInt4Adt& y) const {
  y.setIntVal(value<PointAdt>(*this)->getY());
  return 0;
}
void ClientPointAdt::setX(int x) { value<PointAdt>(*this)->setX(x); }
void ClientPointAdt::setY(int y) { value<PointAdt>(*this)->setY(y); }
void ClientPointAdt::set(int x, int y) { value<PointAdt>(*this)->set(x, y); }
// The offsets go on as base pointers, while result must hold a PointAdt, since it is cast. The
// answer is written into the value result already has; no wrapper or value is made here.
int ClientPointAdt::shift(const ClientInt4Adt& dx, const ClientInt4Adt& dy,
                          ClientPointAdt& result) const {
  return value<PointAdt>(*this)->shift(dx.adtPtr(), dy.adtPtr(), *value<PointAdt>(result));
}
int ClientPointAdt::makeBox(const ClientInt4Adt& size, ClientClosedPolygonAdt& result) const {
  return value<PointAdt>(*this)->makeBox(size.adtPtr(), *value<ClosedPolygonAdt>(result));
}
int ClientPointAdt::makeCircle(const ClientInt4Adt& radius, ClientCircleAdt& result) const {
  return value<PointAdt>(*this)->makeCircle(radius.adtPtr(), *value<CircleAdt>(result));
}

ClientRectangleAdt::ClientRectangleAdt() : ClientBaseAdt(new RectangleAdt) {}
// An empty box value is made first and filled in the body, since value() needs the base to hold it
// already.
ClientRectangleAdt::ClientRectangleAdt(const TarvRectangle& box) : ClientBaseAdt(new RectangleAdt) {
  value<RectangleAdt>(*this)->set(box);
}
void ClientRectangleAdt::set(const TarvRectangle& box) { value<RectangleAdt>(*this)->set(box); }
// No copy is made here, so a caller that needs the box after this value changes or goes must copy
// it.
const TarvRectangle& ClientRectangleAdt::getBox() const {
  return value<RectangleAdt>(*this)->getBox();
}

ClientCircleAdt::ClientCircleAdt() : ClientBaseAdt(new CircleAdt) {}

ClientClosedPolygonAdt::ClientClosedPolygonAdt() : ClientBaseAdt(new ClosedPolygonAdt) {}
// Unlike the point's shift, the offsets may be wrappers of any type as far as the compiler can
// tell; the polygon's value receives them as base pointers.
int ClientClosedPolygonAdt::shift(const ClientBaseAdt& dx, const ClientBaseAdt& dy,
                                  ClientClosedPolygonAdt& result) const {
  return value<ClosedPolygonAdt>(*this)->shift(dx.adtPtr(), dy.adtPtr(),
                                               *value<ClosedPolygonAdt>(result));
}
int ClientClosedPolygonAdt::area(ClientRealAdt& result) const {
  return value<ClosedPolygonAdt>(*this)->area(*value<RealAdt>(result));
}
int ClientClosedPolygonAdt::box(ClientRectangleAdt& result) const {
  return value<ClosedPolygonAdt>(*this)->box(*value<RectangleAdt>(result));
}
// The result is cast to Int4Adt, so it must hold an INT value or one derived from it, such as a
// BOOL.
int ClientClosedPolygonAdt::height(ClientInt4Adt& result) const {
  return value<ClosedPolygonAdt>(*this)->height(*value<Int4Adt>(result));
}
int ClientClosedPolygonAdt::width(ClientInt4Adt& result) const {
  return value<ClosedPolygonAdt>(*this)->width(*value<Int4Adt>(result));
}
int ClientClosedPolygonAdt::addPoint(int x, int y) {
  return value<ClosedPolygonAdt>(*this)->addPoint(x, y);
}
// The polyline's value is passed as its base class, ClosedPolygonAdt, because that is what the
// polygon's joinLine is given.
int ClientClosedPolygonAdt::joinLine(const ClientPolyLineAdt& line) {
  return value<ClosedPolygonAdt>(*this)->joinLine(*value<ClosedPolygonAdt>(line));
}

// The value is a PolyLineAdt from the start, so the inherited area, box and other operations need
// no override here: they call through the base class and the value answers.
ClientPolyLineAdt::ClientPolyLineAdt() : ClientClosedPolygonAdt(new PolyLineAdt) {}
// Casts to PolyLineAdt itself, so this wrapper must not be pointed at a plain closed polygon.
int ClientPolyLineAdt::length(ClientRealAdt& result) const {
  return value<PolyLineAdt>(*this)->length(*value<RealAdt>(result));
}

ClientSwCheesePolyAdt::ClientSwCheesePolyAdt() : ClientBaseAdt(new SwCheesePolyAdt) {}
int ClientSwCheesePolyAdt::area(ClientRealAdt& result) const {
  return value<SwCheesePolyAdt>(*this)->area(*value<RealAdt>(result));
}
unsigned ClientSwCheesePolyAdt::numHoles() const { return value<SwCheesePolyAdt>(*this)->numHls(); }
ClientClosedPolygonAdt* ClientSwCheesePolyAdt::enclosePoly() {
  auto* w = new ClientClosedPolygonAdt;
  // The wrapper starts with an empty polygon of its own and is then pointed at the one inside this
  // value. Changes made through it change this value, and it must not be used once this value is
  // gone.
  w->setAdtPtr(value<SwCheesePolyAdt>(*this)->enclosePoly());
  return w;
}
ClientClosedPolygonAdt* ClientSwCheesePolyAdt::hole(int i) {
  auto* w = new ClientClosedPolygonAdt;
  // The index is converted to unsigned, so -1 would arrive as 4294967295. Callers keep to the
  // range: with numHoles() at 3, i is 0, 1 or 2. As with enclosePoly, the hole is referred to and
  // not copied, and the caller deletes the wrapper.
  w->setAdtPtr(value<SwCheesePolyAdt>(*this)->hole(static_cast<uint32_t>(i)));
  return w;
}
