/*
 * Plays the system's sign-in from a queue: a test pushes answers made by credential() or
 * failure(), and performRequest pops the front one and hands it to the callback before returning.
 * Credential-state queries are logged and answered from one settable value, leaving the queue
 * alone.
 */
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "app/account/apple_authorization_provider.h"

namespace account_test {

// Sign in with Apple as a test scripts it: each request takes the next scripted answer.
class ScriptedAppleProvider : public app::AppleAuthorizationProvider {
public:
    struct Answer {
        std::optional<app::AppleAuthorization> authorization;
        std::optional<app::AppleAuthorizationFailure> failure;
    };

    bool isAvailable() const override { return true; }
    void performRequest(RequestDone done) override {
        ++requests;
        // The answer is copied and popped before the callback runs, so a callback that starts
        // another request gets the following answer. With an empty queue the request fails with a
        // default-made failure instead of leaving the caller waiting.
        Answer answer = answers.empty() ? Answer{std::nullopt, app::AppleAuthorizationFailure{}} : answers.front();
        if (!answers.empty()) answers.pop_front();
        done(answer.authorization, answer.failure);
    }
    void getCredentialState(const std::string& userId, StateDone done) override {
        stateQueries.push_back(userId);
        done(state);
    }

    static Answer credential(const std::string& user, std::optional<std::string> email = std::nullopt,
                             std::optional<std::string> given = std::nullopt,
                             std::optional<std::string> family = std::nullopt) {
        app::AppleIDCredential c;
        c.identityToken = std::vector<std::uint8_t>{'I', 'T'};
        c.authorizationCode = std::vector<std::uint8_t>{'A', 'C'};
        c.user = user;
        c.email = std::move(email);
        c.givenName = std::move(given);
        c.familyName = std::move(family);
        return Answer{app::AppleAuthorization{c}, std::nullopt};
    }
    // Leaves the authorization empty, as credential() leaves the failure empty, so an answer from
    // either helper has exactly one side set.
    static Answer failure(std::int64_t code, bool authorizationError = true) {
        return Answer{std::nullopt, app::AppleAuthorizationFailure{authorizationError, code, "system says no"}};
    }

    std::deque<Answer> answers;
    app::AppleIDCredentialState state = app::AppleIDCredentialState::authorized;
    std::vector<std::string> stateQueries;
    int requests = 0;
};

}  // namespace account_test
