// The Basic Information cluster's enumerations that the identity provider names.
#pragma once

#include <stdint.h>

namespace chip {
namespace app {
namespace Clusters {
namespace BasicInformation {

enum class ProductFinishEnum : uint8_t {
    kOther = 0,
    kMatte = 1,
    kSatin = 2,
    kPolished = 3,
    kRugged = 4,
    kFabric = 5
};
enum class ColorEnum : uint8_t { kBlack = 0, kNavy = 1, kGreen = 2, kTeal = 3, kMaroon = 4, kPurple = 5 };

}  // namespace BasicInformation
}  // namespace Clusters
}  // namespace app
}  // namespace chip
