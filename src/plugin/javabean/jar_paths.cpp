#include "plugin/javabean/jar_paths.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "meta_object/identity.h"
#include "plugin/javabean/bean_introspector.h"
#include "plugin/javabean/bean_module.h"
#include "plugin/javabean/java_types.h"

namespace quorvel::meta_object::handlers::bean {

namespace {

constexpr char kSeparator = ':';
constexpr size_t kLineLimit = 2047;

// Readers of "beanpaths.ini" share it; an appender has it alone.
std::shared_mutex& ClassPathFileGuard() {
  static std::shared_mutex guard;
  return guard;
}

std::string AfterLast(const std::string& text, const char* separators) {
  const size_t cut = text.find_last_of(separators);
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

}  // namespace

void JarPathBeanSet::addJarPath(const std::string& path, const std::string& key) {
  std::lock_guard<std::mutex> hold(lock_);
  entries_.emplace(key, Entry{path, false});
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

const std::string& GetClassPathFileName() {
  static const std::string name = [] {
    Dl_info found{};
    if (dladdr(reinterpret_cast<void*>(&GetJarPathRegistry), &found) == 0 || found.dli_fname == nullptr) {
      return std::string("beanpaths.ini");
    }
    const std::string file = found.dli_fname;
    const size_t cut = file.find_last_of('/');
    return cut == std::string::npos ? std::string("beanpaths.ini") : file.substr(0, cut) + "/beanpaths.ini";
  }();
  return name;
}

bool GetClassPath(std::string& out) {
  const char* value = std::getenv("CLASSPATH");
  if (value == nullptr) return false;
  if (*value != 0) out = value;
  getPathFromFile(out);
  return !out.empty();
}

void getPathFromFile(std::string& classPath) {
  std::shared_lock<std::shared_mutex> hold(ClassPathFileGuard());
  std::ifstream file(GetClassPathFileName());
  if (!file) return;
  bool first = true;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // An over-long line is cut, never a reason to stop reading.
    if (line.size() > kLineLimit) line.resize(kLineLimit);
    if (line.empty()) continue;
    if (first) {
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
  if (!GetClassPath(classPath)) return true;
  for (const std::string& path : *paths) {
    if (path.empty()) continue;
    if (classPath.find(path) == std::string::npos) return true;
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
  return missing.empty() ? false : addPathsToFile(missing);
}

bool addPathsToFile(const std::set<std::string>& paths) {
  std::unique_lock<std::shared_mutex> hold(ClassPathFileGuard());
  std::ofstream file(GetClassPathFileName(), std::ios::app);
  for (const std::string& path : paths) file << path << '\n';
  return false;
}

int GetBeanNames(JNIEnv* env, const char* jarPath, std::list<char*>& out) {
  BeanIntrospector introspector;
  if (!introspector.CreateIntrospector(env) || !introspector.enumJavaBeans(env, jarPath)) {
    introspector.DestroyIntrospector(env);
    return 0;
  }
  const int n = introspector.getBeanCount(env);
  int i = 0;
  while (i < n) {
    jstring name = introspector.getBeanName(env, i);
    ++i;
    if (env->ExceptionCheck() || name == nullptr) {
      IsJavaExceptionHappened(env, nullptr);
      if (name != nullptr) env->DeleteLocalRef(name);
      break;
    }
    const std::string text = JavaToUtf8(env, name);
    env->DeleteLocalRef(name);
    out.push_back(strdup(text.c_str()));
  }
  introspector.DestroyIntrospector(env);
  return i;
}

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
      text = AfterLast(name, ".") + " (" + AfterLast(identity.GetHandlerData(), "\\/") + ")";
      break;
    }
    default:
      return false;
  }
  std::snprintf(out, outSize, "%s", text.c_str());
  return true;
}

}  // namespace quorvel::meta_object::handlers::bean
