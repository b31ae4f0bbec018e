/*
 * Builds the Java class path from the CLASSPATH variable and the lines of an ini file beside the
 * module, and extends that file with archives the path lacks. Archives enter through the registry,
 * and only marked entries count when the class path is checked or extended. Both of those
 * functions work on a copy of the marked paths, so the registry's lock is free again before the
 * file is touched. A separate guard orders file access: reading shares it, appending holds it
 * alone. The rest lists the bean classes of an archive and formats bean names for display.
 */
#include "plugin/javabean/jar_paths.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "meta_object/environment.h"
#include "meta_object/identity.h"
#include "plugin/javabean/bean_introspector.h"
#include "plugin/javabean/bean_module.h"
#include "plugin/javabean/java_types.h"

namespace quorvel::meta_object::handlers::bean {

namespace {

// The separator of the class paths that this platform's Java reads.
constexpr char kSeparator = ':';
constexpr const char* kFileName = "beanpaths.ini";

// _mutexClassPathFile: serialises the readers and the appender of the file.
UGuard& ClassPathFileGuard() {
  static UGuard guard;
  return guard;
}

// Cuts after the last occurrence of any one of the separators. Text without a separator comes back
// whole, and text that ends in one gives an empty result.
std::string AfterLast(const std::string& text, const char* separators) {
  const size_t cut = text.find_last_of(separators);
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

// Without a host environment the message is dropped.
void LogWarning(const std::string& message) {
  if (Environment* environment = GetEnvironment()) environment->Log(1, message.c_str());
}

}  // namespace

// ---- the registry ----

void JarPathBeanSet::addJarPath(const std::string& path, const std::string& key) {
  std::lock_guard<std::mutex> hold(lock_);
  // emplace does nothing when the key exists, so a new path for a known key takes effect only
  // after the old entry is removed.
  entries_.emplace(key, JarPathBean{path, key, false});
}

std::string JarPathBeanSet::getJarPath(const std::string& key) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = entries_.find(key);
  return found != entries_.end() ? found->second.path : std::string();
}

void JarPathBeanSet::mark(const std::string& key) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = entries_.find(key);
  if (found != entries_.end()) found->second.marked = true;
}

void JarPathBeanSet::remove_unmarked() {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    // erase returns the iterator after the erased entry; advancing the erased iterator itself
    // would be undefined.
    it = it->second.marked ? std::next(it) : entries_.erase(it);
  }
}

void JarPathBeanSet::cleanJarPath() {
  std::lock_guard<std::mutex> hold(lock_);
  entries_.clear();
}

std::unique_ptr<std::set<std::string>> JarPathBeanSet::getPaths() {
  std::lock_guard<std::mutex> hold(lock_);
  auto paths = std::make_unique<std::set<std::string>>();
  for (const auto& entry : entries_) {
    if (entry.second.marked) paths->insert(entry.second.path);
  }
  return paths;
}

JarPathBeanSet& GetJarPathRegistry() {
  static JarPathBeanSet registry;
  return registry;
}

// ---- the file and the class path ----

bool UGuard::Lock(eLockType type) {
  // The type given to UnLock must be the one given here, because a shared_mutex has separate
  // releases for the two modes. UGuard::Hold ensures this by storing the type.
  if (type == kShared) {
    mutex_.lock_shared();
  } else {
    mutex_.lock();
  }
  return true;
}

bool UGuard::UnLock(eLockType type) {
  if (type == kShared) {
    mutex_.unlock_shared();
  } else {
    mutex_.unlock();
  }
  return true;
}

const std::string& GetClassPathFileName() {
  static const std::string name = [] {
    // The file of the module that holds this code.
    Dl_info found{};
    // The address of a function in this module leads dladdr to the module's file. For a module
    // /opt/q/bean.so the result is /opt/q/beanpaths.ini.
    if (dladdr(reinterpret_cast<void*>(&GetClassPathFileName), &found) == 0 || found.dli_fname == nullptr) {
      return std::string(kFileName);
    }
    // Made absolute: the name must hold whatever the working directory.
    std::error_code error;
    const std::filesystem::path file = std::filesystem::absolute(found.dli_fname, error).lexically_normal();
    if (error || !file.has_parent_path()) return std::string(kFileName);
    return (file.parent_path() / kFileName).string();
  }();
  return name;
}

bool GetClassPath(std::string& out) {
  const char* value = std::getenv("CLASSPATH");
  // An unset variable ends the call before the file is read, so the file's lines alone never make
  // a class path. A variable that is set but empty still lets them in.
  if (value == nullptr) return false;
  if (*value != 0) out = value;
  getPathFromFile(out);
  return !out.empty();
}

