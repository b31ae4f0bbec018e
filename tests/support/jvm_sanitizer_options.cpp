// Linked into the test programs that start a Java VM in their own process.
// At exit LeakSanitizer's tracer faults reading the VM threads'
// thread-local storage, and without that storage the VM's own records, kept
// where the leak check does not look, would read as leaks: the leak check
// is off for these programs. AddressSanitizer and UndefinedBehaviorSanitizer
// still run in them; other builds never call this.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
