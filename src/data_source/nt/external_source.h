#pragma once
// The interface a user library implements for the external-library action
// (ExternalDLLAction). The server loads the library with dlopen from the
// directory EXTERNALLIBRARYPATH names and calls these entry points, all
// with C linkage, on one worker thread at a time per connection. Every
// call gets the connection's block, which lives as long as the connection.
//
// Order: ExtSrcConnect once; then per execution ExtSrcExecuteQuery with
// the action's parameter values (it answers the number of columns, or a
// negative code), ExtSrcFetchNextRow for each row (0 a row is ready, -2
// no more rows) and ExtSrcGetNextColumn for each column of a row (first
// with no buffer to learn the length, then with a buffer of that length;
// the length counts a terminating NUL); ExtSrcDisconnect at the end.
// -1 is a failure; ExtSrcErrorCode (optional) then names it.
//
// A library that faults (a bad pointer, an abort) ends the server process:
// nothing is caught in the process, as the Java VM owns the fault signals.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ExtSrcBlock {
  uint32_t threadId;    // the calling thread, written before every call
  int32_t rowIndex;     // the row wanted (0-based)
  int32_t columnIndex;  // the column wanted (0-based)
  uint32_t reserved;
  uint64_t user[2];     // zero when the connection is made; the library's own
} ExtSrcBlock;

typedef int32_t (*ExtSrcConnectFunction)(ExtSrcBlock* block);
typedef int32_t (*ExtSrcDisconnectFunction)(ExtSrcBlock* block);
typedef int32_t (*ExtSrcExecuteQueryFunction)(ExtSrcBlock* block, int32_t count, const char* const* parameters);
typedef int32_t (*ExtSrcFetchNextRowFunction)(ExtSrcBlock* block);
typedef int32_t (*ExtSrcGetNextColumnFunction)(ExtSrcBlock* block, char* buffer, uint32_t size, uint32_t* length);
typedef int32_t (*ExtSrcErrorCodeFunction)(ExtSrcBlock* block);

#ifdef __cplusplus
}
static_assert(sizeof(ExtSrcBlock) == 32, "the block has the documented layout");
#endif
