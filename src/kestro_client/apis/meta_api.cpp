/*
 * Builds the requests for meta information and the version from constant endpoints; each
 * completion form passes its ...WithRequestBuilder twin's result to run, which keeps the two forms
 * alike.
 */
#include "kestro_client/apis/meta_api.h"

#include "kestro_client/apis/endpoint_support.h"

namespace kestro {

using namespace endpoint_detail;

namespace {
constexpr Endpoint kGetMetaInfoByName{"GET", "/meta_infos/{name}/", true, true};
constexpr Endpoint kGetMetaInfos{"GET", "/meta_infos/", true, true};
constexpr Endpoint kGetVersion{"GET", "/version/", true, true};
}  // namespace

void MetaAPI::getMetaInfoByName(const std::string& name, ModelCompletion<MetaInfo> completion) {
    run(getMetaInfoByNameWithRequestBuilder(name), std::move(completion));
}
ModelRequestBuilder<MetaInfo> MetaAPI::getMetaInfoByNameWithRequestBuilder(const std::string& name) {
    // name is free text here, where UserAPI takes a UserMetaInfoName; it replaces {name}, so "a"
    // gives /meta_infos/a/.
    return build<std::shared_ptr<MetaInfo>>(kGetMetaInfoByName, {{"{name}", name}});
}

void MetaAPI::getMetaInfos(ListCompletion<MetaInfo> completion) {
    run(getMetaInfosWithRequestBuilder(), std::move(completion));
}
ListRequestBuilder<MetaInfo> MetaAPI::getMetaInfosWithRequestBuilder() {
    // The vector type makes this a list answer; getVersion expects a single object.
    return build<std::vector<std::shared_ptr<MetaInfo>>>(kGetMetaInfos, {});
}

void MetaAPI::getVersion(ModelCompletion<Version> completion) {
    run(getVersionWithRequestBuilder(), std::move(completion));
}
ModelRequestBuilder<Version> MetaAPI::getVersionWithRequestBuilder() {
    return build<std::shared_ptr<Version>>(kGetVersion, {});
}

}  // namespace kestro
