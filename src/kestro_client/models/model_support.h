#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestro_client/api_helper.h"
#include "kestro_client/decoders.h"
#include "kestro_client/json_encodable.h"

// Shared steps of the model encoders and decoders.
namespace kestro::model_detail {

// The members that hold a value; an empty object when none does (never null).
inline nlohmann::json encodeObject(const OptionalValues& members) {
    return APIHelper::dropNilValues(members).value_or(nlohmann::json::object());
}

// A nested model: a null reference is none, not JSON null.
template <class M>
std::optional<nlohmann::json> encodeNested(const std::shared_ptr<M>& model) {
    if (!model) return std::nullopt;
    return model->encodeToJSON();
}

// Step 1 of every model decoder: the source must be an object.
inline void requireObject(const nlohmann::json& source, const char* typeName) {
    if (!source.is_object()) throw Decoders::notConvertible(source, typeName);
}

// Registers the single entry and, unless `withList` is false, the list entry of M.
template <class M>
struct Registrar {
    Registrar(std::shared_ptr<M> (*decode)(const nlohmann::json&), bool withList = true) {
        Decoders::registerBuiltIn<std::shared_ptr<M>>(decode);
        if (withList) Decoders::registerBuiltInList<M>();
    }
};

}  // namespace kestro::model_detail
