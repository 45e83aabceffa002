#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/profiles/cached_dsp_parameters_set.h"
#include "app/profiles/dsp_parameters_set.h"
#include "kestro_client/models/generic_dsp_parameters.h"

namespace app {

// Moves a hearing profile between its three forms: the working set, the cached object
// and the backend model. Stateless; safe on any thread as long as nobody changes the
// argument meanwhile (a cached argument is read under the cache's thread rules). Never
// fails: missing or mistyped values take their defaults. Every result is new.
class DspParametersConverter {
public:
    DspParametersConverter() = delete;

    static std::shared_ptr<DspParametersSet> parametersSet(const CachedDspParametersSet& fromCached);
    // One cached parameter whose key string was parsed already.
    struct ParsedCachedParameter {
        const DspParametersSetKey* key;
        const std::string* keyString;
        double value;
    };
    // The same as above for a cached set whose parameters (in list order, those with a
    // key and a value) come parsed: a cache reads the same few hundred key strings a
    // thousand times. The set's own `parameters` are not read.
    static std::shared_ptr<DspParametersSet> parametersSet(const CachedDspParametersSet& fromCached,
                                                           const std::vector<ParsedCachedParameter>& parameters);
    static std::shared_ptr<DspParametersSet> parametersSet(const kestro::GenericDspParameters& fromGeneric);
    static std::shared_ptr<kestro::GenericDspParameters> genericParameters(const DspParametersSet& from);

    // The name of a backend set that arrives without one: "MMM dd yyyy, hh:mm a" in the
    // process's time zone, the month abbreviated in the user's locale.
    static std::string name(DspParametersSet::Date fromTimestamp);
};

// The backend set is the mono form: its processing algorithm is exactly "fb_comp".
bool isMono(const kestro::GenericDspParameters& parameters);

}  // namespace app
