#pragma once
// The file and directory actions and the clients that do their work: one
// action reads, describes, writes or deletes a file, lists, creates or
// deletes directories, on the local disk (inside the application's
// absolute-path prefix) or on an FTP or FTPS server.
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "zaf/action.h"

namespace quorvel::variable {
class Array;
}

namespace quorvel::zaf::actions {

// Where a file or directory action works.
enum FileProtocol : int { kLocal = 0, kFtp = 1, kFtpsExplicit = 2, kFtpsImplicit = 3 };

// The Connection of the FTP protocols, as read or as evaluated.
struct FileServer {
  ZoText host;
  ZoText port;
  ZoText userName;
  ZoText password;
};

class FileAction {
 public:
  // One file or directory as a client sees it.
  struct DirectoryEntry {
    ZoText path;
    char type = 'U';  // 'D' directory, 'F' file, 'U' unknown
    int32_t size = 0;
    bool hidden = false;
    ZoText info;  // modification time in the request's timestamp format
  };

  // Bits of the list and delete flags of the directory action.
  static constexpr unsigned kDirOnly = 1, kFileInfo = 2, kHiddenFiles = 4, kRecursively = 8;
  static constexpr unsigned kAllowWildcards = 1, kErrorNotExists = 2, kForceNotEmpty = 4, kErrorNotEmpty = 8;

  // The file-system work of the file and directory actions; every
  // operation answers 0 or a negative error code.
  class FileClient {
   public:
    FileClient(const ZoText& path, Request* request) : fPath(path), fRequest(request) {}
    FileClient(const FileClient&) = delete;
    FileClient& operator=(const FileClient&) = delete;
    virtual ~FileClient() = default;

    virtual int ReadFile(const ZoText& range, ZoText& content);
    virtual int GetFileInfo(DirectoryEntry& entry);
    virtual int WriteFile(const ZoText& data, char rule, bool createParents);
    virtual int DeleteFiles(bool allowWildcards, bool errorIfNone);
    virtual int ListDirectory(int sortRule, unsigned flags, variable::Array* array);
    virtual int CreateDirectory(bool createParents);
    virtual int DeleteDirectory(unsigned flags);

   protected:
    ZoText fPath;
    Request* fRequest;
  };

  // The clients of FTP servers (ftp_file_client.h): the operations over a
  // command channel, plain FTP over sockets, FTP over TLS through libcurl.
  class BaseFtpFileClient;
  class FTPFileClient;
  class FtpsFileClient;

  class LocalFileClient : public FileClient {
   public:
    using FileClient::FileClient;

    int ReadFile(const ZoText& range, ZoText& content) override;
    int GetFileInfo(DirectoryEntry& entry) override;
    int WriteFile(const ZoText& data, char rule, bool createParents) override;
    int DeleteFiles(bool allowWildcards, bool errorIfNone) override;
    int ListDirectory(int sortRule, unsigned flags, variable::Array* array) override;
    int CreateDirectory(bool createParents) override;
    int DeleteDirectory(unsigned flags) override;

   private:
    bool ListTree(const ZoText& path, unsigned flags, std::vector<DirectoryEntry>& list, int depth);
  };

  class Specification : public SpecificationOf<Specification, kTypeFile> {
   public:
    bool Equals(const Action::Specification& other) const override;
    bool MatchesDataSource(data_source::DataSource* connection, Request*) const override {
      return connection == nullptr;
    }
    std::unique_ptr<Action::Generator> CreateGenerator(Request* request,
                                                       data_source::DataSource* connection) const override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    ZoText path;
    char operation = 0;  // 'r', 'i', 'w', 'a', 'e' or 'd'
    ZoText content;      // Range of a read, Data of a write
    int protocol = kLocal;
    bool createParentDirs = false;
    bool allowWildcards = false;
    bool errorNotExists = false;
    FileServer server;
    ZoText scope;
    ZoText variable;
    ZoText filenameVariable;
    ZoText macFileType;
    ZoText macFileCreator;
  };

  class Generator : public Action::Generator {
   public:
    Generator(Request* request, const Specification* specification);

    bool ProducesResults() const override { return false; }
    void Prepare() override;
    int Execute() override;
    void Describe(ZoText& out) const override;

   private:
    void StoreText(const ZoText& text);
    void StoreInformation(const DirectoryEntry& entry);

    const Specification* fFile;
    char fOperation = 0;
    ZoText fPath;
    ZoText fContent;
    FileServer fServer;
  };
};

class DirectoryAction {
 public:
  enum SortRule : int { kSortNone = 0, kSortCreated = 1, kSortModified = 2, kSortSize = 3 };

  class Specification : public SpecificationOf<Specification, kTypeDirectory> {
   public:
    bool Equals(const Action::Specification& other) const override;
    bool MatchesDataSource(data_source::DataSource* connection, Request*) const override {
      return connection == nullptr;
    }
    std::unique_ptr<Action::Generator> CreateGenerator(Request* request,
                                                       data_source::DataSource* connection) const override;
    void GetLogLabel(ZoText& prefix, ZoText& detail) const override;
    int ReadElement(xml::dom1::Document* document, xml::dom1::Element* action, xml::dom1::Element* outputs,
                    xml::dom1::Element* dataSources, const Action::NameMangler& mangler) override;

    ZoText path;
    char operation = 0;  // 'r' list, 'w' create, 'd' delete
    int protocol = kLocal;
    FileServer server;
    unsigned listFlags = 0;
    int sortRule = kSortNone;
    ZoText variable;
    bool createParentDirs = false;
    unsigned deleteFlags = 0;
  };

  class Generator : public Action::Generator {
   public:
    Generator(Request* request, const Specification* specification);

    bool ProducesResults() const override { return false; }
    void Prepare() override;
    int Execute() override;
    void Describe(ZoText& out) const override;

   private:
    const Specification* fDirectory;
    char fOperation = 0;
    ZoText fPath;
    FileServer fServer;
  };
};

// The listing array of the directory action: row 0 the column names, one
// row per entry.
void StoreListing(const std::vector<FileAction::DirectoryEntry>& list, bool withInfo, variable::Array* array);

// The byte range a range text names in a file of size bytes ("%start.length",
// "%start.$", "$.-count" after the first "%"); false when it names none.
bool ParseRange(const ZoText& range, long size, long& start, long& length);

// A time formatted with the request's timestamp format, at most limit
// characters; empty when there is no format or the text is longer.
void FormatEntryTime(Request* request, const std::tm& time, size_t limit, ZoText& out);

// Path helpers of the file clients, with the separator as argument.
size_t RootPrefixLength(const ZoText& path, char separator);
void SplitPath(const ZoText& path, char separator, ZoText& directory, ZoText& name);
bool HasWildcards(const ZoText& text);

}  // namespace quorvel::zaf::actions
