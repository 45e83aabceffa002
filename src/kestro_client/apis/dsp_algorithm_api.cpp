/*
 * Fetches the algorithm list with one GET that takes no parameters: the builder form prepares it,
 * and the completion form sends it through run, which hands on the models or the error.
 */
#include "kestro_client/apis/dsp_algorithm_api.h"

#include "kestro_client/apis/endpoint_support.h"

namespace kestro {

using namespace endpoint_detail;

namespace {
constexpr Endpoint kGetDspAlgos{"GET", "/dsp_algos/", true, true};
}

void DspAlgorithmAPI::getDspAlgos(ListCompletion<DspAlgorithm> completion) {
    run(getDspAlgosWithRequestBuilder(), std::move(completion));
}
ListRequestBuilder<DspAlgorithm> DspAlgorithmAPI::getDspAlgosWithRequestBuilder() {
    return build<std::vector<std::shared_ptr<DspAlgorithm>>>(kGetDspAlgos, {});
}

}  // namespace kestro
