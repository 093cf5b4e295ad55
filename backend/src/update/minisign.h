// Minisign signatures (Ed25519, libsodium). The public key and the signature both arrive as the
// base64 encoding of the minisign file's text, as the update feed and the packaged settings carry
// them. A package is trusted only when the signature names the packaged key, verifies over the
// whole package, and its global signature verifies over the signature and its trusted comment.
#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rk::update {

class SignatureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws SignatureError with the failure's text; returns when the file is trusted.
void verifyMinisignFile(std::string_view publicKeyBase64, std::string_view signatureBase64,
                        const std::filesystem::path& file);

// Standard base64 (with "=" fill) for the test suites' own keys and signatures.
std::string base64Encode(std::string_view bytes);

}  // namespace rk::update
