#pragma once
// The file and directory actions on FTP servers: the operations in terms of
// a command channel, shared by plain FTP over the server's own sockets and
// FTP over TLS through libcurl.
#include <memory>
#include <string>
#include <vector>

#include "net/socket.h"
#include "zaf/actions/service/file_action.h"

namespace quorvel::zaf::actions {

class FileAction::BaseFtpFileClient : public FileAction::FileClient {
 public:
  // "\" separators become "/"; the path always starts with "/".
  BaseFtpFileClient(const ZoText& path, Request* request);

  int ReadFile(const ZoText& range, ZoText& content) override;
  int GetFileInfo(DirectoryEntry& entry) override;
  int WriteFile(const ZoText& data, char rule, bool createParents) override;
  int DeleteFiles(bool allowWildcards, bool errorIfNone) override;
  int ListDirectory(int sortRule, unsigned flags, variable::Array* array) override;
  int CreateDirectory(bool createParents) override;
  int DeleteDirectory(unsigned flags) override;

  const ZoText& GetPath() const { return fPath; }

  // Whether a text can go into an FTP command: no CR, LF or NUL, which
  // would end the command early and let the rest run as commands of its own.
  static bool Sendable(const ZoText& text);

  // One line of a machine listing (MLSD) of the directory base (ending in
  // "/"): false for the entries that stand for the directory itself or its
  // parent, which are never listed or descended into.
  static bool ParseMachineEntry(Request* request, const ZoText& line, const ZoText& base, DirectoryEntry& entry);
  // A modification time as servers give it ("YYYYMMDDHHMMSS") in the
  // request's timestamp format, without zone conversion.
  static void FormatServerTime(Request* request, const ZoText& text, ZoText& out);

 protected:
  // The command channel. Connect records its own errors.
  virtual void Disconnect() = 0;
  virtual bool RetrieveFile(const ZoText& path, ZoText& content) = 0;
  virtual bool Connect() = 0;
  virtual bool ListNames(const ZoText& path, std::vector<ZoText>& names, bool mlsd) = 0;
  virtual bool StoreFile(const ZoText& path, char rule, const ZoText& data) = 0;
  // The class of the next reply: '1', '2', '3', or '4' for anything else.
  virtual char ReadReply(ZoText* text) = 0;
  virtual bool SendCommand(const ZoText& text) = 0;

  // Sends "VERB argument" and reads the reply; '4' when the argument cannot
  // be sent (the refusal is recorded) or the send fails.
  char Exchange(const char* verb, const ZoText* argument, ZoText* reply);

  // One command of a batch ("VERB argument", without line end) and, once
  // exchanged, the class and text of its reply.
  struct Exchanged {
    ZoText command;
    char answer = '4';
    ZoText reply;
  };
  // Exchanges the commands of a batch, answered in order. Batches only ask
  // (SIZE, MDTM): a client may send many before it reads their replies, or
  // send again what a broken connection left unanswered. This one sends
  // each after the reply to the one before.
  virtual void ExchangeAll(std::vector<Exchanged>& batch);
  // Exchanges one command of a batch; false (nothing sent) once the session
  // broke or the request's time is spent.
  bool ExchangeOne(Exchanged& exchanged);
  // A batch of "VERB path" for each path; arguments an FTP command cannot
  // carry are refused (recorded once) and answer '4' without being sent.
  std::vector<Exchanged> ExchangeEach(const char* verb, const std::vector<const ZoText*>& paths);
  // Records the refusal of a text an FTP command cannot carry.
  void RefuseUnsendable(const char* what);
  // Records an error of the session, unless its channel broke before (the
  // break was recorded with its cause) or the request's time limit cut a
  // wait (the time limit ends the request): a failure is reported once.
  // Without a detail of its own, a failed log-in, exchange or transfer
  // shows the server's last answer beneath its message.
  void Record(int code, const char* detail = nullptr);
  // The last reply line the server sent (kept by ReadReply).
  ZoText fLastAnswer;
  // The command channel is gone (no connection, no answer in time, a TLS
  // failure): every later command fails at once, without a word of its own.
  bool fBroken = false;

  bool ChangeDirectory(const ZoText& path);
  bool GetWorkingDirectory(ZoText& out);
  bool GetSize(const ZoText& path, int32_t& size);
  bool GetModificationTime(const ZoText& path, ZoText& out);
  bool IsFile(const ZoText& path);
  bool IsDirectory(const ZoText& path);
  bool MakeDirectory(const ZoText& path, bool withParents, int depth = 0);
  bool RemoveDirectory(const ZoText& path, bool recursive, int depth = 0);
  void GetEntryInfo(const ZoText& path, DirectoryEntry& entry, bool withInfo);
  // The entries of a name listing: files are told by SIZE, which gives
  // their size too, and only what has no size is tried as a directory;
  // with withInfo the files' times follow by MDTM. Each step goes for all
  // entries as one batch.
  void GetEntriesInfo(std::vector<DirectoryEntry>& entries, bool withInfo, bool dirOnly);
  // Whether the server answers SIZE for a directory (asked once a session,
  // of a path known to be one): then SIZE tells no files apart.
  bool SizesDirectories(const ZoText& directory);
  bool ListTree(const ZoText& path, std::vector<DirectoryEntry>& result, unsigned flags, int depth = 0);

