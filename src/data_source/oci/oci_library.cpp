/*
 * Keeps one process-wide state for the Oracle client: the shared library, its table of function
 * pointers and the client environment. Load resolves the path, opens the file and fills the table,
 * CreateEnvironment then needs that table, and Unload undoes both in reverse. These three run
 * under one lock, while IsLoaded, Calls and Environment read without it. Callers of the table
 * therefore have to check IsLoaded first and be finished before Unload runs.
 */
#include "data_source/oci/oci_library.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "system/shared_library.h"

namespace quorvel::data_source::oci {

namespace {

// The lock covers changes to the whole state. Readers go through the atomics, so calls must be
// completely filled before loaded turns true.
struct State {
  std::mutex lock;  // loading and unloading
  SharedLibrary library;
  EntryPoints calls;
  // Both set after what they publish is written; read without the lock.
  std::atomic<client::Handle*> environment{nullptr};
  std::atomic<bool> loaded{false};
};

// A function-local static is built on first use, and the language makes that first use
// thread-safe.
State& TheState() {
  static State state;
  return state;
}

// Looks up one name and stores its address in the slot. A name that is not found leaves the slot
// null and is added to missing, separated by a comma.
template <class F>
bool Find(const SharedLibrary& library, const char* name, F& slot, ZoText& missing) {
  void* address = library.GetProcAddress(name);
  if (address == nullptr) {
    if (missing.GetUsableDataSize() > 0) missing += ", ";
    missing += name;
    slot = nullptr;
    return false;
  }
  static_assert(sizeof slot == sizeof address);
  // C++ gives no portable cast from an object pointer to a function pointer, so the bytes are
  // copied; the assertion above guarantees equal sizes.
  std::memcpy(&slot, &address, sizeof slot);
  return true;
}

// Uses &= rather than && so that a failed lookup does not stop the rest, and missing ends up
// naming every absent entry point at once.
bool FindAll(const SharedLibrary& library, EntryPoints& e, ZoText& missing) {
  bool all = true;
  all &= Find(library, "OCIEnvCreate", e.OCIEnvCreate, missing);
  all &= Find(library, "OCIEnvNlsCreate", e.OCIEnvNlsCreate, missing);
  all &= Find(library, "OCINlsEnvironmentVariableGet", e.OCINlsEnvironmentVariableGet, missing);
  all &= Find(library, "OCITerminate", e.OCITerminate, missing);
  all &= Find(library, "OCILogon", e.OCILogon, missing);
  all &= Find(library, "OCILogoff", e.OCILogoff, missing);
  all &= Find(library, "OCIHandleAlloc", e.OCIHandleAlloc, missing);
  all &= Find(library, "OCIHandleFree", e.OCIHandleFree, missing);
  all &= Find(library, "OCIAttrGet", e.OCIAttrGet, missing);
  all &= Find(library, "OCIAttrSet", e.OCIAttrSet, missing);
  all &= Find(library, "OCIStmtPrepare2", e.OCIStmtPrepare2, missing);
  all &= Find(library, "OCIStmtRelease", e.OCIStmtRelease, missing);
  all &= Find(library, "OCIBindByName", e.OCIBindByName, missing);
  all &= Find(library, "OCIStmtExecute", e.OCIStmtExecute, missing);
  all &= Find(library, "OCIStmtFetch", e.OCIStmtFetch, missing);
  all &= Find(library, "OCIStmtFetch2", e.OCIStmtFetch2, missing);
  all &= Find(library, "OCIStmtGetPieceInfo", e.OCIStmtGetPieceInfo, missing);
  all &= Find(library, "OCIStmtSetPieceInfo", e.OCIStmtSetPieceInfo, missing);
  all &= Find(library, "OCIParamGet", e.OCIParamGet, missing);
  all &= Find(library, "OCIDescriptorFree", e.OCIDescriptorFree, missing);
  all &= Find(library, "OCIDefineByPos", e.OCIDefineByPos, missing);
  all &= Find(library, "OCIDefineDynamic", e.OCIDefineDynamic, missing);
  all &= Find(library, "OCITransCommit", e.OCITransCommit, missing);
  all &= Find(library, "OCITransRollback", e.OCITransRollback, missing);
  all &= Find(library, "OCIErrorGet", e.OCIErrorGet, missing);
  all &= Find(library, "OCIBreak", e.OCIBreak, missing);
  return all;
}

}  // namespace

bool ClientLibrary::ResolvePath(const ZoText& configured, ZoText& library, ZoText& reason) {
  library.Clear();
  if (configured.GetUsableDataSize() == 0) {
    reason = "OCILIBPATH names no client library";
    return false;
  }
  // Only the configured file is loaded: a plain name would let the
  // loader's search path choose the code the server runs.
  if (configured.GetTextEx()[0] != '/') {
    reason.Format("OCILIBPATH must be an absolute path: %s", configured.GetTextEx());
    return false;
  }
  library = configured;
  struct stat info {};
  // A directory gets the library name appended: both /opt/client and /opt/client/ give
  // /opt/client/libclntsh.so. A path that stat cannot read is kept as it is, and the loader then
  // reports the failure.
  if (stat(configured.GetTextEx(), &info) == 0 && S_ISDIR(info.st_mode)) {
    if (library.GetTextEx()[library.GetUsableDataSize() - 1] != '/') library += "/";
    library += "libclntsh.so";
  }
  return true;
}

// A second call returns true at once, whatever path it names. On failure nothing stays loaded, so
// a later call can try again.
bool ClientLibrary::Load(const ZoText& path, ZoText* reason) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.loaded.load()) return true;
  ZoText file, why;
  if (!ResolvePath(path, file, why)) {
    if (reason != nullptr) *reason = why;
    return false;
  }
  if (!state.library.Load(file.GetTextEx())) {
    if (reason != nullptr) reason->Format("%s could not be loaded: %s", file.GetTextEx(), state.library.GetLoadError().GetTextEx());
    return false;
  }
  ZoText missing;
  if (!FindAll(state.library, state.calls, missing)) {
    if (reason != nullptr) reason->Format("%s lacks the entry points %s", file.GetTextEx(), missing.GetTextEx());
    // A partly filled table must not outlive the library, since its pointers would lead into
    // unmapped code.
    state.library.Unload();
    state.calls = EntryPoints();
    return false;
  }
  // Stored last, so a reader that sees true also sees the filled table.
  state.loaded.store(true);
  return true;
}

