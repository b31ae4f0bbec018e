#pragma once
// server::Main: the process's application object. It adds to the generic
// application the connection listener, the embedded HTTP listener, the
// server id, the variable stores kept across restarts and the worker
// requests; its Initialize is the server's start-up sequence and its
// Shutdown the stop sequence.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/application.h"
#include "server/server_socket_thread.h"

namespace quorvel::server {

class HttpListener;
class OwnServer;

class Main : public Application {
 public:
  Main(const char* configurationFile, const char* configurationName, const char* programPath);
  ~Main() override;

  bool OnConfigurationChange(Request* request, int scope, const char* name, ZoText& value) override;
  void GetServerInfo(ZoText& text) override;
  void GetVersion(ZoText& text) override;
  void GetPlatformName(ZoText& text) override;
  // The start-up sequence; a failure undoes what it started.
  bool Initialize() override;
  bool Shutdown() override;
  server::Worker* CreateWorkerRequest() override;
  void SetQueueLimit(unsigned limit) override;
  unsigned GetQueueLimit() override;
  unsigned GetQueueMaximum() override;
  bool Tick(unsigned count) override;

  static void SetLibraryPath(const char* text);
  void BuildServerId();
  // The twelve hexadecimal digits of an IPv4 address (null: 127.0.0.1) and
  // a port's low 16 bits.
  static std::string FormatServerId(const unsigned char* address, unsigned long port);

  // The embedded HTTP listener's options, from the settings; empty when
  // neither HTTP nor HTTPS is on or the document root is empty.
  std::vector<std::pair<std::string, std::string>> BuildHttpListenerOptions();

  // The stanza key of the dump's pass phrase, kept out of the system scope.
  static constexpr const char* kVarCachePassPhrase = "varCachePassPhrase";
  // The longest period of varCacheSaveInterval, a week.
  static constexpr unsigned long kMostSaveIntervalMinutes = 7 * 24 * 60;

  const ZoText& GetVarCachePath() const { return varCachePath_; }
  // Main-loop passes (about seconds) between periodic saves; 0 none.
  unsigned GetSaveIntervalPasses() const { return saveIntervalPasses_; }
  bool IsPersistentRestart() const { return persistentRestart_; }
  const ZoText& GetListenerPort() const { return listenerPort_; }
  const ZoText& GetListenerAddress() const { return listenerAddress_; }
  const char* GetProgramPath() const { return programPath_; }
  ServerSocketThread& GetListener() { return listener_; }
  // Forwarded to the listener; called by the workers.
  std::unique_ptr<net::ZospServer> GetNextConnection(unsigned timeout) { return listener_.GetNextConnection(timeout); }

 protected:
  void AbandonStart() override;
  void SaveVariableStores() override;

 private:
  bool StartUp();
  void StopListenerThread();
  // USERKEYLIMIT into the variable store service's bound of user keys.
  void ReadUserKeyLimit();

  ZoText varCachePath_;
  ServerSocketThread listener_;
  bool persistentRestart_ = true;
  unsigned saveIntervalPasses_ = 0;
  const char* programPath_;
  ZoText listenerPort_;
  ZoText listenerAddress_;
  // The address the ZOSP listener took (empty: every address).
  std::string listenerBoundAddress_;
  // The queue as the HTTP listener reaches it; outlives the listener.
  std::unique_ptr<OwnServer> ownServer_;
  // Null when neither HTTP nor HTTPS is on or the document root is empty.
  std::unique_ptr<HttpListener> httpListener_;
};

}  // namespace quorvel::server
