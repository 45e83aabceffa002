// Second process for the defaults tests:
//   defaults_process_helper FILE get KEY          prints the value's text, exit 1 if absent
//   defaults_process_helper FILE set KEY TEXT     stores a string
//   defaults_process_helper FILE setint KEY N     stores an integer
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/user_defaults.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FILE get|set|setint KEY [VALUE]\n", argv[0]);
        return 2;
    }
    foundation::UserDefaults defaults(argv[1]);
    std::string command = argv[2];
    std::string key = argv[3];
    if (command == "get") {
        auto value = defaults.object(key);
        if (!value) return 1;
        auto text = defaults.stringForKey(key);
        std::printf("%s:%s", value->type() == foundation::Value::Type::Integer ? "int" : "other",
                    text ? text->c_str() : "");
        return 0;
    }
    if (argc < 5) return 2;
    if (command == "set") return defaults.set(key, std::string(argv[4])) ? 0 : 3;
    if (command == "setint") return defaults.set(key, std::strtoll(argv[4], nullptr, 10)) ? 0 : 3;
    return 2;
}
