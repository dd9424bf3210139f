#pragma once
// Version files: one small text file per listed device under "/tmp/frc_versions/", which
// other programs on the robot controller read to learn the firmware versions of the
// devices. A file is rewritten only when its text changes.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "diagnostics/devices/device_descriptor.h"
#include "platform/export.h"

namespace kyvo::vireon::diagnostics {

inline constexpr const char* kVersionFileDirectory = "/tmp/frc_versions/";

// The file name of a device: model text + "-" + device id + "-versions.ini". The model text
// comes from the device, so it is reduced to letters, digits, blanks, '-', '_' and '.'
// (others become '_', and a leading '.' too): the file always lies inside its directory.
KYVO_EXPORT std::string VersionFileName(const DeviceDescriptor& device);
// The eight-line "[Version]" text of a device.
KYVO_EXPORT std::string VersionFileText(const DeviceDescriptor& device);

// Rewrites the file of every device whose text changed; `written` counts the files written.
// The directory is not created; one that is a symbolic link, or that everyone may write
// into without the sticky bit, gets no files. No file is followed through a symbolic link.
KYVO_EXPORT void WriteVersionIniFiles(std::atomic<uint32_t>& written, const DeviceDescriptor* devices, size_t count,
                                      const std::string& directory = kVersionFileDirectory);

}  // namespace kyvo::vireon::diagnostics
