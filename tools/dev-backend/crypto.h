#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dev_backend {

// Salted PBKDF2-HMAC-SHA256 record as stored per user.
struct PasswordHash {
  std::vector<unsigned char> salt;
  std::vector<unsigned char> hash;
  int iterations = 0;
};

// Cryptographically random bytes; throws std::runtime_error when the RNG fails.
std::vector<unsigned char> random_bytes(std::size_t count);
// 256 random bits as lower-case hex: bearer and refresh tokens.
std::string random_token();
// Random version-4 UUID in canonical lower-case form.
std::string new_uuid();
std::string sha256_hex(std::string_view data);
std::string base64_encode(std::string_view data);

PasswordHash hash_password(std::string_view password, int iterations);
bool verify_password(std::string_view password, const PasswordHash& stored);
// Same-length inputs are compared without an early exit.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace dev_backend
