#pragma once
// The external-library kind of data source, as the kind registry finds it.
#include "data_source/data_source_kind.h"

namespace quorvel::data_source::nt {

DataSourceKind& Kind();

}  // namespace quorvel::data_source::nt
