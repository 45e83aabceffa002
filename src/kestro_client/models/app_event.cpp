/*
 * Turns usage events into JSON and back. The encoder pairs every property with its key and leaves
 * it to the shared helper to drop the empty ones. The decoder is local to the file and is reached
 * through the registrar at the bottom, which enters it in the decoder table during static
 * initialization. Encoder and decoder spell the keys separately, so a new property has to be added
 * to both.
 */
#include "kestro_client/models/app_event.h"

#include "kestro_client/models/model_support.h"

namespace kestro {

nlohmann::json AppEvent::encodeToJSON() const {
    // The kestro:: prefix is needed: inside this member function a plain encodeToJSON would find
    // the member and hide the free overloads.
    return model_detail::encodeObject({
        {"app_version", kestro::encodeToJSON(appVersion)},
        {"carrier", kestro::encodeToJSON(carrier)},
        {"device_id", kestro::encodeToJSON(deviceId)},
        {"device_manufacturer", kestro::encodeToJSON(deviceManufacturer)},
        {"device_model", kestro::encodeToJSON(deviceModel)},
        {"event_id", kestro::encodeToJSON(eventId)},
        {"event_properties", kestro::encodeToJSON(eventProperties)},
        {"event_time", kestro::encodeToJSON(eventTime)},
        {"event_type", kestro::encodeToJSON(eventType)},
        {"language", kestro::encodeToJSON(language)},
        {"location_lat", kestro::encodeToJSON(locationLat)},
        {"location_lng", kestro::encodeToJSON(locationLng)},
        {"os_name", kestro::encodeToJSON(osName)},
        {"os_version", kestro::encodeToJSON(osVersion)},
        {"session_id", kestro::encodeToJSON(sessionId)},
        {"user_id", kestro::encodeToJSON(userId)},
    });
}

namespace {

std::shared_ptr<AppEvent> decodeAppEvent(const nlohmann::json& source) {
    // Throws for arrays, strings, numbers and null, before a model is allocated.
    model_detail::requireObject(source, AppEvent::kTypeName);
    auto model = std::make_shared<AppEvent>();
    model->appVersion = Decoders::decodeOptional<std::string>(source, "app_version");
    model->carrier = Decoders::decodeOptional<std::string>(source, "carrier");
    model->deviceId = Decoders::decodeOptional<std::string>(source, "device_id");
    model->deviceManufacturer = Decoders::decodeOptional<std::string>(source, "device_manufacturer");
    model->deviceModel = Decoders::decodeOptional<std::string>(source, "device_model");
    // Decoded as Int, then widened to the 64-bit field; without a value the new model's eventId
    // stays none.
    if (auto value = Decoders::decodeOptional<Int>(source, "event_id")) model->eventId = static_cast<std::int64_t>(*value);
    model->eventProperties = Decoders::decodeOptional<nlohmann::json>(source, "event_properties");
    // Needs 64 bits: a millisecond time such as 1700000000000 is far above the 32-bit limit of
    // 2147483647.
    model->eventTime = Decoders::decodeOptional<std::int64_t>(source, "event_time");
    model->eventType = Decoders::decodeOptional<std::string>(source, "event_type");
    model->language = Decoders::decodeOptional<std::string>(source, "language");
    model->locationLat = Decoders::decodeOptional<double>(source, "location_lat");
    model->locationLng = Decoders::decodeOptional<double>(source, "location_lng");
    model->osName = Decoders::decodeOptional<std::string>(source, "os_name");
    model->osVersion = Decoders::decodeOptional<std::string>(source, "os_version");
    model->sessionId = Decoders::decodeOptional<std::int64_t>(source, "session_id");
    model->userId = Decoders::decodeOptional<std::string>(source, "user_id");
    return model;
}

// AppEvent has no list entry: events are only ever sent in batches, never listed.
const model_detail::Registrar<AppEvent> kAppEventRegistrar(decodeAppEvent, false);

}  // namespace

}  // namespace kestro
