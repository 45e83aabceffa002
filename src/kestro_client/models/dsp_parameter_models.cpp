/*
 * Encodes and decodes DSP parameter sets, frequency and volume pairs and backend errors. The ten
 * common properties of a parameter set are handled once, in encodedMembers and decodeMembers, and
 * the generic variant calls both and adds its own object. Those models and the error accept absent
 * keys, while the frequency pair insists on both of its numbers. The registrars at the end enter
 * the decoders during static initialization.
 */
#include "kestro_client/models/dsp_parameters.h"
#include "kestro_client/models/error_object.h"
#include "kestro_client/models/frequency_volume.h"
#include "kestro_client/models/generic_dsp_parameters.h"

#include "foundation/text.h"
#include "kestro_client/models/model_support.h"

namespace kestro {

// Returns the pairs with empty values still in place, so that a subclass can append its own before
// encodeObject drops the empty ones.
OptionalValues DspParameters::encodedMembers() const {
    return {
        {"id", kestro::encodeToJSON(id)},
        {"stable_id", kestro::encodeToJSON(stableId)},
        {"user_id", kestro::encodeToJSON(userId)},
        {"hearing_profile_id", kestro::encodeToJSON(hearingProfileId)},
        {"type", kestro::encodeToJSON(type)},
        {"optimization_algorithm_id", kestro::encodeToJSON(optimizationAlgorithmId)},
        {"processing_algorithm_id", kestro::encodeToJSON(processingAlgorithmId)},
        {"name", kestro::encodeToJSON(name)},
        {"is_default", kestro::encodeToJSON(isDefault)},
        {"timestamp", kestro::encodeToJSON(timestamp)},
    };
}

nlohmann::json DspParameters::encodeToJSON() const { return model_detail::encodeObject(encodedMembers()); }

// Does not check that the source is an object: the decoders below call requireObject first, each
// with its own type name, so the error names the model that was asked for. If a property throws,
// the earlier ones are already overwritten; the decoders fill a new model, so a half-filled one is
// never returned.
void DspParameters::decodeMembers(const nlohmann::json& source) {
    id = Decoders::decodeOptional<std::string>(source, "id");
    stableId = Decoders::decodeOptional<std::string>(source, "stable_id");
    userId = Decoders::decodeOptional<std::string>(source, "user_id");
    hearingProfileId = Decoders::decodeOptional<std::string>(source, "hearing_profile_id");
    type = Decoders::decodeOptional<std::string>(source, "type");
    optimizationAlgorithmId = Decoders::decodeOptional<std::string>(source, "optimization_algorithm_id");
    processingAlgorithmId = Decoders::decodeOptional<std::string>(source, "processing_algorithm_id");
    name = Decoders::decodeOptional<std::string>(source, "name");
    // A number object: true, false or any number (non-zero is true).
    isDefault.reset();
    // The assignment runs only when a value is found, hence the reset before it: a reused model
    // holding true would otherwise keep it when the key is absent. A 1 gives true, a 0 gives
    // false.
    if (auto number = Decoders::decodeOptional<NumberObject>(source, "is_default")) isDefault = number->boolValue();
    timestamp = Decoders::decodeOptional<Date>(source, "timestamp");
}

nlohmann::json GenericDspParameters::encodeToJSON() const {
    OptionalValues members = encodedMembers();
    // Appended before encodeObject runs, so an empty parameters is dropped like the common
    // properties.
    members.emplace_back("parameters", parameters);
    return model_detail::encodeObject(members);
}

std::string FrequencyVolume::description() const {
    // Whole numbers keep one decimal place, as "250.0".
    const auto number = [](double value) {
        std::string text = foundation::text::shortestDouble(value);
        // The text "250" becomes "250.0" and "-10" becomes "-10.0". A text that already has a
        // point or an exponent is left alone, and the n catches nan and inf, which must not get a
        // decimal.
        if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
        return text;
    };
    // The space after "v:" but not after "f:" is part of the format.
    return "(FrequencyVolume - f:" + number(freq) + ", v: " + number(volume) + ")";
}

// Both keys are written even when zero, as the decoder requires them. The library reads a list of
// pairs that start with strings as an object.
nlohmann::json FrequencyVolume::encodeToJSON() const { return {{"freq", freq}, {"volume", volume}}; }

nlohmann::json ErrorObject::encodeToJSON() const {
    return model_detail::encodeObject({
        {"code", kestro::encodeToJSON(code)},
        {"message", kestro::encodeToJSON(message)},
    });
}

namespace {

std::shared_ptr<DspParameters> decodeDspParameters(const nlohmann::json& source) {
    model_detail::requireObject(source, DspParameters::kTypeName);
    auto model = std::make_shared<DspParameters>();
    model->decodeMembers(source);
    return model;
}

std::shared_ptr<GenericDspParameters> decodeGenericDspParameters(const nlohmann::json& source) {
    model_detail::requireObject(source, GenericDspParameters::kTypeName);
    auto model = std::make_shared<GenericDspParameters>();
    model->decodeMembers(source);
    // Taken over as raw JSON; its kind is not checked here, so a value other than an object does
    // not fail at this line.
    model->parameters = Decoders::decodeOptional<nlohmann::json>(source, "parameters");
    return model;
}

// Both keys are required: a missing one names the model, a null or non-number one "Double".
double requiredDouble(const nlohmann::json& source, const char* key) {
    const auto it = source.find(key);
    if (it == source.end()) throw Decoders::notConvertible(source, FrequencyVolume::kTypeName);
    // is_number accepts integers, so 250 reads as 250.0, but refuses booleans and numeric strings
    // such as "250".
    if (!it->is_number()) throw Decoders::notConvertible(*it, "Double");
    return Decoders::decode<double>(*it);
}

std::shared_ptr<FrequencyVolume> decodeFrequencyVolume(const nlohmann::json& source) {
    model_detail::requireObject(source, FrequencyVolume::kTypeName);
    auto model = std::make_shared<FrequencyVolume>();
    // freq is read first, so it is the one reported when both keys are bad.
    model->freq = requiredDouble(source, "freq");
    model->volume = requiredDouble(source, "volume");
    return model;
}

std::shared_ptr<ErrorObject> decodeErrorObject(const nlohmann::json& source) {
    model_detail::requireObject(source, ErrorObject::kTypeName);
    auto model = std::make_shared<ErrorObject>();
    model->code = Decoders::decodeOptional<std::int64_t>(source, "code");
    model->message = Decoders::decodeOptional<std::string>(source, "message");
    return model;
}

// The list flag is left at its default, so these four models get a list entry beside the single
// one.
const model_detail::Registrar<DspParameters> kDspParametersRegistrar(decodeDspParameters);
const model_detail::Registrar<GenericDspParameters> kGenericDspParametersRegistrar(decodeGenericDspParameters);
const model_detail::Registrar<FrequencyVolume> kFrequencyVolumeRegistrar(decodeFrequencyVolume);
const model_detail::Registrar<ErrorObject> kErrorObjectRegistrar(decodeErrorObject);

}  // namespace

}  // namespace kestro
