#pragma once
// Application and include files for tests, given by functions in place of
// the server's resource cache; a test's RequestApplication hands them out.
#include <functional>
#include <memory>

#include "request/application_files.h"
#include "request/request.h"
#include "resource/error_codes.h"

namespace quorvel::test {

class ProvidedFiles : public ApplicationFiles {
 public:
  // The file of path for the request, or null after reporting why to the
  // request; resolved gets the path the file is known by.
  using Provider = std::function<std::shared_ptr<ApplicationFile>(Request* request, const ZoText& path,
                                                                  ZoText& resolved, ZoText& directory)>;
  // 0 with the include file's text in contents (form, when given, may get
  // its parsed form); -2 when there is none.
  using IncludeReader = std::function<int(Request& request, const ZoText& name, ZoText& contents,
                                          std::shared_ptr<const zml::ParsedText>* form)>;

  ProvidedFiles() = default;
  explicit ProvidedFiles(Provider files, IncludeReader includes = nullptr)
      : provide(std::move(files)), include(std::move(includes)) {}

  std::shared_ptr<ApplicationFile> GetApplicationFile(ZoText& path, ZoText& directory, ServiceRequest* request,
                                                      PathOrigin = PathOrigin::kRequest) override {
    if (!provide) return nullptr;
    ZoText resolved;
    std::shared_ptr<ApplicationFile> file = provide(RequestOf(request), path, resolved, directory);
    if (file) path = resolved;
    return file;
  }
  // The directory and the name joined into one path for the provider.
  std::shared_ptr<ApplicationFile> GetDirectoryFile(const ZoText& directory, const ZoText& name, ZoText& resolved,
                                                    ZoText& fileDirectory, ServiceRequest* request) override {
    if (!provide) return nullptr;
    ZoText path(directory);
    if (path.GetUsableDataSize() == 0 || path.GetTextEx()[path.GetUsableDataSize() - 1] != '/') path += "/";
    const char* relative = name.GetTextEx();
    while (*relative == '/') ++relative;
    path += relative;
    return provide(RequestOf(request), path, resolved, fileDirectory);
  }
  // A file is known by the path the provider gave.
  bool GetDocumentIdentity(const ZoText& path, ServiceRequest*, ZoText& identity) override {
    identity = path;
    return true;
  }
  int GetIncludeFile(ZoText& path, ZoText& contents, ServiceRequest* request,
                     std::shared_ptr<const zml::ParsedText>* form = nullptr) override {
    Request* owner = RequestOf(request);
    if (!include || owner == nullptr) return kErrNotFound;
    return include(*owner, path, contents, form);
  }

  Provider provide;
  IncludeReader include;
};

}  // namespace quorvel::test
