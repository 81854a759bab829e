// The window's status bar: eight sunken panels side by side with the clock,
// the UDP state and the program's own marks (running, stopped, and a blinking
// alert while the shared counter is above zero).
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class QPainter;

namespace mirant::console {

// Reads the shared counter; nullopt while it is not mapped.
using CounterSource = std::function<std::optional<std::int32_t>()>;

class MainStatusBar : public QWidget {
public:
    static constexpr int kPanelCount = 8;
    static constexpr int kHeight = 19;

    explicit MainStatusBar(QWidget* parent = nullptr);

    // Panels 0, 1 and 2 show their text centred, 3 and 7 left-aligned; the
    // text of panels 4, 5 and 6 is kept but not shown (they show marks).
    // Out-of-range panels are ignored.
    void SetPanelText(int panel, const QString& text);
    QString PanelText(int panel) const;

    // Without a source the counter counts as 0.
    void SetCounterSource(CounterSource source);

    // Paints now; the one-second timer calls it so that the alert blinks once
    // per tick.
    void RepaintNow();

    // Draws the mark of panel 4, 5 or 6 at the top-left of `rect` (the
    // panel's inside). Every call for panel 6 with the counter above zero
    // advances the blink.
    void MainStatusBarDrawPanel(QPainter& painter, int panel, const QRect& rect);

    int BlinkStatus() const { return blinkStatus_; }
    // The StatImageList index last drawn on panel 4, 5 or 6; -1 before the
    // first paint and for other panels.
    int LastPanelImage(int panel) const;

    // The outer rectangle of a panel, border included.
    static QRect PanelRect(int panel);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::int32_t Counter() const;

    std::array<QString, kPanelCount> texts_;
    CounterSource counter_;
    int blinkStatus_ = 0;
    std::array<int, 3> lastImage_{-1, -1, -1};  // panels 4, 5, 6
};

}  // namespace mirant::console
