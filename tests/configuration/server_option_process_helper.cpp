// Second process for the cross-process tests: "read" prints the current environment's
// raw value, "write N" stores environment N.
#include <cstdlib>
#include <iostream>
#include <string>

#include "configuration/server_option.h"

int main(int argc, char** argv) {
    using configuration::ServerOption;
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "read") {
        std::cout << ServerOption::current().rawValue() << "\n";
        return 0;
    }
    if (command == "write" && argc > 2) {
        const auto option = ServerOption::fromRawValue(std::strtoull(argv[2], nullptr, 10));
        if (!option) return 2;
        ServerOption::setCurrent(*option);
        return 0;
    }
    return 1;
}
