/*
 * Takes the JVM loader from a process without a VM, through class path building, to a live VM that
 * is used, shared with a second thread and unloaded. All tests share one process and so one VM,
 * which makes them depend on GoogleTest's default of running in the order written. Failures are
 * checked through the returned pointer or bool and through the text gathered in a ZoText. Strings
 * go through a small Java class, Probe, so that both conversion directions are checked against
 * what Java itself sees.
 */
#include "system/java_vm.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace quorvel {
namespace {

// readlink writes no terminating zero, so the string is built from the returned length. A failed
// call gives an empty path, and substr then returns an empty directory.
std::string ProgramDirectory() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string path(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.rfind('/'));
}

// Runs first: no VM exists in this process yet.
TEST(JavaVMTest, FailuresWithoutAVM) {
  EXPECT_FALSE(IsJavaVMLoaded());
  EXPECT_EQ(AttachCurrentThreadToJavaVM(), nullptr);
  // Nothing is attached here; the call only has to return.
  DetachCurrentThreadFromJavaVM();

  ZoText messages;
  EXPECT_EQ(LoadJavaVM("", nullptr, messages), nullptr);
  EXPECT_STREQ(messages.GetTextEx(), "Unable To Load any JVM shared library.  ");
  // The loader appends to messages instead of replacing the text, so without a Clear the same
  // sentence is expected twice.
  EXPECT_FALSE(StartJavaVM("/no/such/libjvm.so", nullptr, messages));
  EXPECT_STREQ(messages.GetTextEx(),
               "Unable To Load any JVM shared library.  Unable To Load any JVM shared library.  ");
  messages.Clear();
  // The maths library opens but has no JNI entry points, which leads to a different message than a
  // library that cannot be opened.
  EXPECT_EQ(LoadJavaVM("libm.so.6", nullptr, messages), nullptr);
  EXPECT_STREQ(messages.GetTextEx(), "JVM does not support JNI.  ");
  EXPECT_FALSE(IsJavaVMLoaded());
}

TEST(JavaVMTest, ClassPath) {
  unsetenv("CLASSPATH");
  collect::ObjectPtrArray<ZoText> extra;
  extra.Append(new ZoText("  lib/x.jar \t\r\n"));
  extra.Append(new ZoText(" "));
  const std::string dir = ProgramDirectory();
  // The program's own jars come first. The extra entry is trimmed to lib/x.jar, and the blank one
  // adds neither a path nor a trailing colon.
  EXPECT_EQ(std::string(BuildJavaClassPath(&extra).GetTextEx()),
            dir + "/zbn7.jar:" + dir + "/zjdbc7.jar:" + dir + "/zxpath2.jar:lib/x.jar");
  // Building the path empties the entries it has used, so a list cannot be passed twice for the
  // same result.
  EXPECT_STREQ(extra.GetAt(0)->GetTextEx(), "");
  extra.DeleteAll();

  setenv("CLASSPATH", "/from/env.jar", 1);
  EXPECT_EQ(std::string(BuildJavaClassPath(nullptr).GetTextEx()),
            dir + "/zbn7.jar:" + dir + "/zjdbc7.jar:" + dir + "/zxpath2.jar:/from/env.jar");
  unsetenv("CLASSPATH");
}

TEST(JavaVMTest, CallsAStaticMethodAndConvertsStrings) {
  collect::ObjectPtrArray<ZoText> extra;
  // The blanks around the path must be gone again in java.class.path, which is compared below.
  extra.Append(new ZoText(" " QUORVEL_TEST_PROBE_CLASSES "\n"));
  ZoText messages;
  JNIEnv* env = LoadJavaVM(QUORVEL_TEST_JVM_LIBRARY, &extra, messages);
  extra.DeleteAll();
  ASSERT_NE(env, nullptr) << messages.GetTextEx();
  EXPECT_STREQ(messages.GetTextEx(), "");
  EXPECT_TRUE(IsJavaVMLoaded());

  jclass probe = env->FindClass("Probe");
  ASSERT_NE(probe, nullptr);
  jmethodID twice = env->GetStaticMethodID(probe, "twice", "(I)I");
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(env->CallStaticIntMethod(probe, twice, 21), 42);

  jmethodID property =
      env->GetStaticMethodID(probe, "property", "(Ljava/lang/String;)Ljava/lang/String;");
  ASSERT_NE(property, nullptr);
  auto classPath = static_cast<jstring>(
      env->CallStaticObjectMethod(probe, property, TextToJavaString(env, "java.class.path")));
  const std::string dir = ProgramDirectory();
  EXPECT_EQ(std::string(JavaStringToText(env, classPath).GetTextEx()),
            dir + "/zbn7.jar:" + dir + "/zjdbc7.jar:" + dir + "/zxpath2.jar:" QUORVEL_TEST_PROBE_CLASSES);

  // One byte per ISO-8859-1 character, both ways.
  jmethodID firstChar = env->GetStaticMethodID(probe, "firstChar", "(Ljava/lang/String;)I");
  ASSERT_NE(firstChar, nullptr);
  jstring eAcute = TextToJavaString(env, ZoText("\xE9"));
  ASSERT_NE(eAcute, nullptr);
  EXPECT_EQ(env->GetStringLength(eAcute), 1);
  EXPECT_EQ(env->CallStaticIntMethod(probe, firstChar, eAcute), 0xE9);
  EXPECT_STREQ(JavaStringToText(env, eAcute).GetTextEx(), "\xE9");
  jstring empty = TextToJavaString(env, ZoText());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(env->GetStringLength(empty), 0);
  EXPECT_STREQ(JavaStringToText(env, empty).GetTextEx(), "");
  // The euro sign is outside ISO-8859-1: Java's encoder gives '?'.
  jstring euro = env->NewStringUTF("\xE2\x82\xAC");
  EXPECT_STREQ(JavaStringToText(env, euro).GetTextEx(), "?");
  EXPECT_STREQ(JavaStringToText(env, nullptr).GetTextEx(), "");

  // Another thread attaches on first use and detaches again.
  std::thread worker([&] {
    JNIEnv* mine = AttachCurrentThreadToJavaVM();
    ASSERT_NE(mine, nullptr);
    // A JNIEnv belongs to one thread, so the worker must get its own, and a repeated attach must
    // return that same one.
    EXPECT_NE(mine, env);
    EXPECT_EQ(AttachCurrentThreadToJavaVM(), mine);
    jclass again = mine->FindClass("java/lang/String");
    EXPECT_NE(again, nullptr);
    mine->DeleteLocalRef(again);
    DetachCurrentThreadFromJavaVM();
  });
  worker.join();
  // The worker's detach must leave the main thread's attachment alone.
  EXPECT_EQ(AttachCurrentThreadToJavaVM(), env);

  // A second VM is refused and the first stays.
  EXPECT_EQ(LoadJavaVM(QUORVEL_TEST_JVM_LIBRARY, nullptr, messages), nullptr);
  EXPECT_STREQ(messages.GetTextEx(), "JVM has been already loaded.  ");
  EXPECT_TRUE(IsJavaVMLoaded());

  // This comes last because env and every reference obtained from it are unusable once the VM is
  // gone.
  UnloadJavaVM();
  EXPECT_FALSE(IsJavaVMLoaded());
  EXPECT_EQ(AttachCurrentThreadToJavaVM(), nullptr);
}

}  // namespace
}  // namespace quorvel
