/*
 * Main window. It builds a fixed-size form from top to bottom: the button row, the switch row, the
 * packet grid, a log panel with three log tabs and a skeleton preview, the status bar, and a tray
 * icon. The relay's reports are queued in handoff_ and reach the widgets only in Refresh, which
 * the refresh timer runs. Each switch writes to the atomic switches of the RelayState given to
 * Attach. Before Attach, a toggle changes only the box. Start-up runs BeginCreate and then
 * EndCreate, which places the window, applies Disp and View, and shows it minimised.
 * FinishPlacement later corrects the position once the frame size is known.
 */
#include "console/mirant_main.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <cstdio>

#include "console/app_exception.h"
#include "console/main_status_bar.h"
#include "console/message_log_view.h"
#include "console/now_stamp.h"
#include "console/packet_grid_view.h"
#include "console/program_icon.h"
#include "console/receive_lamp.h"
#include "console/skeleton_preview.h"
#include "console/ui_wait.h"

namespace mirant::console {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Takes the font by value and bolds the copy, so the caller's font object stays unchanged until it
// is set.
QFont Bold(QFont font) {
    font.setBold(true);
    return font;
}

// Without setAutoFillBackground the Window colour in the palette is not painted behind the widget.
void Fill(QWidget* widget, QColor colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// Sets both WindowText and ButtonText, so the same helper colours labels and check boxes.
void SetTextColour(QWidget* widget, QColor colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

// A panel that only shows a caption, centred, as the window's label panels do.
QLabel* LabelPanel(QWidget* parent, const QString& text, int width,
                   std::optional<QColor> colour = {}, bool bold = false, const QString& hint = {}) {
    // The fixed width is what places the panel, because the rows it goes into have no margins or
    // spacing.
    auto* label = new QLabel(text, parent);
    label->setFixedWidth(width);
    label->setAlignment(Qt::AlignCenter);
    if (colour) SetTextColour(label, *colour);
    if (bold) label->setFont(Bold(label->font()));
    if (!hint.isEmpty()) label->setToolTip(hint);
    return label;
}

QCheckBox* Switch(QWidget* parent, const QString& text, int width, bool redBold) {
    auto* check = new QCheckBox(text, parent);
    check->setFixedWidth(width);
    if (redBold) {
        check->setFont(Bold(check->font()));
        SetTextColour(check, Qt::red);
    }
    return check;
}

// A frame is drawn only for a non-Plain bevel. Plain gives a flat coloured area without a border.
QFrame* Panel(QWidget* parent, QColor colour, QFrame::Shadow bevel = QFrame::Plain) {
    auto* frame = new QFrame(parent);
    Fill(frame, colour);
    if (bevel != QFrame::Plain) {
        frame->setFrameStyle(QFrame::Panel | bevel);
        frame->setLineWidth(1);
    }
    return frame;
}

// Zero margins and spacing, so the children sit edge to edge at their fixed widths.
QHBoxLayout* Row(QWidget* parent) {
    auto* row = new QHBoxLayout(parent);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    return row;
}

QPushButton* Button(QWidget* parent, const QString& text, QStyle::StandardPixmap icon,
                    QRect geometry) {
    // The icon comes from the current style's standard pixmaps and is drawn at 14×14. The geometry
    // is absolute inside the parent, because the button row has no layout.
    auto* button = new QPushButton(parent->style()->standardIcon(icon), text, parent);
    button->setGeometry(geometry);
    button->setIconSize(QSize(14, 14));
    return button;
}

QString Decimal(std::int64_t value) { return QString::number(value); }

// The precision pads with leading zeros to at least eight digits: 42 gives 00000042, and -42 gives
// -00000042. A wider value is shown in full. The 24-byte buffer holds any long long.
QString EightDigits(std::int64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%.8lld", static_cast<long long>(value));
    return QString::fromLatin1(text);
}

}  // namespace

// CustomizeWindowHint with only the title, system menu, minimise and close hints leaves the window
// without a maximise button. handoff_ is given AppendLines as its sink, so each batch it flushes
// lands in the three log views.
TMirantMain::TMirantMain(QString title, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      title_(std::move(title)),
      handoff_([this](std::vector<LogLine>& lines) { AppendLines(lines); }) {
    // A provisional title. BeginCreate replaces it with title_.
    setWindowTitle(QStringLiteral("Mirant v1.7"));
    setWindowIcon(ProgramIcon());
    QFont font(QStringLiteral("NanumGothicCoding"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(12);
    setFont(font);
    Fill(this, Qt::white);
    // The size is fixed. DispCheckClick later changes only the height, with setFixedHeight.
    setFixedSize(kClientWidth, kClientHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    BuildMenuPanel();
    BuildDispPanel();
    BuildDataPanel();
    layout->addWidget(MenuPanel);
    layout->addWidget(DispPanel);
    layout->addWidget(DataPanel);
    // Only this panel stretches, so it takes whatever height the fixed-height panels and the
    // status bar leave.
    layout->addWidget(BuildPanel4(), 1);
    MainStatusBarCtl = new MainStatusBar(this);
    // Panel 6 blinks while the shared counter is positive; the value is the
    // one the last tick read (none while the block is not mapped).
    MainStatusBarCtl->SetCounterSource([this] { return sharedCounter_; });
    layout->addWidget(MainStatusBarCtl);
    BuildTray();

    // The lamp's own rhythm, from creation on; it never stops.
    RPTimer_.setInterval(1000);
    // Drives the lamp every second whether or not anything is received.
    connect(&RPTimer_, &QTimer::timeout, this, [this] { RecvLed->RPTimerTimer(); });
    RPTimer_.start();
    // Every widget update that comes from a relay report happens in Refresh at this interval,
    // never in the reporting call itself.
    refreshTimer_.setInterval(kRefreshMs);
    connect(&refreshTimer_, &QTimer::timeout, this, [this] { Refresh(); });
    refreshTimer_.start();
}

TMirantMain::~TMirantMain() {
    // Lines still queued have no view left to go to.
    if (TrayIcon) TrayIcon->hide();
}

void TMirantMain::BuildMenuPanel() {
    MenuPanel = Panel(this, QColor(222, 237, 218), QFrame::Sunken);
    MenuPanel->setFixedHeight(36);
    // The buttons use absolute positions. CLOSE starts at x 0, and MenuPanelResize moves it to the
    // right edge on each resize of the panel, which the event filter reports.
    StartBtn = Button(MenuPanel, "START", QStyle::SP_MediaPlay, {4, 4, 80, 29});
    StopBtn = Button(MenuPanel, "STOP", QStyle::SP_MediaStop, {86, 4, 80, 29});
    // STOP starts disabled. SetButtons switches START and STOP together after that.
    StopBtn->setEnabled(false);
    OptrekBtn = Button(MenuPanel, "Optrek", QStyle::SP_BrowserReload, {168, 4, 85, 29});
    CloseBtn = Button(MenuPanel, "CLOSE", QStyle::SP_DialogCloseButton, {0, 4, 80, 29});
    MenuPanel->installEventFilter(this);
    connect(StartBtn, &QPushButton::clicked, this, &TMirantMain::startClicked);
    connect(StopBtn, &QPushButton::clicked, this, &TMirantMain::stopClicked);
    connect(OptrekBtn, &QPushButton::clicked, this, &TMirantMain::optrekClicked);
    connect(CloseBtn, &QPushButton::clicked, this, &TMirantMain::closeClicked);
}

void TMirantMain::BuildDispPanel() {
    DispPanel = Panel(this, QColor(251, 238, 198), QFrame::Sunken);
    DispPanel->setFixedHeight(19);
    auto* row = Row(DispPanel);
    row->addSpacing(3);
    DispCheck = Switch(DispPanel, "Disp", 53, true);
    SaveCheck = Switch(DispPanel, "Save", 51, true);
    ViewAllChk = Switch(DispPanel, "A", 33, true);
    row->addWidget(DispCheck);
    row->addWidget(SaveCheck);
    row->addWidget(ViewAllChk);
    row->addStretch(1);
    // The stretch pushes the count panels to the right end of the row.
    row->addWidget(LabelPanel(DispPanel, "RcvCount :", 84, QColor(Qt::black), true));
    rCntPanel = LabelPanel(DispPanel, "-", 69, QColor(Qt::black), true);
    row->addWidget(rCntPanel);
    row->addWidget(LabelPanel(DispPanel, "PPS", 34, QColor(Qt::red), true, "Recv Packet Count"));
    ppsPanel = LabelPanel(DispPanel, "-", 26, QColor(Qt::blue), true);
    row->addWidget(ppsPanel);

    connect(DispCheck, &QCheckBox::toggled, this, [this](bool on) {
        // With no state attached, only the box changes. DispCheckClick still runs, so the grid is
        // shown or hidden either way.
        if (state_) state_->switches.disp.store(on, kRelaxed);
        RunUiHandler(*this, [this] { DispCheckClick(); });
    });
    connect(SaveCheck, &QCheckBox::toggled, this, [this](bool on) {
        if (state_) state_->switches.save.store(on, kRelaxed);
    });
    // ViewAllChkClick: the flag that lets packets without a body into the
    // frame and the grid.
    connect(ViewAllChk, &QCheckBox::toggled, this, [this](bool on) {
        if (state_) state_->switches.viewAll.store(on, kRelaxed);
    });
}

void TMirantMain::BuildDataPanel() {
    DataPanel = Panel(this, Qt::white);
    // This height is the kDataPanelHeight that DispCheckClick adds or takes off the window.
    DataPanel->setFixedHeight(kDataPanelHeight);
    auto* row = Row(DataPanel);
    PacketGridCtl = new PacketGridView(DataPanel);
    row->addWidget(PacketGridCtl);
}

QWidget* TMirantMain::BuildPanel4() {
    auto* panel4 = Panel(this, Qt::white, QFrame::Sunken);
    auto* column = new QVBoxLayout(panel4);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    column->addWidget(BuildLogPanel());

    auto* below = new QHBoxLayout;
    below->setContentsMargins(0, 0, 0, 0);
    below->setSpacing(0);
    PageControl1 = new QTabWidget(panel4);
    PageControl1->setDocumentMode(true);
    LogMemo = new QPlainTextEdit(PageControl1);
    LogMemo->setReadOnly(true);
    LogMemo->setFrameShape(QFrame::NoFrame);
    LogMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The oldest blocks are dropped past kServiceLogLines, so the service log stays bounded. The
    // message log bounds itself by emptying, and the haptic log gets the same cap.
    LogMemo->setMaximumBlockCount(kServiceLogLines);
    MsgMemo = new MessageLogView(PageControl1);
    PageControl1->addTab(LogMemo, "Service Log");
    PageControl1->addTab(MsgMemo, "Msg Log");
    // Tab indices are 0 for the service log, 1 for messages and 2 for haptic. BeginCreate selects
    // tab 0.
    PageControl1->addTab(BuildHapticPage(), "▶ Haptic");
    below->addWidget(PageControl1, 1);

    ViewObjPanel = Panel(panel4, Qt::white);
    // ObjViewCheckClick shows or hides this whole 134 px column.
    ViewObjPanel->setFixedWidth(134);
    auto* previewRow = Row(ViewObjPanel);
    ObjImage = new console::SkeletonPreview(ViewObjPanel);
    previewRow->addWidget(ObjImage);
    below->addWidget(ViewObjPanel);
    column->addLayout(below, 1);
    return panel4;
}

QWidget* TMirantMain::BuildLogPanel() {
    auto* logPanel = Panel(this, QColor(174, 203, 156));
    logPanel->setFixedHeight(71);
    logPanel->setFont(Bold(font()));
    auto* rows = new QVBoxLayout(logPanel);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    const QString remote = QStringLiteral("원격 Skeleton 수신");
    const QString perSecond = QStringLiteral("Packet / Second");

    auto* panel7 = Panel(logPanel, QColor(251, 238, 198));
    panel7->setFixedHeight(19);
    auto* row1 = Row(panel7);
    row1->addWidget(LabelPanel(panel7, "IP", 38));
    // A placeholder until ShowLocalIp writes the address.
    IpPanel = LabelPanel(panel7, "999.999.999.999", 163, QColor(Qt::blue), true);
    row1->addWidget(IpPanel);
    row1->addWidget(LabelPanel(panel7, "PPS", 29, {}, false, remote));
    mppsLabel = LabelPanel(panel7, "...", 36, {}, false, perSecond);
    row1->addWidget(mppsLabel);
    SkeRecvLabel = LabelPanel(panel7, "..", 39, QColor(Qt::white), true);
    row1->addWidget(SkeRecvLabel);
    row1->addStretch(1);
    SkipCheck = new QCheckBox("Skip", panel7);
    // Skip and View are placed by geometry over the row instead of through its layout. Skip starts
    // ticked, but Attach sets it from the state.
    SkipCheck->setGeometry(309, 2, 55, 17);
    SkipCheck->setChecked(true);
    rows->addWidget(panel7);

    auto* panel8 = Panel(logPanel, QColor(253, 247, 227));
    panel8->setFixedHeight(19);
    auto* row2 = Row(panel8);
    row2->addWidget(LabelPanel(panel8, "SP", 38));
    // Holds the text that ShowPeerRelay gives.
    Panel5 = LabelPanel(panel8, "999.999.999.999", 163, QColor(Qt::blue), true);
    row2->addWidget(Panel5);
    row2->addWidget(LabelPanel(panel8, "SND", 29, {}, false, remote));
    OtherCntPanel = LabelPanel(panel8, "...", 73, {}, true, perSecond);
    row2->addWidget(OtherCntPanel);
    row2->addStretch(1);
    ObjViewCheck = new QCheckBox("View", panel8);
    ObjViewCheck->setGeometry(309, 2, 55, 17);
    rows->addWidget(panel8);

    auto* msgStatPanel = Panel(logPanel, QColor(221, 255, 221));
    msgStatPanel->setFixedHeight(32);
    auto* row3 = Row(msgStatPanel);
    row3->addWidget(LabelPanel(msgStatPanel, "MSG-SND", 70));
    MsgCntPanel = LabelPanel(msgStatPanel, "...", 60, {}, false, perSecond);
    row3->addWidget(MsgCntPanel);
    row3->addWidget(LabelPanel(msgStatPanel, "MSG-RCV", 70));
    MsgRcvCntPanel = LabelPanel(msgStatPanel, "...", 60, {}, false, perSecond);
    row3->addWidget(MsgRcvCntPanel);
    row3->addStretch(1);
    RecvLed = new ReceiveLamp(msgStatPanel);
    // The lamp and CLEAR use absolute positions inside the 32 px row.
    RecvLed->setGeometry(278, 11, 12, 12);
    ClearBtn = Button(msgStatPanel, "CLEAR", QStyle::SP_DialogResetButton, {296, 6, 71, 21});
    ClearBtn->setFlat(true);
    ClearBtn->setFont(Bold(font()));
    rows->addWidget(msgStatPanel);

    connect(SkipCheck, &QCheckBox::toggled, this, [this](bool on) {
        if (state_) state_->switches.skip.store(on, kRelaxed);
    });
    connect(ObjViewCheck, &QCheckBox::toggled, this, [this](bool on) {
        if (state_) state_->switches.view.store(on, kRelaxed);
        RunUiHandler(*this, [this] { ObjViewCheckClick(); });
    });
    connect(ClearBtn, &QPushButton::clicked, this, &TMirantMain::clearClicked);
    return logPanel;
}

QWidget* TMirantMain::BuildHapticPage() {
    auto* page = new QWidget(PageControl1);
    auto* row = Row(page);
    auto* buttons = new QWidget(page);
    buttons->setFixedWidth(56);
    auto* column = new QVBoxLayout(buttons);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(2);
    IpNotiBtn = new QPushButton("IP-Noti", buttons);
    IpNotiBtn->setFixedSize(54, 22);
    IpNotiClearBtn = new QPushButton("CLEAR", buttons);  // a button without an action
    IpNotiClearBtn->setFixedSize(54, 22);
    column->addWidget(IpNotiBtn);
    column->addWidget(IpNotiClearBtn);
    column->addStretch(1);
    row->addWidget(buttons);

    // Eight rows in one column, with no headers and no editing. BeginCreate sets the column to 110
    // px.
    HapticGrid = new QTableWidget(8, 1, page);
    HapticGrid->setFixedWidth(132);
    HapticGrid->horizontalHeader()->hide();
    HapticGrid->verticalHeader()->hide();
    HapticGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    row->addWidget(HapticGrid);

    HapticLogView = new QPlainTextEdit(page);
    HapticLogView->setReadOnly(true);
    HapticLogView->setLineWrapMode(QPlainTextEdit::NoWrap);
    // No wrap and no horizontal scroll bar, so a long line is cut off at the view's edge.
    HapticLogView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    HapticLogView->setMaximumBlockCount(kServiceLogLines);
    row->addWidget(HapticLogView, 1);

    connect(IpNotiBtn, &QPushButton::clicked, this, &TMirantMain::ipNotiClicked);
    return page;
}

void TMirantMain::BuildTray() {
    SysPopupMenu = new QMenu(this);
    // The tray menu is the way back to a hidden window: SHOW restores it, and FWALL launches a
    // firewall tool.
    connect(SysPopupMenu->addAction("SHOW"), &QAction::triggered, this, [this] { ShowWindow(); });
    connect(SysPopupMenu->addAction("HIDE"), &QAction::triggered, this, [this] { HideWindow(); });
    SysPopupMenu->addSeparator();
    connect(SysPopupMenu->addAction("CLOSE"), &QAction::triggered, this,
            &TMirantMain::trayCloseClicked);
    connect(SysPopupMenu->addAction("FWALL"), &QAction::triggered, this,
            [this] { OpenFirewallTool(); });

    TrayIcon = new QSystemTrayIcon(ProgramIcon(), this);
    TrayIcon->setContextMenu(SysPopupMenu);
    // The tooltip is cut to its first 127 characters.
    TrayIcon->setToolTip(title_.left(127));
    connect(TrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A single click does nothing; the menu opens by itself.
                if (reason == QSystemTrayIcon::DoubleClick) ShowWindow();
            });
    // Started by EndCreate only when no tray is available. Every 2 s it checks again, and once a
    // tray appears it hides and re-shows the icon and stops.
    trayWaitTimer_.setInterval(2000);
    connect(&trayWaitTimer_, &QTimer::timeout, this, [this] {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
        trayWaitTimer_.stop();
        TrayIcon->hide();
        TrayIcon->show();
    });
}

void TMirantMain::Attach(relay::RelayState& state) {
    // Only the address is kept, so `state` must outlive every later switch toggle and Refresh.
    state_ = &state;
    // The switches' starting state (defaults or command line) is what the
    // boxes show; EndCreate lays the window out for Disp and View.
    const QSignalBlocker blockDisp(DispCheck), blockSave(SaveCheck), blockAll(ViewAllChk),
        blockSkip(SkipCheck), blockView(ObjViewCheck);
    // The blockers, released when Attach returns, keep these calls from writing back to the state
    // or running DispCheckClick and ObjViewCheckClick. EndCreate applies those two afterwards.
    DispCheck->setChecked(state.switches.disp.load(kRelaxed));
    SaveCheck->setChecked(state.switches.save.load(kRelaxed));
    ViewAllChk->setChecked(state.switches.viewAll.load(kRelaxed));
    SkipCheck->setChecked(state.switches.skip.load(kRelaxed));
    ObjViewCheck->setChecked(state.switches.view.load(kRelaxed));
}

// ---- what the relay reports

void TMirantMain::ServiceLog(std::string_view line) {
    // Only queued here. The line appears in a view on the next Refresh.
    handoff_.PushLine(LogChannel::Service, line);
}
// Rejected-datagram lines take their own path into the handoff, apart from ordinary service lines.
void TMirantMain::RejectLog(std::string_view line) { handoff_.PushRejected(line); }
void TMirantMain::MessageLog(std::string_view line) {
    handoff_.PushLine(LogChannel::Message, line);
}
void TMirantMain::HapticLog(std::string_view line) { handoff_.PushLine(LogChannel::Haptic, line); }
void TMirantMain::Show(relay::Display display, std::int64_t value) {
    handoff_.Show(display, value);
}

// Queued here. Refresh makes the rows with the mCnt and "A" switch current at that time.
void TMirantMain::PacketGrid(int count, const codec::TCrcArr& crcs, const codec::UdpPckRec& rec) {
    handoff_.PushGrid(count, crcs, rec);
}

void TMirantMain::SkeletonPreview(int count, const codec::UdpPckRec& rec) {
    handoff_.PushPreview(count, rec);
}

// Writes status-bar panel 1 at once, replacing the "UDP:" it starts with. Unlike the reports
// above, it touches a widget directly, so as with any Qt widget it runs on the GUI thread.
void TMirantMain::StatusText(std::string_view text) {
    MainStatusBarCtl->SetPanelText(1,
                                   QString::fromUtf8(text.data(), static_cast<int>(text.size())));
}

void TMirantMain::SetButtons(bool startEnabled, bool stopEnabled) {
    StartBtn->setEnabled(startEnabled);
    StopBtn->setEnabled(stopEnabled);
}

void TMirantMain::SetMenuEnabled(bool enabled) { MenuPanel->setEnabled(enabled); }

void TMirantMain::Delay(int milliseconds) { ServeEventsFor(milliseconds); }

// Message texts are moved out of `lines`, so afterwards those entries hold empty text.
void TMirantMain::AppendLines(std::vector<LogLine>& lines) {
    // One document change per view and batch, whatever the batch size.
    QStringList service;
    QStringList haptic;
    std::vector<std::string> messages;
    for (auto& line : lines) {
        switch (line.channel) {
            case LogChannel::Service:
                // Read as UTF-8. Message lines instead go through MessageLogView's decoding, which
                // falls back to Latin-1 and keeps line breaks inside a line.
                service << QString::fromStdString(line.text);
                break;
            case LogChannel::Haptic:
                haptic << QString::fromStdString(line.text);
                break;
            case LogChannel::Message:
                messages.push_back(std::move(line.text));
                break;
        }
    }
    // One append per view and batch. Each '\n' still starts a new block, so the block cap trims
    // line by line.
    if (!service.isEmpty()) LogMemo->appendPlainText(service.join('\n'));
    if (!haptic.isEmpty()) HapticLogView->appendPlainText(haptic.join('\n'));
    if (!messages.empty()) MsgMemo->AppendLines(messages);
}

void TMirantMain::Refresh() {
    // Log lines first, then the values. TakeDisplay yields a value only when a new one is waiting,
    // so a panel keeps its text otherwise.
    handoff_.FlushLines();
    using relay::Display;
    if (const auto v = handoff_.TakeDisplay(Display::RecvLed)) {
        // The value is a packed QRgb colour.
        RecvLed->SetColour(QColor::fromRgb(static_cast<QRgb>(*v)));
    }
    if (const auto v = handoff_.TakeDisplay(Display::ppsPanel)) ppsPanel->setText(Decimal(*v));
    if (const auto v = handoff_.TakeDisplay(Display::rCntPanel))
        rCntPanel->setText(EightDigits(*v));
    if (const auto v = handoff_.TakeDisplay(Display::OtherCntPanel)) {
        OtherCntPanel->setText(Decimal(*v));
    }
    if (const auto v = handoff_.TakeDisplay(Display::ProcessTime)) {
        // The process time goes to status-bar panel 7, not to a label.
        MainStatusBarCtl->SetPanelText(7, Decimal(*v));
    }
    if (const auto v = handoff_.TakeDisplay(Display::SkeRecvLabel))
        SkeRecvLabel->setText(Decimal(*v));
    if (const auto v = handoff_.TakeDisplay(Display::mppsLabel)) mppsLabel->setText(Decimal(*v));
    if (const auto v = handoff_.TakeDisplay(Display::MsgCntPanel))
        MsgCntPanel->setText(Decimal(*v));
    if (const auto v = handoff_.TakeDisplay(Display::MsgRcvCntPanel)) {
        MsgRcvCntPanel->setText(Decimal(*v));
    }

    // Cleared before TakeGrid, so only this tick's feeds are drawn. The member keeps its capacity
    // between ticks.
    gridFeeds_.clear();
    handoff_.TakeGrid(gridFeeds_);
    // With no state attached, the feeds taken are dropped, since the row number and the "A" switch
    // come from it.
    if (!gridFeeds_.empty() && state_) {
        // The row number and the "A" switch as they are now, when the rows
        // are made.
        const std::int32_t mCnt = state_->mCnt.load(kRelaxed);
        const bool viewAll = state_->switches.viewAll.load(kRelaxed);
        for (const auto& feed : gridFeeds_) {
            PacketGridCtl->AppendToGrid(feed.count, feed.crcs, feed.rec, mCnt, viewAll);
        }
    }
    // previewFeed_ is reused between ticks. The preview draws only when TakePreview reports a new
    // one.
    if (handoff_.TakePreview(previewFeed_)) ObjImage->Draw(previewFeed_.count, previewFeed_.rec);
}

// ---- what the form tells

void TMirantMain::BeginCreate() {
    // Sets the real title, selects the service log tab and empties the service and message logs.
    setWindowTitle(title_);
    PageControl1->setCurrentIndex(0);
    LogMemo->clear();
    MsgMemo->clear();
    HapticGrid->setColumnWidth(0, 110);
}

void TMirantMain::EndCreate() {
    // With no tray yet, trayWaitTimer_ keeps retrying until one appears.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        TrayIcon->show();
    } else {
        trayWaitTimer_.start();
    }
    // Placed and laid out before the first map: an X window manager takes
    // the starting state from that map, and on X a minimised window that is
    // moved or resized afterwards is restored. The frame is not known yet;
    // on X the place is made good when the window first comes up
    // (FinishPlacement), elsewhere as soon as it is shown.
    PlaceWindow();
    LogMemo->clear();
    PacketGridCtl->Reset();
    // Applies Disp and View, whose signals Attach blocked. With Disp off, the grid is hidden and
    // kDataPanelHeight comes off the height.
    DispCheckClick();
    ObjViewCheckClick();
    // The window starts minimised. SHOW, a tray double-click or the desktop brings it up.
    showMinimized();
    // On X this waits for changeEvent or ShowWindow. On other platforms the frame correction runs
    // at once.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) FinishPlacement();
}

void TMirantMain::ShowLocalIp(std::string_view address) {
    IpPanel->setText(QString::fromUtf8(address.data(), static_cast<int>(address.size())));
}

void TMirantMain::ShowPeerRelay(std::string_view text) {
    Panel5->setText(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
}

void TMirantMain::SetOptrekEnabled(bool enabled) { OptrekBtn->setEnabled(enabled); }

void TMirantMain::StatusTick(std::optional<std::int32_t> sharedCounter) {
    // The clock goes to panel 0 on every tick.
    MainStatusBarCtl->SetPanelText(0, NowStamp());
    if (sharedCounter) {
        sharedCounter_ = sharedCounter;
        MainStatusBarCtl->SetPanelText(3, Decimal(*sharedCounter));
    }
    // Repaints every tick, and that repaint is what advances panel 6's blink once per tick.
    MainStatusBarCtl->RepaintNow();
}

std::int64_t TMirantMain::DisplayValue(relay::Display display) const {
    return handoff_.DisplayValue(display);
}

void TMirantMain::ClearView() {
    // A count still waiting to be shown belongs to before the CLEAR.
    handoff_.TakeDisplay(relay::Display::rCntPanel);
    rCntPanel->setText("-");
    // Only the service log and the grid are emptied. The message and haptic logs keep their lines.
    LogMemo->clear();
    PacketGridCtl->Reset();
}

// ---- the window's own handlers

void TMirantMain::DispCheckClick() {
    // Each change adds or takes the grid's 160 px. A window created with Disp
    // already on is laid out with the grid and takes nothing.
    const bool shown = DispCheck->isChecked();
    // The guard makes repeated calls harmless: EndCreate calls this whatever the state. On a
    // window laid out with the grid, unticking Disp takes kDataPanelHeight off the height, and
    // ticking it again adds it back.
    if (shown == dataShown_) return;
    dataShown_ = shown;
    PacketGridCtl->setVisible(shown);
    DataPanel->setVisible(shown);
    // The height has to go through setFixedHeight, because the constructor fixed the size.
    setFixedHeight(height() + (shown ? kDataPanelHeight : -kDataPanelHeight));
}

void TMirantMain::ObjViewCheckClick() { ViewObjPanel->setVisible(ObjViewCheck->isChecked()); }

void TMirantMain::MenuPanelResize() {
    // Keeps CLOSE 4 px from the right edge: on a 600 px panel its x is 600-80-4 = 516.
    CloseBtn->move(MenuPanel->width() - CloseBtn->width() - 4, 4);
}

void TMirantMain::PlaceWindow() {
    // Measured with the grid's 160 px in: Disp, unticked afterwards, takes
    // them off the bottom, 220 px above the screen's bottom edge.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the window is not moved and placement_ is left as it was.
    if (screen == nullptr) return;
    placement_ =
        Placement{screen->geometry(),
                  QSize(width(), height() + (dataShown_ ? 0 : kDataPanelHeight)), FrameMargins()};
    move(PlacedAt(*placement_));
}

QMargins TMirantMain::FrameMargins() const {
    // Before the native window exists there is no handle, and the margins count as zero.
    const QWindow* handle = windowHandle();
    return handle != nullptr ? handle->frameMargins() : QMargins();
}

QPoint TMirantMain::PlacedAt(const Placement& placement) {
    const QRect& area = placement.screen;
    const QMargins& frame = placement.frame;
    const int outerWidth = placement.client.width() + frame.left() + frame.right();
    const int outerHeight = placement.client.height() + frame.top() + frame.bottom();
    // Puts the outer frame 20 px from the right edge and 60 px above the bottom. On a 1920×1080
    // screen, a 400×600 client with no frame goes to (1500, 420).
    return {area.x() + area.width() - outerWidth - 20, area.y() + area.height() - outerHeight - 60};
}

void TMirantMain::FinishPlacement() {
    // The window was placed before the desktop framed it. The first time it
    // comes up, a frame of another size than reckoned with moves it to where
    // that frame puts the outer edges; a window the operator has moved since
    // is left where it is.
    if (!placement_) return;
    const Placement reckoned = *placement_;
    // Reset before the checks, so the correction is attempted only once. Later calls return at
    // once.
    placement_.reset();
    Placement framed = reckoned;
    framed.frame = FrameMargins();
    // Leaves the window where it is if the frame turned out as reckoned, or if the window is no
    // longer where it was placed, for example because the operator moved it.
    if (framed.frame == reckoned.frame || pos() != PlacedAt(reckoned)) return;
    move(PlacedAt(framed));
}

void TMirantMain::ShowWindow() {
    // Visible, restored and in front. A minimised window is restored too: on
    // a desktop whose only way back to the window is the tray, it would
    // otherwise stay out of sight.
    FinishPlacement();
    // showNormal also restores a minimised window, and raise and activateWindow bring it to the
    // front.
    showNormal();
    raise();
    activateWindow();
}

void TMirantMain::HideWindow() { hide(); }

void TMirantMain::OpenFirewallTool() {
    // Whichever firewall tool the desktop has; without one nothing happens.
    for (const char* tool : {"firewall-config", "gufw"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(tool));
        // Tries the tools in order and stops at the first one found that starts. A tool that is
        // found but fails to start falls through to the next.
        if (!path.isEmpty() && QProcess::startDetached(path, {})) return;
    }
}

void TMirantMain::closeEvent(QCloseEvent* event) {
    // Closing the window never ends the program: that is CLOSE's job. Where
    // no tray icon could bring it back, it is minimised instead of hidden.
    event->ignore();
    // The window is hidden only when a visible tray icon can bring it back.
    if (TrayIcon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
    } else {
        showMinimized();
    }
}

void TMirantMain::changeEvent(QEvent* event) {
    // Restored by the desktop (a task bar, say) rather than by SHOW.
    if (event->type() == QEvent::WindowStateChange && placement_ && !isMinimized()) {
        // Deferred to the event loop, so the move happens after this state change has been
        // handled.
        QTimer::singleShot(0, this, [this] { FinishPlacement(); });
    }
    QWidget::changeEvent(event);
}

bool TMirantMain::eventFilter(QObject* watched, QEvent* event) {
    // Keeps CLOSE at the menu panel's right edge on every resize.
    if (watched == MenuPanel && event->type() == QEvent::Resize) MenuPanelResize();
    return QWidget::eventFilter(watched, event);
}

}  // namespace mirant::console
