// The library the unloadable shell needs; the test never lets the loader find it.
extern "C" __attribute__((visibility("default"))) int halvorin_test_missing_library() { return 0; }
