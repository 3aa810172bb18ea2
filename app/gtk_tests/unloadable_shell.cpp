// A full shell whose start fails in the loader, before any of its code runs,
// as a release built against a library the machine lacks: exit 127.
extern "C" int halvorin_test_missing_library();

int main() { return halvorin_test_missing_library(); }
