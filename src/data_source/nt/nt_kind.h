#pragma once
// The external-library kind of data source, as start-up adds it to the kind registry.
#include <memory>

#include "data_source/data_source_kind.h"

namespace quorvel::data_source::nt {

std::unique_ptr<DataSourceKind> NewKind();

}  // namespace quorvel::data_source::nt
