// A user library for the external-library action's tests: each execution
// makes one row per parameter value with the columns row number, value,
// whether the block named the calling thread, and how many connects the
// library has seen. Built three ways: complete, failing to connect
// (EXTSRC_FAIL_CONNECT) and without ExtSrcFetchNextRow (EXTSRC_NO_FETCH).
// A first value "stall <seconds> <file>" creates the file and then does not
// return for that long, as a driver stuck in a call that nothing cancels.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data_source/nt/external_source.h"

namespace {

struct State {
  std::vector<std::string> values;
};

int g_connects = 0;

State* StateOf(ExtSrcBlock* block) { return reinterpret_cast<State*>(static_cast<uintptr_t>(block->user[0])); }

std::string Cell(ExtSrcBlock* block) {
  const State* state = StateOf(block);
  const int32_t row = block->rowIndex;  // the row fetched last
  if (state == nullptr || row < 0 || row >= static_cast<int32_t>(state->values.size())) return "";
  switch (block->columnIndex) {
    case 0: return std::to_string(row + 1);
    case 1: return state->values[static_cast<size_t>(row)];
    case 2: return block->threadId == static_cast<uint32_t>(syscall(SYS_gettid)) ? "this thread" : "another thread";
    default: return std::to_string(g_connects);
  }
}

}  // namespace

extern "C" {

int32_t ExtSrcConnect(ExtSrcBlock* block) {
#ifdef EXTSRC_FAIL_CONNECT
  (void)block;
  return -1;
#else
  if (block->user[0] != 0) return -1;
  block->user[0] = reinterpret_cast<uintptr_t>(new State);
  ++g_connects;
  return 0;
#endif
}

int32_t ExtSrcDisconnect(ExtSrcBlock* block) {
  delete StateOf(block);
  block->user[0] = 0;
  return 0;
}

int32_t ExtSrcExecuteQuery(ExtSrcBlock* block, int32_t count, const char* const* parameters) {
  State* state = StateOf(block);
  if (state == nullptr) return -1;
  state->values.clear();
  for (int32_t i = 0; i < count; ++i) state->values.emplace_back(parameters[i]);
  if (count > 0 && state->values[0] == "fail") return -1;
  unsigned seconds = 0;
  char marker[512] = {};
  if (count > 0 && std::sscanf(state->values[0].c_str(), "stall %u %511s", &seconds, marker) == 2) {
    if (FILE* file = std::fopen(marker, "w")) std::fclose(file);
    sleep(seconds);
  }
  return 4;
}

#ifndef EXTSRC_NO_FETCH
int32_t ExtSrcFetchNextRow(ExtSrcBlock* block) {
  const State* state = StateOf(block);
  if (state == nullptr) return -1;
  return block->rowIndex < static_cast<int32_t>(state->values.size()) ? 0 : -2;
}
#endif

int32_t ExtSrcGetNextColumn(ExtSrcBlock* block, char* buffer, uint32_t size, uint32_t* length) {
  const std::string cell = Cell(block);
  *length = static_cast<uint32_t>(cell.size() + 1);
  if (buffer != nullptr) {
    if (size < cell.size() + 1) return -1;
    std::memcpy(buffer, cell.c_str(), cell.size() + 1);
  }
  return 0;
}

#ifdef EXTSRC_FAIL_CONNECT
int32_t ExtSrcErrorCode(ExtSrcBlock*) { return 42; }
#endif

}  // extern "C"
