/*
 * Paints the status bar as eight sunken panels laid side by side at fixed widths. Panels 0 to 3
 * and 7 show their stored text, and panels 4 to 6 each show an image from StatImageList. A text
 * change asks for a repaint only when the text differs. While the counter source reads above zero,
 * each paint swaps panel 6 between the alert and info images, so the blink follows how often the
 * bar is painted.
 */
#include "console/main_status_bar.h"

#include <QtWidgets/qdrawutil.h>

#include <QPainter>
#include <utility>

#include "console/status_images.h"

namespace mirant::console {
namespace {

// Outer widths in pixels, border included. A panel's x is the sum of the widths before it, so
// panel 3 starts at 85+70+50 = 205, and the bar is 397 px wide in all.
constexpr std::array<int, MainStatusBar::kPanelCount> kWidths{85, 70, 50, 70, 24, 24, 24, 50};
constexpr int kFirstDrawnPanel = 4;
constexpr int kLastDrawnPanel = 6;
constexpr int kTextPadding = 2;

bool IsPanel(int panel) { return panel >= 0 && panel < MainStatusBar::kPanelCount; }
bool IsDrawnPanel(int panel) { return panel >= kFirstDrawnPanel && panel <= kLastDrawnPanel; }

Qt::Alignment TextAlignment(int panel) {
    // Only panels 0 to 2 are centred. The other text panels, 3 and 7, are left-aligned.
    const Qt::Alignment horizontal = panel <= 2 ? Qt::AlignHCenter : Qt::AlignLeft;
    return horizontal | Qt::AlignVCenter;
}

}  // namespace

MainStatusBar::MainStatusBar(QWidget* parent) : QWidget(parent) {
    texts_[1] = QStringLiteral("UDP:");
    texts_[2] = QStringLiteral("UNITY");
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MainStatusBar::SetPanelText(int panel, const QString& text) {
    // Setting the same text again, as each tick does, causes no repaint.
    if (!IsPanel(panel) || texts_[panel] == text) return;
    texts_[panel] = text;
    update();
}

QString MainStatusBar::PanelText(int panel) const {
    return IsPanel(panel) ? texts_[panel] : QString();
}

void MainStatusBar::SetCounterSource(CounterSource source) { counter_ = std::move(source); }

void MainStatusBar::RepaintNow() { repaint(); }

std::int32_t MainStatusBar::Counter() const {
    if (!counter_) return 0;
    // A nullopt from the source counts as 0, which stops the blink and leaves panel 6 on the alert
    // image.
    return counter_().value_or(0);
}

void MainStatusBar::MainStatusBarDrawPanel(QPainter& painter, int panel, const QRect& rect) {
    if (!IsDrawnPanel(panel)) return;
    int image = kStatOk;
    if (panel == 5) {
        image = kStatStop;
    } else if (panel == 6) {
        image = kStatAlert;
        if (Counter() > 0) {
            // Toggles 0 and 1 on every paint with the counter above zero, not only on the timer's.
            // An expose event also advances the blink.
            if (++blinkStatus_ > 1) blinkStatus_ = 0;
            image = blinkStatus_ == 1 ? kStatInfo : kStatAlert;
        }
    }
    painter.drawImage(rect.topLeft(), StatImageList()[image]);
    // Stored at index 0 to 2 for panels 4 to 6, so that LastPanelImage can report what was last
    // drawn.
    lastImage_[panel - kFirstDrawnPanel] = image;
}

int MainStatusBar::LastPanelImage(int panel) const {
    return IsDrawnPanel(panel) ? lastImage_[panel - kFirstDrawnPanel] : -1;
}

QRect MainStatusBar::PanelRect(int panel) {
    int x = 0;
    // Indexes kWidths directly, so `panel` must be 0 to kPanelCount-1. For panel 7 this gives x
    // 347 and width 50, so sizeHint's right()+1 is 397.
    for (int i = 0; i < panel; ++i) x += kWidths[i];
    return {x, 0, kWidths[panel], kHeight};
}

QSize MainStatusBar::sizeHint() const { return {PanelRect(kPanelCount - 1).right() + 1, kHeight}; }

void MainStatusBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    for (int panel = 0; panel < kPanelCount; ++panel) {
        const QRect outer = PanelRect(panel);
        qDrawShadePanel(&painter, outer, palette(), /*sunken=*/true, /*lineWidth=*/1);
        // One pixel in from every side, so the text or image never covers the shaded border.
        const QRect inside = outer.adjusted(1, 1, -1, -1);
        if (IsDrawnPanel(panel)) {
            MainStatusBarDrawPanel(painter, panel, inside);
        } else {
            painter.setPen(palette().color(QPalette::WindowText));
            painter.drawText(inside.adjusted(kTextPadding, 0, -kTextPadding, 0),
                             TextAlignment(panel), texts_[panel]);
        }
    }
}

}  // namespace mirant::console
