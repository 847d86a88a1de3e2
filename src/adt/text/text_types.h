// The type library of the large objects and text: CLOB, BLOB and TEXT. A
// program calls useTextTypes() at its entry, before it builds the registry
// with initTypeSystem(), which then installs them.
#pragma once

#include "adt_info.h"

// Puts the prototypes of the library's types into registry.
int installTextTypes(AdtInfo& registry);
// Adds installTextTypes to the type libraries initTypeSystem installs.
void useTextTypes();
