/*
 * Takes queued connections and answers each with an error page, without processing the request.
 * Process waits for a connection or runs maintenance, and Serve carries one request through
 * reading, refusal, sending and counting. The adapter calls back into this object for the head,
 * the output and the request attributes, so their state must be cleared by Reset before the next
 * connection.
 */
#include "server/stand_in_worker.h"

#include "core/application.h"
#include "resource/error_catalogue.h"
#include "system/tick_clock.h"

namespace quorvel::server {

namespace {

constexpr int kPathArgs = 1;

}  // namespace

// The adapter receives this object before attributes_ and output_ are constructed, so its
// constructor must not call back into the host.
StandInWorker::StandInWorker(Application& application, ConnectionSource* source)
    : application_(application), adapter_(*this, source, application.GetStatistics()) {}

bool StandInWorker::Process() {
  unsigned lastIdle = GetTickCountEx();
  while (!IsStopRequested()) {
    // This covers a busy queue: connections that keep coming would otherwise hold off maintenance,
    // so a worker with the idle flag runs it after 30000 ms. On a quiet queue the failed wait
    // below does it.
    if (GetIdleFlag() && GetTickCountEx() - lastIdle >= kIdleInterval) {
      application_.RunServiceMaintenance(this);
      lastIdle = GetTickCountEx();
    }
    if (!adapter_.NextConnection(kConnectionWait)) {
      application_.RunServiceMaintenance(this);
      lastIdle = GetTickCountEx();
      continue;
    }
    Serve();
  }
  Reset();
  return true;
}

void StandInWorker::Serve() {
  const unsigned start = GetTickCountEx();
  application_.RegisterRunningRequest(this);
  adapter_.ReadAttributes();
  const unsigned read = GetTickCountEx() - start;

  // A refusal by the run-phase check may replace this code with its own; an admitted request is
  // put back to kErrorNotServing.
  int error = kErrorNotServing;
  // Admitted or not, nothing here can process it.
  if (application_.CheckRunPhase(attributes_[kPathArgs].GetTextEx(), error)) error = kErrorNotServing;
  // The page must be in output_ before FinishResults, since GetOutput hands out a reference to it.
  BuildErrorPage(error, output_);
  const unsigned processed = GetTickCountEx();
  adapter_.FinishResults();
  const unsigned written = GetTickCountEx() - processed;

  application_.UnregisterRunningRequest(this);
  if (ServerStatistics* statistics = application_.GetStatistics()) statistics->Increment(stats::NumQryErrors);
  // With start 1000, read 20 and processed 1025, the processing time is 1025 - 1000 - 20 = 5 ms.
  application_.RecordRequest(read, processed - start - read, written, false);
  Reset();
}

void StandInWorker::Reset() {
  for (ZoText& attribute : attributes_) attribute = "";
  head_ = false;
  headSent_ = false;
  output_ = "";
  adapter_.ReleaseConnection();
}

void StandInWorker::SetRequestAttribute(int index, const char* characters, unsigned long length) {
  // Valid indexes are 0 to 26; anything else, or a null text, is ignored.
  if (!characters || index < 0 || index >= kAttributeCount) return;
  attributes_[static_cast<std::size_t>(index)] = ZoText(characters, length);
}

void StandInWorker::GetResponseHead(ZoText& head) {
  head = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html; charset=iso-8859-1\r\n\r\n";
}

void StandInWorker::BuildErrorPage(int error, ZoText& page) {
  // A code without a catalogue entry still shows its number, with a general sentence in place of
  // the message.
  const ErrorCatalogueEntry* entry = FindErrorDescription(error);
  page.Format("<html><head><title>Error</title></head><body><h3>Error %d</h3><p>%s</p></body></html>", error,
              entry ? entry->message1 : "The request cannot be processed.");
}

}  // namespace quorvel::server
