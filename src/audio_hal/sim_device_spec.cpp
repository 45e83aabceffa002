/*
 * Builds the preset virtual devices that the simulated audio server starts with unless its options
 * bring their own list. Each preset starts from the member defaults of SimDeviceConfig and assigns
 * over them, so a changed default in the header reaches the presets that leave that field alone.
 * standardDevices() gathers the presets into the default device list.
 */
#include "audio_hal/sim_audio_backend.h"

namespace hal {

SimDeviceConfig SimDeviceConfig::loopbackDevice() {
    SimDeviceConfig s;
    s.uid = "LoopbackDevice";
    // As the desktop shows the loopback output while processing runs.
    s.name = "Aurvane Velliq";
    s.transport = transport::virtualDevice;
    s.inputChannels = 2;
    s.outputChannels = 2;
    s.clockRatio = 1.0;
    // The loopback sink's rates: the listening device's own may be none of them.
    s.availableRates = {44100, 48000, 88200, 96000};
    s.safetyOffsetInput = 32;
    s.safetyOffsetOutput = 32;
    s.volume = 0.5f;
    s.muteControl = SimMuteControl::mainChannel;
    s.loopbackDriver = true;
    s.clockSource = "Loopback Clock";
    return s;
}

SimDeviceConfig SimDeviceConfig::builtInSpeakers() {
    SimDeviceConfig s;
    // Options::defaultOutputUID holds this same string, so the two must change together.
    s.uid = "BuiltInSpeakerDevice";
    s.name = "Built-in Speakers";
    s.nameWithJack = "External Headphones";
    s.transport = transport::builtIn;
    s.outputChannels = 2;
    s.safetyOffsetOutput = 184;
    s.deviceLatencyOutput = 24;
    s.streamLatency = 0;
    s.volume = 0.5f;
    s.muteControl = SimMuteControl::mainChannel;
    s.hasJack = true;
    return s;
}

SimDeviceConfig SimDeviceConfig::builtInMicrophone() {
    SimDeviceConfig s;
    s.uid = "BuiltInMicrophoneDevice";
    s.name = "Built-in Microphone";
    s.transport = transport::builtIn;
    s.inputChannels = 2;
    // The struct defaults to two outputs, so an input-only device has to clear them itself.
    s.outputChannels = 0;
    s.safetyOffsetInput = 96;
    s.deviceLatencyInput = 40;
    s.hasVolume = true;
    s.muteControl = SimMuteControl::none;
    return s;
}

SimDeviceConfig SimDeviceConfig::usbDevice() {
    SimDeviceConfig s;
    s.uid = "USBAudioDevice-1";
    s.name = "USB Audio DAC";
    s.transport = transport::usb;
    s.outputChannels = 2;
    // Gives 1.00000625: at a nominal 48000 the clock gains 0.3 frames a second, or one frame in
    // about 3.3 seconds against a device of ratio 1.0.
    s.clockRatio = 48000.3 / 48000.0;
    s.safetyOffsetOutput = 64;
    s.deviceLatencyOutput = 128;
    s.streamLatency = 16;
    s.volume = 0.6f;
    s.muteControl = SimMuteControl::stereoPair;
    s.clockSource = "USB Clock";
    return s;
}

SimDeviceConfig SimDeviceConfig::bluetoothDevice() {
    SimDeviceConfig s;
    s.uid = "BluetoothHeadphones-01";
    s.name = "Wireless Headphones";
    s.transport = transport::bluetooth;
    s.outputChannels = 2;
    s.nominalRate = 48000;
    // Runs 0.4 frames a second short of nominal, so it drifts the other way from the USB device.
    s.clockRatio = 47999.6 / 48000.0;
    s.availableRates = {48000};
    s.safetyOffsetOutput = 120;
    // 2400 frames last 50 ms at 48000.
    s.deviceLatencyOutput = 2400;
    s.volume = 0.4f;
    s.muteControl = SimMuteControl::perChannel;
    return s;
}

std::vector<SimDeviceConfig> SimAudioBackend::Options::standardDevices() {
    return {SimDeviceConfig::builtInSpeakers(), SimDeviceConfig::builtInMicrophone(), SimDeviceConfig::loopbackDevice(),
            SimDeviceConfig::usbDevice(), SimDeviceConfig::bluetoothDevice()};
}

}  // namespace hal
