// The skeleton preview: the joints of every packet of the last skeleton
// datagram as small squares, one colour per packet, on a white picture that
// is stretched to the widget.
#pragma once

#include <QImage>
#include <QRgb>
#include <QWidget>
#include <array>

#include "codec/packet.h"

namespace mirant::console {

// The colour of packets 1..8: red, blue, black, yellow, lime, silver,
// fuchsia, brown.
inline constexpr std::array<QRgb, codec::kMaxPackets> SkeletonColors{
    qRgb(255, 0, 0), qRgb(0, 0, 255),     qRgb(0, 0, 0),     qRgb(255, 255, 0),
    qRgb(0, 255, 0), qRgb(192, 192, 192), qRgb(255, 0, 255), qRgb(128, 64, 0),
};

// The 100x100 white picture the preview draws on.
QImage BlankPreview();

// A copy of `background` with the joints of packets 1..count drawn on it
// (bodiless packets too). A joint goes to (x/20, y/20) rounded half to even,
// offset by 50 on both axes, as a 2x2 square clipped to the picture. A joint
// with either rounded coordinate 0 is taken as missing; one with a coordinate
// that is not finite or does not fit an int is skipped. z and state are not
// shown.
QImage DrawSkeleton(const QImage& background, int count, const codec::UdpPckRec& rec);

class SkeletonPreview : public QWidget {
public:
    explicit SkeletonPreview(QWidget* parent = nullptr);

    // Replaces the picture by the joints of this datagram on a blank one.
    void Draw(int count, const codec::UdpPckRec& rec);
    const QImage& Picture() const { return picture_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

}  // namespace mirant::console
