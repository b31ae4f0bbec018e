#pragma once
// Which Java archive holds a bean: a small registry of key -> jar path with
// a mark per entry, and the class path composed from CLASSPATH and the
// lines of "beanpaths.ini" beside the plug-in file.
#include <jni.h>

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

namespace quorvel::meta_object::handlers::bean {

class JarPathBeanSet {
 public:
  // Keeps an existing entry of the key as it is.
  void addJarPath(const std::string& path, const std::string& key);
  // The path of the key, or an empty text.
  std::string getJarPath(const std::string& key);
  void mark(const std::string& key);
  void remove_unmarked();
  void cleanJarPath();
  // The distinct paths of the marked entries.
  std::unique_ptr<std::set<std::string>> getPaths();

 private:
  struct Entry {
    std::string path;
    bool marked = false;
  };
  std::mutex lock_;
  std::map<std::string, Entry> entries_;
};

JarPathBeanSet& GetJarPathRegistry();

// The path of "beanpaths.ini" in the plug-in's directory.
const std::string& GetClassPathFileName();
// CLASSPATH and the file's lines; false when CLASSPATH is not set.
bool GetClassPath(std::string& out);
void getPathFromFile(std::string& classPath);
bool NotFoundPathInClassPath();
bool AddPath2ClassPath();
bool addPathsToFile(const std::set<std::string>& paths);
int GetBeanNames(JNIEnv* env, const char* jarPath, std::list<char*>& out);
// kind 0: the last dotted part; 1: the name; 2: "name (file)" with the file
// of the identity's handler data.
bool GetDisplayName(const char* name, const char* identity, char* out, size_t outSize, int kind);

}  // namespace quorvel::meta_object::handlers::bean
