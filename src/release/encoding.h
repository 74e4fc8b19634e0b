// The readers of what openssl writes for a release: the public key as PEM
// around a DER SubjectPublicKeyInfo ("openssl pkey -pubout"), and the
// signature as a DER ECDSA-Sig-Value ("openssl dgst -sha256 -sign"). Only
// ECDSA over the curve P-256 is taken. The readers are strict and bounded:
// canonical DER only, nothing before or after what is expected, and every
// length checked against what is left, so any bytes at all give either the
// value or a one-line reason.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace release {

using Bytes = std::vector<uint8_t>;
// A point of P-256 as X then Y, 32 bytes each, big-endian.
using Point = std::array<uint8_t, 64>;
// A signature as r then s, 32 bytes each, big-endian.
using RS = std::array<uint8_t, 64>;

// The largest key file and signature file read.
constexpr size_t KEY_FILE_MAX = 16 * 1024;
constexpr size_t SIGNATURE_FILE_MAX = 1024;

// Standard base64 with '=' padding and nothing else in it; false on any
// other character, a wrong length, bad padding or non-zero spare bits.
bool base64_decode(std::string_view text, Bytes* out);

// The DER SubjectPublicKeyInfo of a PEM file: the first "PUBLIC KEY"
// block, or the key of the first "CERTIFICATE" (X.509) block. Text before
// the BEGIN line and after the END line, a UTF-8 byte order mark, blanks at
// line ends and base64 lines of up to 80 characters are taken; LF or CRLF
// line ends. Private keys, "EC PUBLIC KEY" blocks and others get a reason
// that says what to run instead.
bool pem_public_key(std::span<const uint8_t> file, Bytes* der, std::string* error);

// The point of a DER SubjectPublicKeyInfo of an ECDSA P-256 key, uncompressed.
bool spki_p256(std::span<const uint8_t> der, Point* point, std::string* error);

// A key file as a whole (PEM, then SubjectPublicKeyInfo); `der` gets the
// SubjectPublicKeyInfo, whose SHA-256 is the key's fingerprint.
bool read_public_key(std::span<const uint8_t> file, Point* point, Bytes* der, std::string* error);

// r and s of a DER ECDSA-Sig-Value for P-256: each a positive INTEGER in
// minimal form and below the curve's order.
bool read_signature(std::span<const uint8_t> der, RS* rs, std::string* error);

}  // namespace release