void getPathFromFile(std::string& classPath) {
  const UGuard::Hold hold(ClassPathFileGuard(), UGuard::kShared);
  std::ifstream file(GetClassPathFileName());
  // A file that cannot be opened counts as one without lines.
  if (!file) return;
  bool first = true;
  std::string line;
  // Lines are taken whole, however long: a cut path would name another.
  while (std::getline(file, line)) {
    // Lines ending in CR LF keep the CR after getline, and it would otherwise become part of the
    // path.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (first) {
      // Avoids a doubled separator: "x.jar" and "x.jar:" both become "x.jar:a.jar:b.jar" when the
      // file holds a.jar and b.jar.
      if (classPath.empty() || classPath.back() != kSeparator) classPath += kSeparator;
      first = false;
    } else {
      classPath += kSeparator;
    }
    classPath += line;
  }
}

bool NotFoundPathInClassPath() {
  const auto paths = GetJarPathRegistry().getPaths();
  if (paths->empty()) return false;
  std::string classPath;
  // Without CLASSPATH the marked archives count as missing, whatever the file lists.
  if (!GetClassPath(classPath)) return true;
  for (const std::string& path : *paths) {
    if (path.empty()) continue;
    if (classPath.size() < path.size() || classPath.find(path) == std::string::npos) return true;
  }
  return false;
}

bool AddPath2ClassPath() {
  const auto paths = GetJarPathRegistry().getPaths();
  if (paths->empty()) return false;
  std::string classPath;
  if (!GetClassPath(classPath)) return false;
  std::set<std::string> missing;
  for (const std::string& path : *paths) {
    if (!path.empty() && classPath.find(path) == std::string::npos) missing.insert(path);
  }
  // The shared hold taken inside GetClassPath has ended by now. It must not span this call, since
  // addPathsToFile takes the same non-recursive mutex exclusively and would wait for ever.
  return missing.empty() ? false : addPathsToFile(missing);
}

bool addPathsToFile(const std::set<std::string>& paths) {
  const UGuard::Hold hold(ClassPathFileGuard(), UGuard::kExclusive);
  const std::string& name = GetClassPathFileName();
  // Append mode creates the file if needed and keeps the lines already there.
  std::ofstream file(name, std::ios::app);
  if (!file) {
    LogWarning("JavaBean Handler: cannot open " + name + " to add archive paths: " + std::strerror(errno));
    return false;
  }
  for (const std::string& path : paths) file << path << '\n';
  // Flushing brings a failed write to light before the stream is tested. Otherwise a full disk
  // might show only in the destructor, which reports nothing.
  file.flush();
  if (!file) {
    LogWarning("JavaBean Handler: cannot write the archive paths to " + name + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

// ---- bean names ----

int GetBeanNames(JNIEnv* env, const char* jarPath, std::list<char*>& out) {
  if (env == nullptr) return 0;
  BeanIntrospector introspector;
  if (!introspector.CreateIntrospector(env) || !introspector.enumJavaBeans(env, jarPath)) {
    introspector.DestroyIntrospector(env);
    return 0;
  }
  const int n = introspector.getBeanCount(env);
  int i = 0;
  while (i < n) {
    jstring name = introspector.getBeanName(env, i);
    // Counted before the check, so a name that fails is included: if the third of five fails, out
    // gains two names and 3 is returned.
    ++i;
    if (env->ExceptionCheck() || name == nullptr) {
      // Clears the pending exception, since most JNI calls are not allowed while one is pending.
      IsJavaExceptionHappened(env, nullptr);
      if (name != nullptr) env->DeleteLocalRef(name);
      break;
    }
    const std::string text = JavaToUtf8(env, name);
    // Released in each round, so that a large archive does not pile up local references.
    env->DeleteLocalRef(name);
    // Allocated by strdup, so the caller releases each text with free, not delete.
    out.push_back(strdup(text.c_str()));
  }
  introspector.DestroyIntrospector(env);
  return i;
}

// For the name "a.b.Foo" and handler data "/lib/x.jar", kind 0 gives "Foo", kind 1 "a.b.Foo" and
// kind 2 "Foo (x.jar)". The identity text must not be null for any kind, though only kind 2 parses
// it.
bool GetDisplayName(const char* name, const char* identityText, char* out, size_t outSize, int kind) {
  if (name == nullptr || identityText == nullptr || out == nullptr || outSize == 0) return false;
  std::string text;
  switch (kind) {
    case 0:
      text = AfterLast(name, ".");
      break;
    case 1:
      text = name;
      break;
    case 2: {
      const Identity identity(identityText);
      if (!identity.IsValid()) return false;
      // The file: after the last backslash, or else after the last slash.
      const std::string& data = identity.GetHandlerData();
      const std::string file = data.find('\\') != std::string::npos ? AfterLast(data, "\\") : AfterLast(data, "/");
      text = AfterLast(name, ".") + " (" + file + ")";
      break;
    }
    default:
      return false;
  }
  // Text that does not fit is cut to outSize - 1 bytes plus the terminator, and the result is
  // still true.
  std::snprintf(out, outSize, "%s", text.c_str());
  return true;
}

}  // namespace quorvel::meta_object::handlers::bean
