/*
 * Lets a test choose how reading an application file ends by the word its contents begin with, and
 * supplies a factory that makes such files. Read keeps the bytes and the path and sets the figures
 * that the getters return later. The public fields are there for tests to set or check directly.
 */
#pragma once
// An application file for the services' tests: its contents say how the
// read ends ("ok", "corrupt", "old", "bad", "nocache"), and a fixed action
// table stands in for the action tree.
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "request/application_file.h"
#include "system/data_file.h"

namespace quorvel::test {

class FakeApplicationFile : public ApplicationFile {
 public:
  explicit FakeApplicationFile(int kind = kPlainApplicationFile) : kind_(kind) {}

  // Counts failed reads too. The contents, path and size are stored before a failure code is
  // returned, while treeCleared is reset by a successful read alone.
  int Read(system::DataFile& file, ServiceRequest*, bool, bool) override {
    ++reads;
    contents.assign(file.GetMemory() ? file.GetMemory() : "", file.GetMemoryLength());
    ZoText named;
    file.GetPath(named);
    path = named.GetTextEx();
    // Contents of "ok" give 608 + 2 = 610.
    size_ = 608 + contents.size();
    if (contents.rfind("corrupt", 0) == 0) return -510;
    if (contents.rfind("bad", 0) == 0) return -700;
    // An old file still reads with 0; the version code is what marks it. This and the cacheable
    // flag are never set back, so a later read by the same object keeps them.
    if (contents.rfind("old", 0) == 0) version_ = kRefusedVersion;
    if (contents.rfind("nocache", 0) == 0) cacheable_ = false;
    treeCleared = false;
    return 0;
  }
  std::uint64_t GetSizeFigure() const override { return size_; }
  std::uint32_t GetVersionCode() const override { return version_; }
  bool IsCacheable() const override { return cacheable_; }
  int GetKind() const override { return kind_; }
  const ErrorHandling& GetErrorHandling() const override { return handling; }
  // Notes whether the tree was dropped by passing null; the pointer itself isn't kept.
  void SetActionTree(zaf::ActionNode* root) override { treeCleared = root == nullptr; }
  // Names must match exactly, case included. An unknown name gives null.
  zaf::ActionNode* FindAction(const ZoText& name) const override {
    auto found = actions.find(name.GetTextEx());
    return found == actions.end() ? nullptr : found->second;
  }

  static std::shared_ptr<ApplicationFile> Make(int kind) {
    return std::make_shared<FakeApplicationFile>(kind);
  }

  int reads = 0;
  std::string contents;
  std::string path;
  bool treeCleared = false;
  ErrorHandling handling;
  std::map<std::string, zaf::ActionNode*> actions;

 private:
  int kind_;
  std::uint64_t size_ = 608;
  std::uint32_t version_ = 0x02000002;
  bool cacheable_ = true;
};

// Makes FakeApplicationFiles for a resource service under test.
class FakeFileFactory : public ApplicationFileFactory {
 public:
  std::shared_ptr<ApplicationFile> Create(int kind) override { return FakeApplicationFile::Make(kind); }
};

}  // namespace quorvel::test
