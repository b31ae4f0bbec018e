/*
 * Decides which action a request runs next by walking action trees, one position per frame. Start
 * clears the stack and loads the bottom frame through LoadFrame; NextAction then asks the top
 * frame's current specification for a successor, and pushes, replaces or pops frames as the answer
 * demands. The specification is handed the frame's previous node, which shows where the walk came
 * from. fTop is the index of the running frame, and fFloor marks the level below which no frame
 * may resume. Failures are recorded on the request, and NextAction stops when it finds errors
 * there.
 */
#include "zaf/execution_stack.h"

#include <algorithm>

#include "request/request.h"
#include "zaf/action_file.h"
#include "zaf/action_node.h"
#include "zaf/file_provider.h"
#include "zaf/request_access.h"
#include "zaf/zaf_errors.h"

namespace quorvel::zaf {

namespace {

bool IsTopLevel(const ActionNode* node) { return node && !node->IsRoot() && node->parent->IsRoot(); }

}  // namespace

void ExecutionStack::Frame::Clear() {
  ownFile.reset();
  inheritedFile.reset();
  requestedPath.Clear();
  resolvedPath.Clear();
  directory.Clear();
  callFrame = false;
  className.Clear();
  current = nullptr;
  previous = nullptr;
}

ExecutionStack::ExecutionStack(Request* owner) : fOwner(owner), fFrames(kMinimumFrames) {}

ExecutionStack::~ExecutionStack() { Clear(); }

void ExecutionStack::Reset(uint32_t returnDepth, uint32_t actionLimit) {
  Clear();
  fActionLimit = actionLimit;
  // The capacity never shrinks: after a depth of 50, a depth of 5 keeps the 50 frames. A fresh
  // vector will do for growing, as Clear has emptied the old one.
  const uint32_t wanted = std::max(returnDepth, kMinimumFrames);
  if (wanted > fFrames.size()) fFrames = std::vector<Frame>(wanted);
}

bool ExecutionStack::Start(const ZoText& path, uint32_t returnDepth, uint32_t actionLimit) {
  Reset(returnDepth, actionLimit);
  // LoadFrame records one error itself for a file it cannot get, so a rise of exactly one shows
  // that nothing else was reported.
  const size_t errorsBefore = fOwner ? fOwner->GetErrorCount() : 0;
  if (LoadFrame(fFrames[0], path, ZoText())) return true;
  // The request's document could not be had, with no other cause found
  // (a file that could not be opened, no descriptor left): it is missing,
  // and its error page goes with 404, so that browsers, caches and
  // crawlers see it as missing (a web service's fault keeps its status).
  if (fOwner && !fFrames[0].ownFile && fOwner->GetErrorCount() == errorsBefore + 1 &&
      !fOwner->Actions().IsWebServiceRequest()) {
    fOwner->SetHttpStatus("404", "Not Found");
  }
  return false;
}

void ExecutionStack::Clear() {
  for (int i = std::min<int>(fTop, static_cast<int>(fFrames.size()) - 1); i >= 0; --i) fFrames[i].Clear();
  fTop = 0;
  fActionCount = 0;
  fFloor = -1;
}

bool ExecutionStack::Push(const Frame& frame) {
  if (!fOwner || fFrames.empty() || static_cast<size_t>(fTop) + 1 >= fFrames.size()) return false;
  fFrames[++fTop] = frame;
  return true;
}

ExecutionStack::Frame* ExecutionStack::Pop() {
  if (!fOwner || fFrames.empty() || fTop == 0) return nullptr;
  fFrames[fTop].Clear();
  return &fFrames[--fTop];
}

const ExecutionStack::Frame* ExecutionStack::TopFrame() const {
  return fFrames.empty() ? nullptr : &fFrames[fTop];
}

const ExecutionStack::Frame* ExecutionStack::FrameAt(int index) const {
  return index >= 0 && index <= fTop && static_cast<size_t>(index) < fFrames.size() ? &fFrames[index] : nullptr;
}

const ExecutionStack::Frame* ExecutionStack::MethodCallFrame() const {
  for (int i = fTop; i >= 0; --i) {
    const Frame* frame = FrameAt(i);
    // Frames that returning branches put above the call frame still belong to the method, hence
    // the search downwards.
    if (frame != nullptr && frame->callFrame) return frame;
  }
  return nullptr;
}

const ExecutionStack::Frame* ExecutionStack::ApplicationFileFrame() const {
  for (int i = fTop; i >= 0; --i) {
    const Frame* frame = FrameAt(i);
    const ActionFile* file = frame ? frame->File() : nullptr;
    if (file && file->GetKind() == ActionFile::kApplicationFile) return frame;
  }
  return nullptr;
}

ActionFile* ExecutionStack::CurrentFile() const {
  const Frame* top = TopFrame();
  return top ? top->File() : nullptr;
}

Action::Specification* ExecutionStack::CurrentAction() const {
  const Frame* top = TopFrame();
  return top && top->current ? top->current->Spec() : nullptr;
}

void ExecutionStack::CurrentActionName(ZoText& out) const {
  const Action::Specification* action = CurrentAction();
  out = action ? action->Name() : ZoText("NULL");
}

void ExecutionStack::BottomActionName(ZoText& out) const {
  const Frame* bottom = FrameAt(0);
  const Action::Specification* action = bottom && bottom->current ? bottom->current->Spec() : nullptr;
  out = action ? action->Name() : ZoText("NULL");
}

bool ExecutionStack::IsFirstVisit() const {
  const Frame* top = TopFrame();
  // After a climb from a child, current is the parent of previous; after entering a node it is
  // not.
  return top && top->previous && top->current && top->current != top->previous->parent;
}

void ExecutionStack::GetCurrentActionName(ZoText& out) const {
  const Action::Specification* action = CurrentAction();
  out = action ? action->Name() : ZoText();
}

uint32_t ExecutionStack::GetCurrentActionType() const {
  const Action::Specification* action = CurrentAction();
  return action ? action->GetTypeCode() : 0;
}

void ExecutionStack::GetBottomActionName(ZoText& out) const {
  const Frame* bottom = FrameAt(0);
  const Action::Specification* action = bottom && bottom->current ? bottom->current->Spec() : nullptr;
  out = action ? action->Name() : ZoText();
}

bool ExecutionStack::CurrentActionHasPosition() const {
  const Action::Specification* action = CurrentAction();
  return action && !action->IsGroup() && !action->IsContainer();
}

void ExecutionStack::GetCurrentFilePath(ZoText& out) const {
  out.Clear();
  const Frame* top = TopFrame();
  if (top && top->File()) out = top->Path();
}

void ExecutionStack::GetCurrentFileDirectory(ZoText& out) const {
  out.Clear();
  const Frame* top = TopFrame();
  if (top && top->File()) out = top->directory;
}

bool ExecutionStack::IsCurrentFileDebugOn() const {
  const ActionFile* file = CurrentFile();
  return file && !file->IsEnciphered() && file->IsDebug();
}

ApplicationFile* ExecutionStack::GetCurrentFile() const { return CurrentFile(); }

bool ExecutionStack::LoadFrame(Frame& frame, const ZoText& path, const ZoText& actionName) {
  if (!fOwner) return false;
  ZoText resolved;
  ZoText directory;
  std::shared_ptr<ActionFile> file = ObtainFrameFile(fOwner, path, resolved, directory);
  frame.Clear();
  frame.ownFile = file;
  frame.inheritedFile = file;
  // Set before the checks, so that a load which fails early leaves end markers, not null, for
  // NextAction to read.
  frame.current = ActionNode::EndMarker();
  frame.previous = ActionNode::EndMarker();
  if (!file) {
    RecordError(fOwner, kErrApplicationFile, path.GetTextEx());
    return false;
  }
  frame.requestedPath = path;
  frame.resolvedPath = resolved;
  frame.directory = directory;
  if (file->IsClassFile()) {
    RecordError(fOwner, kErrClassFile);
    return false;
  }
  ActionNode* root = file->GetActionTree();
  if (!root) {
    // The page says why, as the log did when the file was read.
    ZoText detail(path);
    if (file->GetLoadProblem().GetSize() != 0) {
      detail += ": ";
      detail += file->GetLoadProblem();
    }
    RecordError(fOwner, kErrNoActions, detail.GetTextEx());
    return false;
  }
  // The root stands as previous even for a named start, so that the action looks entered from
  // above and counts as a first visit.
  frame.previous = root;
  if (actionName.GetUsableDataSize() == 0) {
    frame.current = root;
    return true;
  }
  frame.current = file->FindAction(actionName, nullptr);
  if (frame.current->IsEndMarker()) {
    RecordError(fOwner, kErrApplicationFile, actionName.GetTextEx());
    return false;
  }
  return true;
}

Action::Specification* ExecutionStack::NextAction(ActionNode** pendingSlot) {
  if (!fOwner || fFrames.empty()) return nullptr;
  // The count rises before the test: a limit of 3 lets three counted steps through and refuses the
  // fourth. With limit 0 nothing is counted.
  if (fActionLimit != 0 && ++fActionCount > fActionLimit) {
    RecordError(fOwner, kErrActionLimit);
    return nullptr;
  }
  if (!pendingSlot) return nullptr;
  // A jump bypasses GetNextNode but still counts against the limit; emptying the slot makes it
  // happen once.
  if (*pendingSlot) {
    Frame& top = fFrames[fTop];
    top.previous = top.current;
    top.current = *pendingSlot;
    *pendingSlot = nullptr;
    return top.current->Spec();
  }

  ActionNode* next = nullptr;
  bool climbed = false;
  // Repeats until there is something to run. Containers and groups are stepped through, and so is
  // a node reached again from its child, unless it is a loop, which is handed out again after its
  // body.
  do {
    Frame& frame = fFrames[fTop];
    Action::Specification* spec = frame.current ? frame.current->Spec() : nullptr;
    if (!spec) return nullptr;
    bool isReturn = false;
    ZoText documentName;
    ZoText actionName;
    next = spec->GetNextNode(frame.previous, fOwner, isReturn, documentName, actionName);

    Frame target;
    bool branching = false;
    if (documentName.GetUsableDataSize() > 0) {
      const ActionFile* file = CurrentFile();
      if (file && file->IsClassFile()) {
        RecordError(fOwner, kErrBranchLevel, actionName.GetTextEx());
      } else {
        // Loaded into a local frame, so that the running one stays intact until the errors have
        // been checked.
        const bool loaded = LoadFrame(target, documentName, actionName);
        next = target.current;
        branching = true;
        if (loaded && actionName.GetUsableDataSize() > 0 && !IsTopLevel(next)) {
          RecordError(fOwner, kErrBranchLevel, actionName.GetTextEx());
        }
      }
    }
    if (!next) next = ActionNode::EndMarker();
    // Tested before anything moves, because the push at the end of the loop does not check for
    // room itself.
    if (isReturn && static_cast<size_t>(fTop) + 1 >= fFrames.size()) RecordError(fOwner, kErrReturnDepth);
    if (HasErrors(fOwner)) return nullptr;

    climbed = !frame.current->IsRoot() && next == frame.current->parent;
    frame.previous = frame.current;
    if (isReturn) {
      // The waiting frame is left at the parent, with the branch action as previous. If action X
      // below G branches with return, the frame keeps G and X, and when the pushed frame ends, G
      // becomes next and is asked what follows X.
      frame.current = frame.current->parent;
    } else {
      if ((documentName.GetUsableDataSize() > 0 || actionName.GetUsableDataSize() > 0) && fFloor < fTop) {
        // A branch or named jump without return gives up the frames below. Set at level 2, the
        // floor makes the end of that frame leave an end marker at level 1 instead of resuming
        // there.
        fFloor = fTop;
      }
      frame.current = next;
    }

    if (next->IsEndMarker()) {
      Frame& top = fFrames[fTop];
      // A finished frame is popped here unless it is the bottom one or a call frame. A call frame
      // stays on the stack, and the step that found its end is taken off the count, which must not
      // wrap below 0 when there is no limit.
      if (!top.callFrame && fTop > 0) {
        top.Clear();
        --fTop;
      } else if (top.callFrame && fActionCount > 0) {
        --fActionCount;
      }
      if (fTop < fFloor) {
        fFrames[fTop].current = ActionNode::EndMarker();
      } else {
        next = fFrames[fTop].current;
      }
    }

    if (isReturn) {
      const Frame& below = fFrames[fTop];
      Frame pushed;
      if (branching) {
        pushed = target;
      } else {
        // Without a document the new frame runs on in the same file. Taking it from either member
        // of the frame below passes the file on through several such frames in a row.
        pushed.inheritedFile = below.ownFile ? below.ownFile : below.inheritedFile;
        pushed.requestedPath = below.requestedPath;
        pushed.resolvedPath = below.resolvedPath;
        pushed.directory = below.directory;
        pushed.previous = below.current;
        pushed.current = next;
      }
      fFrames[++fTop] = std::move(pushed);
    } else if (branching) {
      // A branch to another document without return takes the place of the top frame, whose file
      // references go with it.
      fFrames[fTop] = std::move(target);
    }
  } while (next && next->Spec() &&
           (next->Spec()->IsContainer() || next->Spec()->IsGroup() || (!next->Spec()->IsLoop() && climbed)));
  return next ? next->Spec() : nullptr;
}

}  // namespace quorvel::zaf
