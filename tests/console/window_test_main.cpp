// GoogleTest main for the window's tests: the window program's own
// application object, on the offscreen platform unless the caller chose one.
#include <gtest/gtest.h>

#include <cstdlib>

#include "console/window_application.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    mirant::console::WindowApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
