#pragma once
// The JDBC kind of data source, as the kind registry finds it.
#include "data_source/data_source_kind.h"

namespace quorvel::data_source::jdbc {

DataSourceKind& Kind();

}  // namespace quorvel::data_source::jdbc
