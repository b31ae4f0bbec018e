#include "zaf/file_provider.h"

#include <atomic>

#include "request/request.h"
#include "request/request_application.h"
#include "server/application.h"
#include "server/resource_service.h"
#include "web_service/web_service.h"
#include "zaf/action_file.h"

namespace quorvel::zaf {

namespace {

std::atomic<ApplicationFileProvider> g_override{nullptr};

std::shared_ptr<ActionFile> FromResourceCache(Request* request, const ZoText& path, ZoText& resolvedPath,
                                              ZoText& directory) {
  Application* application = GetApplication();
  ResourceService* resources = application ? application->GetResourceService() : nullptr;
  if (!resources) return nullptr;
  ZoText key(path);
  std::shared_ptr<ApplicationFile> file = resources->GetApplicationFile(key, directory, request);
  auto actions = std::dynamic_pointer_cast<ActionFile>(file);
  if (actions) resolvedPath = key;
  return actions;
}

}  // namespace

void SetApplicationFileProvider(ApplicationFileProvider provider) { g_override.store(provider); }

std::shared_ptr<ActionFile> ObtainApplicationFile(Request* request, const ZoText& path, ZoText& resolvedPath,
                                                  ZoText& directory) {
  resolvedPath.Clear();
  directory.Clear();
  if (ApplicationFileProvider provider = g_override.load()) return provider(request, path, resolvedPath, directory);
  return FromResourceCache(request, path, resolvedPath, directory);
}

std::shared_ptr<ActionFile> ObtainDirectoryFile(Request* request, const ZoText& directory, const ZoText& name,
                                                ZoText& resolvedPath, ZoText& fileDirectory) {
  resolvedPath.Clear();
  fileDirectory.Clear();
  if (ApplicationFileProvider provider = g_override.load()) {
    ZoText path(directory);
    if (path.GetUsableDataSize() == 0 || path.GetTextEx()[path.GetUsableDataSize() - 1] != '/') path += "/";
    const char* relative = name.GetTextEx();
    while (*relative == '/') ++relative;
    path += relative;
    return provider(request, path, resolvedPath, fileDirectory);
  }
  Application* application = GetApplication();
  ResourceService* resources = application ? application->GetResourceService() : nullptr;
  if (!resources) return nullptr;
  return std::dynamic_pointer_cast<ActionFile>(
      resources->GetDirectoryFile(directory, name, resolvedPath, fileDirectory, request));
}

bool IdentifyApplicationFile(Request* request, const ZoText& resolvedPath, ZoText& identity) {
  if (g_override.load() != nullptr) {
    identity = resolvedPath;
    return true;
  }
  Application* application = GetApplication();
  ResourceService* resources = application ? application->GetResourceService() : nullptr;
  return resources != nullptr && resources->GetDocumentIdentity(resolvedPath, request, identity);
}

std::shared_ptr<ActionFile> ObtainFrameFile(Request* request, const ZoText& path, ZoText& resolvedPath,
                                            ZoText& directory) {
  if (request == nullptr || !request->IsWebServiceRequest()) {
    return ObtainApplicationFile(request, path, resolvedPath, directory);
  }
  resolvedPath.Clear();
  directory.Clear();
  web_service::WebService* service = request->GetApplication().GetWebService();
  return service ? service->GetActionFile(path, request) : nullptr;
}

}  // namespace quorvel::zaf
