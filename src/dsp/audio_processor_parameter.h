#pragma once

#include <memory>
#include <optional>
#include <string>

namespace dsp {

// Names one DSP parameter by its path and carries its value at creation.
// Shared by reference; not synchronised (control side only).
class AudioProcessorParameter {
public:
    AudioProcessorParameter(std::optional<std::string> key, double value) : key(std::move(key)), value(value) {}

    static std::shared_ptr<AudioProcessorParameter> make(std::optional<std::string> key, double value)
    {
        return std::make_shared<AudioProcessorParameter>(std::move(key), value);
    }

    std::optional<std::string> key;  // e.g. "/fbcomp/outputlimiter/thresh"; none is "NULL" in messages
    double value;
};

}  // namespace dsp
