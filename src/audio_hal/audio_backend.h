#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio_hal/audio_types.h"

namespace foundation {
class DispatchQueue;
}

namespace hal {

using PropertyListenerID = std::uint64_t;
// The object and the addresses that changed (concrete addresses, never wildcards).
using PropertyListener = std::function<void(AudioObjectID, const std::vector<PropertyAddress>&)>;

// One audio server: the sim here, the sound server's later. Every call but the
// render callbacks is control-plane and may be made from any thread but the IO ones.
class AudioBackend {
public:
    virtual ~AudioBackend() = default;

    virtual std::string backendName() const = 0;

    // A device that went while its server stays (unplugged, sink removed) still reads as
    // what it was, with isAlive 0, and takes no write (badObject); one whose server went
    // answers like an id never seen (badObject). Either end is heard once, as an isAlive
    // change, and nothing after it (PropertyStore).
    virtual bool hasProperty(AudioObjectID object, const PropertyAddress& address) const = 0;
    virtual bool isPropertySettable(AudioObjectID object, const PropertyAddress& address) const = 0;
    virtual OSStatus getProperty(AudioObjectID object, const PropertyAddress& address, PropertyValue& out) const = 0;
    virtual OSStatus setProperty(AudioObjectID object, const PropertyAddress& address, const PropertyValue& value) = 0;

    // The system object's UID-to-device translation; kAudioObjectUnknown when none.
    virtual AudioObjectID translateUIDToDevice(const std::string& uid) const = 0;

    // Wildcards in the address match any selector, scope or element. The listener runs
    // on `queue` (the main queue when null), never on an IO thread.
    virtual PropertyListenerID addPropertyListener(AudioObjectID object, const PropertyAddress& address,
                                                   foundation::DispatchQueue* queue, PropertyListener listener) = 0;
    virtual void removePropertyListener(PropertyListenerID id) = 0;

    // Per-device IO in the style of IO procs: one callback per direction and device.
    virtual OSStatus createIOProc(AudioObjectID device, IODirection direction, RenderCallback callback,
                                  void* context, IOProcID& outID) = 0;
    virtual OSStatus destroyIOProc(IOProcID id) = 0;
    virtual OSStatus startIO(IOProcID id) = 0;
    virtual OSStatus stopIO(IOProcID id) = 0;
    virtual bool isIORunning(IOProcID id) const = 0;
};

}  // namespace hal
