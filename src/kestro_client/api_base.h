#pragma once

namespace kestro {

// Common base of the endpoint classes; they hold no state and offer only static
// operations.
class APIBase {
public:
    APIBase() = delete;
};

}  // namespace kestro
