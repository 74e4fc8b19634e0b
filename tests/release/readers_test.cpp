// The readers of the release files, each given what openssl writes and the
// ways it goes wrong: the PEM public key and its SubjectPublicKeyInfo, the
// DER signature, base64, and the manifest, line by line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli_process.h"
#include "record/record.h"
#include "release/encoding.h"
#include "release/manifest.h"
#include "release/p256.h"

namespace {

using release::Bytes;

// Copies the characters one for one into the byte vector the readers take. No terminator is added,
// so an empty string becomes an empty file and a string cut in mid-line stays without its line
// end.
Bytes bytes_of(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes slurp(const std::string& path)
{
    // Binary mode keeps DER bytes and carriage returns as they are on platforms that translate
    // text. A file that cannot be opened reads as an empty vector rather than as an error, which
    // is why the tests first assert that the files were made.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Keys and a signature made by openssl in a private directory.
class OpensslFiles : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so its tests share one set of files. The keys
    // and the signature are new at each run: tests can rely on their structure and on how the
    // files relate to each other, but not on fixed key or signature values.
    static void SetUpTestSuite()
    {
        dir_ = new clitest::TempDir;
        const std::string d = dir_->path();
        // The commands are joined with && because later ones read what earlier ones wrote: the
        // public forms come from p256.key, cert-text.pem from cert.pem, and message.sig from both
        // p256.key and message. The first failure therefore ends the script with a non-zero
        // status.
        const std::string script =
            "cd '" + d + "' && "
            "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out p256.key && "
            "openssl pkey -in p256.key -pubout -out p256.pem && "
            "openssl pkey -in p256.key -pubout -outform DER -out p256.der && "
            "openssl ec -in p256.key -pubout -conv_form compressed -out compressed.pem && "
            "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out p384.key && "
            "openssl pkey -in p384.key -pubout -out p384.pem && "
            "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.key && "
            "openssl pkey -in rsa.key -pubout -out rsa.pem && "
            "openssl genpkey -algorithm ED25519 -out ed.key && "
            "openssl pkey -in ed.key -pubout -out ed.pem && "
            "openssl genpkey -algorithm X25519 -out x25519.key && "
            "openssl pkey -in x25519.key -pubout -out x25519.pem && "
            "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:secp256k1 -out k256.key && "
            "openssl pkey -in k256.key -pubout -out k256.pem && "
            "openssl ec -in p256.key -pubout -param_enc explicit -out explicit.pem && "
            "openssl req -new -x509 -key p256.key -subj '/CN=Velmora Service' -days 2 -out cert.pem && "
            "openssl x509 -in cert.pem -text -out cert-text.pem && "
            "printf 'tervak-release 1\\n' > message && "
            "openssl dgst -sha256 -sign p256.key -out message.sig message";
        // The parentheses run the script in a subshell, so one redirection silences every command
        // in it. The result is kept in a flag that each test asserts first, so a missing or
        // failing openssl shows up there and not as a puzzling reader error.
        made_ = std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    // Usable only between SetUpTestSuite and TearDownTestSuite, while dir_ points to the
    // directory.
    static Bytes file(const std::string& name) { return slurp(dir_->path() + "/" + name); }

    static inline clitest::TempDir* dir_ = nullptr;
    static inline bool made_ = false;
};

// Reads one key in the form openssl writes, then in accepted variations that must give the same
// point and the same DER, then in refused forms that must give a fitting reason. The last part
// skips PEM and hands altered DER straight to spki_p256.
TEST_F(OpensslFiles, PublicKeys)
{
    ASSERT_TRUE(made_);
    release::Point point;
    Bytes der;
    std::string error;
    ASSERT_TRUE(release::read_public_key(file("p256.pem"), &point, &der, &error)) << error;
    // The DER recovered from the PEM is compared with the one openssl exported separately, so the
    // expected value does not depend on the reader under test.
    EXPECT_EQ(der, file("p256.der"));
    // The point is the last 64 bytes of the DER.
    EXPECT_TRUE(std::equal(point.begin(), point.end(), der.end() - 64));

    // CRLF line ends and blank lines around the block read the same.
    const Bytes pem = file("p256.pem");
    const std::string text(pem.begin(), pem.end());
    // Starting with a line end puts a blank line before BEGIN; the one added in the call below
    // puts another after END.
    std::string crlf = "\r\n";
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    release::Point again;
    ASSERT_TRUE(release::read_public_key(bytes_of(crlf + "\r\n"), &again, &der, &error)) << error;
    EXPECT_EQ(again, point);

    // What other tools write around the same key reads as the same key.
    auto rewrapped = [&](size_t columns) {
        // The body lies between the first line end and the END marker. Its 91 bytes of DER make
        // 124 base64 characters, which openssl splits as 64 and 60; 76 columns give 76 and 48, and
        // 80 columns give 80 and 44. substr shortens the last piece by itself.
        const size_t begin = text.find('\n') + 1, end = text.find("-----END");
        std::string base64;
        for (char c : text.substr(begin, end - begin))
            if (c != '\n')
                base64 += c;
        std::string out = text.substr(0, begin);
        for (size_t i = 0; i < base64.size(); i += columns)
            out += base64.substr(i, columns) + "\n";
        return out + text.substr(end);
    };
    // A space and a tab go before each line end, so the BEGIN and END lines carry trailing blanks
    // as well as the base64 lines.
    std::string blanks_at_ends;
    for (char c : text)
        blanks_at_ends += c == '\n' ? std::string(" \t\n") : std::string(1, c);
    struct Taken {
        const char* what;
        Bytes file;
    };
    // These files differ from p256.pem only in wrapping or surroundings, or carry the same key
    // inside a certificate. In either case the expected DER is that of the bare public key, not of
    // the certificate around it.
    const Taken taken[] = {
        {"a UTF-8 byte order mark", bytes_of("\xEF\xBB\xBF" + text)},
        {"text before BEGIN and after END", bytes_of("Velmora Service, release key\n" + text + "issued 2026\n")},
        {"base64 lines of 76 characters", bytes_of(rewrapped(76))},
        {"base64 lines of 80 characters", bytes_of(rewrapped(80))},
        {"blanks at the ends of lines", bytes_of(blanks_at_ends)},
        {"an X.509 certificate of the key", file("cert.pem")},
        {"a certificate as openssl x509 -text writes it", file("cert-text.pem")},
    };
    for (const Taken& c : taken) {
        SCOPED_TRACE(c.what);
        // An empty file here would mean that a file was not read, so the test stops before blaming
        // the reader.
        ASSERT_GT(c.file.size(), 0u);
        error.clear();
        ASSERT_TRUE(release::read_public_key(c.file, &again, &der, &error)) << error;
        EXPECT_EQ(again, point);
        EXPECT_EQ(der, file("p256.der"));  // the same fingerprint
    }

    struct Case {
        const char* what;
        Bytes file;
        const char* error;  // part of the reason
    };
    // Changes the label in both the BEGIN and the END line and leaves the base64 alone, so the
    // label is the only thing wrong. The second search runs on the already changed string, because
    // a label of another length has moved the END line.
    auto relabelled = [&](const std::string& label) {
        std::string out = text;
        for (const char* line : {"BEGIN ", "END "}) {
            const size_t at = out.find(line) + std::strlen(line);
            out.replace(at, std::strlen("PUBLIC KEY"), label);
        }
        return bytes_of(out);
    };
    // The BEGIN line has 26 characters, so the base64 starts at offset 27 and its first line ends
    // at offset 91. Offset 30 is thus the fourth base64 character; erasing offset 40 leaves 123
    // characters, not a multiple of four. Searching for a line end from 30 skips the one after
    // BEGIN: erasing the one found joins 64 and 60 characters into a line of 124, over the limit
    // of 80, and inserting after it puts a blank line within the base64.
    const Case refused[] = {
        {"a private key", file("p256.key"), "a private key"},
        {"an RSA key", file("rsa.pem"), "an RSA key"},
        {"an Ed25519 key", file("ed.pem"), "an Ed25519 key"},
        {"a P-384 key", file("p384.pem"), "not on the curve P-256"},
        {"a secp256k1 key (another 256-bit curve)", file("k256.pem"), "not on the curve P-256"},
        {"P-256 with explicit curve parameters", file("explicit.pem"),
         "explicit curve parameters; write it with the curve's name (openssl ec -pubin -in KEY -param_enc named_curve -pubout)"},
        {"an EC PUBLIC KEY block", relabelled("EC PUBLIC KEY"), "write the public key with openssl pkey -in PRIVATE-KEY -pubout"},
        {"a certificate block around a bare key", relabelled("CERTIFICATE"), "a certificate that is not DER X.509"},
        {"another kind of block", relabelled("X509 CRL"), "a \"X509 CRL\" block, not a public key"},
        {"an X25519 key", file("x25519.pem"), "not an elliptic-curve key"},
        {"a compressed point", file("compressed.pem"), "compressed point"},
        {"the DER alone", file("p256.der"), "has no \"-----BEGIN PUBLIC KEY-----\" line"},
        {"an empty file", {}, "empty"},
        {"no END line", bytes_of(text.substr(0, text.find("-----END"))), "no \"-----END PUBLIC KEY-----\" line"},
        {"a damaged base64", bytes_of(std::string(text).replace(30, 1, "*")), "base64"},
        {"a base64 line cut short", bytes_of(std::string(text).erase(40, 1)), "base64"},
        {"a key too long", bytes_of(text + std::string(release::KEY_FILE_MAX, '\n')), "longer than"},
        {"a base64 line longer than 80", bytes_of(std::string(text).erase(text.find('\n', 30), 1)),
         "is not a line of base64"},
        {"a blank line inside", bytes_of(std::string(text).insert(text.find('\n', 30) + 1, "\n")),
         "is not a line of base64"},
        {"nothing between BEGIN and END",
         bytes_of("-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n"), "base64"},
    };
    // The reason is compared by a part of its text, so a file refused for the wrong cause still
    // fails the test. Clearing it first keeps the previous case's message from matching.
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        error.clear();
        EXPECT_FALSE(release::read_public_key(c.file, &point, &der, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }

    // Variations of openssl's SubjectPublicKeyInfo: SEQUENCE { SEQUENCE
    // { OID, OID }, BIT STRING { 0 unused bits, 04 X Y } }, 91 bytes.
    const Bytes spki = file("p256.der");
    // The edits below use fixed offsets, so the layout is asserted first: byte 23 is the BIT
    // STRING tag, 24 its length, 25 the count of unused bits, 26 the form of the point, 27 to 58
    // are X and 59 to 90 are Y.
    ASSERT_EQ(spki.size(), 91u);
    ASSERT_EQ(spki[23], 0x03);  // the BIT STRING
    // Edits a copy, so the cases do not affect each other. Lengths are not adjusted: after a
    // push_back the outer SEQUENCE still announces 89 bytes and the new byte lies beyond it.
    auto spki_with = [&](auto change) {
        Bytes b = spki;
        change(b);
        return b;
    };
    // The algorithm part (bytes 2..22) with another BIT STRING.
    auto with_bits = [&](const Bytes& bits) {
        // The outer length counts the 21 bytes of the algorithm part, the tag and length of the
        // BIT STRING, and its contents. The two-byte point at infinity gives 21 + 2 + 2 = 25;
        // openssl's own 66 bytes would give 89. One length byte is enough while the total stays
        // below 128.
        Bytes b = {0x30, static_cast<uint8_t>(21 + 2 + bits.size())};
        b.insert(b.end(), spki.begin() + 2, spki.begin() + 23);
        b.insert(b.end(), {0x03, static_cast<uint8_t>(bits.size())});
        b.insert(b.end(), bits.begin(), bits.end());
        return b;
    };
    // The point cut short goes through with_bits, so its lengths agree with the 65 bytes present
    // and the refusal must come from the point itself. The last case drops the same byte but keeps
    // the old lengths, so there the DER structure fails. Thirty-two bytes of 0xFF are 2^256 - 1,
    // which is above the field prime p.
    const Case refused_der[] = {
        {"the point at infinity", with_bits({0x00, 0x00}), "not an uncompressed point"},
        {"a hybrid point (06)", spki_with([](Bytes& b) { b[26] = 0x06; }), "not an uncompressed point"},
        {"a point cut short", with_bits(Bytes(spki.begin() + 25, spki.end() - 1)), "not an uncompressed point"},
        {"X not below p", spki_with([](Bytes& b) { std::fill(b.begin() + 27, b.begin() + 59, 0xFF); }),
         "outside the field"},
        {"Y not below p", spki_with([](Bytes& b) { std::fill(b.begin() + 59, b.end(), 0xFF); }),
         "outside the field"},
        {"unused bits in the BIT STRING", spki_with([](Bytes& b) { b[25] = 0x01; }),
         "not a DER SubjectPublicKeyInfo"},
        {"a byte after it", spki_with([](Bytes& b) { b.push_back(0); }), "not a DER SubjectPublicKeyInfo"},
        {"a length beyond the end", Bytes(spki.begin(), spki.end() - 1), "not a DER SubjectPublicKeyInfo"},
    };
    for (const Case& c : refused_der) {
        SCOPED_TRACE(c.what);
        error.clear();
        EXPECT_FALSE(release::spki_p256(c.file, &point, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// Whether a key's point is on P-256 is asked when the keys are loaded: the
// point of openssl's key is; with one bit of Y changed it is not.
TEST_F(OpensslFiles, PointsOnTheCurve)
{
    ASSERT_TRUE(made_);
    release::Point point;
    Bytes der;
    std::string error;
    ASSERT_TRUE(release::read_public_key(file("p256.pem"), &point, &der, &error)) << error;
    EXPECT_EQ(release::p256_key_check(point, &error), release::P256Result::Good) << error;
    // Byte 63 is the low end of Y, which is stored with its highest byte first. One X allows only
    // the two values Y and p - Y on the curve, so a Y moved by one is off it, save for a
    // negligible chance.
    point[63] ^= 1;
    EXPECT_EQ(release::p256_key_check(point, &error), release::P256Result::Bad);
    EXPECT_NE(error.find("not on the curve P-256"), std::string::npos) << error;
    // (0, 0) is in the field but not on the curve.
    point.fill(0);
    // With x = y = 0 the curve equation y^2 = x^3 - 3x + b would need b to be 0, and for P-256 it
    // is not.
    EXPECT_EQ(release::p256_key_check(point, &error), release::P256Result::Bad);
}

// Checks the signature of the shared message from end to end, with the key and the digest read
// separately, then takes the DER encoding apart case by case.
TEST_F(OpensslFiles, Signatures)
{
    ASSERT_TRUE(made_);
    const Bytes sig = file("message.sig");
    release::RS rs;
    std::string error;
    ASSERT_TRUE(release::read_signature(sig, &rs, &error)) << error;

    release::Point point;
    Bytes der;
    ASSERT_TRUE(release::read_public_key(file("p256.pem"), &point, &der, &error)) << error;
    const Bytes message = file("message");
    uint8_t digest[32];
    // openssl hashed the message itself when signing, whereas p256_verify takes the finished
    // digest. The hash must therefore cover exactly the bytes of the file, its line end included.
    ASSERT_TRUE(record::sha256_into(message.data(), message.size(), digest));
    EXPECT_EQ(release::p256_verify(point, digest, rs, &error), release::P256Result::Good) << error;
    // One changed bit in the digest makes the signature Bad. The same flip further down restores
    // the digest, so that in the next check the key is the only thing wrong.
    digest[0] ^= 1;
    EXPECT_EQ(release::p256_verify(point, digest, rs, &error), release::P256Result::Bad);
    digest[0] ^= 1;
    // A point off the curve is not a key to check with.
    release::Point off = point;
    off[63] ^= 1;
    error.clear();
    // Verification reports Unavailable here and not Bad: Bad is a verdict on the signature, and
    // with an unusable key there is none. p256_key_check, asked about the same kind of point, does
    // answer Bad.
    EXPECT_EQ(release::p256_verify(off, digest, rs, &error), release::P256Result::Unavailable);
    EXPECT_NE(error.find("not on the curve"), std::string::npos) << error;

    // Variations of the real signature: SEQUENCE { INTEGER r, INTEGER s }.
    const size_t r_len = sig[3];
    // The four bytes before r are the SEQUENCE tag and length and the INTEGER tag and length. r
    // takes 33 bytes when its top bit is set, because DER puts a zero in front to keep it
    // positive, and usually 32 otherwise. The tag of s is then at 37 or 36, so its place has to be
    // computed for each signature.
    const size_t s_at = 4 + r_len;  // the tag of s
    auto with = [&](auto change) {
        Bytes b = sig;
        change(b);
        return b;
    };
    struct Case {
        const char* what;
        Bytes der;
        const char* error;
    };
    // Each case is meant to break one rule, so lengths are corrected wherever a wrong one would be
    // refused first. The short signatures written out by hand hold r or s as 0 or 1: 30 06 02 01
    // 00 02 01 01 is r = 0 and s = 1. A length byte of 0x80 is BER's indefinite form, which DER
    // does not allow.
    const Case refused[] = {
        {"empty", {}, "empty"},
        {"truncated", Bytes(sig.begin(), sig.begin() + 40), "not a DER ECDSA signature"},
        {"a byte after it", with([](Bytes& b) { b.push_back(0); }), "bytes after"},
        {"not a SEQUENCE", with([](Bytes& b) { b[0] = 0x31; }), "not a DER ECDSA signature"},
        {"r not an INTEGER", with([](Bytes& b) { b[2] = 0x04; }), "r is not a DER INTEGER"},
        {"s not an INTEGER", with([&](Bytes& b) { b[s_at] = 0x04; }), "s is not a DER INTEGER"},
        {"r with a needless zero", with([](Bytes& b) {
             // The extra zero is needless whether or not r already starts with one. Both the
             // length of r and the outer length grow by one, so only the minimal form is violated.
             // The insertion at offset 4 leaves offsets 1 and 3 where they were.
             b.insert(b.begin() + 4, 0x00);
             b[3] = static_cast<uint8_t>(b[3] + 1);
             b[1] = static_cast<uint8_t>(b[1] + 1);
         }), "r is not in minimal form"},
        {"r negative", with([](Bytes& b) { b[4] = 0x80; }), "r is empty or negative"},
        {"r zero", Bytes{0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x01}, "r is outside 1 .. n-1"},
        {"s zero", Bytes{0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00}, "s is outside 1 .. n-1"},
        {"r empty", Bytes{0x30, 0x05, 0x02, 0x00, 0x02, 0x01, 0x01}, "r is empty or negative"},
        {"s negative", with([&](Bytes& b) { b[s_at + 2] = 0x80; }), "s is empty or negative"},
        {"longer than a signature file may be", Bytes(release::SIGNATURE_FILE_MAX + 1, 0x30), "longer than"},
        {"an indefinite length", with([](Bytes& b) { b[1] = 0x80; }), "not a DER ECDSA signature"},
        {"a length with a leading zero byte", with([](Bytes& b) {
             // The old length byte stays behind the inserted ones, so 46 becomes 82 00 46: the
             // same value, written in two bytes with a leading zero.
             b.insert(b.begin() + 1, {0x82, 0x00});
         }), "not a DER ECDSA signature"},
        {"a length of three bytes", with([](Bytes& b) {
             // Here 46 becomes 83 00 00 46, again the same value but in three length bytes.
             b.insert(b.begin() + 1, {0x83, 0x00, 0x00});
         }), "not a DER ECDSA signature"},
        {"s too long", with([&](Bytes& b) {
             // The two bytes go in front of the value of s, so a usual 32 or 33 bytes become 34 or
             // 35. Starting with 01 keeps the number positive and minimal, which leaves its size
             // as the reason to refuse it.
             b.insert(b.begin() + static_cast<long>(s_at) + 2, {0x01, 0x01});
             b[s_at + 1] = static_cast<uint8_t>(b[s_at + 1] + 2);
             // The outer length is the whole size less its own tag and length byte. It is taken
             // after the insertion so that it covers the two new bytes.
             b[1] = static_cast<uint8_t>(b.size() - 2);
         }), "longer than 32"},
        {"r equal to the order n",
         Bytes{0x30, 0x26, 0x02, 0x21, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,
               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3,
               0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51, 0x02, 0x01, 0x01},
         "r is outside 1 .. n-1"},
        {"s equal to the order n",
         Bytes{0x30, 0x26, 0x02, 0x01, 0x01, 0x02, 0x21, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84,
               0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51},
         "s is outside 1 .. n-1"},
        {"r above n (all ones)", [] {
             // The leading zero makes the number positive, so 32 bytes of 0xFF are read as 2^256 -
             // 1 and not as a negative value. The contents are 2 + 33 bytes for r and 3 for s, 38
             // or 0x26 together.
             Bytes b = {0x30, 0x26, 0x02, 0x21, 0x00};
             b.insert(b.end(), 32, 0xFF);
             b.insert(b.end(), {0x02, 0x01, 0x01});
             return b;
         }(), "r is outside 1 .. n-1"},
        {"a third INTEGER", with([](Bytes& b) {
             // The outer length is extended over the third INTEGER. Without that it would count as
             // bytes after the signature, a different refusal.
             b.insert(b.end(), {0x02, 0x01, 0x01});
             b[1] = static_cast<uint8_t>(b.size() - 2);
         }), "more than r and s"},
        {"a long-form length for a short one", with([](Bytes& b) {
             // 81 46 states the same length as 46, but DER requires the single-byte form below
             // 128.
             b.insert(b.begin() + 1, 0x81);
         }), "not a DER ECDSA signature"},
        {"text", bytes_of("this is not a signature\n"), "not a DER ECDSA signature"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        error.clear();
        EXPECT_FALSE(release::read_signature(c.der, &rs, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// Four characters carry three bytes, and one or two padding signs at the end stand for one or two
// missing bytes.
TEST(Base64, StrictDecoding)
{
    Bytes out;
    EXPECT_TRUE(release::base64_decode("TWFu", &out));
    EXPECT_EQ(out, bytes_of("Man"));
    EXPECT_TRUE(release::base64_decode("TWE=", &out));
    EXPECT_EQ(out, bytes_of("Ma"));
    EXPECT_TRUE(release::base64_decode("TQ==", &out));
    EXPECT_EQ(out, bytes_of("M"));
    // Empty text decodes successfully to no bytes, and the M left by the previous call must be
    // gone. A PEM block with nothing between its lines is refused all the same, as the key cases
    // show.
    EXPECT_TRUE(release::base64_decode("", &out));
    EXPECT_TRUE(out.empty());
    // TR== has valid characters and padding, but R is 17, binary 010001, and its last four bits
    // belong to no byte. Only TQ==, where those bits are zero, may stand for M. Blanks and line
    // ends are refused too, so they have to be removed before decoding.
    for (const char* bad : {"TWF", "TW=u", "TQ=", "T===", "TR==", "TWF=u===", "TW u", "TWF\n", "===="})
        EXPECT_FALSE(release::base64_decode(bad, &out)) << bad;
}

std::string good_manifest()
{
    return "tervak-release 1\n"
           "name Velmora M7 main firmware\n"
           "version 4.12\n"
           "machine-type M7\n"
           "key " + std::string(64, 'a') + "\n"
           "unit RAX.HEX 48213 " + std::string(64, '0') + "\n"
           "unit zun.hex 0 " + std::string(64, 'F') + "\n";
}

TEST(Manifest, ReadsWhatABuildServerWrites)
{
    release::Manifest m;
    std::string error;
    const std::string text = good_manifest();
    ASSERT_TRUE(release::read_manifest(bytes_of(text), &m, &error)) << error;
    EXPECT_EQ(m.name, "Velmora M7 main firmware");
    EXPECT_EQ(m.version, "4.12");
    EXPECT_EQ(m.machine_type, "M7");
    EXPECT_EQ(m.key, std::string(64, 'a'));
    ASSERT_EQ(m.units.size(), 2u);
    EXPECT_EQ(m.units[0].file, "RAX.HEX");
    EXPECT_EQ(m.units[0].size, 48213u);
    EXPECT_EQ(m.units[1].file, "zun.hex");
    EXPECT_EQ(m.units[1].sha256, std::string(64, 'f'));  // upper-case hex, as PowerShell writes it

    // What make writes reads back the same.
    release::Manifest again;
    // Writes the parsed manifest and reads it again, which ties the writer's format to what the
    // reader accepts. The hash compared is the one already turned to lower case.
    ASSERT_TRUE(release::read_manifest(bytes_of(release::write_manifest(m)), &again, &error)) << error;
    EXPECT_EQ(again.name, m.name);
    EXPECT_EQ(again.units.size(), 2u);
    EXPECT_EQ(again.units[1].sha256, m.units[1].sha256);

    // CRLF, comments, blank lines, no final line end, UTF-8 in the name.
    std::string crlf;
    for (char c : "# made by the build server\n\n" + text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // Drops the final carriage return and line feed, two characters, so the last unit line ends
    // with the file.
    crlf.resize(crlf.size() - 2);
    ASSERT_TRUE(release::read_manifest(bytes_of(crlf), &m, &error)) << error;
    EXPECT_EQ(m.units.size(), 2u);
    std::string utf8 = text;
    utf8.replace(utf8.find("Velmora"), 7, "V\xC3\xA9lmora");
    EXPECT_TRUE(release::read_manifest(bytes_of(utf8), &m, &error)) << error;
    // Neighbours of the bidirectional controls are taken: U+2029, U+202F, U+2065, U+206A.
    utf8.replace(utf8.find("main"), 4, "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA");
    // These characters sit just outside the ranges U+202A to U+202E and U+2066 to U+2069, whose
    // ends are refused in the next test. Together the two tests catch a range that is off by one
    // at either end.
    EXPECT_TRUE(release::read_manifest(bytes_of(utf8), &m, &error)) << error;
}

TEST(Manifest, RefusesWhatItCannotTakeAndNamesTheLine)
{
    const std::string good = good_manifest();
    // Changes the first occurrence in a copy of the good manifest, leaving a single fault per
    // case. The check inside reports a search text that no longer matches good_manifest. It is an
    // EXPECT because the ASSERT macros return without a value, which a lambda returning a string
    // does not allow.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const std::string hash(64, '0');
    // The text is a std::string so that a case can hold NUL bytes, given with an explicit length:
    // "ver\0sion 4.12" counts 13 characters.
    struct Case {
        std::string text;
        const char* error;
    };
    // A repeated keyword or unit is reported at its second line, while a missing one has no line
    // to name. File names are compared without regard to case, so rax.hex repeats RAX.HEX. The
    // size 67108865 is one more than 64 * 1024 * 1024. In \r\r\n one carriage return belongs to
    // the line end and the other is a control character. C0 AF is an overlong UTF-8 form of a
    // slash, and C3 before a blank is an unfinished sequence.
    const Case refused[] = {
        {"", "empty"},
        {replaced("tervak-release 1", "tervak-release 2"), "line 1: the first line must be"},
        {replaced("version 4.12\n", ""), "no version line"},
        {replaced("name Velmora M7 main firmware\n", ""), "no name line"},
        {"tervak-release 1\nname a\nversion 1\n", "no unit line"},
        {"# only a comment\n", "no \"tervak-release 1\" line"},
        {replaced("version 4.12", "version 4.12\nversion 4.13"), "line 4: version is given twice"},
        {replaced("version 4.12", "version 4 12"), "line 3: the version must be"},
        {replaced("version 4.12", "version " + std::string(33, '9')), "line 3: the version must be"},
        {replaced("name Velmora", "name  Velmora"), "line 2: the release's name must not begin"},
        {replaced("name Velmora", "name Vel\tmora"), "line 2: the release's name must be UTF-8"},
        {replaced("name Velmora", "name V\xC3"), "line 2: the release's name must be UTF-8"},
        {replaced("name Velmora", "name V\xC0\xAF"), "line 2: the release's name must be UTF-8"},
        {replaced("Velmora M7 main firmware", std::string(81, 'x')), "line 2: the release's name must have"},
        {replaced("machine-type M7", "machine-type"), "line 4: the machine type must be"},
        {replaced("key aaaa", "key aaa"), "line 5: the key's fingerprint"},
        {replaced("unit RAX.HEX", "unit FOO.HEX"), "line 6: \"FOO.HEX\" is not a unit file"},
        {replaced("unit RAX.HEX", "unit ../RAX.HEX"), "line 6: \"../RAX.HEX\" is not a unit file"},
        {replaced("unit zun.hex", "unit rax.hex"), "line 7: rax.hex is named twice"},
        {replaced("48213", "048213"), "line 6: the size of RAX.HEX"},
        {replaced("48213", "-1"), "line 6: the size of RAX.HEX"},
        {replaced("48213", "67108865"), "line 6: the size of RAX.HEX"},
        {replaced("48213 " + hash, "48213  " + hash), "line 6: a unit line is"},
        {replaced("48213 " + hash, "48213 " + hash + " x"), "line 6: a unit line is"},
        {replaced("48213 " + hash, "48213"), "line 6: a unit line is"},
        {replaced("key aaaa", "key " + std::string(64, 'b') + "\nkey aaaa"), "line 6: key is given twice"},
        {replaced("firmware", "firmware "), "line 2: the release's name must not begin or end"},
        {replaced("48213 " + hash, "48213 " + hash.substr(1)), "line 6: the SHA-256 of RAX.HEX"},
        {replaced("48213 " + hash, "48213 g" + hash.substr(1)), "line 6: the SHA-256 of RAX.HEX"},
        {replaced("version 4.12", "signer me"), "line 3: unknown keyword \"signer\""},
        {replaced("version 4.12", "Version 4.12"), "line 3: unknown keyword \"Version\""},
        {replaced("version 4.12\n", "version 4.12\r\r\n"), "line 3: a control character"},
        {replaced("version 4.12", std::string("ver\0sion 4.12", 13)), "line 3: a control character"},
        {good + std::string(release::MANIFEST_MAX, '#'), "longer than"},
        // Notepad's "Unicode", with its byte order mark (either order) or without.
        {"\xFF\xFEt\0e\0r\0", "saved as UTF-16: save it as UTF-8"},
        {std::string("\xFE\xFF\0t\0e", 6), "saved as UTF-16: save it as UTF-8"},
        {std::string("t\0e\0r\0v\0", 8), "saved as UTF-16: save it as UTF-8"},
        // Bidirectional controls in the name, a unit file name, a comment:
        // U+202E (right-to-left override), U+202A, U+2066, U+2069.
        {replaced("main firmware", "main \xE2\x80\xAE" "erawmrif"), "line 2: a bidirectional control character (U+202E)"},
        {replaced("main firmware", "\xE2\x80\xAA main"), "line 2: a bidirectional control character (U+202A)"},
        {replaced("unit RAX.HEX", "unit \xE2\x81\xA6RAX.HEX"), "line 6: a bidirectional control character (U+2066)"},
        {replaced("tervak-release 1\n", "tervak-release 1\n# \xE2\x81\xA9\n"), "line 2: a bidirectional control character (U+2069)"},
    };
    for (const Case& c : refused) {
        // Only the first 200 characters go into the trace, because the case that exceeds
        // MANIFEST_MAX would flood the output.
        SCOPED_TRACE(c.text.substr(0, 200));
        // A new manifest and reason for each case, so nothing from an earlier one can satisfy the
        // checks.
        release::Manifest m;
        std::string error;
        EXPECT_FALSE(release::read_manifest(bytes_of(c.text), &m, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

}  // namespace
