// The application-file loader over any bytes: the file read as an
// application or class file (its XML, program, actions, data sources,
// outputs and classes built into action trees), or as a template page when
// the first byte says so.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "request/test_application.h"
#include "support/action_kinds.h"
#include "system/data_file.h"
#include "zaf/action_file.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static test::TestApplication* application = new test::TestApplication;
  test::OfflineRequest request(*application);
  BindCurrentRequest(&request);
  char* block = static_cast<char*>(std::malloc(size));
  std::memcpy(block, data + 1, size - 1);
  system::DataFile file(block, size - 1);
  file.SetPath((data[0] & 1) != 0 ? "fuzz.zhtml" : "fuzz.zaf");
  zaf::ActionFile actions(zaf::ActionFile::kNotRead, test::ActionKinds());
  actions.Load(&file, &request, true, (data[0] & 2) != 0);
  request.ClearErrors();
  BindCurrentRequest(nullptr);
  return 0;
}
