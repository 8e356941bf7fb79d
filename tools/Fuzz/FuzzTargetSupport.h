#pragma once

// What the fuzz targets share: a Qt application object for the code that needs one, and a file
// per process for the readers that take a path.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace fuzzing {

/// Creates the process's QCoreApplication once (offscreen, no session needed).
void ensureCoreApplication();

/// Writes the input to a file of this process (the same path on every call, with `suffix` as its
/// name's end) and returns its path.
std::filesystem::path writeInputFile(std::span<const uint8_t> bytes, const std::string &suffix = "");

/// A folder of this process, emptied on every call.
std::filesystem::path freshFolder();

} // namespace fuzzing
