/*
 * Fixes two separate number sets for failures: negative error numbers from -502 to -825, and
 * handler statuses from 0 to 0xFFFF. StatusToError leads from a status to an error number and
 * keeps 0 as success. Because their signs differ, a status recorded without that conversion would
 * not match any error number here.
 */
#pragma once
// Error numbers of the error catalogue that the object layer records, and
// the statuses of the handler protocol.

#include "resource/error_codes.h"

namespace quorvel::meta_object {

// The numbers have gaps, such as -818 and -822, so a new constant needs a number of its own and
// cannot be derived by counting on.
inline constexpr int kErrReturnDepth = -502;
inline constexpr int kErrNoActions = -503;
inline constexpr int kErrInstanceNotCreated = -622;
inline constexpr int kErrPrepareParameters = -800;
inline constexpr int kErrInvokeMethod = -801;
inline constexpr int kErrResults = -802;
inline constexpr int kErrNoInvocation = -803;
inline constexpr int kErrNotImplemented = -804;
inline constexpr int kErrSecurity = -805;
inline constexpr int kErrMethodCall = -806;
inline constexpr int kErrHandlerAccess = -807;
inline constexpr int kErrCreateNative = -808;
inline constexpr int kErrBindNative = -809;
inline constexpr int kErrIntrospection = -810;
inline constexpr int kErrBufferSmall = -811;
inline constexpr int kErrMemory = -812;
inline constexpr int kErrBadState = -813;
inline constexpr int kErrBadIdentity = -814;
inline constexpr int kErrLocateObject = -815;
inline constexpr int kErrNoData = -816;
inline constexpr int kErrNoCollection = -817;
inline constexpr int kErrReleased = -819;
inline constexpr int kErrFeature = -820;
inline constexpr int kErrUnspecified = -821;
inline constexpr int kErrCollectionsUnsupported = -823;
inline constexpr int kErrSaveContext = -825;

// Statuses of handler operations (0 is success).
enum HandlerStatus : int {
  // Each value is written out, so adding a status in between does not renumber the others; 15 has
  // no name here.
  kStatusOk = 0,
  kStatusParameters = 1,
  kStatusAccess = 2,
  kStatusCreate = 3,
  kStatusBind = 4,
  kStatusIntrospection = 5,
  kStatusBuffer = 6,
  kStatusMethodCall = 7,
  kStatusMemory = 8,
  kStatusBadState = 9,
  kStatusIdentity = 10,
  kStatusLocate = 11,
  kStatusNoData = 12,
  kStatusNoCollections = 13,
  kStatusSecurity = 14,
  kStatusNoCollection = 16,
  // From here on the values leave the small consecutive range: 0xFFE0 is 65504, so a status does
  // not fit a signed 16-bit variable.
  kStatusReleased = 0xFFE0,
  kStatusNotImplemented = 0xFFF0,
  kStatusUnspecified = 0xFFFF,
};

// The request error number of a handler status (0 for success).
int StatusToError(int status);

}  // namespace quorvel::meta_object
