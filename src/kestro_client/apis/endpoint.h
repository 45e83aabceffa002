#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kestro_client/error.h"
#include "kestro_client/request_builder.h"
#include "kestro_client/response.h"

namespace kestro {

// Completion shapes of the endpoint methods. Each runs once per call, on the main
// queue. A null completion drops the result.
template <class M>
using ModelCompletion = std::function<void(std::shared_ptr<M> data, std::optional<Error> error)>;
// The models in the order the service sent them.
template <class M>
using ListCompletion = std::function<void(std::optional<std::vector<std::shared_ptr<M>>> data, std::optional<Error> error)>;
using EmptyCompletion = std::function<void(std::optional<Error> error)>;

// Result types of the builder forms.
template <class M>
using ModelRequestBuilder = std::shared_ptr<RequestBuilder<std::shared_ptr<M>>>;
template <class M>
using ListRequestBuilder = std::shared_ptr<RequestBuilder<std::vector<std::shared_ptr<M>>>>;
using EmptyRequestBuilder = std::shared_ptr<RequestBuilder<Empty>>;

}  // namespace kestro
