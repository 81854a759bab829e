// GoogleTest main for the window's widgets. Without a display they render on
// the offscreen platform; a platform chosen by the caller is kept.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
