// The window and its tray icon on a real X display (tests/x11/with_xvfb.sh),
// with a real tray host (trayer) for the Tray tests, none for the NoTray
// tests, and a window manager (openbox) besides the tray for the Desktop
// tests. The mouse is driven with xdotool, as an operator's would be; what
// the window manager made of the window is read with xprop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/mirant_main.h"

namespace mirant::console {
namespace {

// Serves events until `done()` or a generous bound (a broken build must not
// hang the suite); returns done().
template <class Done>
bool ServeUntil(Done done, int boundMs = 10'000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < boundMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

// Clicks at a point of the screen, `count` times in quick succession.
void ClickAt(QPoint at, int button, int count) {
    const std::string command = "xdotool mousemove " + std::to_string(at.x()) + " " +
                                std::to_string(at.y()) + " click --repeat " +
                                std::to_string(count) + " --delay 60 " + std::to_string(button);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// What a command printed on its standard output.
std::string Output(const std::string& command) {
    std::string out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    return out;
}

// The ICCCM state the window manager gave the window: "Normal", "Iconic",
// "Withdrawn", or empty while it has none.
std::string WmState(const QWidget& window) {
    const std::string out = Output("xprop -id " + std::to_string(window.winId()) + " WM_STATE");
    const std::string label = "window state: ";
    const auto at = out.find(label);
    if (at == std::string::npos) return {};
    const auto start = at + label.size();
    return out.substr(start, out.find('\n', start) - start);
}

class WindowOnX : public ::testing::Test {
protected:
    void Create() {
        window_.Attach(state_);
        window_.BeginCreate();
        window_.EndCreate();
    }

    relay::RelayState state_;
    TMirantMain window_{"Mirant v1.7.0.14"};
};

using Tray = WindowOnX;

TEST_F(Tray, IconBringsTheHiddenWindowBackAndOpensItsMenu) {
    // The tray host may still be starting.
    ASSERT_TRUE(ServeUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    Create();
    ASSERT_TRUE(window_.TrayIcon->isVisible());
    EXPECT_EQ(window_.TrayIcon->toolTip(), "Mirant v1.7.0.14");
    // Embedding takes a moment: wait until the icon has its place.
    ASSERT_TRUE(ServeUntil([&] { return window_.TrayIcon->geometry().width() > 0; }));
    const QPoint icon = window_.TrayIcon->geometry().center();

    window_.showNormal();
    ASSERT_TRUE(ServeUntil([&] { return window_.isVisible(); }));
    EXPECT_FALSE(window_.close()) << "the close box never ends the program";
    EXPECT_FALSE(window_.isVisible()) << "with a tray the close box hides the window";
    EXPECT_TRUE(window_.TrayIcon->isVisible());

    ClickAt(icon, 1, 1);
    ServeUntil([] { return false; }, 400);
    EXPECT_FALSE(window_.isVisible()) << "a single click does nothing";

    ClickAt(icon, 1, 2);
    EXPECT_TRUE(ServeUntil([&] { return window_.isVisible(); })) << "double-click shows it";

    ClickAt(icon, 3, 1);
    EXPECT_TRUE(ServeUntil([&] { return window_.SysPopupMenu->isVisible(); }))
        << "right click opens the menu";
    window_.SysPopupMenu->hide();

    // HIDE, then SHOW from the menu.
    window_.SysPopupMenu->actions()[1]->trigger();
    EXPECT_FALSE(window_.isVisible());
    window_.SysPopupMenu->actions()[0]->trigger();
    EXPECT_TRUE(ServeUntil([&] { return window_.isVisible(); }));
}

using Desktop = WindowOnX;

// The window maps iconic, so the desktop starts with it minimised; SHOW and
// a double-click on the icon bring it up with its frame 20 px from the
// screen's right edge and 220 px above its bottom (placed at the full height,
// then 160 px shorter without Disp).
TEST_F(Desktop, StartsIconicAndComesUpPlacedInItsFrame) {
    ASSERT_TRUE(ServeUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    Create();
    ASSERT_TRUE(ServeUntil([&] { return !WmState(window_).empty(); }));
    // Whatever the window manager does next must not restore it either.
    ServeUntil([] { return false; }, 500);
    EXPECT_EQ(WmState(window_), "Iconic");
    EXPECT_TRUE(window_.isMinimized());

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const auto expectPlaced = [&] {
        const QRect frame = window_.frameGeometry();
        EXPECT_GT(frame.height(), window_.height()) << "framed by the window manager";
        EXPECT_EQ(screen.right() - frame.right(), 20);
        EXPECT_EQ(screen.bottom() - frame.bottom(), 220);
        EXPECT_EQ(window_.height(), 249);
    };
    window_.SysPopupMenu->actions()[0]->trigger();  // SHOW
    EXPECT_TRUE(ServeUntil([&] { return WmState(window_) == "Normal"; }));
    ServeUntil([&] { return window_.frameGeometry().height() > window_.height(); });
    EXPECT_FALSE(window_.isMinimized());
    expectPlaced();

    // Minimised by the operator, then a double-click on the icon. Once the
    // window shows: the activation SHOW asked for waits for that, and would
    // restore it again.
    ASSERT_TRUE(ServeUntil([&] { return window_.windowHandle()->isExposed(); }));
    ASSERT_TRUE(ServeUntil([&] { return window_.TrayIcon->geometry().width() > 0; }));
    window_.showMinimized();
    ASSERT_TRUE(ServeUntil([&] { return WmState(window_) == "Iconic"; }));
    ClickAt(window_.TrayIcon->geometry().center(), 1, 2);
    EXPECT_TRUE(ServeUntil([&] { return WmState(window_) == "Normal"; }));
    expectPlaced();
}

using NoTray = WindowOnX;

TEST_F(NoTray, CloseBoxMinimisesSoTheWindowCanComeBack) {
    ServeUntil([] { return false; }, 300);
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    Create();
    window_.showNormal();
    ASSERT_TRUE(ServeUntil([&] { return window_.isVisible(); }));
    EXPECT_FALSE(window_.close());
    EXPECT_TRUE(window_.isVisible());
    EXPECT_TRUE(window_.isMinimized());
}

}  // namespace
}  // namespace mirant::console

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
