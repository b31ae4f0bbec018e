#pragma once
// The one Java virtual machine of the process, created inside it through JNI
// from a JVM library loaded at run time, and the conversions between Java
// strings and texts (one ISO-8859-1 character per byte).
#include <jni.h>

#include "collect/object_ptr_array.h"
#include "string/zo_text.h"

namespace quorvel {

// Creates the VM with the JVM library at path and a class path of the
// program's own archives, the extra entries (each trimmed, then emptied) and
// $CLASSPATH. Returns the calling thread's environment, or null with the
// reason appended to messages.
JNIEnv* LoadJavaVM(const char* jvmLibraryPath, collect::ObjectPtrArray<ZoText>* extraClassPath,
                   ZoText& messages);
// LoadJavaVM, reporting whether it gave an environment.
bool StartJavaVM(const char* jvmLibraryPath, collect::ObjectPtrArray<ZoText>* extraClassPath,
                 ZoText& messages);
// Destroys the VM (waiting for its non-daemon threads). The library stays
// mapped: the VM leaves thread-exit handlers behind that run its code.
void UnloadJavaVM();
bool IsJavaVMLoaded();
// The process's VM; null while none exists.
JavaVM* GetJavaVM();

// The calling thread's environment, attaching the thread on first use (as a
// daemon thread when asked, which the VM's end does not wait for); null
// without a VM or when attaching fails. attachedNow tells whether this call
// attached the thread.
JNIEnv* AttachCurrentThreadToJavaVM(bool asDaemon = false, bool* attachedNow = nullptr);
void DetachCurrentThreadFromJavaVM();

ZoText JavaStringToText(JNIEnv* env, jstring string);
jstring TextToJavaString(JNIEnv* env, const ZoText& text);

// The class path option the VM gets (without "-Djava.class.path="): the
// program's archives, the trimmed non-empty extra entries, then $CLASSPATH,
// joined with ':'. Empties every extra entry.
ZoText BuildJavaClassPath(collect::ObjectPtrArray<ZoText>* extraClassPath);

}  // namespace quorvel
