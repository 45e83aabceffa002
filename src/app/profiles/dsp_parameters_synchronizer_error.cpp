/*
 * Gives every error kind its user-visible sentence; unknown is the one kind that returns the text
 * its creator passed in.
 */
#include "app/profiles/dsp_parameters_synchronizer_error.h"

namespace app {

std::optional<std::string> DspParametersSynchronizerError::errorDescription() const {
    switch (kind_) {
        case Kind::unknown: return message_;
        case Kind::operationCancelled: return "Operation cancelled.";
        case Kind::wrongResponse: return "Wrong response from server.";
        case Kind::wrongUserId: return "Wrong User ID.";
        case Kind::conversionFailed: return "Conversion failed.";
        case Kind::cannotDeleteDefaultParameters: return "Cannot delete default parameters set.";
        case Kind::defaultParametersNotFound: return "Default Parameters set was not found.";
    }
    // The switch names every enumerator and has no default, so this line serves only a kind_ value
    // outside the enum.
    return message_;
}

}  // namespace app
