#pragma once
// The one policy for every local file an action names (mail attachments,
// web-call upload bodies, the file and directory actions): the path, its
// metatags already evaluated, is normalised, joined with the application's
// absolute-path prefix and resolved with realpath; a result outside the
// prefix is refused. With a prefix set, absolute paths and ".." are
// refused outright, so an application reaches nothing but its own tree.
#include "string/zo_text.h"

namespace quorvel {
class Request;
}

namespace quorvel::zaf::actions {

enum class LocalPathKind {
  kExisting,  // the file must exist (read, attach, upload)
  kNew,       // the last components may not exist yet (create, write)
  kEntry,     // the entry itself (delete): its folder is resolved, its own
              // name taken as written, so that a link stays a link
};

// The absolutePathPrefix setting as the request sees it (domain scope
// first, then system scope), its metatags evaluated; empty when not set.
void ReadAbsolutePathPrefix(Request* request, ZoText& prefix);

struct LocalPath {
  ZoText path;          // the resolved path
  ZoText reason;        // why it was refused: an English sentence naming the path
  int systemError = 0;  // errno of a failed resolution, 0 for a refusal
  bool isRoot = false;  // the path is the absolute-path prefix itself
};

// Resolves path (evaluated text); false with the reason when the path is
// empty, refused or cannot be resolved.
bool ResolveLocalPath(Request* request, const ZoText& path, LocalPathKind kind, LocalPath& out);

// The same with the prefix given.
bool ResolveLocalPathIn(const ZoText& prefix, const ZoText& path, LocalPathKind kind, LocalPath& out);

}  // namespace quorvel::zaf::actions
