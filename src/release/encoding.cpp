/*
 * Turns PEM key text and DER signature bytes into fixed-size P-256 values, or a one-line reason
 * for refusing them. A key passes from text lines through base64 to DER, and is then unpacked one
 * element at a time; a signature starts at the DER step. The DER readers share a cursor, a span
 * that shrinks from the front as elements are taken, so an empty span afterwards proves that
 * nothing trails. Those spans and the line views point into the caller's bytes and own nothing.
 * Outputs are meaningful only when the function returns true.
 */
#include "release/encoding.h"

#include <algorithm>

namespace release {

namespace {

using Span = std::span<const uint8_t>;

// Tags are compared as whole bytes, so SEQUENCE includes the constructed bit: 0x10 with 0x20 set
// is 0x30.
constexpr uint8_t TAG_INTEGER = 0x02;
constexpr uint8_t TAG_BIT_STRING = 0x03;
constexpr uint8_t TAG_OID = 0x06;
constexpr uint8_t TAG_SEQUENCE = 0x30;

// 1.2.840.10045.2.1 (an elliptic-curve public key), 1.2.840.10045.3.1.7
// (the curve P-256, prime256v1), and two keys that are often taken for
// them: 1.2.840.113549.1.1.1 (RSA) and 1.3.101.112 (Ed25519).
constexpr uint8_t OID_EC_PUBLIC_KEY[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
// Only the content bytes of each OID are kept, without tag and length. The first byte packs two
// numbers, 1 * 40 + 2 = 0x2A, and later ones are base 128 with the top bit meaning more follows:
// 0x86 0x48 is 6 * 128 + 72 = 840.
constexpr uint8_t OID_P256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr uint8_t OID_RSA[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
constexpr uint8_t OID_ED25519[] = {0x2B, 0x65, 0x70};

// The field prime p and the group order n of P-256, big-endian.
constexpr uint8_t P256_P[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t P256_N[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

// The sizes are compared first, so `b` is never read past its `n` bytes.
bool same(Span a, const uint8_t* b, size_t n)
{
    return a.size() == n && std::equal(a.begin(), a.end(), b);
}

// A 32-byte big-endian number below `limit`.
bool below(const uint8_t* value, const uint8_t (&limit)[32])
{
    // With equal widths and the most significant byte first, byte order is numeric order. A value
    // equal to the limit is not below it.
    return std::lexicographical_compare(value, value + 32, limit, limit + 32);
}

// Takes one DER element of tag `tag` from the front of `*in`: its content
// into `*content`. The length must be in its shortest form and fit in
// what is left.
bool take(Span* in, uint8_t tag, Span* content)
{
    // `*in` is changed only on success, so a failed take leaves the cursor where it was.
    if (in->size() < 2 || (*in)[0] != tag)
        return false;
    size_t length = (*in)[1];
    size_t head = 2;
    // In the long form the low seven bits count the length bytes that follow: 0x82 0x01 0x00 means
    // two bytes, giving 256.
    if (length & 0x80) {
        // A count of zero is BER's indefinite length, which DER forbids. The size test has to
        // stand before the look at the first length byte, and a zero there would be padding.
        const size_t digits = length & 0x7F;
        // Nothing read here comes near 64 KB: two length bytes at most.
        if (digits == 0 || digits > 2 || in->size() < 2 + digits || (*in)[2] == 0)
            return false;
        length = 0;
        for (size_t i = 0; i < digits; ++i)
            length = length << 8 | (*in)[2 + i];
        // Lengths under 128 belong in the short form: 0x81 0x7F is refused, 0x81 0x80 is taken as
        // 128.
        if (length < 0x80)
            return false;
        head += digits;
    }
    // The subtraction cannot wrap, since the header bytes are already known to be present.
    if (in->size() - head < length)
        return false;
    *content = in->subspan(head, length);
    *in = in->subspan(head + length);
    return true;
}

// A positive INTEGER in minimal form, at most 32 bytes, as 32 bytes.
bool take_scalar(Span* in, uint8_t* out, const char* name, std::string* error)
{
    Span value;
    if (!take(in, TAG_INTEGER, &value)) {
        *error = std::string("its ") + name + " is not a DER INTEGER";
        return false;
    }
    // DER integers are two's complement, so a set top bit in the first byte means a negative
    // number.
    if (value.empty() || (value[0] & 0x80)) {
        *error = std::string("its ") + name + " is empty or negative";
        return false;
    }
    // A leading zero is legal only to keep the sign positive: 00 80 passes, 00 7F does not. A lone
    // 00 passes here and is refused by the range check below.
    if (value.size() > 1 && value[0] == 0 && !(value[1] & 0x80)) {
        *error = std::string("its ") + name + " is not in minimal form";
        return false;
    }
    // Dropping the sign byte comes before the size check, because a 32-byte value with its top bit
    // set is encoded in 33 bytes.
    if (value[0] == 0)
        value = value.subspan(1);
    if (value.size() > 32) {
        *error = std::string("its ") + name + " is longer than 32 bytes";
        return false;
    }
    // Shorter values are aligned to the right: a 31-byte one leaves out[0] zero.
    std::fill(out, out + 32, 0);
    std::copy(value.begin(), value.end(), out + 32 - value.size());
    if (std::all_of(out, out + 32, [](uint8_t b) { return b == 0; }) || !below(out, P256_N)) {
        *error = std::string("its ") + name + " is outside 1 .. n-1 of P-256";
        return false;
    }
    return true;
}

int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // '=' lands here too, so padding anywhere but at the very end fails the decoding.
    return -1;
}

// The lines of a text file, each without its LF and a CR before it.
std::vector<std::string_view> lines_of(Span file)
{
    std::vector<std::string_view> lines;
    std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    // A final LF adds no empty line, but blank lines in between are kept, so an index plus one is
    // the line number in the file.
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

// Takes one DER element of any tag from the front of `*in`, whole (its tag
// and length too) into `*element`.
bool take_whole(Span* in, Span* element)
{
    if (in->empty())
        return false;
    const Span before = *in;
    Span content;
    // Passing the element's own first byte as the expected tag leaves only the length to be
    // checked. The element's full size is then how far the cursor moved.
    if (!take(in, before[0], &content))
        return false;
    *element = before.first(before.size() - in->size());
    return true;
}

// The SubjectPublicKeyInfo of a DER X.509 certificate: the seventh element
// of its tbsCertificate, or the sixth without the optional version.
bool certificate_spki(Span der, Bytes* spki)
{
    Span in = der, certificate, tbs, element;
    if (!take(&in, TAG_SEQUENCE, &certificate) || !in.empty() || !take(&certificate, TAG_SEQUENCE, &tbs))
        return false;
    // 0xA0 is the context tag [0] around the version, which is left out when it has its default
    // value.
    if (!tbs.empty() && tbs[0] == 0xA0 && !take_whole(&tbs, &element))
        return false;
    // serialNumber, signature, issuer, validity, subject, then the key.
    for (int skipped = 0; skipped < 5; ++skipped)
        if (!take_whole(&tbs, &element))
            return false;
    // take_whole accepts any tag, so the SEQUENCE is checked here. The header is kept because
    // spki_p256 starts by taking it.
    if (tbs.empty() || tbs[0] != TAG_SEQUENCE || !take_whole(&tbs, &element))
        return false;
    spki->assign(element.begin(), element.end());
    return true;
}

}  // namespace

bool base64_decode(std::string_view text, Bytes* out)
{
    out->clear();
    // Empty text passes and gives empty output; a caller that needs data must check for that
    // itself.
    if (text.size() % 4 != 0)
        return false;
    size_t padding = 0;
    // At most two '=' are counted; a third stays among the digits and is refused there.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    const size_t digits = text.size() - padding;
    uint32_t bits = 0;
    int held = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int v = base64_value(text[i]);
        if (v < 0)
            return false;
        // Fewer than 8 bits wait between rounds, so `bits` never overflows. For "TQ==", 19 and 16
        // make 1232: the top 8 of 12 bits give 77 and the 4 left are zero. "TR==" would leave 1
        // and is refused.
        bits = bits << 6 | static_cast<uint32_t>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out->push_back(static_cast<uint8_t>(bits >> held));
            bits &= (1u << held) - 1;
        }
    }
    // What padding leaves over must be zero bits, and '=' only at the end.
    return bits == 0;
}

bool pem_public_key(Span file, Bytes* der, std::string* error)
{
    static constexpr std::string_view BEGIN = "-----BEGIN ";
    static constexpr std::string_view DASHES = "-----";
    der->clear();
    if (file.size() > KEY_FILE_MAX) {
        *error = "longer than " + std::to_string(KEY_FILE_MAX) + " bytes";
        return false;
    }
    // A byte order mark, as some editors save UTF-8.
    if (file.size() >= 3 && file[0] == 0xEF && file[1] == 0xBB && file[2] == 0xBF)
        file = file.subspan(3);
    std::vector<std::string_view> lines = lines_of(file);
    for (std::string_view& line : lines)
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
    // Text before the BEGIN line is allowed (an explanation, as openssl
    // x509 -text writes it); the first block is the key.
    size_t i = 0;
    // The line must be longer than both markers together, which guarantees a label of at least one
    // character and keeps the length computed for it from wrapping.
    while (i < lines.size() && !(lines[i].substr(0, BEGIN.size()) == BEGIN && lines[i].size() > BEGIN.size() + DASHES.size() &&
                                 lines[i].substr(lines[i].size() - DASHES.size()) == DASHES))
        ++i;
    if (i == lines.size()) {
        const bool any = std::any_of(lines.begin(), lines.end(), [](std::string_view l) { return !l.empty(); });
        *error = any ? "has no \"-----BEGIN PUBLIC KEY-----\" line" : "empty";
        return false;
    }
    const std::string label(lines[i].substr(BEGIN.size(), lines[i].size() - BEGIN.size() - DASHES.size()));
    // A substring match catches the variants as well, such as "EC PRIVATE KEY" and "ENCRYPTED
    // PRIVATE KEY".
    if (label.find("PRIVATE KEY") != std::string::npos) {
        *error = "a private key: trust the public key only (openssl pkey -in KEY -pubout)";
        return false;
    }
    if (label == "EC PUBLIC KEY") {
        *error = "an \"EC PUBLIC KEY\" block, which is not the standard form: write the public key "
                 "with openssl pkey -in PRIVATE-KEY -pubout";
        return false;
    }
    if (label != "PUBLIC KEY" && label != "CERTIFICATE") {
        *error = "a \"" + label + "\" block, not a public key (openssl pkey -in KEY -pubout)";
        return false;
    }
    // The END line must carry the same label as BEGIN; any other dashed line is treated as base64
    // and fails to decode.
    const std::string end = "-----END " + label + "-----";
    std::string base64;
    for (++i; i < lines.size() && lines[i] != end; ++i) {
        // Base64 lines as openssl (64), MIME (76) and others (80) wrap them.
        if (lines[i].empty() || lines[i].size() > 80) {
            *error = "line " + std::to_string(i + 1) + " is not a line of base64";
            return false;
        }
        // The lines are joined before decoding, so a single line need not hold a multiple of four
        // characters.
        base64 += lines[i];
    }
    if (i == lines.size()) {
        *error = "no \"" + end + "\" line";
        return false;
    }
    // Text after the END line is allowed too: nothing of it is read.
    if (!base64_decode(base64, der) || der->empty()) {
        *error = "the base64 between BEGIN and END is damaged";
        return false;
    }
    // The certificate is replaced by the key inside it, so callers get a SubjectPublicKeyInfo for
    // either label.
    if (label == "CERTIFICATE") {
        Bytes spki;
        if (!certificate_spki(*der, &spki)) {
            der->clear();
            *error = "a certificate that is not DER X.509";
            return false;
        }
        *der = spki;
    }
    return true;
}

bool spki_p256(Span der, Point* point, std::string* error)
{
    Span in = der, spki, algorithm, oid, curve, bits;
    if (!take(&in, TAG_SEQUENCE, &spki) || !in.empty() || !take(&spki, TAG_SEQUENCE, &algorithm) ||
        !take(&algorithm, TAG_OID, &oid)) {
        *error = "not a DER SubjectPublicKeyInfo";
        return false;
    }
    // The algorithm is judged before its parameters, so other kinds of key get a reason that names
    // them.
    if (!same(oid, OID_EC_PUBLIC_KEY, sizeof OID_EC_PUBLIC_KEY)) {
        if (same(oid, OID_RSA, sizeof OID_RSA))
            *error = "an RSA key; releases are signed with ECDSA P-256 keys";
        else if (same(oid, OID_ED25519, sizeof OID_ED25519))
            *error = "an Ed25519 key; releases are signed with ECDSA P-256 keys";
        else
            *error = "not an elliptic-curve key; releases are signed with ECDSA P-256 keys";
        return false;
    }
    if (!algorithm.empty() && algorithm[0] == TAG_SEQUENCE) {
        *error = "a key with explicit curve parameters; write it with the curve's name "
                 "(openssl ec -pubin -in KEY -param_enc named_curve -pubout)";
        return false;
    }
    if (!take(&algorithm, TAG_OID, &curve) || !algorithm.empty() ||
        !same(curve, OID_P256, sizeof OID_P256)) {
        *error = "an elliptic-curve key not on the curve P-256 (prime256v1)";
        return false;
    }
    // The first byte of a BIT STRING counts the unused bits at its end; a point is whole bytes, so
    // it must be 0.
    if (!take(&spki, TAG_BIT_STRING, &bits) || !spki.empty() || bits.empty() || bits[0] != 0) {
        *error = "not a DER SubjectPublicKeyInfo";
        return false;
    }
    bits = bits.subspan(1);
    if (bits.size() == 33 && (bits[0] == 0x02 || bits[0] == 0x03)) {
        *error = "a compressed point; write the key uncompressed (openssl pkey -pubout)";
        return false;
    }
    // 0x04 marks the uncompressed form: 1 + 32 + 32 = 65 bytes.
    if (bits.size() != 65 || bits[0] != 0x04) {
        *error = "not an uncompressed point of P-256";
        return false;
    }
    std::copy(bits.begin() + 1, bits.end(), point->begin());
    if (!below(point->data(), P256_P) || !below(point->data() + 32, P256_P)) {
        *error = "a point whose coordinates are outside the field of P-256";
        return false;
    }
    return true;
}

bool read_public_key(Span file, Point* point, Bytes* der, std::string* error)
{
    // The second step runs only if the first succeeded, so `error` comes from the step that
    // failed.
    return pem_public_key(file, der, error) && spki_p256(*der, point, error);
}

bool read_signature(Span der, RS* rs, std::string* error)
{
    if (der.empty()) {
        *error = "empty";
        return false;
    }
    if (der.size() > SIGNATURE_FILE_MAX) {
        *error = "longer than " + std::to_string(SIGNATURE_FILE_MAX) + " bytes";
        return false;
    }
    Span in = der, sequence;
    if (!take(&in, TAG_SEQUENCE, &sequence)) {
        *error = "not a DER ECDSA signature (openssl dgst -sha256 -sign)";
        return false;
    }
    if (!in.empty()) {
        *error = "bytes after the DER ECDSA signature";
        return false;
    }
    // r fills bytes 0 to 31 and s bytes 32 to 63. The order matters, as each call moves the cursor
    // on.
    if (!take_scalar(&sequence, rs->data(), "r", error) ||
        !take_scalar(&sequence, rs->data() + 32, "s", error))
        return false;
    if (!sequence.empty()) {
        *error = "more than r and s in the DER ECDSA signature";
        return false;
    }
    return true;
}

}  // namespace release
