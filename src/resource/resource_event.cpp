#include "resource/resource_event.h"

#include <cstdio>

namespace quorvel {

namespace {

// Stands in until the server event log is part of the core library.
void WriteToStandardError(const char* message) {
  std::fprintf(stderr, "RESOURCE   ERROR    %s\n", message);
}

ResourceEventSink g_sink = WriteToStandardError;

}  // namespace

void ReportResourceMiss(const char* format, int first, int second) {
  char message[160];
  std::snprintf(message, sizeof message, format, first, second);
  g_sink(message);
}

ResourceEventSink SetResourceEventSink(ResourceEventSink sink) {
  ResourceEventSink previous = g_sink;
  g_sink = sink != nullptr ? sink : WriteToStandardError;
  return previous;
}

}  // namespace quorvel
