// Installation of the spatial types' prototypes.
#include "spatial_types.h"

#include "closed_polygon_adt.h"
#include "point_adt.h"
#include "rectangle_adt.h"

int installSpatialTypes(AdtInfo& registry) {
  return registry.installPrototypes({new PointAdt, new RectangleAdt, new ClosedPolygonAdt});
}

void useSpatialTypes() { addTypeLibrary(installSpatialTypes); }
