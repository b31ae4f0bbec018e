#pragma once
// Where the execution stack gets the files it runs: the application-file
// cache of the resource service, or, for a web-service request, the
// web-service layer, which builds the file in memory.
#include <memory>

#include "string/zo_text.h"

namespace quorvel {
class Request;
}

namespace quorvel::zaf {

class ActionFile;

// The file of path for the request, or null after the provider reported why
// to the request. resolvedPath gets the path the file is known by, directory
// the file's directory.
using ApplicationFileProvider = std::shared_ptr<ActionFile> (*)(Request* request, const ZoText& path,
                                                               ZoText& resolvedPath, ZoText& directory);

// Installed by the web-service layer; null uninstalls.
void SetWebServiceFileProvider(ApplicationFileProvider provider);
// Replaces the resource cache for every request (tools and tests); null
// returns to the cache.
void SetApplicationFileProvider(ApplicationFileProvider provider);

std::shared_ptr<ActionFile> ObtainApplicationFile(Request* request, const ZoText& path, ZoText& resolvedPath,
                                                  ZoText& directory);

}  // namespace quorvel::zaf
