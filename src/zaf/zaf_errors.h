#pragma once
// Error numbers of the error catalogue that the action framework records.

#include "meta_object/object_errors.h"
#include "resource/error_codes.h"

namespace quorvel::zaf {

// The object layer's codes for the same faults of a file or a call chain.
using meta_object::kErrNoActions;
using meta_object::kErrReturnDepth;

inline constexpr int kErrBadFormat = -5;
inline constexpr int kErrNoData = -6;
inline constexpr int kErrExpression = -24;
inline constexpr int kErrEnciphered = -50;
inline constexpr int kErrBranchLevel = -501;
inline constexpr int kErrActionLimit = -506;
inline constexpr int kErrClassFile = -507;
inline constexpr int kErrCorrupt = -510;
inline constexpr int kErrNoChildAllowed = -511;
inline constexpr int kErrMalformed = -512;
inline constexpr int kErrBranchTarget = -513;
inline constexpr int kErrBreakPlace = -514;
inline constexpr int kErrElsePlace = -515;
inline constexpr int kErrNullNode = -520;
inline constexpr int kErrEmptyNode = -521;
inline constexpr int kErrNotContainer = -522;

}  // namespace quorvel::zaf
