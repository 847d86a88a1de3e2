// For tests and benchmarks: the session's catalog over the relation table,
// under the name the tests know it by.
#pragma once

#include "storage/table_catalog_session.h"

using FakeCatalogSession = TableCatalogSession;
