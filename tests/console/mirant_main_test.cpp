// The operator window on the offscreen platform: what it shows at creation,
// what the operator's switches and buttons do to it, and what the relay's
// reports look like once the window has picked them up.
#include "console/mirant_main.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextBlock>
#include <stdexcept>

#include "../codec/packet_fixtures.h"
#include "console/app_exception.h"
#include "console/main_status_bar.h"
#include "console/message_log_view.h"
#include "console/packet_grid_view.h"
#include "console/receive_lamp.h"
#include "console/skeleton_preview.h"
#include "console/window_application.h"

namespace mirant::console {
namespace {

using codec::testing::MakePacket;
using codec::testing::Seal;
using codec::testing::SetJoint;
using relay::Display;

// Returns an empty list for an empty view, because QString::split on empty text yields one empty
// string; this lets "no lines yet" compare equal to QStringList{}.
QStringList Lines(const QPlainTextEdit* view) {
    const QString text = view->toPlainText();
    return text.isEmpty() ? QStringList{} : text.split('\n');
}

// state_ is declared before window_, so it is built first and destroyed after the window that
// Create attaches to it; the switch tests show the window writing into state_.
class MirantMainTest : public ::testing::Test {
protected:
    // The window as the program has it after the form's creation sequence.
    void Create() {
        // Attach, BeginCreate and EndCreate run in the same order that the Disp placement test and
        // the application test repeat by hand.
        window_.Attach(state_);
        window_.BeginCreate();
        window_.EndCreate();
    }

