#pragma once
// The connector's end of one ZOSP connection: chooses a server from the
// client's server list (failover, user affinity or a server forced by a
// query argument), sends the request, and hands every message of the answer
// to a callback until the end message, answering the server's file requests
// from the local disk. One object serves one request.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "config_file/config_file.h"
#include "net/zosp_protocol.h"
#include "net/zosp_request.h"
#include "string/zo_data.h"
#include "string/zo_text.h"

namespace quorvel::net {

class ZospClient : public ZospProtocol {
 public:
  static constexpr uint32_t kCheckValue = 4328;
  // The scratch buffer stays between these sizes while idle.
  static constexpr size_t kScratchMinimum = 5120;
  static constexpr size_t kScratchIdleMaximum = 32767;
  // Server names, hosts and ports are cut to this many characters.
  static constexpr size_t kEntryPartLimit = 31;
  // Waited for each server of the list before the next one is tried.
  static constexpr unsigned kConnectTimeout = 1000;  // ms
  // A body message longer than this reaches the callback in pieces of this
  // size, before its acknowledgement.
  static constexpr unsigned kBodyPiece = 1u << 20;

  // Gets every message of the answer: its type, its text and length; false
  // stops the dispatch.
  using DispatchCallback = bool (*)(ZospClient* client, ZospRequest* request, unsigned type,
                                    const char* text, unsigned length, void* userData);

  // One entry of a server list: "host,port" or "name,host,port".
  struct ServerEntry {
    std::string name;
    std::string host;
    std::string port;
  };
  static ServerEntry ParseServerEntry(const std::string& entry);
  // The list split at ":" (empty entries kept in place).
  static std::vector<std::string> SplitServerList(const char* list);

  ZospClient();
  ~ZospClient() override;

  static ZospClient* CastHandleToZospClient(void* handle);

  ZospRequest* AllocZospRequest() { return new ZospRequest; }
  void FreeZospRequest(ZospRequest* request) { delete request; }

  ZoData& GetScratchBuffer(unsigned size);

  // Connects to a server of the stanza's QUORVEL_SERVER list for request
  // (null: the whole list as one entry). With oneShot the failover starts at
  // a random entry, otherwise at the process's rotating index.
  virtual bool ConnectToZospServer(ZospRequest* request, config_file::ConfigFile::Stanza* stanza,
                                   const char* clientName, bool oneShot);
  // Sends the request message (type 1).
  virtual bool SendZospRequest(ZospRequest* request);
  // Reads the answer until the end message (type 7): true then. A callback
  // that returns false, a broken message or another protocol version end it
  // with false. The server's body messages are not bounded by the limits
  // (a long one comes to the callback in pieces); its head and file
  // requests are.
  virtual bool DispatchZospRequests(DispatchCallback callback, ZospRequest* request, void* userData,
                                    bool nativePaths);

  // Connects to an entry of the last server list other than the one in
  // use, in failover order; false when there is none that answers, or when
  // the server was forced by name.
  bool ConnectToAnotherServer();

  // Parses one entry and connects to its host and port.
  bool connectToServer(const char* entry);
  // Connects the transport to host:port.
  virtual bool connectToServer(const char* host, const char* port) = 0;
  // An acknowledgement: header of the type, RETCODE, footer.
  bool CompleteZospRequest(unsigned type, bool code);
  // Turns the separators of a path the server sent into this platform's.
  static void FileToNativePath(ZoText& path);

  // Rewrites 28- and 36-character user references in text (cookies with
  // ';', form data with '&') to the 24 digits the server keeps.
  static void AdjustUserReference(ZoText& text, char separator);

  // File requests are answered only for regular files below this directory;
  // with none set, every file request is refused.
  void SetDocumentRoot(const char* root) { m_documentRoot = root != nullptr ? root : ""; }
  const ZoText& GetDocumentRoot() const { return m_documentRoot; }

  const ZoText& GetClientName() const { return m_clientName; }
  const ZoText& GetServerList() const { return m_serverList; }
  const char* GetServerId() const { return m_serverId; }
  const char* GetConnectedAddress() const { return m_connectedAddress; }
  const char* GetConnectedPort() const { return m_connectedPort; }
  const char* GetUserReference() const { return m_userRef; }
  bool IsRouting() const { return m_routing; }

  // The process-wide start index of the failover rotation.
  static void SetRotationCounter(int value) { s_rotation.store(value, std::memory_order_relaxed); }
  static int GetRotationCounter() { return s_rotation.load(std::memory_order_relaxed); }

 protected:
  // Answers a file request (type 2): reads the path into path and sends the
  // file, or a refusal, as a type 3 message.
  virtual bool processFileRequest(ZoText& path, bool nativePaths);

  // Records the address and port connected to.
  void SetConnected(const char* address, const char* port);

  // The value of the forcing argument in QUERY_STRING becomes the server id.
  void setSIDFromQueryString(const ZospRequest& request, const ZoText& argumentName);
  // The first 28- or 36-character user reference of the request's cookie,
  // query string or posted body; false when there is none.
  bool setUserRef(const ZospRequest& request);
  // The server name (28 characters) or address and port (36) that the user
  // reference names.
  bool GetServerFromUserRef(std::string& name, std::string& address, std::string& port) const;
  void PrepareCookiesWithIP(const ZospRequest& request, ZoText& cookies, ZoText& routing) const;

 private:
  bool ConnectByFailover(const std::vector<std::string>& entries, int excluded, bool oneShot);
  // A long body message after its length: pieces to the callback, then the
  // footer.
  bool StreamBody(unsigned length, DispatchCallback callback, ZospRequest* request, void* userData);
  // Connects entry i of entries and records it as the one in use.
  bool ConnectEntry(const std::vector<std::string>& entries, size_t i);
  void SetServerId(const char* id);

  uint32_t m_check = kCheckValue;
  ZoData m_scratch;
  ZoText m_clientName;
  ZoText m_serverList;
  char m_serverId[32] = {};
  char m_connectedAddress[16] = {};
  char m_connectedPort[32] = {};
  char m_userRef[128] = {};
  bool m_routing = false;
  // The entry of m_serverList in use (-1: none), and whether it was forced
  // by name.
  int m_entryInUse = -1;
  bool m_forced = false;
  bool m_oneShot = false;
  ZoText m_documentRoot;

  static std::atomic<int> s_rotation;
};

// The steps a connector takes on a request before a server gets it, shared
// by every road from a connector to a server, so that each server sees the
// same attributes.

// The file time that goes with the request: the one the caller knew, else
// the modification time of the file PATH_TRANSLATED names (0 without one).
unsigned RequestFileTime(const ZospRequest& request);
// Takes the server prefix off the user references of the query string and
// of a multipart body.
void AdjustUserReferences(ZospRequest& request);
// The cookie header the server gets: the browser's cookies less those of
// the connector's own names, with user references adjusted, then the
// client's name and, with a routing value, the routing cookie.
ZoText ServerCookies(const ZospRequest& request, const char* clientName, const ZoText& routing);
// Puts those cookies into HTTP_COOKIE and the routing value (which the
// answer's user-reference cookie gets as its prefix) into COOKIE_PREPEND.
void SetServerCookies(ZospRequest& request, const ZoText& cookies, const ZoText& routing);
// Reads path whole when it names a regular file of at most limit bytes
// below root (after resolving links); false otherwise, and always without
// a root.
bool ReadFileBelowRoot(const ZoText& root, const ZoText& path, uint64_t limit, ZoData& contents);

}  // namespace quorvel::net
