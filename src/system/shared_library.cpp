/*
 * Wraps the POSIX dynamic loader: Load replaces the held module and records either its path or the
 * loader's error text, and GetProcAddress looks symbols up in it.
 */
#include "system/shared_library.h"

#include <dlfcn.h>

namespace quorvel {

SharedLibrary::SharedLibrary() = default;

SharedLibrary::~SharedLibrary() = default;

bool SharedLibrary::Load(const char* path, bool global) {
  if (path == nullptr || path[0] == 0) return false;
  Unload();
  // Discards an older pending loader error, so the text read below belongs to this dlopen.
  dlerror();
  m_module = dlopen(path, RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
  if (m_module == nullptr) {
    const char* why = dlerror();
    m_loadError = why != nullptr ? why : "unknown error";
    return false;
  }
  m_loadError.Clear();
  m_path = path;
  return true;
}

void SharedLibrary::Unload() {
  if (m_module != nullptr) dlclose(m_module);
  m_module = nullptr;
  m_path.Clear();
}

void* SharedLibrary::GetProcAddress(const char* name) const {
  if (m_module == nullptr || name == nullptr) return nullptr;
  return dlsym(m_module, name);
}

}  // namespace quorvel
