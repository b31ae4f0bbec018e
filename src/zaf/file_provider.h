#pragma once
// Where the execution stack gets the files it runs: the application files
// of the request's application (the server's resource cache), or, for a
// web-service request, the web service, which writes the file for the call
// in memory.
#include <memory>

#include "string/zo_text.h"

namespace quorvel {
class Request;
}

namespace quorvel::zaf {

class ActionFile;

// A stored file (application or class file) for the request. resolvedPath
// gets the path the file is known by, directory the file's directory; null
// when there is none.
std::shared_ptr<ActionFile> ObtainApplicationFile(Request* request, const ZoText& path, ZoText& resolvedPath,
                                                  ZoText& directory);
// A stored file named relative to a directory of the server's own file
// system (see ResourceService::GetDirectoryFile).
std::shared_ptr<ActionFile> ObtainDirectoryFile(Request* request, const ZoText& directory, const ZoText& name,
                                                ZoText& resolvedPath, ZoText& fileDirectory);
// One text per stored file, however its path was written: for a path that
// ObtainApplicationFile resolved, the canonical path below the web root.
// False for a path that leaves the web root.
bool IdentifyApplicationFile(Request* request, const ZoText& resolvedPath, ZoText& identity);
// The file a frame of the request's execution stack runs: for a
// web-service request the call's application, which path names.
std::shared_ptr<ActionFile> ObtainFrameFile(Request* request, const ZoText& path, ZoText& resolvedPath,
                                            ZoText& directory);

}  // namespace quorvel::zaf
