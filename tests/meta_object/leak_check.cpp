// Run under LeakSanitizer: objects that scripts release are freed. Class-file
// objects (released directly, from variables, after a failed creation and
// from the availability test) and the test plug-in's objects are created
// and released, the registry's idle pass collects them, and the leak check
// that follows finds nothing unreachable.
#include <sanitizer/lsan_interface.h>

#include <filesystem>
#include <fstream>

#include "class_file_fixture.h"
#include "support/temp_dir.h"

namespace quorvel::meta_object {
namespace {

class ReleasedObjectsAreCollected : public ClassFileObjectsTest {
 protected:
  ReleasedObjectsAreCollected() = default;
};

TEST_F(ReleasedObjectsAreCollected, UnderLeakSanitizer) {
  for (int round = 0; round < 3; ++round) {
    Handler* object = Create("ZCF://counter.zcf?Class=Counter");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(Call(object, "Speak", {}), "spoken by 10");
    object->Release();
    Handler* stored = Create("ZCF://counter.zcf?Class=Counter", "obj");
    ASSERT_NE(stored, nullptr);
    stored->Release();  // the creator's reference; the variable holds one
    application_.service.PurgeVariable(request_.get(), ZoText("obj"), ZoText("objs"));
    EXPECT_EQ(Create("ZCF://missing.zcf"), nullptr);
    EXPECT_TRUE(service_->GetServer().IsObjectAvailable("ZCF://counter.zcf?Class=Counter"));
  }
  // The creators' references went back above; the variables' ones too.
  EXPECT_GT(LiveZcfObjects(), 0u);
  service_->DoMaintenance();
  EXPECT_EQ(LiveZcfObjects(), 0u);
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
}

}  // namespace
}  // namespace quorvel::meta_object
