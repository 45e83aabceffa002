// What a sink is, from the properties and ports PulseAudio and PipeWire's pulse server
// report for it (as `pactl list sinks` shows them).
#include <gtest/gtest.h>

#include <pulse/def.h>

#include "audio_hal/audio_types.h"
#include "audio_hal/pulse_sink_kind.h"

using namespace hal;
using hal::pulse::SinkFacts;

namespace {

using Port = SinkFacts::Port;
// kUnknown is what a port reports when it has no jack sensing, so it is neither plugged in nor
// unplugged, and the table below expects no jack answer from it.
constexpr int kYes = PA_PORT_AVAILABLE_YES, kNo = PA_PORT_AVAILABLE_NO, kUnknown = PA_PORT_AVAILABLE_UNKNOWN;

// Builds the facts of one sink from literals. The last argument is an index into the ports, not a
// port name: with {kSpeakerPort, kHeadphonePortIn} and 1 the headphones are active. It is stored
// unchecked, so it must stay below the number of ports; left out, the sink has no active port, as
// in the rows that list none.
SinkFacts sink(std::string name, std::map<std::string, std::string> properties, std::vector<Port> ports = {},
               std::optional<std::size_t> active = std::nullopt) {
    SinkFacts s;
    s.name = std::move(name);
    s.properties = std::move(properties);
    s.ports = std::move(ports);
    s.activePort = active;
    return s;
}

const Port kSpeakerPort{"analog-output-speaker", PA_DEVICE_PORT_TYPE_SPEAKER, kUnknown};
// Same name and type as the next port and different only in availability, so rows using one or the
// other differ in the jack's state and not in how the port is recognised.
const Port kHeadphonePortIn{"analog-output-headphones", PA_DEVICE_PORT_TYPE_HEADPHONES, kYes};
const Port kHeadphonePortOut{"analog-output-headphones", PA_DEVICE_PORT_TYPE_HEADPHONES, kNo};

// One sink with the three answers expected of it. The rows fill it by position, so a field added
// or moved here shifts the meaning of every row.
struct KindCase {
    const char* what;
    SinkFacts sink;
    bool hardware;
    // Independent of hardware: the virtual sink with a headset form factor expects false for
    // hardware and true here.
    bool headphones;
    // Three answers, not two: true or false when a headphone port reports yes or no, empty when
    // nothing senses the jack. Unplugged and unknown must stay apart, so a row without sensing
    // expects nullopt and not false.
    std::optional<bool> jack;
};

// Puts each sink through the three questions. Among the card rows the active port decides about
// headphones: a plugged jack with port 1 active gives true, while the speakers at index 0 give
// false even if a headphone port is listed. Where there are no ports, the form factor or the
// Bluetooth profile has to decide.
TEST(PulseSinkKind, ListeningDevicesHeadphonesAndJackFromTheServersWord) {
    // The form factor here is "internal", which says nothing of headphones, so in the rows sharing
    // this map that answer can come only from the ports.
    const std::map<std::string, std::string> alsaCard{{"device.class", "sound"}, {"device.api", "alsa"},
                                                      {"device.bus", "pci"}, {"device.form_factor", "internal"}};
    const KindCase cases[] = {
        // Cards and wireless links, as each server marks them.
        {"built-in card without jack sensing", sink("alsa_output.pci.analog-stereo", alsaCard,
                                                    {kSpeakerPort, {"analog-output-headphones",
                                                                    PA_DEVICE_PORT_TYPE_HEADPHONES, kUnknown}}, 0),
         true, false, std::nullopt},
        {"built-in card, headphones plugged in", sink("alsa_output.pci.analog-stereo", alsaCard,
                                                      {kSpeakerPort, kHeadphonePortIn}, 1),
         true, true, true},
        {"unplugged: the server moved to the speakers", sink("alsa_output.pci.analog-stereo", alsaCard,
                                                            {kSpeakerPort, kHeadphonePortOut}, 0),
         true, false, false},
        {"port without a type, named for headphones",
         sink("alsa_output.pci.analog-stereo", alsaCard, {{"analog-output-headphones", 0, kYes}}, 0), true, true, true},
        {"port without a type, named for a headset",
         sink("alsa_output.usb.analog-stereo", {{"device.class", "sound"}, {"device.bus", "usb"}},
              {{"analog-output-headset", 0, kUnknown}}, 0),
         true, true, std::nullopt},
        {"line out, no jack sensing", sink("alsa_output.pci.analog-stereo", alsaCard,
                                            {{"analog-output-lineout", PA_DEVICE_PORT_TYPE_LINE, kUnknown}}, 0),
         true, false, std::nullopt},
        {"USB headset by its form factor",
         sink("alsa_output.usb-Headset.analog-stereo",
              {{"device.class", "sound"}, {"device.bus", "usb"}, {"device.form_factor", "headset"}}),
         true, true, std::nullopt},
        {"USB DAC", sink("alsa_output.usb-DAC.analog-stereo", {{"device.class", "sound"}, {"device.bus", "usb"}}),
         true, false, std::nullopt},
        {"PipeWire card without a class",
         sink("alsa_output.pci.analog-stereo", {{"device.api", "alsa"}, {"device.form_factor", "headphone"}}), true,
         true, std::nullopt},
        {"Bluetooth A2DP headphones", sink("bluez_sink.00_11.a2dp_sink",
                                           {{"device.class", "sound"}, {"device.api", "bluez"},
                                            {"device.bus", "bluetooth"}, {"device.form_factor", "headphone"},
                                            {"bluetooth.protocol", "a2dp_sink"}}),
         true, true, std::nullopt},
        {"Bluetooth speaker", sink("bluez_sink.00_22.a2dp_sink",
                                   {{"device.class", "sound"}, {"device.api", "bluez"}, {"device.bus", "bluetooth"},
                                    {"device.form_factor", "speaker"}, {"bluetooth.protocol", "a2dp_sink"}}),
         true, false, std::nullopt},
        {"Bluetooth headset profile (PulseAudio)",
         sink("bluez_sink.00_33.handsfree_head_unit",
              {{"device.class", "sound"}, {"device.api", "bluez"}, {"bluetooth.protocol", "handsfree_head_unit"}}),
         true, true, std::nullopt},
        {"Bluetooth headset profile (PipeWire, no class)",
         sink("bluez_output.00_44.1", {{"device.api", "bluez5"}, {"api.bluez5.profile", "headset-head-unit"}}), true,
         true, std::nullopt},
        {"earbuds", sink("bluez_output.00_55.1", {{"device.api", "bluez5"}, {"device.form_factor", "earbuds"}}), true,
         true, std::nullopt},
        {"PipeWire's spelling of the form factor",
         sink("bluez_output.00_77.1", {{"device.api", "bluez5"}, {"device.form-factor", "headphone"}}), true, true,
         std::nullopt},
        {"hands-free car kit is worn nowhere", sink("bluez_output.00_66.1",
                                                     {{"device.api", "bluez5"}, {"device.form_factor", "car"}}),
         true, false, std::nullopt},
        // Programs' virtual outputs and our own driver: no listening devices.
        {"null sink", sink("Recorder", {{"device.class", "abstract"}}), false, false, std::nullopt},
        {"null sink without any word", sink("Recorder", {}), false, false, std::nullopt},
        {"remap sink", sink("remapped", {{"device.class", "filter"}, {"device.master_device", "alsa_output.pci"}}), false,
         false, std::nullopt},
        {"another program's equaliser", sink("effect_input.eq", {{"media.class", "Audio/Sink"}}), false, false,
         std::nullopt},
        {"PipeWire virtual sink with a headset look",
         sink("virtual_headset", {{"media.class", "Audio/Sink"}, {"device.form_factor", "headset"}}), false, true,
         std::nullopt},
        {"the driver", sink("LoopbackDevice", {{"device.class", "sound"}}), false, false, std::nullopt},
        {"a numbered leftover of the driver", sink("LoopbackDevice.3", {{"device.class", "sound"}}), false, false,
         std::nullopt},
        {"a name that only begins like the driver's",
         sink("LoopbackDevice.usb", {{"device.class", "sound"}, {"device.bus", "usb"}}), true, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // The checks below do not stop the test, so one run can report several rows; the trace
        // tells which row a failure belongs to.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pulse::isHardwareSink(c.sink), c.hardware);
        EXPECT_EQ(pulse::isHeadphones(c.sink), c.headphones);
        // Compares two optionals, so an empty answer matches only an empty expectation and does
        // not pass for false.
        EXPECT_EQ(pulse::jackConnected(c.sink), c.jack);
    }
}

// Each row gives only the facts needed for its kind. Bluetooth is recognised from the API alone or
// from the bus alone, and the two PCI rows have the same bus, so only the HDMI port tells the
// monitor from the built-in card.
TEST(PulseSinkKind, TransportFollowsBusApiAndPort) {
    const std::pair<SinkFacts, std::uint32_t> cases[] = {
        {sink("bluez_output.1", {{"device.api", "bluez5"}}), transport::bluetooth},
        {sink("bluez_sink.1", {{"device.bus", "bluetooth"}}), transport::bluetooth},
        {sink("usb", {{"device.bus", "usb"}}), transport::usb},
        {sink("hdmi", {{"device.bus", "pci"}}, {{"hdmi-output-0", PA_DEVICE_PORT_TYPE_HDMI, kYes}}, 0), transport::hdmi},
        {sink("card", {{"device.bus", "pci"}}), transport::builtIn},
        {sink("filter", {{"device.class", "filter"}}), transport::virtualDevice},
    };
    for (const auto& [facts, kind] : cases) {
        // The sink's name labels the row in a failure, so names in this table should stay
        // distinct.
        SCOPED_TRACE(facts.name);
        EXPECT_EQ(pulse::transportOf(facts), kind);
    }
}

}  // namespace
