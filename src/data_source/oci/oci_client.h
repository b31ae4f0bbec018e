#pragma once
// What the Oracle connection needs of an Oracle Call Interface client
// library: the entry points it looks up by name, their argument types, and
// the numbers it passes and reads. The client is never linked: it is loaded
// at run time from the path the OCILIBPATH setting names.
#include <cstddef>
#include <cstdint>

namespace quorvel::data_source::oci::client {

// Handles are opaque to the server; the client gives them out and takes
// them back.
using Handle = void;

using ub1 = uint8_t;
using sb1 = int8_t;
using ub2 = uint16_t;
using sb2 = int16_t;
using ub4 = uint32_t;
using sb4 = int32_t;
using sword = int;
using oratext = unsigned char;

// Results.
inline constexpr sword kSuccess = 0;
inline constexpr sword kSuccessWithInfo = 1;
inline constexpr sword kNeedData = 99;
inline constexpr sword kNoData = 100;
inline constexpr sword kError = -1;
inline constexpr sword kInvalidHandle = -2;
inline constexpr sword kStillExecuting = -3123;
inline constexpr sword kContinue = -24200;

// Modes.
inline constexpr ub4 kDefault = 0;
inline constexpr ub4 kThreaded = 1;
inline constexpr ub4 kDescribeOnly = 16;
inline constexpr ub4 kNativeSyntax = 1;

// Handle and descriptor types.
inline constexpr ub4 kHandleEnvironment = 1;
inline constexpr ub4 kHandleError = 2;
inline constexpr ub4 kHandleServiceContext = 3;
inline constexpr ub4 kHandleStatement = 4;
inline constexpr ub4 kHandleServer = 8;
inline constexpr ub4 kHandleSession = 9;
inline constexpr ub4 kDescriptorParameter = 53;

// Attributes.
inline constexpr ub4 kAttrDataSize = 1;         // ub2, of a column
inline constexpr ub4 kAttrDataType = 2;         // ub2, of a column
inline constexpr ub4 kAttrNonBlockingMode = 3;  // of the server handle
inline constexpr ub4 kAttrName = 4;             // oratext* and its length, of a column
inline constexpr ub4 kAttrPrecision = 5;        // sb2, of a column
inline constexpr ub4 kAttrServer = 6;           // server handle of the service context
inline constexpr ub4 kAttrScale = 6;            // sb1, of a column
inline constexpr ub4 kAttrSession = 7;          // session handle of the service context
inline constexpr ub4 kAttrIsNull = 7;           // ub1, of a column
inline constexpr ub4 kAttrRowCount = 9;         // ub4, of a statement
inline constexpr ub4 kAttrFunctionCode = 10;    // ub2, of a statement
inline constexpr ub4 kAttrPrefetchRows = 11;    // ub4, of a statement
inline constexpr ub4 kAttrParameterType = 123;  // ub1, of a descriptor
inline constexpr ub4 kAttrRowsFetched = 197;    // ub4, of a statement

// The function code of a query.
inline constexpr ub2 kFunctionSelect = 4;

// External data types of binds and defines.
inline constexpr ub2 kTypeLong = 8;             // text without terminator
inline constexpr ub2 kTypeDate = 12;            // 7 bytes: century, year, month, day, hour, minute, second
inline constexpr ub2 kTypeString = 5;           // NUL-terminated text
inline constexpr ub2 kTypeLongBinary = 24;
inline constexpr ub2 kTypeLongVarChar = 94;     // 4-byte length, then the text
inline constexpr ub2 kTypeLongVarBinary = 95;   // 4-byte length, then the bytes
inline constexpr ub2 kTypeFixedChar = 96;

// The entry points, by the names the library exports.
using EnvCreate = sword (*)(Handle** environment, ub4 mode, void* context, void* (*allocate)(void*, size_t),
                            void* (*reallocate)(void*, void*, size_t), void (*release)(void*, void*),
                            size_t extraMemory, void** userMemory);
using EnvNlsCreate = sword (*)(Handle** environment, ub4 mode, void* context, void* (*allocate)(void*, size_t),
                               void* (*reallocate)(void*, void*, size_t), void (*release)(void*, void*),
                               size_t extraMemory, void** userMemory, ub2 charset, ub2 nationalCharset);
using NlsEnvironmentVariableGet = sword (*)(void* value, size_t size, ub2 item, ub2 charset, size_t* returned);
using Terminate = sword (*)(ub4 mode);
using Logon = sword (*)(Handle* environment, Handle* error, Handle** serviceContext, const oratext* user,
                        ub4 userLength, const oratext* password, ub4 passwordLength, const oratext* database,
                        ub4 databaseLength);
using Logoff = sword (*)(Handle* serviceContext, Handle* error);
using HandleAlloc = sword (*)(const Handle* parent, Handle** handle, ub4 type, size_t extraMemory,
                              void** userMemory);
using HandleFree = sword (*)(Handle* handle, ub4 type);
using AttrGet = sword (*)(const Handle* handle, ub4 handleType, void* value, ub4* size, ub4 attribute,
                          Handle* error);
using AttrSet = sword (*)(Handle* handle, ub4 handleType, void* value, ub4 size, ub4 attribute, Handle* error);
using StmtPrepare2 = sword (*)(Handle* serviceContext, Handle** statement, Handle* error, const oratext* text,
                               ub4 length, const oratext* key, ub4 keyLength, ub4 language, ub4 mode);
using StmtRelease = sword (*)(Handle* statement, Handle* error, const oratext* key, ub4 keyLength, ub4 mode);
using BindByName = sword (*)(Handle* statement, Handle** bind, Handle* error, const oratext* placeholder,
                             sb4 placeholderLength, void* value, sb4 valueSize, ub2 type, void* indicator,
                             ub2* lengths, ub2* returnCodes, ub4 maxElements, ub4* currentElements, ub4 mode);
using StmtExecute = sword (*)(Handle* serviceContext, Handle* statement, Handle* error, ub4 iterations,
                              ub4 rowOffset, const Handle* snapshotIn, Handle* snapshotOut, ub4 mode);
using StmtFetch = sword (*)(Handle* statement, Handle* error, ub4 rows, ub2 orientation, ub4 mode);
using StmtFetch2 = sword (*)(Handle* statement, Handle* error, ub4 rows, ub2 orientation, sb4 offset, ub4 mode);
using StmtGetPieceInfo = sword (*)(Handle* statement, Handle* error, Handle** handle, ub4* handleType,
                                   ub1* direction, ub4* iteration, ub4* index, ub1* piece);
using StmtSetPieceInfo = sword (*)(Handle* handle, ub4 handleType, Handle* error, const void* buffer,
                                   ub4* length, ub1 piece, const void* indicator, ub2* returnCode);
using ParamGet = sword (*)(const Handle* handle, ub4 handleType, Handle* error, void** parameter, ub4 position);
using DescriptorFree = sword (*)(void* descriptor, ub4 type);
using DefineByPos = sword (*)(Handle* statement, Handle** define, Handle* error, ub4 position, void* value,
                              sb4 valueSize, ub2 type, void* indicator, ub2* length, ub2* returnCode, ub4 mode);
using DefineDynamic = sword (*)(Handle* define, Handle* error, void* context, void* callback);
using TransCommit = sword (*)(Handle* serviceContext, Handle* error, ub4 flags);
using TransRollback = sword (*)(Handle* serviceContext, Handle* error, ub4 flags);
using ErrorGet = sword (*)(Handle* handle, ub4 record, oratext* state, sb4* code, oratext* text, ub4 size,
                           ub4 type);
using Break = sword (*)(Handle* handle, Handle* error);

}  // namespace quorvel::data_source::oci::client
