#pragma once
// Which Java archive holds a bean: a small registry of key -> jar path with
// a mark per entry, and the class path composed from CLASSPATH and the
// lines of "beanpaths.ini" beside the plug-in file, to which missing
// archive paths are appended.
#include <jni.h>

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

namespace quorvel::meta_object::handlers::bean {

// One entry of the registry.
struct JarPathBean {
  std::string path;
  std::string key;
  bool marked = false;
};

// The registry, ordered by key (byte-wise), one entry per key; each
// operation is atomic with respect to the others.
class JarPathBeanSet {
 public:
  // Keeps an existing entry of the key as it is (path and mark).
  void addJarPath(const std::string& path, const std::string& key);
  // The path of the key, or an empty text.
  std::string getJarPath(const std::string& key);
  void mark(const std::string& key);
  void remove_unmarked();
  void cleanJarPath();
  // The distinct paths of the marked entries, owned by the caller.
  std::unique_ptr<std::set<std::string>> getPaths();

 private:
  std::mutex lock_;
  std::map<std::string, JarPathBean> entries_;
};

// The plug-in's one registry (_JarPathBeanSet).
JarPathBeanSet& GetJarPathRegistry();

// Orders the readers and the appender of "beanpaths.ini": readers share
// it, an appender has it alone.
class UGuard {
 public:
  enum eLockType { kShared = 1, kExclusive = 2 };
  bool Lock(eLockType type);
  bool UnLock(eLockType type);

  // Holds the guard for a scope.
  class Hold {
   public:
    Hold(UGuard& guard, eLockType type) : guard_(guard), type_(type) { guard_.Lock(type_); }
    ~Hold() { guard_.UnLock(type_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    UGuard& guard_;
    eLockType type_;
  };

 private:
  std::shared_mutex mutex_;
};

// The full name of "beanpaths.ini": the plug-in file's directory, or the
// bare name when the plug-in's file name cannot be read. Made once.
const std::string& GetClassPathFileName();
// CLASSPATH followed by the file's lines; false (out unchanged) when
// CLASSPATH is not set, else whether the class path is not empty.
bool GetClassPath(std::string& out);
// Appends the file's non-empty lines, each after a separator.
void getPathFromFile(std::string& classPath);
// Whether some marked archive is missing from the class path.
bool NotFoundPathInClassPath();
// Appends to the file every marked archive the class path lacks; true when
// some were appended.
bool AddPath2ClassPath();
// Appends the paths to the file, one per line; true when all were written
// (a failure is logged).
bool addPathsToFile(const std::set<std::string>& paths);
// The bean classes of an archive (or of the archive registered under the
// key given), as heap texts the caller frees; the number of names tried.
int GetBeanNames(JNIEnv* env, const char* jarPath, std::list<char*>& out);
// kind 0: the last dotted part of name; 1: name; 2: "name (file)" with the
// file of the identity's handler data. False when nothing was written.
bool GetDisplayName(const char* name, const char* identity, char* out, size_t outSize, int kind);

}  // namespace quorvel::meta_object::handlers::bean
