// The GTK tests' entry: GTK is set up once and the test thread owns the main
// context, as the framework's main thread does while its loop runs.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // What WebKit needs to run as root under Xvfb in CI.
    ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // No accessibility or settings daemons: started on a test's own bus they
    // would outlive it and hold its output open.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GTK_A11Y", "none", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display: the GTK tests run under Xvfb (scripts/test)\n");
        return 1;
    }
    g_main_context_acquire(g_main_context_default());
    return RUN_ALL_TESTS();
}
