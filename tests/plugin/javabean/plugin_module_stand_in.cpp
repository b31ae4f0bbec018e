// What the plug-in's module gives the code this program compiles in from
// the plug-in (the jar-path registry, the introspection proxy, the Java
// type helpers): attachment to the program's Java VM and an environment
// block whose log the tests read. The plug-in loaded by the object service
// keeps its own, hidden copies.
#include "plugin/javabean/bean_module.h"
#include "plugin_module_stand_in.h"
#include "system/java_vm.h"

namespace quorvel::meta_object::handlers::bean {

JNIEnv* AttachNativeThread() { return AttachCurrentThreadToJavaVM(true); }

// The program's threads stay attached: the VM lives as long as it.
void DetachNativeThread() {}

Environment* GetEnvironment() { return &testing::StandInEnvironment(); }

}  // namespace quorvel::meta_object::handlers::bean

namespace quorvel::meta_object::testing {

std::string& StandInLog() {
  static std::string log;
  return log;
}

Environment& StandInEnvironment() {
  static Environment environment = [] {
    Environment made;
    made.log = [](int severity, const char* message) {
      StandInLog() += std::to_string(severity) + " " + message + "\n";
    };
    return made;
  }();
  return environment;
}

}  // namespace quorvel::meta_object::testing
