// The shape of a standing adult, shared by the synthetic skeletons of the
// tools (walking bodies) and of the benchmarks, so that both send the same
// figure.
#pragma once

#include <array>

#include "codec/packet.h"

namespace mirant::tools {

// Joint offsets of a standing adult from the pelvis, in metres (x to the
// body's right, y up, z to its front): spine and head 0..4, left arm 5..8
// (shoulder, elbow, wrist, hand), right arm 9..12, left leg 13..16 (hip,
// knee, ankle, foot), right leg 17..20, the spine between the shoulders 21
// and the left hand's tip 22.
inline constexpr std::array<std::array<double, 3>, codec::kJointsPerPacket> kStandingPose{{
    {0.00, 0.00, 0.00},   {0.00, 0.22, -0.01},  {0.00, 0.45, -0.02},  {0.00, 0.62, 0.00},
    {0.00, 0.74, 0.03},   {-0.19, 0.52, -0.02}, {-0.24, 0.25, -0.04}, {-0.26, 0.01, 0.02},
    {-0.27, -0.08, 0.05}, {0.19, 0.52, -0.02},  {0.24, 0.25, -0.04},  {0.26, 0.01, 0.02},
    {0.27, -0.08, 0.05},  {-0.09, -0.05, 0.00}, {-0.10, -0.46, 0.02}, {-0.11, -0.88, -0.03},
    {-0.12, -0.93, 0.09}, {0.09, -0.05, 0.00},  {0.10, -0.46, 0.02},  {0.11, -0.88, -0.03},
    {0.12, -0.93, 0.09},  {0.00, 0.52, -0.03},  {-0.28, -0.12, 0.08},
}};

}  // namespace mirant::tools
