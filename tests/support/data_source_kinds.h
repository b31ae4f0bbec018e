#pragma once
// The built-in kinds of data source, as start-up registers them, for
// connections that tests make without a data-source service.
#include "data_source/data_source_kind.h"

namespace quorvel::test {

inline const data_source::DataSourceKinds& BuiltInKinds() {
  static const data_source::DataSourceKinds kinds = [] {
    data_source::DataSourceKinds made;
    data_source::RegisterBuiltInKinds(made);
    return made;
  }();
  return kinds;
}

}  // namespace quorvel::test
