/*
 * Maps parameter paths to table indices by linear search, then reads or writes the field behind
 * the index with relaxed atomics, so the control side can tune while a block runs.
 */
#include "dsp/faust_processor.h"

#include "dsp/fb_comp_core.h"

namespace dsp {

int FaustProcessor::findParameter(const char* path)
{
    if (path == nullptr) return -1;
    faust::APIUI& ui = getUI();
    const int n = ui.getParamsCount();
    for (int i = 0; i < n; ++i) {
        if (std::strcmp(ui.getParamAddress(i), path) == 0) return i;
    }
    return -1;
}

bool FaustProcessor::setParameter(const char* path, float value)
{
    const int index = findParameter(path);
    if (index < 0) {
        std::fprintf(stderr, "setParamValue : '%s' not found\n", path == nullptr ? "NULL" : path);
        return false;
    }
    detail::storeControl(*getUI().getParamZone(index), value);
    return true;
}

float FaustProcessor::parameterValue(int index)
{
    // The index is not checked here: it must come from findParameter or lie below
    // getParamsCount().
    return detail::loadControl(*getUI().getParamZone(index));
}

std::optional<float> FaustProcessor::parameterValue(const char* path)
{
    const int index = findParameter(path);
    if (index < 0) return std::nullopt;
    return parameterValue(index);
}

}  // namespace dsp
