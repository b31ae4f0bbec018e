/*
 * Finds the action files a request runs and casts what it gets to ActionFile, so an object of
 * another class comes back as null, just like a missing file. Stored files come from the
 * application files of the request's application, while a web-service request takes its frame file
 * from the web service. The functions that return a file clear their output texts before they
 * look, so values of an earlier call do not survive a failed one.
 */
#include "zaf/file_provider.h"

#include "request/application_files.h"
#include "request/request.h"
#include "request/request_application.h"
#include "request/soap_endpoint.h"
#include "zaf/action_file.h"

namespace quorvel::zaf {

namespace {

ApplicationFiles* FilesOf(Request* request) {
  return request != nullptr ? request->GetApplication().GetApplicationFiles() : nullptr;
}

}  // namespace

// path must not be the same object as resolvedPath or directory, which are cleared before path is
// read.
std::shared_ptr<ActionFile> ObtainApplicationFile(Request* request, const ZoText& path, ZoText& resolvedPath,
                                                  ZoText& directory) {
  resolvedPath.Clear();
  directory.Clear();
  ApplicationFiles* files = FilesOf(request);
  if (!files) return nullptr;
  ZoText key(path);
  auto actions = std::dynamic_pointer_cast<ActionFile>(files->GetApplicationFile(key, directory, &request->Services()));
  // The lookup worked on key, a copy of path, and the text key holds afterwards is the resolved
  // path. It is handed out only together with a file.
  if (actions) resolvedPath = key;
  return actions;
}

std::shared_ptr<ActionFile> ObtainDirectoryFile(Request* request, const ZoText& directory, const ZoText& name,
                                                ZoText& resolvedPath, ZoText& fileDirectory) {
  resolvedPath.Clear();
  fileDirectory.Clear();
  ApplicationFiles* files = FilesOf(request);
  if (!files) return nullptr;
  return std::dynamic_pointer_cast<ActionFile>(
      files->GetDirectoryFile(directory, name, resolvedPath, fileDirectory, &request->Services()));
}

bool IdentifyApplicationFile(Request* request, const ZoText& resolvedPath, ZoText& identity) {
  ApplicationFiles* files = FilesOf(request);
  return files != nullptr && files->GetDocumentIdentity(resolvedPath, &request->Services(), identity);
}

std::shared_ptr<ActionFile> ObtainFrameFile(Request* request, const ZoText& path, ZoText& resolvedPath,
                                            ZoText& directory) {
  // A null request takes this way too and ends in a null file.
  if (request == nullptr || !request->Actions().IsWebServiceRequest()) {
    return ObtainApplicationFile(request, path, resolvedPath, directory);
  }
  // Both texts stay empty for a web-service file.
  resolvedPath.Clear();
  directory.Clear();
  SoapEndpoint* service = request->GetApplication().GetWebService();
  return service ? std::dynamic_pointer_cast<ActionFile>(service->GetActionFile(path, request)) : nullptr;
}

}  // namespace quorvel::zaf
