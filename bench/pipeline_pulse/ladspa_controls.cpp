// Prints how many input control ports a LADSPA plugin has: the sound server's filter
// sink takes one value (or an empty one, for the default) per port.
// Usage: ladspa_controls LIBRARY LABEL
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {
// The few fields of the plugin interface's descriptor read here, in its order.
struct Descriptor {
    unsigned long uniqueId;
    const char* label;
    int properties;
    const char* name;
    const char* maker;
    const char* copyright;
    unsigned long portCount;
    const int* portDescriptors;
};
constexpr int kInput = 0x1, kControl = 0x4;
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ladspa_controls LIBRARY LABEL\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "ladspa_controls: %s\n", dlerror());
        return 1;
    }
    using Lookup = const Descriptor* (*)(unsigned long);
    auto lookup = reinterpret_cast<Lookup>(dlsym(library, "ladspa_descriptor"));
    if (!lookup) {
        std::fprintf(stderr, "ladspa_controls: %s has no plugin table\n", argv[1]);
        return 1;
    }
    for (unsigned long i = 0; const Descriptor* d = lookup(i); ++i) {
        if (std::strcmp(d->label, argv[2]) != 0) continue;
        unsigned long controls = 0;
        for (unsigned long p = 0; p < d->portCount; ++p)
            if ((d->portDescriptors[p] & (kInput | kControl)) == (kInput | kControl)) ++controls;
        std::printf("%lu\n", controls);
        return 0;
    }
    std::fprintf(stderr, "ladspa_controls: no plugin labelled %s in %s\n", argv[2], argv[1]);
    return 1;
}
