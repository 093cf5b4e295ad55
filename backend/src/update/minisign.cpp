/*
 * Checks a file against a minisign signature in steps that each throw SignatureError on failure,
 * so a normal return is the sole sign of success. Both inputs carry two layers of base64: the
 * outer one is undone to get the text, then single lines of that text are decoded into fixed-size
 * byte fields. Control runs from the key to the signature text to the key ids, and the file is
 * read once those agree. The last step checks a second signature, made over the first one and its
 * comment. No state is kept between calls beyond libsodium's own initialisation.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <vector>

#include "lib/utf8.h"

namespace rk::update {
namespace {

constexpr const char* INVALID_ENCODING = "Invalid encoding in minisign data";
constexpr const char* UNSUPPORTED =
    "This signature algorithm is not supported by this implementation";
constexpr const char* OTHER_KEY =
    "The signature was created with a different key than the one provided";
constexpr const char* FAILED = "The signature verification failed";

// sodium_init returns 1 when the library is already set up, so repeated calls do no harm; a
// negative result is the failure.
void initSodium() {
  if (sodium_init() < 0) throw SignatureError("the signature library could not be initialised");
}

// Throws with `error` when the text is not standard base64.
std::string base64Decode(std::string_view text, const std::string& error) {
  // Leaves room for a last group cut short: 8 characters give 2 * 3 + 3 = 9 bytes, where they can
  // hold 6 at most.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  // With no characters to ignore, a space or line break stops the decoder. It can still return 0
  // then, so the end pointer must also have reached the end of the text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    throw SignatureError(error);
  }
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

// Invalid sequences come back as U+FFFD from the lenient decoder, so a text is valid UTF-8 exactly
// when decoding changes nothing.
bool validUtf8(std::string_view s) {
  return decodeUtf8Lenient(s) == s;
}

// Splits at newlines and drops one carriage return before each. A final newline adds no empty
// line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// A text shorter than the prefix compares unequal, so no length check is needed first.
bool startsWith(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

struct PublicKey {
  std::array<unsigned char, 8> keyId{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<unsigned char, 8> keyId{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trustedComment;
  std::array<unsigned char, crypto_sign_BYTES> globalSignature{};
};

std::string decodeLine(const std::string& line) {
  return base64Decode(line, INVALID_ENCODING);
}

// Takes the second line as 2 algorithm bytes, 8 key id bytes and the 32-byte key, 42 in all. Lines
// after the second are ignored.
PublicKey readPublicKey(const std::string& text) {
  auto ls = lines(text);
  if (ls.size() < 2 || !startsWith(ls[0], "untrusted comment: "))
    throw SignatureError(INVALID_ENCODING);
  const std::string raw = decodeLine(ls[1]);
  // The exact length must hold before the copies below, which would otherwise run past the fixed
  // arrays.
  if (raw.size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES) throw SignatureError(INVALID_ENCODING);
  if (raw.compare(0, 2, "Ed") != 0) throw SignatureError(UNSUPPORTED);
  PublicKey key;
  std::copy(raw.begin() + 2, raw.begin() + 10, key.keyId.begin());
  std::copy(raw.begin() + 10, raw.end(), key.key.begin());
  return key;
}

Signature readSignature(const std::string& text) {
  auto ls = lines(text);
  if (ls.size() < 4 || !startsWith(ls[0], "untrusted comment: ") ||
      !startsWith(ls[2], "trusted comment: ")) {
    throw SignatureError(INVALID_ENCODING);
  }
  const std::string raw = decodeLine(ls[1]);
  if (raw.size() != 2 + 8 + crypto_sign_BYTES) throw SignatureError(INVALID_ENCODING);
  Signature sig;
  // Case matters: ED marks a signature over the file's hash, Ed one over its bytes. signedMessage
  // builds the message to match.
  if (raw.compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (raw.compare(0, 2, "Ed") != 0) {
    throw SignatureError(UNSUPPORTED);
  }
  std::copy(raw.begin() + 2, raw.begin() + 10, sig.keyId.begin());
  std::copy(raw.begin() + 10, raw.end(), sig.signature.begin());
  // Kept without its label, because the global signature covers just the comment's text after the
  // signature bytes.
  sig.trustedComment = ls[2].substr(std::string_view("trusted comment: ").size());
  const std::string global = decodeLine(ls[3]);
  // This line holds the bare 64 signature bytes, with no algorithm or key id in front.
  if (global.size() != crypto_sign_BYTES) throw SignatureError(INVALID_ENCODING);
  std::copy(global.begin(), global.end(), sig.globalSignature.begin());
  return sig;
}

// The signed message: BLAKE2b-512 of the file for prehashed signatures, else the file itself.
std::string signedMessage(const std::filesystem::path& file, bool prehashed) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw SignatureError(FAILED);
  std::vector<char> buffer(1 << 16);
  if (prehashed) {
    crypto_generichash_state state;
    // Unkeyed and at the 64-byte maximum length, since the signature covers exactly that digest.
    // The file passes through in 64 KiB pieces, so its size does not set the memory used.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      // A last read that falls short sets the stream's fail state, yet gcount still reports its
      // bytes, so they are hashed before the loop ends.
      const auto got = in.gcount();
      if (got > 0) {
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                  static_cast<unsigned long long>(got));
      }
    }
    std::string digest(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(digest.data()),
                             digest.size());
    return digest;
  }
  // Without prehashing the signature covers the bytes themselves, so the whole file is held in
  // memory.
  std::string all;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    all.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  return all;
}

}  // namespace

void verifyMinisignFile(std::string_view publicKeyBase64, std::string_view signatureBase64,
                        const std::filesystem::path& file) {
  initSodium();
  const PublicKey key =
      readPublicKey(base64Decode(publicKeyBase64, "the public key is not valid base64 text"));
  const std::string signatureText =
      base64Decode(signatureBase64, "the signature is not valid base64 text");
  if (!validUtf8(signatureText)) {
    throw SignatureError("The signature " + std::string(signatureBase64) +
                         " could not be decoded, please check if it is a valid base64 string. The "
                         "signature must be the content of the signature file made when the "
                         "package was built, given as a string.");
  }
  const Signature sig = readSignature(signatureText);
  // Compared before the file is read, so a signature from another key gets its own message without
  // the cost of hashing the package.
  if (sig.keyId != key.keyId) throw SignatureError(OTHER_KEY);

  const std::string message = signedMessage(file, sig.prehashed);
  if (crypto_sign_verify_detached(sig.signature.data(),
                                  reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), key.key.data()) != 0) {
    throw SignatureError(FAILED);
  }
  // Rebuilds what the global signature covers: 64 signature bytes, then the comment. A changed
  // comment fails here even when the file's own signature holds.
  std::string global(sig.signature.begin(), sig.signature.end());
  global += sig.trustedComment;
  if (crypto_sign_verify_detached(sig.globalSignature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0) {
    throw SignatureError(FAILED);
  }
}

std::string base64Encode(std::string_view bytes) {
  initSodium();
  // The encoded length counts a terminating NUL: 3 bytes need 4 characters and so 5 places, cut
  // back to 4 below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace rk::update