    // The window writes its switches into this state, and Refresh reads mCnt from it: the grid
    // test sets mCnt to 42 and then sees 0000042 in the NO column.
    relay::RelayState state_;
    TMirantMain window_{"Mirant v1.7.0.14"};
};

// At creation START is enabled and STOP disabled, every report label shows its placeholder, only
// Skip is ticked, the grid and the preview are hidden, the first tab is current, and the window is
// minimised.
TEST_F(MirantMainTest, CreationShowsTheResourceState) {
    Create();
    EXPECT_EQ(window_.windowTitle(), "Mirant v1.7.0.14");
    EXPECT_TRUE(window_.StartBtn->isEnabled());
    EXPECT_FALSE(window_.StopBtn->isEnabled());
    EXPECT_TRUE(window_.OptrekBtn->isEnabled());
    EXPECT_EQ(window_.StartBtn->text(), "START");
    EXPECT_EQ(window_.CloseBtn->text(), "CLOSE");
    // CLOSE keeps 4 px from the menu bar's right edge.
    EXPECT_EQ(window_.CloseBtn->geometry().right() + 1, window_.MenuPanel->width() - 4);

    EXPECT_EQ(window_.rCntPanel->text(), "-");
    EXPECT_EQ(window_.ppsPanel->text(), "-");
    EXPECT_EQ(window_.IpPanel->text(), "999.999.999.999");
    EXPECT_EQ(window_.Panel5->text(), "999.999.999.999");
    EXPECT_EQ(window_.MsgCntPanel->text(), "...");
    EXPECT_EQ(window_.SkeRecvLabel->text(), "..");
    EXPECT_EQ(window_.MainStatusBarCtl->PanelText(1), "UDP:");
    EXPECT_EQ(window_.MainStatusBarCtl->PanelText(2), "UNITY");

    // Skip is the only switch ticked at creation. With Disp unticked the grid is hidden, which is
    // why the window starts 160 px short (see the next test).
    EXPECT_TRUE(window_.SkipCheck->isChecked());
    EXPECT_FALSE(window_.DispCheck->isChecked());
    EXPECT_FALSE(window_.SaveCheck->isChecked());
    EXPECT_FALSE(window_.ObjViewCheck->isChecked());
    EXPECT_FALSE(window_.PacketGridCtl->isVisibleTo(&window_));
    EXPECT_FALSE(window_.ViewObjPanel->isVisibleTo(&window_));

    EXPECT_EQ(window_.PageControl1->currentIndex(), 0);
    EXPECT_EQ(window_.PageControl1->tabText(0), "Service Log");
    EXPECT_EQ(window_.PageControl1->tabText(1), "Msg Log");
    EXPECT_EQ(window_.PageControl1->tabText(2), "▶ Haptic");
    EXPECT_EQ(window_.HapticGrid->rowCount(), 8);
    EXPECT_EQ(window_.HapticGrid->columnWidth(0), 110);
    // rowCount does not count the header row, so the lone empty row gives 1.
    EXPECT_EQ(window_.PacketGridCtl->rowCount(), 1) << "the header and one empty row";
    EXPECT_TRUE(window_.isMinimized());
}

// 375 px wide, and 160 px shorter than the resource with Disp unticked; it
// was placed at its full height, so its bottom edge ends 220 px above the
// bottom of the screen, 20 px from the right.
TEST_F(MirantMainTest, PlacementAndHeightFollowDisp) {
    // Worked numbers: 409 - 249 = 160 and 220 - 60 = 160. The window keeps its top where the full
    // 409 px height would place it, so losing the grid moves its bottom edge 160 px further from
    // the screen's bottom.
    struct Case {
        const char* name;
        bool dispAtStart;
        int height;
        int bottomGap;
    };
    for (const Case c : {Case{"Disp off", false, 249, 220}, Case{"--disp", true, 409, 60}}) {
        SCOPED_TRACE(c.name);
        relay::RelayState state;
        state.switches.disp = c.dispAtStart;
        // Each case gets its own state and window, because Disp is read from the state during
        // creation and the fixture's window is already built.
        TMirantMain window("Mirant v1.7.0.14");
        window.Attach(state);
        window.BeginCreate();
        window.EndCreate();
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QRect frame = window.frameGeometry();
        EXPECT_EQ(window.width(), 375);
        EXPECT_EQ(window.height(), c.height);
        // Both rects count right() inclusively, so the difference is the gap in pixels between the
        // frame and the screen edge.
        EXPECT_EQ(screen.right() - frame.right(), 20);
        EXPECT_EQ(screen.bottom() - frame.bottom(), c.bottomGap);
        EXPECT_EQ(window.PacketGridCtl->isVisibleTo(&window), c.dispAtStart);
        // Equal minimum and maximum sizes fix the size, yet Disp still changes the height from
        // code.
        EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "the operator cannot resize it";
    }
}

// Ticking Disp grows the window by exactly the grid's 160 px, shows the grid and sets
// state_.switches.disp. Unticking undoes all three.
TEST_F(MirantMainTest, DispAddsAndTakesTheGridsHeightAndSetsTheSwitch) {
    Create();
    const int shortHeight = window_.height();
    window_.DispCheck->setChecked(true);
    EXPECT_EQ(window_.height(), shortHeight + 160);
    EXPECT_TRUE(window_.PacketGridCtl->isVisibleTo(&window_));
    EXPECT_TRUE(state_.switches.disp);
    window_.DispCheck->setChecked(false);
    EXPECT_EQ(window_.height(), shortHeight);
    EXPECT_FALSE(window_.PacketGridCtl->isVisibleTo(&window_));
    EXPECT_FALSE(state_.switches.disp);
}

// Each checkbox writes through to its own atomic flag in state_.switches, whatever value it starts
// with.
TEST_F(MirantMainTest, EverySwitchIsTheRelaysSwitch) {
    Create();
    struct Case {
        QCheckBox* box;
        std::atomic<bool>* flag;
    };
    for (const Case c : {Case{window_.SkipCheck, &state_.switches.skip},
                         Case{window_.SaveCheck, &state_.switches.save},
                         Case{window_.ViewAllChk, &state_.switches.viewAll},
                         Case{window_.ObjViewCheck, &state_.switches.view},
                         Case{window_.DispCheck, &state_.switches.disp}}) {
        SCOPED_TRACE(c.box->text().toStdString());
        // The box is toggled twice, so both directions are checked from any starting value and the
        // box ends as it began, leaving the next case's flags undisturbed.
        c.box->setChecked(!c.box->isChecked());
        EXPECT_EQ(c.flag->load(), c.box->isChecked());
        c.box->setChecked(!c.box->isChecked());
        EXPECT_EQ(c.flag->load(), c.box->isChecked());
    }
    // ObjView also shows the preview panel, which is hidden at creation.
    window_.ObjViewCheck->setChecked(true);
    EXPECT_TRUE(window_.ViewObjPanel->isVisibleTo(&window_));
}

// Show, StatusText, ShowLocalIp, ShowPeerRelay and SetButtons only store values; Refresh puts them
// on screen. The receive count is zero-padded to eight digits (42 gives 00000042), the other
// counts are shown plainly, ProcessTime goes to status panel 7 and StatusText to panel 1.
TEST_F(MirantMainTest, ReportedValuesShowAfterARefresh) {
    Create();
    window_.Show(Display::rCntPanel, 42);
    window_.Show(Display::ppsPanel, 310);
    window_.Show(Display::OtherCntPanel, 7);
    window_.Show(Display::ProcessTime, 3);
    window_.Show(Display::SkeRecvLabel, 12);
    window_.Show(Display::mppsLabel, 4);
    window_.Show(Display::MsgCntPanel, 5);
    window_.Show(Display::MsgRcvCntPanel, 6);
    window_.StatusText("UDP:7500");
    window_.ShowLocalIp("10.1.2.3");
    window_.ShowPeerRelay("10.1.2.4:7499");
    window_.SetButtons(false, true);
    EXPECT_EQ(window_.rCntPanel->text(), "-") << "labels change only when the window refreshes";
    window_.Refresh();
    EXPECT_EQ(window_.rCntPanel->text(), "00000042");
    EXPECT_EQ(window_.ppsPanel->text(), "310");
    EXPECT_EQ(window_.OtherCntPanel->text(), "7");
    EXPECT_EQ(window_.MainStatusBarCtl->PanelText(7), "3");
    EXPECT_EQ(window_.SkeRecvLabel->text(), "12");
    EXPECT_EQ(window_.mppsLabel->text(), "4");
    EXPECT_EQ(window_.MsgCntPanel->text(), "5");
    EXPECT_EQ(window_.MsgRcvCntPanel->text(), "6");
    EXPECT_EQ(window_.MainStatusBarCtl->PanelText(1), "UDP:7500");
    EXPECT_EQ(window_.IpPanel->text(), "10.1.2.3");
    EXPECT_EQ(window_.Panel5->text(), "10.1.2.4:7499");
    EXPECT_FALSE(window_.StartBtn->isEnabled());
    EXPECT_TRUE(window_.StopBtn->isEnabled());
}

// Each log call goes to its own view, in call order. Nothing appears until the event loop runs, so
// the lines travel as queued work to the UI thread.
TEST_F(MirantMainTest, LinesGoToTheirOwnViewsInOrder) {
    Create();
    window_.ServiceLog("▶ UDP (7500) Bind Ok");
    window_.MessageLog("▶ Recv :hello");
    window_.HapticLog("[Notify] SVRIP:10.0.0.2");
    window_.ServiceLog("▶ CRC 오류");
    EXPECT_TRUE(Lines(window_.LogMemo).isEmpty()) << "not before the UI thread gets to them";
    QCoreApplication::processEvents();
    EXPECT_EQ(Lines(window_.LogMemo), (QStringList{"▶ UDP (7500) Bind Ok", "▶ CRC 오류"}));
    EXPECT_EQ(Lines(window_.MsgMemo), QStringList{"▶ Recv :hello"});
    EXPECT_EQ(Lines(window_.HapticLogView), QStringList{"[Notify] SVRIP:10.0.0.2"});
}

TEST_F(MirantMainTest, TheServiceLogKeepsItsNewestLinesUpToItsCap) {
    Create();
    const int total = TMirantMain::kServiceLogLines + 5;
    for (int i = 0; i < total; ++i) {
        window_.ServiceLog(std::to_string(i));
        // Draining every 1000 lines lets the UI thread empty the pending lines before more are
        // added.
        if (i % 1000 == 0) QCoreApplication::processEvents();  // within the queue's bound
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(window_.LogMemo->document()->blockCount(), TMirantMain::kServiceLogLines);
    EXPECT_EQ(window_.LogMemo->document()->firstBlock().text(), "5");
    EXPECT_EQ(window_.LogMemo->document()->lastBlock().text(), QString::number(total - 1));
}

// The message view keeps 51 lines, m1 to m51, then empties itself when m52 arrives, so only m52
// remains.
TEST_F(MirantMainTest, MessageLogIsEmptiedBeforeLineFiftyTwo) {
    Create();
    for (int i = 1; i <= 52; ++i) window_.MessageLog("m" + std::to_string(i));
    QCoreApplication::processEvents();
    EXPECT_EQ(Lines(window_.MsgMemo), QStringList{"m52"});
}

// CLEAR empties the service log, returns the grid to its single empty row and sets the receive
// count back to "-". The message log and the pps value stay, and the service log keeps accepting
// lines afterwards.
TEST_F(MirantMainTest, ClearEmptiesTheServiceLogAndGridButKeepsMessagesAndPps) {
    Create();
    window_.DispCheck->setChecked(true);
    window_.ServiceLog("▶ CRC 오류");
    window_.MessageLog("▶ Recv :kept");
    window_.Show(Display::rCntPanel, 41);
    window_.Show(Display::ppsPanel, 9);
    // All crcs are zero and the packet is made without a joint. ViewAll is ticked so this bodiless
    // packet still gets a row, which the ASSERT below confirms before CLEAR.
    const codec::TCrcArr crcs{};
    codec::UdpPckRec rec;
    rec.slots[0] = MakePacket(1);
    window_.ViewAllChk->setChecked(true);
    window_.PacketGrid(1, crcs, rec);
    window_.Refresh();
    // This count arrives after the last Refresh. ClearView must discard it, because the next
    // Refresh shows "-" rather than 00000042.
    window_.Show(Display::rCntPanel, 42);  // still on its way when CLEAR comes
    ASSERT_EQ(window_.PacketGridCtl->item(0, 0)->text().isEmpty(), false);

    window_.ClearView();
    window_.Refresh();
    EXPECT_EQ(window_.rCntPanel->text(), "-");
    EXPECT_TRUE(Lines(window_.LogMemo).isEmpty());
    // One row means the grid was reset to the empty row.
    EXPECT_EQ(window_.PacketGridCtl->rowCount(), 1);
    EXPECT_EQ(Lines(window_.MsgMemo), QStringList{"▶ Recv :kept"});
    EXPECT_EQ(window_.ppsPanel->text(), "9");

    window_.ServiceLog("after");
    QCoreApplication::processEvents();
    EXPECT_EQ(Lines(window_.LogMemo), QStringList{"after"});
}

// The grid row of packet 3 for head 00 00 00 00 00 01, joint 0 at
// (0.5, -1.5, 2.0) state 2, with 42 datagrams received.
TEST_F(MirantMainTest, GridRowsAreMadeWithTheCountAsItIsWhenShown) {
    // mCnt is set after PacketGrid is called but before Refresh, and the row shows 0000042. The
    // count is therefore read when the grid is refreshed, not when the packets were handed over.
    Create();
    window_.DispCheck->setChecked(true);
    codec::UdpPckRec rec;
    for (int i = 0; i < 3; ++i) {
        rec.slots[i] = MakePacket(1);
        SetJoint(rec.slots[i], 0, 0.5f, -1.5f, 2.0f, 2);
        // Seal sets each packet's crc, and the line below copies those crcs as the expected
        // values, so both check columns read OK.
        Seal(rec.slots[i]);
    }
    codec::TCrcArr crcs{};
    for (int i = 0; i < 3; ++i) crcs[i] = rec.slots[i].crc;
    window_.PacketGrid(3, crcs, rec);
    state_.mCnt = 42;
    window_.Refresh();
    // Three packets plus the reset's empty row, pushed down, give four rows. Packet 3 is newest
    // and sits on top, hence "-3".
    ASSERT_EQ(window_.PacketGridCtl->rowCount(), 4);
    const QStringList expected{"0000042-3", "000001", "   0.5,   -1.5,    2.0 ,2 ...", "OK", "OK"};
    for (int column = 0; column < 5; ++column) {
        EXPECT_EQ(window_.PacketGridCtl->item(0, column)->text(), expected[column]) << column;
    }
}

// Two datagrams are queued before one Refresh, and only the second is drawn. Joint (30,30) lands
// at 50 + round(30/20) = 52 on both axes and is red. The first datagram's joint would land at
// (55,40), which stays white.
TEST_F(MirantMainTest, ThePreviewDrawsOnlyTheLatestDatagram) {
    Create();
    window_.ObjViewCheck->setChecked(true);
    codec::UdpPckRec first;
    first.slots[0] = MakePacket(1);
    SetJoint(first.slots[0], 0, 100.0f, -200.0f, 0.0f, 2);
    codec::UdpPckRec second;
    second.slots[0] = MakePacket(1);
    SetJoint(second.slots[0], 0, 30.0f, 30.0f, 0.0f, 2);
    window_.SkeletonPreview(1, first);
    window_.SkeletonPreview(1, second);
    window_.Refresh();
    // The preview's picture is 100x100 once a skeleton has been drawn.
    const QImage& picture = window_.ObjImage->Picture();
    ASSERT_EQ(picture.size(), QSize(100, 100));
    EXPECT_EQ(picture.pixel(52, 52), qRgb(255, 0, 0));
    EXPECT_EQ(picture.pixel(55, 40), qRgb(255, 255, 255)) << "the older datagram is not drawn";
}

// A RecvLed report sets the lamp blue on Refresh, and the lamp's own tick turns it aqua. A later
// Refresh with no new report leaves the lamp alone, so each report is applied once.
TEST_F(MirantMainTest, TheLampTurnsBlueFromTheRelayAndAquaOnTheNextTick) {
    Create();
    EXPECT_EQ(window_.RecvLed->Colour(), QColor(Qt::white));
    window_.Show(Display::RecvLed, relay::kLedBlue);
    window_.Refresh();
    EXPECT_EQ(window_.RecvLed->Colour(), QColor(0, 0, 255));
    window_.RecvLed->RPTimerTimer();
    EXPECT_EQ(window_.RecvLed->Colour(), QColor(0, 255, 255));
    window_.Refresh();
    EXPECT_EQ(window_.RecvLed->Colour(), QColor(0, 255, 255)) << "no new report, no change";
}

TEST_F(MirantMainTest, StatusTickShowsTheClockAndTheSharedCounter) {
    Create();
    // Panel 3 shows the shared counter. Panel 0 shows the clock in NowStamp's MM/DD hh:mm form.
    window_.StatusTick(12);
    EXPECT_EQ(window_.MainStatusBarCtl->PanelText(3), "12");
    // Only the length is compared, because the clock's value changes between runs.
    EXPECT_EQ(window_.MainStatusBarCtl->PanelText(0).size(), QString("03/07 09:05").size());
    window_.StatusTick(std::nullopt);  // the block is not mapped: the text stays
    EXPECT_EQ(window_.MainStatusBarCtl->PanelText(3), "12");
    // A negative counter is shown as it is.
    window_.StatusTick(-1);
    EXPECT_EQ(window_.MainStatusBarCtl->PanelText(3), "-1");
}

// Each tick repaints the status bar: with the shared counter positive the
// mark on panel 6 alternates, otherwise it stays on the alert image.
TEST_F(MirantMainTest, TheStatusMarkBlinksWhileTheSharedCounterIsPositive) {
    Create();
    // qWaitForWindowExposed makes sure the window can really paint before the status bar's images
    // are read.
    window_.showNormal();  // a minimised window paints nothing
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    std::vector<int> shown;
    for (const std::int32_t counter : {5, 5, 5, 0, 0}) {
        window_.StatusTick(counter);
        shown.push_back(window_.MainStatusBarCtl->LastPanelImage(6));
    }
    // Worked trace: three ticks at 5 alternate 3, 4, 3, then both ticks at 0 give 4, so 4 is the
    // alert image.
    EXPECT_EQ(shown, (std::vector<int>{3, 4, 3, 4, 4}));
}

// Each button emits its own signal. The tray menu reads SHOW, HIDE, a separator, CLOSE and FWALL,
// and the tray tooltip matches the window title.
TEST_F(MirantMainTest, ButtonsAndTheTrayMenuBecomeSignals) {
    Create();
    QSignalSpy start(&window_, &TMirantMain::startClicked);
    QSignalSpy close(&window_, &TMirantMain::closeClicked);
    QSignalSpy clear(&window_, &TMirantMain::clearClicked);
    QSignalSpy ipNoti(&window_, &TMirantMain::ipNotiClicked);
    QSignalSpy trayClose(&window_, &TMirantMain::trayCloseClicked);
    window_.StartBtn->click();
    window_.CloseBtn->click();
    window_.ClearBtn->click();
    window_.IpNotiBtn->click();
    QStringList items;
    for (QAction* action : window_.SysPopupMenu->actions()) {
        items << (action->isSeparator() ? "-" : action->text());
    }
    EXPECT_EQ(items, (QStringList{"SHOW", "HIDE", "-", "CLOSE", "FWALL"}));
    // Index 3 is CLOSE, since the separator counts as an action; triggering it emits
    // trayCloseClicked.
    window_.SysPopupMenu->actions()[3]->trigger();
    EXPECT_EQ(start.count(), 1);
    EXPECT_EQ(close.count(), 1);
    EXPECT_EQ(clear.count(), 1);
    EXPECT_EQ(ipNoti.count(), 1);
    EXPECT_EQ(trayClose.count(), 1);
    EXPECT_EQ(window_.TrayIcon->toolTip(), "Mirant v1.7.0.14");
}

// The offscreen platform has no tray: the close box minimises, so the window
// can always be brought back.
TEST_F(MirantMainTest, CloseBoxWithoutATrayMinimisesAndNeverEndsTheProgram) {
    // The case depends on the platform reporting no tray. close() returns false because the close
    // event is refused, and the window stays visible but minimised.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    Create();
    window_.showNormal();
    EXPECT_FALSE(window_.close()) << "the close is refused";
    EXPECT_TRUE(window_.isVisible());
    EXPECT_TRUE(window_.isMinimized());
}

// Hiding and then showing brings the window back unminimised, with its switches and log text as
// they were.
TEST_F(MirantMainTest, HideAndShowKeepTheWindowAsItWas) {
    Create();
    window_.showNormal();
    window_.DispCheck->setChecked(true);
    window_.ServiceLog("kept");
    QCoreApplication::processEvents();
    window_.HideWindow();
    EXPECT_FALSE(window_.isVisible());
    window_.ShowWindow();
    EXPECT_TRUE(window_.isVisible());
    EXPECT_FALSE(window_.isMinimized());
    EXPECT_TRUE(window_.DispCheck->isChecked());
    EXPECT_EQ(Lines(window_.LogMemo), QStringList{"kept"});
}

// RunUiHandler catches the throw and writes its message as one service-log line, after the event
// loop runs. The window's own toggled handler, connected earlier, has already set the save switch,
// because Qt calls slots in connection order.
TEST_F(MirantMainTest, AFailingSwitchHandlerIsOneLogLineAndTheWindowGoesOn) {
    Create();
    // A handler connected to the switch the way the window's own are.
    QObject::connect(window_.SaveCheck, &QCheckBox::toggled, &window_, [this](bool) {
        RunUiHandler(window_, [] { throw std::runtime_error("Save failed"); });
    });
    window_.SaveCheck->setChecked(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(Lines(window_.LogMemo), QStringList{"Save failed"});
    EXPECT_TRUE(state_.switches.save);
}

}  // namespace
}  // namespace mirant::console

namespace mirant::console {
namespace {

// The application's last net: whatever an event's handler throws becomes one
// line holding its message, and the event loop goes on.
TEST(WindowApplicationTest, AFailureThatEscapesAHandlerIsOneLogLine) {
    // The test needs a main that created a WindowApplication; otherwise the ASSERT stops it here.
    auto* application = dynamic_cast<WindowApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    relay::RelayState state;
    TMirantMain window("Mirant v1.7.0.14");
    window.Attach(state);
    window.BeginCreate();
    window.EndCreate();
    // Failures that escape an event handler are passed to AppException, which logs them in this
    // window.
    application->SetExceptionHandler(
        [&window](std::exception_ptr failure) { AppException(window, failure); });
    // Two throwing calls are queued. The one whose message is empty adds no line, so the log ends
    // up holding only the first message.
    QMetaObject::invokeMethod(
        &window, [] { throw std::runtime_error("Cannot open Log.dat"); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        &window, [] { throw std::runtime_error(""); }, Qt::QueuedConnection);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // The handler captures the local window by reference, so it is removed before the window goes
    // out of scope at the end of the test.
    application->SetExceptionHandler({});
    EXPECT_EQ(window.LogMemo->toPlainText(), "Cannot open Log.dat\n");
}

}  // namespace
}  // namespace mirant::console
