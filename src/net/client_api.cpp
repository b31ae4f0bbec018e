/*
 * Turns flat calls on opaque handles into calls on connection and request objects, and keeps the
 * process-wide environment that those calls read. A web request normally goes through create,
 * allocate, set attributes and body, connect, send and dispatch, after which the request is freed
 * before its connection. Settings are taken out of the environment under its read lock, so that
 * network and file work can run without it. Set-up and clean-up are serialised by a mutex of their
 * own. Set-up, connect and send store their error code before doing anything else, and the error
 * page functions work from such codes.
 */
#include "net/client_api.h"

#include <cstring>
#include <list>
#include <mutex>
#include <string>

#include "net/clients_ini.h"
#include "net/socket_zosp_client.h"
#include "net/zosp_client_error.h"
#include "string/ascii_compare.h"

namespace quorvel::net {

namespace {

// Twice the 5000 ms reload period, which leaves room for one full wait of the thread and a re-read
// after it.
constexpr unsigned kReloadStopWait = 10000;  // ms

// Set-up and clean-up of the environment never overlap.
std::mutex& SetUpMutex() {
  // A function-local static is built on first use, under the language's own guard, so it is ready
  // even for a call made while other statics are still being initialised.
  static std::mutex mutex;
  return mutex;
}

// Either cast can give null for a handle it refuses, so the functions below test the result before
// they use it.
ZospClient* Client(zo_hclient_t* handle) { return ZospClient::CastHandleToZospClient(handle); }
ZospRequest* Request(zo_hrequest_t* handle) { return ZospRequest::CastHandleToZospRequest(handle); }

// Only the first character counts: "yes", "True" and "1" pass, "on" does not. The size test has to
// come first, because strchr also finds the terminating zero and an empty value would otherwise
// count as yes.
bool IsYes(const ZoText& value) {
  return value.GetSize() > 0 && std::strchr("YyTt1", value.GetTextEx()[0]) != nullptr;
}

// A stanza value read under the read lock; empty without a configuration.
ZoText StanzaValue(const char* key) {
  // Each call takes the lock anew, so two values fetched by two calls can come from different
  // versions of the stanza. Values that belong together are better read under one lock, as
  // ZoClientGetErrorHtml does.
  ClientEnvironment& env = GetClientEnvironment();
  ZoText value;
  ReadLockHolder hold(env.lock);
  if (hold.IsHeld() && env.stanza != nullptr) env.stanza->getValue(key, value);
  return value;
}

// Carries the caller's callback and its user data through the single pointer that the dispatch
// loop passes along. It lives on the stack of ZoClientDispatchRequests and must not be kept beyond
// that call.
struct DispatchAdapter {
  ZoClientCallback callback;
  void* userData;
};

// Has the signature the connection class expects and turns its object pointers back into the
// handles the caller knows. The callback's result is returned unchanged, so its false ends the
// dispatch.
bool ForwardMessage(ZospClient* client, ZospRequest* request, unsigned type, const char* text, unsigned length,
                    void* userData) {
  const auto* adapter = static_cast<const DispatchAdapter*>(userData);
  return adapter->callback(reinterpret_cast<zo_hclient_t*>(client), reinterpret_cast<zo_hrequest_t*>(request),
                           static_cast<ZospReqType>(type), text, length, adapter->userData);
}

// Call this without holding env.lock: a reload that is waiting for the lock could not finish, and
// the wait here would run to its limit. There is no thread in one-shot mode or when set-up failed
// before creating it.
void StopReloadThread(ClientEnvironment& env) {
  if (env.reloadThread == nullptr) return;
  // The request must precede the wait, since it is what lets the thread's loop end.
  env.reloadThread->SetStopRequested(true);
  env.reloadThread->WaitForThread(kReloadStopWait);
  env.reloadThread->DestroyThread();
  env.reloadThread.reset();
}

// "Locked" refers to SetUpMutex, which the caller holds; env.lock is taken inside, after the
// reload thread has been stopped. If the write lock is not obtained, the function returns false
// before resetting any setting.
bool CleanUpLocked() {
  ClientEnvironment& env = GetClientEnvironment();
  StopReloadThread(env);
  WriteLockHolder hold(env.lock);
  if (!hold.IsHeld()) return false;
  // This drops only the environment's reference; a connect under way in another thread holds its
  // own.
  env.stanza.reset();
  env.configuration.reset();
  env.stamp = ClientFileStamp();
  env.clientName.Clear();
  env.iniFileName.Clear();
  env.documentPath.Clear();
  env.registeredExtensions.Clear();
  env.timeout = 0;
  env.oneShot = false;
  // From here on ZoClientInitEnvironment may set the environment up again.
  env.initialized = false;
  SocketZospClient::CloseKeptConnections();
  return true;
}

}  // namespace

// ---- environment --------------------------------------------------------------

bool ZoClientInitEnvironment(bool oneShot, const char* iniFileName, const char* clientName) {
  std::lock_guard<std::mutex> guard(SetUpMutex());
  ClientEnvironment& env = GetClientEnvironment();
  // Stored first, so that each failing return below leaves the set-up code in the record.
  GetClientError().SetError(ZospClientError::kInit, nullptr);
  // A second set-up is refused until ZoClientCleanUp has run, and the running client's settings
  // stay untouched.
  if (env.initialized) {
    GetClientError().SetErrorMessage("The client's environment is already set up for client %s",
                                     env.clientName.GetTextEx());
    return false;
  }
  // Set before the configuration is read. Both failure paths below go through CleanUpLocked, which
  // takes the flag back so that a later attempt is possible.
  env.initialized = true;
  env.oneShot = oneShot;
  // The names come first because they determine which file and stanza are read; if they are
  // refused, nothing is read.
  if (!SetClientConfigNames(iniFileName, clientName) || !ReadClientConfig(true)) {
    CleanUpLocked();
    return false;
  }
  if (!oneShot) {
    env.reloadThread = std::make_unique<PeriodicThread>(kClientReloadPeriod, &ClientThreadProc, nullptr);
    if (env.reloadThread->StartNewThread() != 0) {
      // The message is built before the clean-up, which clears iniFileName. A result other than 0
      // from StartNewThread is the failure case.
      GetClientError().SetErrorMessage("Cannot start the thread that reloads %s", env.iniFileName.GetTextEx());
      CleanUpLocked();
      return false;
    }
  }
  GetClientError().SetError(ZospClientError::kSetUpDone, nullptr);
  return true;
}

bool ZoClientCleanUp() {
  std::lock_guard<std::mutex> guard(SetUpMutex());
  return CleanUpLocked();
}

// ---- connections and requests ---------------------------------------------------

zo_hclient_t* ZoClientCreateConnection(unsigned) {
  ClientEnvironment& env = GetClientEnvironment();
  // The caller owns the connection through the handle until ZoClientDestroyConnection deletes it.
  auto* client = new SocketZospClient;
  {
    // The connection gets the timeout and root as they stand now; ZoClientSetDocumentRoot can
    // replace the root later.
    ReadLockHolder hold(env.lock);
    client->SetReadWriteTimeout(env.timeout);
    client->SetDocumentRoot(env.documentPath.GetTextEx());
  }
  // The cast to the base class matters: Client() reads the handle as a ZospClient, whose address
  // need not equal that of the derived object.
  return reinterpret_cast<zo_hclient_t*>(static_cast<ZospClient*>(client));
}

bool ZoClientDestroyConnection(zo_hclient_t* handle) {
  ZospClient* client = Client(handle);
  if (client == nullptr) return false;
  delete client;
  return true;
}

zo_hrequest_t* ZoClientAllocRequest(zo_hclient_t* handle) {
  ZospClient* client = Client(handle);
  return client != nullptr ? reinterpret_cast<zo_hrequest_t*>(client->AllocZospRequest()) : nullptr;
}

bool ZoClientFreeRequest(zo_hclient_t* clientHandle, zo_hrequest_t* requestHandle) {
  ZospClient* client = Client(clientHandle);
  ZospRequest* request = Request(requestHandle);
  if (client == nullptr || request == nullptr) return false;
  // The request goes back through its connection, so it has to be freed while that connection
  // still exists.
  client->FreeZospRequest(request);
  return true;
}

bool ZoClientConnectToServer(zo_hclient_t* clientHandle, zo_hrequest_t* requestHandle) {
  // Stored ahead of the handle check, so a refused handle is also recorded as a connect failure.
  GetClientError().SetError(ZospClientError::kConnect, nullptr);
  ZospClient* client = Client(clientHandle);
  ZospRequest* request = Request(requestHandle);
  if (client == nullptr || request == nullptr) return false;
  ClientEnvironment& env = GetClientEnvironment();
  config_file::ConfigFile::StanzaPtr stanza;
  ZoText clientName;
  bool oneShot = false;
  {
    // The stanza stays valid when a reload replaces it, so the connection
    // attempts (up to a second per server) run without the lock.
    ReadLockHolder hold(env.lock);
    if (hold.IsHeld()) {
      stanza = env.stanza;
      clientName = env.clientName;
      oneShot = env.oneShot;
    }
  }
  // Without a loaded configuration the stanza pointer is null and the client name empty, and the
  // attempt is still made with these.
  if (client->ConnectToZospServer(request, stanza.get(), clientName.GetTextEx(), oneShot)) return true;
  // The server list is asked for after the attempt, and the name is the local copy, so the message
  // needs no lock.
  GetClientError().SetErrorMessage("Tried connecting to Quorvel Server for client %s on %s", clientName.GetTextEx(),
                                   client->GetServerList().GetTextEx());
  return false;
}

bool ZoClientSendRequest(zo_hclient_t* clientHandle, zo_hrequest_t* requestHandle) {
  GetClientError().SetError(ZospClientError::kSend, nullptr);
  ZospClient* client = Client(clientHandle);
  ZospRequest* request = Request(requestHandle);
  if (client == nullptr || request == nullptr) return false;
  if (client->SendZospRequest(request)) return true;
  GetClientError().SetErrorMessage("The request was sent to the Quorvel Server on IP %s Port %s",
                                   client->GetConnectedAddress(), client->GetConnectedPort());
  return false;
}

bool ZoClientDispatchRequests(zo_hclient_t* clientHandle, zo_hrequest_t* requestHandle, ZoClientCallback callback,
                              void* userData) {
  ZospClient* client = Client(clientHandle);
  ZospRequest* request = Request(requestHandle);
  if (client == nullptr || request == nullptr) return false;
  DispatchAdapter adapter{callback, userData};
  // A null callback is passed on as a null function, so ForwardMessage never calls through a null
  // pointer. PARSEFILEPATHS is read once here and holds for the whole dispatch.
  return client->DispatchZospRequests(callback != nullptr ? &ForwardMessage : nullptr, request, &adapter,
                                      ParseFilePaths());
}

bool ZoClientHasMoreAnswer(zo_hclient_t* handle) {
  ZospClient* client = Client(handle);
  return client != nullptr && client->HasUnreadBytes();
}

bool ZoClientSetDocumentRoot(zo_hclient_t* handle, const char* root) {
  ZospClient* client = Client(handle);
  if (client == nullptr) return false;
  client->SetDocumentRoot(root);
  return true;
}

// ---- error pages --------------------------------------------------------------

const char* ZoClientGetErrorHtml(zo_hclient_t* handle, unsigned code) {
  ZospClient* client = Client(handle);
  ClientEnvironment& env = GetClientEnvironment();
  // A set-up failure goes straight to the built-in page, as failed set-up leaves no stanza to take
  // a page from.
  if (code != ZospClientError::kInit && client != nullptr) {
    ZoText report, errorHtml;
    {
      ReadLockHolder hold(env.lock);
      if (hold.IsHeld() && env.stanza != nullptr) {
        env.stanza->getValue("REPORTCLIENTERROR", report);
        env.stanza->getValue("ERROR_HTML", errorHtml);
      }
    }
    // The configured page is used only while REPORTCLIENTERROR is not yes; with yes the caller
    // gets the built-in page for the code. The file is opened after the lock is released, so slow
    // disk access does not hold up a reload.
    if (errorHtml.GetSize() > 0 && !IsYes(report)) {
      if (FILE* file = std::fopen(errorHtml.GetTextEx(), "rb")) {
        bool ok = std::fseek(file, 0, SEEK_END) == 0;
        const long size = ok ? std::ftell(file) : -1;
        ok = ok && size >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
        if (ok) {
          // One byte more than the file is needed for the terminator: a 120-byte page takes 121.
          // The result lives in the connection's scratch buffer, so later use of that buffer or
          // destroying the connection invalidates it.
          ZoData& buffer = client->GetScratchBuffer(static_cast<unsigned>(size) + 1);
          // The allocation is checked before the read, and a short read counts as failure, so a
          // partial page is not returned.
          ok = buffer.GetAllocatedSize() >= static_cast<size_t>(size) + 1 &&
               std::fread(buffer.GetData(), 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
          if (ok) {
            buffer.GetData()[size] = 0;
            buffer.SetUsableDataSize(static_cast<size_t>(size) + 1);
          }
        }
        std::fclose(file);
        if (ok) return client->GetScratchBuffer(static_cast<unsigned>(size) + 1).GetData();  // sized already
      }
      // Reached when the configured page could not be opened or read; the built-in page then
      // reports this failure instead of the original one.
      code = ZospClientError::kErrorPage;
    }
  }
  return GetClientError().GetErrorHtml(code);
}

const char* ZoClientGetErrorStatus(unsigned code) { return GetClientError().GetErrorStatus(code); }

std::string ZoClientTakeErrorMessage() {
  ZospClientError& record = GetClientError();
  // The text must be copied before SetError, which drops the detail while the code is kept for the
  // error page.
  std::string message = record.GetMessage().GetTextEx();
  record.SetError(record.GetCode(), nullptr);
  return message;
}

// ---- request attributes -------------------------------------------------------

bool ZoRequestSetAttribute(zo_hrequest_t* handle, ZospReqParamID id, const char* value) {
  ZospRequest* request = Request(handle);
  // The id is checked before the value, so an id outside 0 to ZOSP_REQ_PARAM_COUNT - 1 fails even
  // with a null value.
  if (request == nullptr || id < 0 || id >= ZOSP_REQ_PARAM_COUNT) return false;
  return value == nullptr || request->SetParamAttribute(id, value);
}

bool ZoRequestSetPrivateAttribute(zo_hrequest_t* handle, ZospPrivateParamID id, const char* value) {
  ZospRequest* request = Request(handle);
  if (request == nullptr || id < 0 || id >= ZOSP_PRIVATE_PARAM_COUNT) return false;
  return value == nullptr || request->SetPrivateParamAttribute(id, value);
}

const char* ZoRequestGetAttribute(zo_hrequest_t* handle, ZospReqParamID id) {
  ZospRequest* request = Request(handle);
  if (request == nullptr || id < 0 || id >= ZOSP_REQ_PARAM_COUNT) return nullptr;
  const ZoText& value = request->GetParamValue(id);
  // No copy is made here, so use the pointer only until the attribute is set again or the request
  // is freed.
  return value.GetSize() > 0 ? value.GetTextEx() : nullptr;
}

const char* ZoRequestGetPrivateAttribute(zo_hrequest_t* handle, ZospPrivateParamID id) {
  ZospRequest* request = Request(handle);
  if (request == nullptr || id < 0 || id >= ZOSP_PRIVATE_PARAM_COUNT) return nullptr;
  const ZoText& value = request->GetPrivateParamValue(id);
  return value.GetSize() > 0 ? value.GetTextEx() : nullptr;
}

char* ZoRequestGetPostArgBuffer(zo_hrequest_t* handle, unsigned size) {
  ZospRequest* request = Request(handle);
  if (request == nullptr) return nullptr;
  ZoData& body = request->GetPostArgs();
  // A request for 0 bytes still asks for one, so an empty body does not depend on a zero-length
  // allocation.
  const size_t wanted = size > 0 ? size : 1;
  // The buffer is only ever enlarged here: with 4096 bytes allocated, a call for 1000 leaves it as
  // it is.
  if (body.GetAllocatedSize() < wanted && (!body.SetBufferSize(wanted) || body.GetAllocatedSize() < wanted)) {
    return nullptr;
  }
  return body.GetData();
}

bool ZoRequestSetPostArgDataSize(zo_hrequest_t* handle, unsigned size) {
  ZospRequest* request = Request(handle);
  // Call this after filling the buffer. A size the buffer does not take over exactly gives false.
  return request != nullptr && request->GetPostArgs().SetUsableDataSize(size) == size;
}

bool ZoRequestSetFileTime(zo_hrequest_t* handle, uint64_t modified) {
  ZospRequest* request = Request(handle);
  if (request == nullptr) return false;
  request->SetFileTime(modified);
  return true;
}

// ---- scratch buffer -----------------------------------------------------------

char* ZoClientGetScratchBuffer(zo_hclient_t* handle, unsigned size, unsigned* allocated) {
  ZospClient* client = Client(handle);
  if (client == nullptr) return nullptr;
  ZoData& buffer = client->GetScratchBuffer(size);
  // Reports the real allocation, which the caller should compare with the size it asked for before
  // writing. ZoClientGetErrorHtml writes to this same buffer.
  if (allocated != nullptr) *allocated = static_cast<unsigned>(buffer.GetAllocatedSize());
  return buffer.GetData();
}

unsigned ZoClientSetScratchDataSize(zo_hclient_t* handle, unsigned n) {
  ZospClient* client = Client(handle);
  if (client == nullptr) return 0;
  ZoData& buffer = client->GetScratchBuffer(0);
  buffer.SetUsableDataSize(n);
  // Returns the size actually in force, so the caller can tell when n was not accepted.
  return static_cast<unsigned>(buffer.GetDataSize());
}

unsigned ZoClientGetScratchDataSize(zo_hclient_t* handle) {
  ZospClient* client = Client(handle);
  return client != nullptr ? static_cast<unsigned>(client->GetScratchBuffer(0).GetDataSize()) : 0;
}

// ---- settings and versions ----------------------------------------------------

const char* ZoServerGetBuildVersion() { return "7.1.5"; }

unsigned ZoClientGetProtocolVersion() {
  // The bytes are laid out with the highest first and then read back as they lie in memory. A
  // version of 0x01020304 would give 0x04030201 on a little-endian machine and stay the same on a
  // big-endian one.
  const unsigned char wire[4] = {static_cast<unsigned char>(kZospVersion >> 24),
                                 static_cast<unsigned char>(kZospVersion >> 16),
                                 static_cast<unsigned char>(kZospVersion >> 8),
                                 static_cast<unsigned char>(kZospVersion)};
  unsigned value;
  std::memcpy(&value, wire, sizeof value);
  return value;
}

bool IsQuorvelExtns(const char* fileName) {
  if (fileName == nullptr) return false;
  // The last dot decides: "page.zml.bak" has the extension "bak". A dot in a directory name gives
  // something like "d/file", which matches none of the built-in extensions.
  const char* dot = std::strrchr(fileName, '.');
  if (dot == nullptr) return false;
  const char* extension = dot + 1;
  ZoText registered;
  {
    ClientEnvironment& env = GetClientEnvironment();
    ReadLockHolder hold(env.lock);
    if (hold.IsHeld()) registered = env.registeredExtensions;
  }
  // A registered list replaces the built-in extensions instead of adding to them.
  if (registered.GetSize() == 0) {
    for (const char* builtIn : {"zaf", "zhtml", "zml", "zcf"}) {
      if (_stricmp(extension, builtIn) == 0) return true;
    }
    return false;
  }
  std::list<ZoText> elements;
  registered.Tokenizer(",;:", false, elements);
  for (ZoText& element : elements) {
    // Blanks have to go because the comparison ignores nothing but case: "zml; htm" splits into
    // "zml" and " htm". Empty elements, as in "zml,,htm", are skipped, so a name that ends in a
    // dot does not match. Elements are written without a dot.
    element.TrimSpaces(true);
    element.TrimSpaces(false);
    if (element.GetSize() > 0 && _stricmp(extension, element.GetTextEx()) == 0) return true;
  }
  return false;
}

bool ParseFilePaths() { return IsYes(StanzaValue("PARSEFILEPATHS")); }

bool ForwardCredentials() { return IsYes(StanzaValue("FORWARDCREDENTIALS")); }

bool IsCredentialField(std::string_view name) {
  static constexpr std::string_view kCredentialFields[] = {"Authorization", "Proxy-Authorization",
                                                           "HTTP_AUTHORIZATION", "HTTP_PROXY_AUTHORIZATION"};
  for (const std::string_view credential : kCredentialFields) {
    // Equal sizes are required first, so "X-Authorization" does not match, and the bounded compare
    // is needed because a string_view may lack a terminator.
    if (name.size() == credential.size() && _strnicmp(name.data(), credential.data(), name.size()) == 0) return true;
  }
  return false;
}

std::string ClientStanzaValue(const char* key) { return StanzaValue(key).GetTextEx(); }

const char* GetDocumentPath() {
  thread_local std::string copy;
  ClientEnvironment& env = GetClientEnvironment();
  ReadLockHolder hold(env.lock);
  // Copied while the lock is held, since a clean-up or reload may change documentPath as soon as
  // it is released.
  copy = hold.IsHeld() ? env.documentPath.GetTextEx() : "";
  return copy.c_str();
}

}  // namespace quorvel::net
