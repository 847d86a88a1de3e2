// The shared helpers of the spatial classes: saturating truncation, the kind
// of a value and the consistency stop.
#include "spatial_shape.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <typeinfo>

#include "closed_polygon_adt.h"
#include "point_adt.h"
#include "rectangle_adt.h"
#include "save_error.h"

namespace spatial {

int32_t truncate32(double x) {
  if (std::isnan(x)) return 0;
  const double t = std::trunc(x);
  if (t >= 2147483647.0) return INT32_MAX;
  if (t <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(t);
}

Kind kindOf(const baseAdt& v) {
  const std::type_info& t = typeid(v);
  if (t == typeid(ClosedPolygonAdt)) return Kind::kPolygon;
  if (t == typeid(PointAdt)) return Kind::kPoint;
  if (t == typeid(RectangleAdt)) return Kind::kRectangle;
  return Kind::kOther;
}

void checkFailed(const char* file, int line) {
  std::cerr << "KEL checking failed in \"" << file << ' ' << line << "\"\n";
  printError(nullptr);
  std::abort();
}

}  // namespace spatial
