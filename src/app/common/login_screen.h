#pragma once

#include <optional>
#include <string>

namespace app {

// The e-mail log-in screen ("LoginViewController") takes the address to fill in.
class LoginScreen {
public:
    virtual ~LoginScreen() = default;
    virtual void setEmail(std::optional<std::string> email) = 0;
};

}  // namespace app
