#pragma once

#include <string>
#include <vector>

namespace dev_backend {

struct ClientCredential {
  std::string environment;
  std::string app_id;
  std::string app_secret;
  // Expected "X-XR-Client-Auth" value: Base64 of "id:secret".
  std::string header_value;
};

struct Deployment {
  std::vector<ClientCredential> clients;
  std::string flat_profile_id;
  std::string passthrough_dsp_parameters_id;
};

// Throws std::runtime_error with a readable reason when the file is unusable.
Deployment load_deployment(const std::string& path);

}  // namespace dev_backend
