#pragma once
// Where requests get the files they run and include: the server's resource
// service implements it and hands it to requests through their
// RequestApplication, so the layers that read files never reach the server.
#include <memory>

#include "request/application_file.h"
#include "string/zo_text.h"

namespace quorvel {

class ServiceRequest;
namespace zml {
class ParsedText;
}

// Where a path that names an application file came from.
enum class PathOrigin {
  // Named by the request (its URL): taken as it is.
  kRequest,
  // Named by an application: its metatags are evaluated first.
  kApplication,
};

class ApplicationFiles {
 public:
  virtual ~ApplicationFiles() = default;

  // The application file a path names; the path is changed in place into
  // the form that names the file, and directory gets its directory. Null
  // when there is no such file.
  virtual std::shared_ptr<ApplicationFile> GetApplicationFile(ZoText& path, ZoText& directory,
                                                              ServiceRequest* request,
                                                              PathOrigin origin = PathOrigin::kRequest) = 0;
  // A file named relative to a directory of the server's own file system;
  // resolved gets the file's real path, fileDirectory its directory.
  virtual std::shared_ptr<ApplicationFile> GetDirectoryFile(const ZoText& directory, const ZoText& name,
                                                            ZoText& resolved, ZoText& fileDirectory,
                                                            ServiceRequest* request) = 0;
  // One text per file, however a path that GetApplicationFile resolved was
  // written; false for a path that leaves the web root.
  virtual bool GetDocumentIdentity(const ZoText& path, ServiceRequest* request, ZoText& identity) = 0;
  // 0 with the file's text in contents, -2 when it cannot be had. form
  // (may be null) receives the text's parsed form when the file is a cached
  // one that has it; it keeps the form alive while held.
  virtual int GetIncludeFile(ZoText& path, ZoText& contents, ServiceRequest* request,
                             std::shared_ptr<const zml::ParsedText>* form = nullptr) = 0;
};

}  // namespace quorvel
