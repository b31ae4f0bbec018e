#pragma once
// The flat client API that connectors (and the server's embedded HTTP
// listener) drive a web request through: plain functions over two opaque
// handles, a connection and a request. The API also owns the connector's
// stanza of clients.ini, re-read in the background when the file changes,
// and the error record from which error pages are made.
#include <cstdint>
#include <string>
#include <string_view>

#include "net/zosp_protocol.h"

namespace quorvel::net {

// Opaque handles: a connection (a SocketZospClient) and a request.
struct zo_hclient_t;
struct zo_hrequest_t;

using ZospReqType = ZospMessageType;

// Gets every message of the server's answer; false stops the dispatch.
using ZoClientCallback = bool (*)(zo_hclient_t* client, zo_hrequest_t* request, ZospReqType type,
                                  const char* text, unsigned length, void* userData);

// Once per process (or module load): reads the client's stanza of iniFileName
// (null or empty: "clients.ini") in the configuration directory and, unless
// oneShot, starts the thread that re-reads it when it changes (every 5000 ms).
bool ZoClientInitEnvironment(bool oneShot, const char* iniFileName, const char* clientName);
bool ZoClientCleanUp();

// The argument is not used.
zo_hclient_t* ZoClientCreateConnection(unsigned unused);
bool ZoClientDestroyConnection(zo_hclient_t* client);
zo_hrequest_t* ZoClientAllocRequest(zo_hclient_t* client);
bool ZoClientFreeRequest(zo_hclient_t* client, zo_hrequest_t* request);
bool ZoClientConnectToServer(zo_hclient_t* client, zo_hrequest_t* request);
bool ZoClientSendRequest(zo_hclient_t* client, zo_hrequest_t* request);
bool ZoClientDispatchRequests(zo_hclient_t* client, zo_hrequest_t* request, ZoClientCallback callback,
                              void* userData);
// Inside a dispatch callback: whether more of the server's answer has
// arrived already (the callback may keep what it got to pass it on with
// the rest).
bool ZoClientHasMoreAnswer(zo_hclient_t* client);
// The connection and request of one web request, freed in every case.
struct ClientHandles {
  zo_hclient_t* client = nullptr;
  zo_hrequest_t* request = nullptr;

  ClientHandles() = default;
  ~ClientHandles() {
    if (request != nullptr) ZoClientFreeRequest(client, request);
    if (client != nullptr) ZoClientDestroyConnection(client);
  }
  ClientHandles(const ClientHandles&) = delete;
  ClientHandles& operator=(const ClientHandles&) = delete;
};

// Files the server asks for are sent only from below this directory; a
// connection starts with the stanza's DOCUMENTPATH.
bool ZoClientSetDocumentRoot(zo_hclient_t* client, const char* root);

// The HTML page for a client error code (the failed step's code).
const char* ZoClientGetErrorHtml(zo_hclient_t* client, unsigned code);
// "<code> Application Server Error", for a connector's status line.
const char* ZoClientGetErrorStatus(unsigned code);
// The calling thread's detail of its last failure (which server list, which
// address), for the connector's own log; the page made next leaves it out.
std::string ZoClientTakeErrorMessage();

// A null value is accepted and changes nothing; an empty one clears.
bool ZoRequestSetAttribute(zo_hrequest_t* request, ZospReqParamID id, const char* value);
bool ZoRequestSetPrivateAttribute(zo_hrequest_t* request, ZospPrivateParamID id, const char* value);
// Null when never set (or empty), for an invalid handle or id.
const char* ZoRequestGetAttribute(zo_hrequest_t* request, ZospReqParamID id);
const char* ZoRequestGetPrivateAttribute(zo_hrequest_t* request, ZospPrivateParamID id);
// The body buffer, holding at least size bytes; null on failure.
char* ZoRequestGetPostArgBuffer(zo_hrequest_t* request, unsigned size);
bool ZoRequestSetPostArgDataSize(zo_hrequest_t* request, unsigned size);
// The modification time (seconds since 1970) of the file PATH_TRANSLATED
// names, for a caller that has it already; without it the request's send
// reads it from the file.
bool ZoRequestSetFileTime(zo_hrequest_t* request, uint64_t modified);

char* ZoClientGetScratchBuffer(zo_hclient_t* client, unsigned size, unsigned* allocated);
unsigned ZoClientSetScratchDataSize(zo_hclient_t* client, unsigned n);
unsigned ZoClientGetScratchDataSize(zo_hclient_t* client);

const char* ZoServerGetBuildVersion();
inline const char* ZoClientGetBuildVersion() { return ZoServerGetBuildVersion(); }
// The protocol version's four wire bytes read in this machine's byte order.
unsigned ZoClientGetProtocolVersion();

// Whether a file of this name goes to the server: REGISTER_EXTNS, or zaf,
// zhtml, zml and zcf when that is empty.
bool IsQuorvelExtns(const char* fileName);
// PARSEFILEPATHS is yes: paths in file requests get this platform's separators.
bool ParseFilePaths();
// FORWARDCREDENTIALS is yes: the browser's password and its Authorization
// fields go to the server. Off by default, so that passwords of the web
// server's own log-in stay with the web server.
bool ForwardCredentials();
// Whether a field of the browser's request is one of the credentials
// fields (Authorization, Proxy-Authorization, also in the form
// HTTP_AUTHORIZATION that web servers give their variables).
bool IsCredentialField(std::string_view name);
// Whether a field of the browser's request goes to the server: the
// credentials fields only when the client configuration forwards
// credentials; a field without a name never.
inline bool ForwardsRequestField(std::string_view name, bool forwardCredentials) {
  return !name.empty() && (forwardCredentials || !IsCredentialField(name));
}
inline bool ForwardsRequestField(const char* name, bool forwardCredentials) {
  return name != nullptr && ForwardsRequestField(std::string_view(name), forwardCredentials);
}
// A value of the client's stanza (a connector's own settings); empty when
// the stanza does not hold the key or no configuration is loaded.
std::string ClientStanzaValue(const char* key);
// DOCUMENTPATH (a copy that stays valid until the thread's next call).
const char* GetDocumentPath();
inline bool IsFullHeaderSupport() { return true; }

}  // namespace quorvel::net
