/*
 * Converts lists of events to and from the bytes they are stored as, and renders one event as
 * readable text. Encoding builds a tree of foundation values, an array with one dictionary per
 * event, and passes it to the property list encoder. Decoding walks the same shape back and gives
 * up on the whole input at the first element that does not fit, so a caller never receives a
 * partial list.
 */
#include "app/tracking/delayed_event.h"

#include "app/tracking/binary_property_list.h"

namespace app {

using foundation::Value;

namespace {
// Both keys are part of the stored bytes. If the first were renamed, lists already written would
// no longer decode; if the second were, their parameters would be dropped without an error.
constexpr const char* kNameKey = "name";
constexpr const char* kParametersKey = "parameters";
}  // namespace

Value::Data encodeDelayedEvents(const std::vector<DelayedEvent>& events) {
    Value::Array array;
    array.reserve(events.size());
    for (const auto& event : events) {
        Value::Dictionary entry{{kNameKey, event.name}};
        // An empty map still writes an empty dictionary, which is how decoding tells it from an
        // event without parameters.
        if (event.parameters) {
            Value::Dictionary parameters;
            for (const auto& [key, value] : *event.parameters) parameters.emplace(key, value);
            entry.emplace(kParametersKey, std::move(parameters));
        }
        array.emplace_back(std::move(entry));
    }
    return encodeBinaryPropertyList(Value(std::move(array)));
}

std::optional<std::vector<DelayedEvent>> decodeDelayedEvents(std::span<const std::uint8_t> bytes) {
    const auto root = decodeBinaryPropertyList(bytes);
    // An empty array passes this test and decodes to an empty list, not to none.
    if (!root || !root->arrayValue()) return std::nullopt;
    std::vector<DelayedEvent> events;
    events.reserve(root->arrayValue()->size());
    for (const auto& element : *root->arrayValue()) {
        const auto* entry = element.dictionaryValue();
        if (!entry) return std::nullopt;
        const auto name = entry->find(kNameKey);
        if (name == entry->end() || !name->second.stringValue()) return std::nullopt;
        DelayedEvent event{*name->second.stringValue(), std::nullopt};
        if (const auto parameters = entry->find(kParametersKey); parameters != entry->end()) {
            const auto* dict = parameters->second.dictionaryValue();
            if (!dict) return std::nullopt;
            EventParameters values;
            for (const auto& [key, value] : *dict) {
                if (!value.stringValue()) return std::nullopt;
                values.emplace(key, *value.stringValue());
            }
            event.parameters = std::move(values);
        }
        events.push_back(std::move(event));
    }
    return events;
}

std::string describeEvent(const std::string& name, const std::optional<EventParameters>& parameters) {
    std::string text = name;
    if (!parameters) return text;
    text += ", Parameters: [";
    // An empty map gives "[:]", so it reads differently from absent parameters, which add nothing
    // after the name.
    if (parameters->empty()) text += ":";
    bool first = true;
    for (const auto& [key, value] : *parameters) {
        if (!first) text += ", ";
        first = false;
        text += "\"" + key + "\": \"" + value + "\"";
    }
    text += "]";
    return text;
}

}  // namespace app
