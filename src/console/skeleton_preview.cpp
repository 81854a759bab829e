/*
 * Renders the joints of a skeleton datagram as small coloured squares on a white image, and shows
 * that image scaled to the widget. DrawSkeleton converts each joint's x and y into pixel offsets
 * around a fixed origin and clips each square to the picture. SkeletonPreview::Draw redraws from a
 * fresh blank image each time, so earlier frames vanish.
 */
#include "console/skeleton_preview.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace mirant::console {
namespace {

constexpr int kPreviewSide = 100;
constexpr int kInitialSide = 200;  // shown until the first datagram
constexpr int kOrigin = 50;
// A coordinate of 130 is 6.5 pixels, which rounds to 6 and lands at column 56 from the origin at
// 50.
constexpr double kUnitsPerPixel = 20.0;
constexpr int kSquare = 2;

// Rounds half to even without depending on the floating-point environment's
// rounding mode: ties are the only case where std::round (half away from
// zero) differs, and q - trunc(q) is exact.
double RoundHalfEven(double q) {
    if (std::fabs(q - std::trunc(q)) == 0.5) return 2.0 * std::round(q / 2.0);
    return std::round(q);
}

std::optional<std::int64_t> PixelOffset(float coordinate) {
    const double q = RoundHalfEven(static_cast<double>(coordinate) / kUnitsPerPixel);
    // A non-finite result, or one outside the int32 range, gives no offset, and the joint is
    // skipped.
    if (!std::isfinite(q) || q < std::numeric_limits<std::int32_t>::min() ||
        q > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(q);
}

void FillSquare(QImage& picture, std::int64_t left, std::int64_t top, QRgb colour) {
    // 64-bit so that a joint near the int limits cannot wrap back into view.
    for (std::int64_t y = std::max<std::int64_t>(top, 0);
         y < std::min<std::int64_t>(top + kSquare, picture.height()); ++y) {
        for (std::int64_t x = std::max<std::int64_t>(left, 0);
             x < std::min<std::int64_t>(left + kSquare, picture.width()); ++x) {
            picture.setPixel(static_cast<int>(x), static_cast<int>(y), colour);
        }
    }
}

QImage WhiteImage(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

}  // namespace

QImage BlankPreview() { return WhiteImage(kPreviewSide); }

QImage DrawSkeleton(const QImage& background, int count, const codec::UdpPckRec& rec) {
    // Converting to RGB32 gives setPixel a known pixel format, whatever the background's format
    // is.
    QImage picture = background.convertToFormat(QImage::Format_RGB32);
    const int packets = std::clamp(count, 0, codec::kMaxPackets);
    for (int i = 0; i < packets; ++i) {
        for (const codec::JointRec& joint : rec.slots[i].data) {
            const auto px = PixelOffset(joint.x);
            const auto py = PixelOffset(joint.y);
            // A joint whose rounded x or y offset is zero, such as one with a coordinate from -10
            // to 10, is not drawn.
            if (!px || !py || *px == 0 || *py == 0) continue;
            FillSquare(picture, *px + kOrigin, *py + kOrigin, SkeletonColors[i]);
        }
    }
    return picture;
}

SkeletonPreview::SkeletonPreview(QWidget* parent)
    : QWidget(parent), picture_(WhiteImage(kInitialSide)) {}

void SkeletonPreview::Draw(int count, const codec::UdpPckRec& rec) {
    // Starting from BlankPreview rather than picture_ replaces the 200-pixel initial image and
    // wipes the previous skeleton.
    picture_ = DrawSkeleton(BlankPreview(), count, rec);
    update();
}

QSize SkeletonPreview::sizeHint() const { return {134, 102}; }

void SkeletonPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(rect(), picture_);
}

}  // namespace mirant::console
