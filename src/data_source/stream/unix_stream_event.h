#pragma once
// One run of an external program as the command-line action describes it:
// the program, its arguments (the names of the action's environment
// entries), the NAME=value entries of its environment, and the temporary
// file that receives its output. The event owns the file: it is made when
// the event is, and closed and removed when the event goes.
#include <cstdio>

#include "collect/object_ptr_array.h"
#include "string/zo_text.h"

namespace quorvel::data_source::stream {

class UnixStreamEvent {
 public:
  // Owned texts; deleting the array deletes them.
  class CTextPtrArray : public collect::ObjectPtrArray<void> {
   public:
    ~CTextPtrArray() override { DeleteAll(); }
    void DeleteElement(void* element) override { delete static_cast<ZoText*>(element); }
    void AppendCopy(const ZoText& text) { Append(new ZoText(text)); }
    const ZoText* Text(size_t index) const { return static_cast<const ZoText*>(GetAt(index)); }
  };

  // Makes the output file "zotmpXXXXXX" in the Temp directory beside the
  // program (the directory is made when missing); the path stays empty when
  // no file could be made.
  UnixStreamEvent();
  // In a directory of the caller's choice (the tests').
  explicit UnixStreamEvent(const char* directory);
  virtual ~UnixStreamEvent();
  UnixStreamEvent(const UnixStreamEvent&) = delete;
  UnixStreamEvent& operator=(const UnixStreamEvent&) = delete;

  void SetCommand(const ZoText& command) { fCommand = command; }
  const ZoText& GetCommand() const { return fCommand; }
  void AddEnvironmentName(ZoText name) { fNames.AppendCopy(name); }
  void AddEnvironmentSetting(const ZoText& entry) { fSettings.AppendCopy(entry); }
  void AddEnvironmentReset(const ZoText& entry) { fResets.AppendCopy(entry); }
  const ZoText* GetName(size_t index) const { return fNames.Text(index); }
  const ZoText* GetSetting(size_t index) const { return fSettings.Text(index); }
  size_t CountNames() const { return fNames.GetCount(); }
  size_t CountSettings() const { return fSettings.GetCount(); }

  const char* GetOutputPath() const { return fOutputPath; }
  // The descriptor of the output file (-1 when none was made).
  int GetOutputDescriptor() const { return fOutputDescriptor; }
  FILE* GetOutput() const { return fOutput; }
  // Takes the stream opened for reading after the run (closing one held).
  void SetOutput(FILE* output);

 private:
  void MakeOutputFile(const char* directory);

  ZoText fCommand;
  CTextPtrArray fNames;
  CTextPtrArray fSettings;
  CTextPtrArray fResets;
  FILE* fOutput = nullptr;
  char fOutputPath[256] = {};
  int fOutputDescriptor = -1;
};

}  // namespace quorvel::data_source::stream
