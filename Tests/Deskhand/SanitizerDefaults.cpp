// Leak checking of this test program: libatspi keeps strings it copied while
// dispatching the accessibility events that arrive during a call, and never
// frees them. Its frames only show with the full unwinder, since the
// allocation happens inside GLib, which keeps no frame pointers.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libatspi.so\n";
}

extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
