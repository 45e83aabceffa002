#pragma once

#include <string>

#include "kestro_client/api_base.h"
#include "kestro_client/apis/endpoint.h"
#include "kestro_client/models/meta_info.h"
#include "kestro_client/models/version.h"

namespace kestro {

// Service-wide meta information and the service's version. An empty name is refused
// with a 400 error before anything is sent.
class MetaAPI : public APIBase {
public:
    // GET /meta_infos/{name}/
    static void getMetaInfoByName(const std::string& name, ModelCompletion<MetaInfo> completion);
    static ModelRequestBuilder<MetaInfo> getMetaInfoByNameWithRequestBuilder(const std::string& name);

    // GET /meta_infos/
    static void getMetaInfos(ListCompletion<MetaInfo> completion);
    static ListRequestBuilder<MetaInfo> getMetaInfosWithRequestBuilder();

    // GET /version/
    static void getVersion(ModelCompletion<Version> completion);
    static ModelRequestBuilder<Version> getVersionWithRequestBuilder();
};

}  // namespace kestro
