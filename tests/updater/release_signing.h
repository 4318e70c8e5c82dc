#pragma once

// Manifests signed at test time with the committed test key (or a key made on the spot), written
// from the published rules rather than from the updater's own code.

#include "core/json_text.h"

#include <cstdio>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvant::testing_support {

using Key = std::shared_ptr<EVP_PKEY>;

inline std::string hex_of(const unsigned char* bytes, std::size_t n) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(HEX[bytes[i] >> 4]);
        out.push_back(HEX[bytes[i] & 0xF]);
    }
    return out;
}

// The test release key: tests/data/update/TEST-ONLY-release-key.private.pem.
inline Key test_release_key() {
    static const Key key = [] {
        std::string path = std::string(ORVANT_TEST_DATA_DIR) + "/update/TEST-ONLY-release-key.private.pem";
        std::FILE* f = std::fopen(path.c_str(), "r");
        if (!f)
            throw std::runtime_error("missing " + path);
        EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        if (!k)
            throw std::runtime_error("unreadable " + path);
        return Key(k, &EVP_PKEY_free);
    }();
    return key;
}

// A key nobody else has: stands for a signer who is not the release key's holder.
inline Key fresh_key() {
    EVP_PKEY* k = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &k) != 1)
        throw std::runtime_error("no Ed25519 key");
    return Key(k, &EVP_PKEY_free);
}

inline std::string public_hex(const Key& key) {
    unsigned char raw[32];
    std::size_t n = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key.get(), raw, &n) != 1)
        throw std::runtime_error("no public key");
    return hex_of(raw, n);
}

inline std::string sign_hex(const Key& key, std::string_view message) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char sig[64];
    std::size_t n = sizeof sig;
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        throw std::runtime_error("signing failed");
    return hex_of(sig, n);
}

inline std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[32];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
    return hex_of(digest, n);
}

inline std::string release_message(std::string_view version, std::string_view sha256) {
    return "orvant-pro-release-v1:" + std::string(version) + ":" + std::string(sha256);
}

// A manifest for `version` and `sha256`, signed over exactly those texts.
inline Json signed_manifest(const std::string& version, const std::string& sha256, const std::string& url,
                            const Key& key = test_release_key()) {
    return Json{{"version", version},
                {"url", url},
                {"sha256", sha256},
                {"sig", sign_hex(key, release_message(version, sha256))}};
}

} // namespace orvant::testing_support