 private:
  // Connect, or Disconnect after a failed one; with the path checked first.
  bool Open();

  // The working directory, asked for once a session: directory tests change
  // back to it, and nothing else changes it.
  enum class Asked { kNotYet, kYes, kNo };
  Asked fWorkingDirectoryKnown = Asked::kNotYet;
  ZoText fWorkingDirectory;
  // kYes when the server gives directories a size.
  Asked fSizesDirectories = Asked::kNotYet;
};

// Plain FTP (passive mode, IPv4) over two sockets.
class FileAction::FTPFileClient : public FileAction::BaseFtpFileClient {
 public:
  FTPFileClient(const ZoText& path, const FileServer& server, Request* request);
  ~FTPFileClient() override;

 protected:
  void Disconnect() override;
  bool RetrieveFile(const ZoText& path, ZoText& content) override;
  bool Connect() override;
  bool ListNames(const ZoText& path, std::vector<ZoText>& names, bool mlsd) override;
  bool StoreFile(const ZoText& path, char rule, const ZoText& data) override;
  char ReadReply(ZoText* text) override;
  bool SendCommand(const ZoText& text) override;

 private:
  bool OpenDataConnection(char type);
  // The control connection failed: marks the channel broken (recording
  // why, once) and answers the failure class '4'.
  char Broken();
  // Reads the reply after a transfer command; false unless it was class '1'.
  void CloseData();

  FileServer fServer;
  ZoText fAddress;  // the server's dotted address, also for data connections
  net::Socket fControl;
  net::Socket fData;
  bool fConnected = false;
};

// FTP over TLS (explicit or implicit) through libcurl; the server's
// certificate chain and name are verified.
class FileAction::FtpsFileClient : public FileAction::BaseFtpFileClient {
 public:
  FtpsFileClient(bool explicitTls, const ZoText& path, const FileServer& server, Request* request);
  ~FtpsFileClient() override;

  const std::string& GetBaseUrl() const { return fBaseUrl; }
  // The URL of a path: its segments percent-encoded, absolute on the server.
  std::string UrlOf(const ZoText& path, bool directory) const;

 protected:
  void Disconnect() override;
  bool RetrieveFile(const ZoText& path, ZoText& content) override;
  bool Connect() override;
  bool ListNames(const ZoText& path, std::vector<ZoText>& names, bool mlsd) override;
  bool StoreFile(const ZoText& path, char rule, const ZoText& data) override;
  char ReadReply(ZoText* text) override;
  bool SendCommand(const ZoText& text) override;
  // A large batch goes over further control connections of the session,
  // up to four, each with its share and many commands before their
  // replies: one libcurl request per command (and the server's relay of
  // each through its TLS process) made listings of many entries several
  // times slower than plain FTP.
  void ExchangeAll(std::vector<Exchanged>& batch) override;

 private:
  // The options of a connection: protocols, credentials, TLS and the
  // server's certificate, time-outs. A libcurl result.
  int ApplyConnectionOptions(void* handle);
  // Logs in one more command channel; false when it cannot be had (and
  // none is asked for again in the session).
  bool OpenCommandChannel();
  void CloseCommandChannels();
  // Exchanges the batch on the command channels at once, each with a share
  // and a window of commands ahead of their replies. The positions of the
  // commands a broken channel left unanswered go into unanswered (and the
  // channels are closed); past the request's time the rest stays
  // unanswered.
  void Pipeline(std::vector<Exchanged>& batch, std::vector<size_t>& unanswered);
  // Resets the options of the previous request; false when libcurl refuses.
  bool ResetOptions();
  // Performs the request of a handle on url; the libcurl result.
  int Perform(void* handle, const std::string& url);
  // Performs the session handle's request through its multi handle.
  int PerformDriven();
  void RecordFailure(int result);
  // Whether a libcurl result leaves no session to go on with.
  static bool BreaksSession(int result);

  std::string fReceived;
  std::string fResponses;
  std::string fBaseUrl;
  bool fHostUsable = false;
  std::string fHostShown;
  std::string fPortShown;
  ZoText fUserName;
  ZoText fPassword;
  void* fHandle = nullptr;
  // The multi handle that runs fHandle's requests and keeps its connection.
  void* fMulti = nullptr;
  // The command channels' libcurl handles.
  std::vector<void*> fChannels;
  bool fChannelRefused = false;
  // The server refused MLSD as a command it does not know: the session asks
  // for name listings at once.
  bool fNoMachineListing = false;
  const ZoText* fUpload = nullptr;
  size_t fUploaded = 0;

  static size_t CollectResponse(char* data, size_t size, size_t count, void* self);
  static size_t CollectContent(char* data, size_t size, size_t count, void* self);
  static size_t ReadUpload(char* buffer, size_t size, size_t count, void* self);
};

}  // namespace quorvel::zaf::actions
