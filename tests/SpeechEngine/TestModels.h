#pragma once

#include "ModelGenerator/ModelGenerator.h"
#include "SpeechEngine/SpeechEngine.h"

#include <filesystem>
#include <string>
#include <vector>

/// The header fixtures the generator builds on: multilingual (80 mel bins) and large-v3 (128).
std::filesystem::path whisperHeaderPath();
std::filesystem::path largeV3HeaderPath();

/// A generated model of a few megabytes (state 64, two heads, two layers each), written once per
/// test process into a temporary folder, with matrices of `type`.
const std::filesystem::path &testModelFile(const std::string &type = "f16");
std::shared_ptr<const speechengine::Model> testModel(const std::string &type = "f16");

std::vector<std::byte> readBytes(const std::filesystem::path &file);

/// A sine of `frequency` Hz, `seconds` long, at 16 kHz.
std::vector<float> sine(float frequency, double seconds, float amplitude = 0.5f);
