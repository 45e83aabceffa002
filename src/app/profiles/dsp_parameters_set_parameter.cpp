/*
 * Formats a parameter as key string and decimal value for display or logs.
 */
#include "app/profiles/dsp_parameters_set_parameter.h"

#include "foundation/text.h"

namespace app {

std::string decimalDescription(double value) {
    std::string text = foundation::text::shortestDouble(value);
    // "3" gains ".0"; "1e+20", "nan" and "inf" stay.
    if (text.find_first_of(".eni") == std::string::npos) text += ".0";
    return text;
}

std::string DspParametersSetParameter::description() const {
    return key_.description() + ": " + decimalDescription(value_);
}

}  // namespace app
