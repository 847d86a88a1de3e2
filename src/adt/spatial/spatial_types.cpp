// Installation of the spatial types' prototypes and of the constructors the
// registry's switch runs for them.
#include "spatial_types.h"

#include "closed_polygon_adt.h"
#include "integer_adt.h"
#include "point_adt.h"
#include "rectangle_adt.h"
#include "scalar_shape.h"
#include "udf_input.h"

namespace {

// POINT(x, y) of two INTs.
int constructPoint(UdfInput& in, baseAdt* result) {
  PointAdt* p = asA<PointAdt>(result);
  if (p == nullptr || in.numArgs() != 2) return ADT_WRONG_ARGUMENTS(in.funcId());
  return p->makePoint(in.arg(0), in.arg(1));
}

// RECTANGLE of two POINTs or of four INTs. The form of one STRING reads the
// rectangle's text and comes with the STRING type.
int constructRectangle(UdfInput& in, baseAdt* result) {
  RectangleAdt* r = asA<RectangleAdt>(result);
  if (r != nullptr && in.numArgs() == 2) {
    const PointAdt* a = argOf<PointAdt>(in, 0);
    const PointAdt* b = argOf<PointAdt>(in, 1);
    if (a != nullptr && b != nullptr) return r->construct(*a, *b);
  }
  if (r != nullptr && in.numArgs() == 4) {
    const Int4Adt* v[4];
    bool ints = true;
    for (int i = 0; i < 4; ++i) ints = (v[i] = argOf<Int4Adt>(in, i)) != nullptr && ints;
    if (ints) return r->construct(*v[0], *v[1], *v[2], *v[3]);
  }
  return ADT_WRONG_ARGUMENTS(in.funcId());
}

}  // namespace

int installSpatialTypes(AdtInfo& registry) {
  if (int rc = registry.installPrototypes({new PointAdt, new RectangleAdt, new ClosedPolygonAdt}))
    return rc;
  if (int rc = registry.serveBuiltIn(AdtInfo::_point_constructor, constructPoint)) return rc;
  return registry.serveBuiltIn(AdtInfo::_rectangle_constructor, constructRectangle);
}

void useSpatialTypes() { addTypeLibrary(installSpatialTypes); }
