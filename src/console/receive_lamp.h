// The receive lamp: a small round light that the window's receive timer
// toggles between aqua and white while skeleton datagrams come in.
#pragma once

#include <QColor>
#include <QWidget>

namespace mirant::console {

class ReceiveLamp : public QWidget {
public:
    explicit ReceiveLamp(QWidget* parent = nullptr);

    QColor Colour() const { return colour_; }
    void SetColour(QColor colour);

    // One tick of the receive timer: aqua turns white, any other colour aqua.
    void RPTimerTimer();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
};

}  // namespace mirant::console
