#pragma once

#include "kestro_client/api_base.h"
#include "kestro_client/apis/endpoint.h"
#include "kestro_client/models/dsp_algorithm.h"

namespace kestro {

// The processing algorithms the backend offers.
class DspAlgorithmAPI : public APIBase {
public:
    // GET /dsp_algos/
    static void getDspAlgos(ListCompletion<DspAlgorithm> completion);
    static ListRequestBuilder<DspAlgorithm> getDspAlgosWithRequestBuilder();
};

}  // namespace kestro
