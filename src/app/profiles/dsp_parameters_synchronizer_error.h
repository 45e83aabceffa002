/*
 * A small value type that pairs a kind with a message and is built through named factories, since
 * its constructor is private. Completions branch on kind() and show localizedDescription(), which
 * goes through errorDescription().
 */
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace app {

// What the profile synchroniser hands to its callers' completions. The description is
// what the user sees. No equality: callers tell cases apart by kind().
class DspParametersSynchronizerError {
public:
    // A new kind needs a factory below and a case in errorDescription(); without the case its
    // description is the stored message, which is empty unless the factory sets one.
    enum class Kind {
        unknown,  // carries a message
        operationCancelled,
        wrongResponse,
        wrongUserId,
        conversionFailed,
        cannotDeleteDefaultParameters,
        defaultParametersNotFound,
    };

    // The one factory that takes text. That text becomes the description unchanged, so unknown("")
    // is shown as an empty string.
    static DspParametersSynchronizerError unknown(std::string message) {
        return DspParametersSynchronizerError(Kind::unknown, std::move(message));
    }
    static DspParametersSynchronizerError operationCancelled() { return DspParametersSynchronizerError(Kind::operationCancelled); }
    static DspParametersSynchronizerError wrongResponse() { return DspParametersSynchronizerError(Kind::wrongResponse); }
    static DspParametersSynchronizerError wrongUserId() { return DspParametersSynchronizerError(Kind::wrongUserId); }
    static DspParametersSynchronizerError conversionFailed() { return DspParametersSynchronizerError(Kind::conversionFailed); }
    static DspParametersSynchronizerError cannotDeleteDefaultParameters() {
        return DspParametersSynchronizerError(Kind::cannotDeleteDefaultParameters);
    }
    static DspParametersSynchronizerError defaultParametersNotFound() {
        return DspParametersSynchronizerError(Kind::defaultParametersNotFound);
    }

    Kind kind() const { return kind_; }
    // The message of unknown(message:); empty for the other kinds.
    const std::string& message() const { return message_; }

    // Always present.
    std::optional<std::string> errorDescription() const;
    // Dereferences without a check, which holds only as long as every path of errorDescription()
    // returns a string.
    std::string localizedDescription() const { return *errorDescription(); }
    std::optional<std::string> failureReason() const { return std::nullopt; }
    std::optional<std::string> recoverySuggestion() const { return std::nullopt; }
    std::optional<std::string> helpAnchor() const { return std::nullopt; }

private:
    // Kept private so that no caller can attach a message to a kind whose sentence is fixed.
    explicit DspParametersSynchronizerError(Kind kind, std::string message = {})
        : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

}  // namespace app
