// "wifi_calibration": the Wi-Fi radio's factory calibration from a nested shell. A test transmission
// runs while the operator measures it; frequency-offset, gain-offset, crystal-tuning, EVM-offset and
// digital pre-distortion corrections are written into the network processor. The transmission's
// channel, power and rate stay from one run of the command to the next until the power goes.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PipeSide PipeSide;
typedef struct ToviString ToviString;

// The row of the command table.
void wifi_calibration_command(PipeSide* pipe, ToviString* args, void* context);

#ifdef __cplusplus
}
#endif
