// UDP endpoints of the stack on lwIP's raw UDP API, and their manager (a fixed pool of endpoints).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <lib/core/CHIPError.h>
#include <system/SystemLayer.h>

namespace chip {
namespace Inet {

class UDPEndPointManager {
  public:
    static constexpr size_t kEndPointPoolSize = 64;

    CHIP_ERROR Init(System::Layer& systemLayer);
    CHIP_ERROR Shutdown();
    System::Layer& SystemLayer() const { return *mSystemLayer; }

  private:
    System::Layer* mSystemLayer = nullptr;
};

}  // namespace Inet
}  // namespace chip
