// Where a failed catalogue look-up is reported (severity ERROR, category
// RESOURCE of the server event log).
#pragma once

namespace quorvel {

// Receives one finished message line, without a line end.
using ResourceEventSink = void (*)(const char* message);

// Formats the message with the two numbers and hands it to the sink.
void ReportResourceMiss(const char* format, int first, int second);

// Replaces the sink; null restores the default. Returns the previous one.
// For tests, set before any other thread runs.
ResourceEventSink SetResourceEventSink(ResourceEventSink sink);

}  // namespace quorvel
