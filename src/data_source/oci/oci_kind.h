#pragma once
// The Oracle kind of data source, as the kind registry finds it.
#include "data_source/data_source_kind.h"

namespace quorvel::data_source::oci {

DataSourceKind& Kind();

}  // namespace quorvel::data_source::oci
