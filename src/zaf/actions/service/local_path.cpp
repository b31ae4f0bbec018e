/*
 * Turns a path named by an action into a resolved local path, or into a refusal with its reason in
 * the same LocalPath. ResolveLocalPath reads the prefix through the request and hands it to
 * ResolveLocalPathIn, which splits the path into components, joins them to the resolved prefix and
 * lets realpath follow links. The containment test runs on the resolved result, since a link can
 * lead elsewhere than its spelling suggests. An empty prefix means no containment test. Nothing is
 * kept between calls.
 */
#include "zaf/actions/service/local_path.h"

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "request/request.h"
#include "zaf/request_access.h"
#include "zaf/tag_engine_link.h"

namespace quorvel::zaf::actions {

namespace {

// realpath allocates its result with malloc when given a null buffer, so it has to be released
// with free, not delete.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// realpath into out; the errno of the failure otherwise.
int RealPath(const std::string& path, std::string& out) {
  std::unique_ptr<char, FreeDeleter> real(::realpath(path.c_str(), nullptr));
  if (!real) return errno != 0 ? errno : ENOENT;
  // out is written on success only; after a failure it still holds what the caller put there.
  out = real.get();
  return 0;
}

std::string ErrorText(int error) {
  char buffer[256];
  // This strerror_r returns a pointer that need not be buffer; building the std::string copies the
  // text before buffer goes out of scope.
  return strerror_r(error, buffer, sizeof buffer);
}

// Returns false so that callers can refuse in one return statement. The path is cleared, so a
// refused result never carries a usable one; error stays 0 when a rule, not the system, refused.
bool Refuse(LocalPath& out, const std::string& reason, int error = 0) {
  out.path.Clear();
  out.isRoot = false;
  out.systemError = error;
  out.reason = reason.c_str();
  return false;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The components of a path without empty and "." ones.
std::vector<std::string> Components(const std::string& path) {
  // ".." is kept for the caller to judge: "a//b/./../c/" gives a, b, "..", c.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

std::string Join(const std::string& base, const std::vector<std::string>& parts, size_t from, size_t to) {
  std::string joined = base;
  for (size_t i = from; i < to; ++i) {
    if (joined.empty() || joined.back() != '/') joined += '/';
    joined += parts[i];
  }
  return joined;
}

// The character after the root must be a slash: with root "/srv/app", "/srv/app/x" is inside but
// "/srv/application" is not. Both arguments must already be resolved, as this compares text only.
bool Inside(const std::string& root, const std::string& path) {
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

}  // namespace

void ReadAbsolutePathPrefix(Request* request, ZoText& prefix) {
  prefix.Clear();
  const ZoText name("absolutePathPrefix");
  // The domain scope only exists for a request that has a domain key.
  if (request != nullptr && request->GetDomainKey().GetSize() != 0)
    ReadVariableText(request, name, ZoText("domain"), prefix);
  // A domain value that is missing or empty falls through to the system scope.
  if (prefix.GetSize() == 0) ReadVariableText(request, name, ZoText("system"), prefix);
  if (prefix.GetSize() != 0) SubstituteMetaTags(request, prefix);
}

bool ResolveLocalPath(Request* request, const ZoText& path, LocalPathKind kind, LocalPath& out) {
  ZoText prefix;
  ReadAbsolutePathPrefix(request, prefix);
  return ResolveLocalPathIn(prefix, path, kind, out);
}

bool ResolveLocalPathIn(const ZoText& prefix, const ZoText& path, LocalPathKind kind, LocalPath& out) {
  const std::string text(path.GetTextEx(), path.GetSize());
  if (text.empty()) return Refuse(out, "No file path was given.");
  // The C library calls below stop at the first NUL, so the checked text and the opened path would
  // differ. The message shows the part before it.
  if (text.find('\0') != std::string::npos) return Refuse(out, "The file path " + Quoted(text.c_str()) + " holds a NUL byte.");
  const bool absolute = text[0] == '/';
  const std::vector<std::string> parts = Components(text);
  if (kind == LocalPathKind::kEntry) {
    // The folder is resolved as for a new file; the last name is not
    // followed. A path that names a folder by "." or ".." is resolved whole.
    if (!parts.empty() && parts.back() != "..") {
      // Rebuilds the path without its last name: "a/b/link" gives "a/b", and a bare "link" gives
      // "." further down.
      std::string parent = absolute ? "/" : "";
      for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (!parent.empty() && parent.back() != '/') parent += '/';
        parent += parts[i];
      }
      if (parent.empty()) parent = ".";
      LocalPath folder;
      // The recursion applies the prefix rules to the folder, including the refusal of absolute
      // paths and "..". Its refusal is passed on whole, so the message names the folder rather
      // than the full path.
      if (!ResolveLocalPathIn(prefix, ZoText(parent.c_str()), LocalPathKind::kNew, folder)) {
        out = folder;
        return false;
      }
      std::string entry(folder.path.GetTextEx(), folder.path.GetSize());
      if (entry.back() != '/') entry += '/';
      entry += parts.back();
      // A link that leads out of the prefix is refused as its target would
      // be, as before; one inside it is the entry itself.
      std::string target;
      // realpath is used here only to test where the entry leads; its result is not returned. An
      // entry that cannot be resolved skips the test and is still accepted.
      if (prefix.GetSize() != 0 && RealPath(entry, target) == 0) {
        std::string root;
        const std::string prefixText(prefix.GetTextEx(), prefix.GetSize());
        if (RealPath(prefixText, root) == 0 && !Inside(root, target))
          return Refuse(out, "The file path " + Quoted(text) + " leads outside the application's directory.");
      }
      out.path = entry.c_str();
      out.reason.Clear();
      out.systemError = 0;
      // The entry is a name below its folder, so it cannot be the prefix itself.
      out.isRoot = false;
      return true;
    }
    return ResolveLocalPathIn(prefix, path, LocalPathKind::kNew, out);
  }

  std::string root;
  std::string joined;
  if (prefix.GetSize() != 0) {
    if (absolute)
      return Refuse(out, "The file path " + Quoted(text) +
                                 " is absolute; paths are taken inside the application's directory.");
    // Refused even where the path would end inside, as in "a/../b".
    for (const std::string& part : parts) {
      if (part == "..") return Refuse(out, "The file path " + Quoted(text) + " leaves the application's directory.");
    }
    const std::string prefixText(prefix.GetTextEx(), prefix.GetSize());
    // The prefix may itself contain links; the later comparison needs both sides resolved.
    if (const int error = RealPath(prefixText, root))
      return Refuse(out, "The application's directory " + Quoted(prefixText) + " cannot be resolved: " +
                                 ErrorText(error) + ".", error);
    joined = Join(root, parts, 0, parts.size());
  } else {
    joined = Join(absolute ? "/" : "", parts, 0, parts.size());
    if (joined.empty()) joined = ".";
  }

  std::string resolved;
  if (kind == LocalPathKind::kExisting) {
    if (const int error = RealPath(joined, resolved))
      return Refuse(out, "The file " + Quoted(text) + " cannot be found: " + ErrorText(error) + ".", error);
  } else {
    // The deepest existing directory is resolved; the components below it
    // are taken as written (none of them is ".." under a prefix).
    const std::vector<std::string> all = Components(joined);
    const std::string start = joined[0] == '/' ? "/" : "";
    // Drops one component at a time until realpath succeeds. With "/srv/app/x/new/f.txt" and only
    // x present, existing goes from 5 to 3, and new and f.txt are appended to the resolved x.
    size_t existing = all.size();
    int error = 0;
    for (;;) {
      const std::string candidate = existing == 0 ? (start.empty() ? "." : start) : Join(start, all, 0, existing);
      error = RealPath(candidate, resolved);
      if (error == 0) break;
      // Only a missing component is worth a shorter try. Other errors, such as a denied search or
      // a link loop, end the search, as does running out of components.
      if (error != ENOENT || existing == 0)
        return Refuse(out, "The file path " + Quoted(text) + " cannot be resolved: " + ErrorText(error) + ".", error);
      --existing;
    }
    for (size_t i = existing; i < all.size(); ++i) {
      if (all[i] == "..") {
        const size_t slash = resolved.rfind('/');
        // Removes the last component but keeps the root slash: "/srv/missing" becomes "/srv", and
        // "/srv" becomes "/".
        resolved.erase(slash == 0 ? 1 : slash);
      } else {
        if (resolved.back() != '/') resolved += '/';
        resolved += all[i];
      }
    }
  }
  if (!root.empty() && !Inside(root, resolved))
    return Refuse(out, "The file path " + Quoted(text) + " leads outside the application's directory.");
  out.path = resolved.c_str();
  out.reason.Clear();
  out.systemError = 0;
  // Lets a caller tell the prefix directory from something in it; stays false when no prefix is
  // set.
  out.isRoot = !root.empty() && resolved == root;
  return true;
}

}  // namespace quorvel::zaf::actions
