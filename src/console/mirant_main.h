// The operator window: menu bar, switches and counters, the packet grid, the
// service / message / announcement logs, the skeleton preview, the status bar
// and the tray icon.
//
// It is a view. It shows what the relay reports (through the hand-off it
// shares with the headless console) and what the form tells it; what the
// operator does comes out as signals, which the program connects to the form.
// The only state it writes itself is the operator's switches, which are the
// check boxes' own state.
#pragma once

#include <QMargins>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>

#include "console/form_console.h"
#include "console/ui_handoff.h"
#include "relay/relay_state.h"

class QCheckBox;
class QFrame;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;
class QTableWidget;

namespace mirant::console {

class MainStatusBar;
class MessageLogView;
class PacketGridView;
class ReceiveLamp;
class SkeletonPreview;

class TMirantMain final : public QWidget, public FormConsole {
    Q_OBJECT

public:
    static constexpr int kClientWidth = 375;
    static constexpr int kClientHeight = 409;  // with the packet grid shown
    static constexpr int kDataPanelHeight = 160;
    // The service log keeps this many lines, dropping the oldest: a flood of
    // rejected datagrams must not grow it without end.
    static constexpr int kServiceLogLines = 20'000;
    // How often the labels, the grid and the preview pick up what changed.
    static constexpr int kRefreshMs = 50;

    // `title` is the application title, "Mirant v1.7.0.14": the caption and
    // the tray icon's tip.
    explicit TMirantMain(QString title, QWidget* parent = nullptr);
    ~TMirantMain() override;

    // The relay state whose switches the check boxes are, and whose count
    // and "A" switch the grid reads. Before FormCreate.
    void Attach(relay::RelayState& state);

    // RelayConsole.
    void ServiceLog(std::string_view line) override;
    void RejectLog(std::string_view line) override;
    void MessageLog(std::string_view line) override;
    void HapticLog(std::string_view line) override;
    void Show(relay::Display display, std::int64_t value) override;
    void PacketGrid(int count, const codec::TCrcArr& crcs, const codec::UdpPckRec& rec) override;
    void SkeletonPreview(int count, const codec::UdpPckRec& rec) override;
    void StatusText(std::string_view text) override;
    void SetButtons(bool startEnabled, bool stopEnabled) override;
    void SetMenuEnabled(bool enabled) override;
    void Delay(int milliseconds) override;

    // FormConsole.
    void BeginCreate() override;
    void EndCreate() override;
    void ShowLocalIp(std::string_view address) override;
    void ShowPeerRelay(std::string_view text) override;
    void SetOptrekEnabled(bool enabled) override;
    void StatusTick(std::optional<std::int32_t> sharedCounter) override;
    void ClearView() override;
    std::int64_t DisplayValue(relay::Display display) const override;
    LogCounts LogCounters() const override { return handoff_.LogCounters(); }

    // Applies what the relay handed over since the last refresh: lines,
    // labels, grid rows, the preview. The refresh timer calls it; tests too.
    void Refresh();

    // The tray menu's SHOW (and a double-click on the icon): visible, not
    // minimised and in front. HIDE: hidden, the icon stays.
    void ShowWindow();
    void HideWindow();

    // The controls, by their names in the window (tests look at them).
    QFrame* MenuPanel = nullptr;
    QPushButton* StartBtn = nullptr;
    QPushButton* StopBtn = nullptr;
    QPushButton* OptrekBtn = nullptr;
    QPushButton* CloseBtn = nullptr;
    QFrame* DispPanel = nullptr;
    QCheckBox* DispCheck = nullptr;
    QCheckBox* SaveCheck = nullptr;
    QCheckBox* ViewAllChk = nullptr;
    QLabel* rCntPanel = nullptr;
    QLabel* ppsPanel = nullptr;
    QFrame* DataPanel = nullptr;
    PacketGridView* PacketGridCtl = nullptr;
    QLabel* IpPanel = nullptr;
    QLabel* mppsLabel = nullptr;
    QLabel* SkeRecvLabel = nullptr;
    QCheckBox* SkipCheck = nullptr;
    QLabel* Panel5 = nullptr;
    QLabel* OtherCntPanel = nullptr;
    QCheckBox* ObjViewCheck = nullptr;
    QLabel* MsgCntPanel = nullptr;
    QLabel* MsgRcvCntPanel = nullptr;
    ReceiveLamp* RecvLed = nullptr;
    QPushButton* ClearBtn = nullptr;
    QFrame* ViewObjPanel = nullptr;
    console::SkeletonPreview* ObjImage = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QPlainTextEdit* LogMemo = nullptr;
    MessageLogView* MsgMemo = nullptr;
    QPushButton* IpNotiBtn = nullptr;
    QPushButton* IpNotiClearBtn = nullptr;
    QTableWidget* HapticGrid = nullptr;
    QPlainTextEdit* HapticLogView = nullptr;
    MainStatusBar* MainStatusBarCtl = nullptr;
    QSystemTrayIcon* TrayIcon = nullptr;
    QMenu* SysPopupMenu = nullptr;

Q_SIGNALS:
    void startClicked();
    void stopClicked();
    void optrekClicked();
    void closeClicked();
    void clearClicked();
    void ipNotiClicked();
    // CLOSE in the tray menu: the end without the final close.
    void trayCloseClicked();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenuPanel();
    void BuildDispPanel();
    void BuildDataPanel();
    QWidget* BuildPanel4();
    QWidget* BuildLogPanel();
    QWidget* BuildHapticPage();
    void BuildTray();

    void DispCheckClick();
    void ObjViewCheckClick();
    void MenuPanelResize();
    // Where the window goes at creation: the screen, the client size with
    // the packet grid in, and the frame reckoned with.
    struct Placement {
        QRect screen;
        QSize client;
        QMargins frame;
    };
    static QPoint PlacedAt(const Placement& placement);
    QMargins FrameMargins() const;
    void PlaceWindow();
    void FinishPlacement();
    void OpenFirewallTool();
    void AppendLines(std::vector<LogLine>& lines);

    QString title_;
    UiHandoff handoff_;
    relay::RelayState* state_ = nullptr;
    bool dataShown_ = true;  // the layout includes the packet grid's 160 px
    std::optional<std::int32_t> sharedCounter_;
    std::optional<Placement> placement_;  // until the window first comes up
    std::vector<PacketFeed> gridFeeds_;   // reused by Refresh
    PacketFeed previewFeed_;
    QTimer RPTimer_;
    QTimer refreshTimer_;
    QTimer trayWaitTimer_;  // the desktop's tray may come up after us
};

}  // namespace mirant::console