bool ClientLibrary::CreateEnvironment() {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!state.loaded.load()) return false;
  if (state.environment.load() != nullptr) return true;
  // Threaded: the workers use the sessions of this one environment at the
  // same time.
  client::Handle* environment = nullptr;
  const client::sword rc = state.calls.OCIEnvCreate(&environment, client::kThreaded, nullptr, nullptr, nullptr,
                                                    nullptr, 0, nullptr);
  // Success with information still delivers a usable environment, but a null handle counts as
  // failure whatever the code says.
  if ((rc != client::kSuccess && rc != client::kSuccessWithInfo) || environment == nullptr) return false;
  state.environment.store(environment);
  return true;
}

void ClientLibrary::Unload() {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!state.loaded.load()) return;
  // The exchange hides the environment from readers before its handle is freed. Freeing and
  // terminating both call into the library, so they come before it is unloaded and the table is
  // cleared.
  if (client::Handle* environment = state.environment.exchange(nullptr))
    state.calls.OCIHandleFree(environment, client::kHandleEnvironment);
  state.calls.OCITerminate(client::kDefault);
  state.loaded.store(false);
  state.library.Unload();
  state.calls = EntryPoints();
}

bool ClientLibrary::IsLoaded() { return TheState().loaded.load(); }

const EntryPoints& ClientLibrary::Calls() { return TheState().calls; }

client::Handle* ClientLibrary::Environment() { return TheState().environment.load(); }

}  // namespace quorvel::data_source::oci
