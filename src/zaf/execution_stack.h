#pragma once
// The files and positions from which a request takes its next action. The
// bottom frame holds the requested file; a returning branch or a class
// method call pushes a frame, a finished tree pops one.
#include <cstdint>
#include <memory>
#include <vector>

#include "string/zo_text.h"
#include "zaf/action.h"

namespace quorvel {
class ApplicationFile;
class Request;
}  // namespace quorvel

namespace quorvel::zaf {

class ActionFile;
class ActionNode;

class ExecutionStack {
 public:
  static constexpr uint32_t kMinimumFrames = 20;
  static constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

  struct Frame {
    std::shared_ptr<ActionFile> ownFile;
    std::shared_ptr<ActionFile> inheritedFile;
    ZoText requestedPath;
    ZoText resolvedPath;
    ZoText directory;  // of the file, as its provider gave it
    bool callFrame = false;
    // The class whose method a call frame runs (as its file names it).
    ZoText className;
    ActionNode* current = nullptr;
    ActionNode* previous = nullptr;

    // Drops the file references, texts, nodes and call flag.
    void Clear();
    ActionFile* File() const { return ownFile ? ownFile.get() : inheritedFile.get(); }
    // The file's path: as resolved, else as requested.
    const ZoText& Path() const { return resolvedPath.GetUsableDataSize() > 0 ? resolvedPath : requestedPath; }
  };

  // A stack for the request; null makes it detached (it runs nothing).
  explicit ExecutionStack(Request* owner);
  ExecutionStack(const ExecutionStack&) = delete;
  ExecutionStack& operator=(const ExecutionStack&) = delete;
  ~ExecutionStack();

  // Clears, takes the action limit (0: none) and makes room for at least
  // max(returnDepth, 20) frames.
  void Reset(uint32_t returnDepth, uint32_t actionLimit);
  // Reset, then loads the bottom frame with the file of path.
  bool Start(const ZoText& path, uint32_t returnDepth, uint32_t actionLimit);
  // Empties the stack (dropping its file references) and resets the count.
  void Clear();
  // False when detached or full.
  bool Push(const Frame& frame);
  // The new top frame; null when detached or at the bottom.
  Frame* Pop();

  ActionFile* CurrentFile() const;
  Action::Specification* CurrentAction() const;
  // "NULL" when there is no action.
  void CurrentActionName(ZoText& out) const;
  void BottomActionName(ZoText& out) const;
  // The walk entered a new action instead of climbing back to it.
  bool IsFirstVisit() const;
  // The next action to run; null ends the request's action loop. A node in
  // the pending slot (a jump of the error handling) is taken first.
  Action::Specification* NextAction(ActionNode** pendingSlot);
  // Loads frame with the file of path, at the named action or its root.
  bool LoadFrame(Frame& frame, const ZoText& path, const ZoText& actionName);

  // What the request reads of its stack (through its action run).
  bool HasCurrentAction() const { return CurrentAction() != nullptr; }
  // Empty when there is no action.
  void GetCurrentActionName(ZoText& out) const;
  uint32_t GetCurrentActionType() const;
  void GetBottomActionName(ZoText& out) const;
  bool CurrentActionHasPosition() const;
  bool HasCurrentFile() const { return CurrentFile() != nullptr; }
  void GetCurrentFilePath(ZoText& out) const;
  void GetCurrentFileDirectory(ZoText& out) const;
  bool IsCurrentFileDebugOn() const;
  ApplicationFile* GetCurrentFile() const;

  Request* GetOwner() const { return fOwner; }
  int GetTop() const { return fTop; }
  int GetFloor() const { return fFloor; }
  uint32_t GetActionCount() const { return fActionCount; }
  uint32_t GetCapacity() const { return static_cast<uint32_t>(fFrames.size()); }
  uint32_t GetActionLimit() const { return fActionLimit; }
  bool HasFrames() const { return !fFrames.empty(); }
  const Frame* TopFrame() const;
  const Frame* FrameAt(int index) const;
  // The frame of the method call that runs, nearest the top; null outside
  // a method.
  const Frame* MethodCallFrame() const;
  // The frame nearest the top that runs an application file (no class
  // file); null when none does.
  const Frame* ApplicationFileFrame() const;

 private:
  Request* fOwner;
  std::vector<Frame> fFrames;
  int fFloor = -1;
  int fTop = 0;
  uint32_t fActionCount = 0;
  uint32_t fActionLimit = kNoLimit;
};

}  // namespace quorvel::zaf
