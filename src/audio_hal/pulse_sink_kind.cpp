/*
 * Turns a server sink description into plain facts and classifies the sink from them.
 * SinkFacts::of copies the name, properties and ports out of a pa_sink_info, and the functions
 * after it read just that copy, so they need no connection and share no mutable state. Each one
 * tries its strongest evidence first and falls back to weaker hints, which makes the order of the
 * tests part of the result.
 */
#include "audio_hal/pulse_sink_kind.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cctype>

#include "audio_hal/audio_types.h"

namespace hal::pulse {

namespace {

const std::string kDriverUID = "LoopbackDevice";

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 can be where char is signed.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool isOneOf(const std::string& value, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return value == n; });
}

// "LoopbackDevice" itself or "LoopbackDevice.N", as the server numbers a second one.
bool isDriverName(const std::string& name) {
    if (name == kDriverUID) return true;
    // The length test turns away a bare "LoopbackDevice.": with no characters after the dot,
    // all_of below would be true for the empty range.
    if (name.size() <= kDriverUID.size() + 1 || name.compare(0, kDriverUID.size() + 1, kDriverUID + ".") != 0)
        return false;
    return std::all_of(name.begin() + long(kDriverUID.size() + 1), name.end(),
                       [](unsigned char c) { return std::isdigit(c); });
}

bool headphoneType(std::uint32_t type) {
    switch (type) {
        case PA_DEVICE_PORT_TYPE_HEADPHONES:
        case PA_DEVICE_PORT_TYPE_HEADSET:
        case PA_DEVICE_PORT_TYPE_HANDSET:
        case PA_DEVICE_PORT_TYPE_EARPIECE:
        case PA_DEVICE_PORT_TYPE_HANDSFREE: return true;
        default: return false;
    }
}

// Older servers and PipeWire's give no type; the port names say it the same way on
// both ("analog-output-headphones", "analog-output-headset", "headset-output").
bool headphonePort(const SinkFacts::Port& port) {
    // A known type settles it alone, so a port typed as a speaker is refused even if its name
    // contains "headphone".
    if (port.type != PA_DEVICE_PORT_TYPE_UNKNOWN) return headphoneType(port.type);
    auto name = lower(port.name);
    return contains(name, "headphone") || contains(name, "headset") || contains(name, "earpiece");
}

}  // namespace

// A missing key and an empty value look the same to callers; both give an empty string.
std::string SinkFacts::property(const std::string& key) const {
    auto it = properties.find(key);
    return it == properties.end() ? std::string() : it->second;
}

SinkFacts SinkFacts::of(const pa_sink_info& info) {
    SinkFacts facts;
    facts.name = info.name ? info.name : "";
    facts.hasMonitor = info.monitor_source != PA_INVALID_INDEX;
    if (info.proplist) {
        void* state = nullptr;
        // pa_proplist_gets gives null for a value that is not text, and such keys are left out.
        while (const char* key = pa_proplist_iterate(info.proplist, &state))
            if (const char* value = pa_proplist_gets(info.proplist, key)) facts.properties[key] = value;
    }
    for (std::uint32_t i = 0; i < info.n_ports && info.ports; ++i) {
        const auto* p = info.ports[i];
        if (!p) continue;
        facts.ports.push_back({p->name ? p->name : "", p->type, p->available});
        // The index counts the ports kept, not the server's array: with a null entry at 0 and the
        // active port at 1, activePort becomes 0.
        if (p == info.active_port) facts.activePort = facts.ports.size() - 1;
    }
    // An active port absent from the list is appended, so a set activePort can index ports without
    // a range check.
    if (!facts.activePort && info.active_port) {
        const auto* p = info.active_port;
        facts.ports.push_back({p->name ? p->name : "", p->type, p->available});
        facts.activePort = facts.ports.size() - 1;
    }
    return facts;
}

