/*
 * Wraps OpenSSL's random generator, digest, key derivation and Base64 for the rest of the program.
 * Random bytes feed tokens, UUIDs and password salts, and one hex routine renders tokens, UUIDs
 * and digests. Creating and checking a password go through the same derivation, so a record
 * matches only with the salt and iteration count stored beside it. No state is kept between calls.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace dev_backend {
namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

std::string to_hex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0f]);
  }
  return out;
}

std::vector<unsigned char> derive(std::string_view password, const std::vector<unsigned char>& salt,
                                  int iterations) {
  std::vector<unsigned char> out(kHashBytes);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1) {
    // Throwing keeps a buffer without a valid hash in it from being stored or compared.
    throw std::runtime_error("PBKDF2 failed");
  }
  return out;
}

}  // namespace

std::vector<unsigned char> random_bytes(std::size_t count) {
  std::vector<unsigned char> out(count);
  if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
    throw std::runtime_error("random number generator failed");
  }
  return out;
}

std::string random_token() {
  const auto bytes = random_bytes(32);
  return to_hex(bytes.data(), bytes.size());
}

std::string new_uuid() {
  auto b = random_bytes(16);
  // Byte 6 keeps its low four bits and gets version 4 above them: 0xab becomes 0x4b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  // Byte 8 keeps six random bits below the variant bits 10: 0xff becomes 0xbf, so the fourth group
  // starts with 8, 9, a or b.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  const std::string hex = to_hex(b.data(), b.size());
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return to_hex(digest, sizeof digest);
}

std::string base64_encode(std::string_view data) {
  // Four characters for each started group of three bytes: 4 bytes give 4 * (6 / 3) = 8. The NUL
  // that EVP_EncodeBlock adds falls on the string's own terminator.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(data.data()),
                                      static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

PasswordHash hash_password(std::string_view password, int iterations) {
  PasswordHash result;
  result.salt = random_bytes(kSaltBytes);
  result.iterations = iterations;
  result.hash = derive(password, result.salt, iterations);
  return result;
}

bool verify_password(std::string_view password, const PasswordHash& stored) {
  // The length check also keeps the comparison below inside stored.hash.
  if (stored.iterations <= 0 || stored.salt.empty() || stored.hash.size() != kHashBytes) {
    return false;
  }
  const auto candidate = derive(password, stored.salt, stored.iterations);
  return CRYPTO_memcmp(candidate.data(), stored.hash.data(), kHashBytes) == 0;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace dev_backend
