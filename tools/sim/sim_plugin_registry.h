#pragma once
// Which export the simulation engine calls to bind the plug-in of a device kind.
#include "platform/sim_platform.h"
#include "sim/sim_plugin_interface.h"

namespace kyvo::vireon::platform {

// Number of device kinds that can have a plug-in (0 to 10).
inline constexpr int32_t kSimDeviceKindCount = 11;

// The export of a device kind: the one put in place by SetSimLibraryExport, else the
// export of the plug-in library linked into the tools library, else null (no plug-in).
SimInitLibraryFn GetSimLibraryExport(DeviceType type) noexcept;

// When a device kind's plug-in takes a frame the robot side sends.
enum class SimFrameTiming : uint8_t {
  // At its device's next update, as a firmware reads its receive queue: the engine holds a frame
  // that came while it was behind, and offers it just before the part of the step it came in.
  AtUpdate,
  // At once: the plug-in answers what needs an answer at once, and places the effect of a frame
  // that came while the engine was behind in the step itself (SimEngine::ArrivalMsOf).
  AtOnce,
};
// The timing of a kind's linked plug-in (an export put in its place keeps it).
SimFrameTiming GetSimFrameTiming(DeviceType type) noexcept;

// Puts `fn` in place of the linked export of a kind (stand-in plug-ins, tests); null
// restores the linked one. False for a kind outside 0 to 10. A kind already bound keeps
// its table until its entry is dropped.
KYVO_EXPORT bool SetSimLibraryExport(DeviceType type, SimInitLibraryFn fn) noexcept;

}  // namespace kyvo::vireon::platform
