// Windows paths in their extended-length form ("\\?\"): the form that opens
// a file by exactly the name given, past the 260 characters of MAX_PATH.
// The path functions here are plain text work, the same on every host.
#pragma once

#include <string>
#include <string_view>

namespace pakmender {

// True when the path is already handed to the file system as it is:
// "\\?\" (the extended-length form) or "\??\" (the object manager's name
// for the same).
bool IsExtendedLengthPath(std::u16string_view path);

// The extended-length form of a full path as GetFullPathNameW gives it:
// "C:\maps\a.bsp" becomes "\\?\C:\maps\a.bsp", the share path
// "\\server\share\a.bsp" becomes "\\?\UNC\server\share\a.bsp". A path
// already in that form, and a device path ("\\.\NUL", "\\.\pipe\..."), which
// has no such form, stay as they are.
std::u16string ExtendedLengthPath(std::u16string_view full_path);

// True for a drive's path written in the device form, "\\.\C:\maps\a.bsp":
// a file's path as "C:\maps\a.bsp" is, not a device's name ("\\.\COM9",
// "\\.\C:", the volume itself).
bool IsDeviceFormDrivePath(std::u16string_view path);

}  // namespace pakmender
