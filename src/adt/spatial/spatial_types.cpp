// Installation of the spatial types' prototypes.
#include "spatial_types.h"

#include "circle_adt.h"
#include "closed_polygon_adt.h"
#include "point_adt.h"
#include "polyline_adt.h"
#include "rectangle_adt.h"
#include "swiss_cheese_polygon_adt.h"

// Gives the registry one default-constructed prototype of each of the six classes and returns its
// result; useSpatialTypes only enters this function as a library to run later.
int installSpatialTypes(AdtInfo& registry) {
  return registry.installPrototypes({new PointAdt, new RectangleAdt, new ClosedPolygonAdt,
                                     new PolyLineAdt, new CircleAdt, new SwCheesePolyAdt});
}

void useSpatialTypes() { addTypeLibrary(installSpatialTypes); }
