#pragma once
// A dynamic library loaded by path, with look-up of its exported symbols.
#include "string/zo_text.h"

namespace quorvel {

class SharedLibrary {
 public:
  SharedLibrary();
  // Forgets the module without unloading it: a library may still have code
  // running (threads, exit handlers), so only its owner decides to Unload.
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Loads the module at path (unloading one already loaded first); false for
  // a null or empty path or a module that cannot be loaded. With global set
  // the module's symbols serve libraries loaded after it.
  bool Load(const char* path, bool global = false);
  void Unload();
  bool IsLoaded() const { return m_module != nullptr; }
  // The loader's handle of the module (null when none is loaded).
  void* GetModule() const { return m_module; }
  // Address of an exported symbol; null when nothing is loaded or it is
  // missing.
  void* GetProcAddress(const char* name) const;

  const ZoText& GetPath() const { return m_path; }
  // The loader's text for the last failed Load, empty after a success.
  const ZoText& GetLoadError() const { return m_loadError; }

 private:
  ZoText m_path;
  void* m_module = nullptr;
  ZoText m_loadError;
};

}  // namespace quorvel
