#pragma once

#include <string>

namespace kestro {

// The backend's passthrough DSP parameter set (lowercase GUID), a build setting.
extern const std::string PassthroughDspParametersID;

}  // namespace kestro