std::uint32_t transportOf(const SinkFacts& sink) {
    if (sink.name == kDriverUID) return transport::virtualDevice;
    std::string bus = sink.property("device.bus");
    std::string api = sink.property("device.api");
    std::string form = sink.property("device.form_factor");
    std::string cls = sink.property("device.class");
    std::string port = sink.activePort ? sink.ports[*sink.activePort].name : "";
    std::string profile = sink.property("device.profile.name");
    // Bus and API come before port names, so a USB card with an iec958 profile stays usb.
    if (bus == "bluetooth" || api == "bluez" || api == "bluez5") return transport::bluetooth;
    if (bus == "usb") return transport::usb;
    if (bus == "firewire") return transport::fireWire;
    // Has to precede the bus test below: an HDMI output on a "pci" bus would otherwise come out as
    // builtIn.
    if (contains(port, "hdmi") || contains(profile, "hdmi")) return transport::hdmi;
    if (contains(port, "iec958") || contains(profile, "iec958")) return transport::pci;
    if (form == "internal" || bus == "pci" || bus == "platform") return transport::builtIn;
    // Tested before the network line, so a network sink without a monitor source counts as
    // virtual.
    if (cls == "abstract" || cls == "filter" || !sink.hasMonitor) return transport::virtualDevice;
    if (bus == "network" || api == "raop") return transport::network;
    return transport::virtualDevice;
}

bool isHardwareSink(const SinkFacts& sink) {
    if (isDriverName(sink.name)) return false;
    std::string cls = sink.property("device.class");
    // A class that is present decides alone; the API is consulted only when it is empty.
    if (!cls.empty()) return cls == "sound";
    // PipeWire's pulse server may leave the class out; its card and Bluetooth nodes
    // still name their API.
    return isOneOf(sink.property("device.api"), {"alsa", "bluez", "bluez5"});
}

bool isHeadphones(const SinkFacts& sink) {
    if (sink.activePort) {
        const auto& port = sink.ports[*sink.activePort];
        // Unknown availability still counts as headphones. An unplugged port doesn't answer false;
        // the form factor and profile get their say.
        if (headphonePort(port) && port.available != PA_PORT_AVAILABLE_NO) return true;
    }
    // PulseAudio's key, and PipeWire's own spelling where its pulse server passes that on.
    std::string form = sink.property("device.form_factor");
    if (form.empty()) form = sink.property("device.form-factor");
    if (isOneOf(lower(form),
                {"headphone", "headphones", "headset", "hands-free", "handsfree", "handset", "earbuds", "earpiece"}))
        return true;
    // PulseAudio names the profile "headset_head_unit"/"handsfree_head_unit", PipeWire
    // "headset-head-unit" or "hsp_hs"/"hfp_hf".
    for (const char* key : {"bluetooth.protocol", "api.bluez5.profile", "device.profile.name"}) {
        std::string profile = lower(sink.property(key));
        // One spelling is enough after this: "headset-head-unit" becomes "headset_head_unit" and
        // matches "head_unit".
        std::replace(profile.begin(), profile.end(), '-', '_');
        if (contains(profile, "head_unit") || isOneOf(profile, {"hsp_hs", "hfp_hf"})) return true;
    }
    return false;
}

// Headphone ports with known availability take precedence, and one plugged port suffices. With
// headphones at NO and an active speaker at YES the answer is false.
std::optional<bool> jackConnected(const SinkFacts& sink) {
    bool known = false, plugged = false;
    for (const auto& port : sink.ports) {
        if (!headphonePort(port) || port.available == PA_PORT_AVAILABLE_UNKNOWN) continue;
        known = true;
        plugged |= port.available == PA_PORT_AVAILABLE_YES;
    }
    if (known) return plugged;
    // No headphone port gave an answer, so the active port's own availability stands in, whatever
    // its kind.
    if (sink.activePort && sink.ports[*sink.activePort].available != PA_PORT_AVAILABLE_UNKNOWN)
        return sink.ports[*sink.activePort].available == PA_PORT_AVAILABLE_YES;
    // Empty means the server can't tell, which callers must keep apart from false, meaning
    // unplugged.
    return std::nullopt;
}

}  // namespace hal::pulse
