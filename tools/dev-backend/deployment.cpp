/*
 * Reads the deployment JSON into a list of client credentials, one per environment, plus two
 * optional ids. Any problem with the file or with a credential ends the load with an exception
 * that names the path, so a caller never gets a half-filled result.
 */
#include "deployment.h"

#include "crypto.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dev_backend {

Deployment load_deployment(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error("cannot read deployment file " + path + " (give one with --deployment FILE)");
  }
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, a syntax error comes back as a discarded value, and the check
  // below can report it with the path.
  const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    throw std::runtime_error("deployment file " + path + " is not a JSON object");
  }
  Deployment deployment;
  const auto envs = doc.find("environments");
  if (envs == doc.end() || !envs->is_object()) {
    throw std::runtime_error("deployment file " + path + " has no \"environments\" object");
  }
  for (const auto& [name, env] : envs->items()) {
    // An entry that is not an object is skipped, but an object without both string credentials
    // fails the whole load.
    if (!env.is_object()) continue;
    const auto id = env.find("clientAppId");
    const auto secret = env.find("clientAppSecret");
    if (id == env.end() || secret == env.end() || !id->is_string() || !secret->is_string()) {
      throw std::runtime_error("environment \"" + name + "\" in " + path +
                               " lacks clientAppId or clientAppSecret");
    }
    ClientCredential credential{name, id->get<std::string>(), secret->get<std::string>(), {}};
    // Id "a" and secret "b" are joined as "a:b" and encoded as "YTpi".
    credential.header_value = base64_encode(credential.app_id + ":" + credential.app_secret);
    deployment.clients.push_back(std::move(credential));
  }
  if (deployment.clients.empty()) {
    throw std::runtime_error("deployment file " + path + " names no environment");
  }
  // Both ids are optional: a missing or non-string value leaves the field empty and raises no
  // error.
  if (const auto flat = doc.find("flatProfileId"); flat != doc.end() && flat->is_string()) {
    deployment.flat_profile_id = flat->get<std::string>();
  }
  if (const auto pass = doc.find("passthroughDspParametersId");
      pass != doc.end() && pass->is_string()) {
    deployment.passthrough_dsp_parameters_id = pass->get<std::string>();
  }
  return deployment;
}

}  // namespace dev_backend
