#pragma once
// Codes of the error catalogue that the database actions alone record;
// the data sources' codes stand in data_source/data_source_errors.h.

namespace quorvel::zaf::actions {

inline constexpr int kErrInvalidCriteriaValue = -119;  // "Invalid criteria value."

}  // namespace quorvel::zaf::actions
