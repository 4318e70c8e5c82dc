/*
 * Turns a short secret into bytes that can be stored on disk and back again, failing with
 * ProtectError rather than returning doubtful data. On Windows both directions go through one
 * DPAPI call and the system holds the key. Elsewhere a random master key is kept in the user's
 * Secret Service, and each secret is sealed under it with AES-256-GCM. Protecting creates that
 * master key on first use, while unprotecting only looks it up. The two platforms' blobs are not
 * interchangeable.
 */
#include "platform/key_protect.h"

#include "core/atomic_file.h"

#include <mutex>
#include <vector>

#ifdef _WIN32
// clang-format off
#include <windows.h> // before wincrypt.h, which needs its types
#include <wincrypt.h>
// clang-format on
#ifdef _MSC_VER
#pragma comment(lib, "crypt32.lib")
#endif
#else
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#endif

namespace orvant::platform {

#ifdef _WIN32

namespace {

// DPAPI allocates the output itself, so it is copied into the result and must be released here
// with LocalFree.
std::string dpapi(std::string_view in, bool protect) {
    DATA_BLOB input{static_cast<DWORD>(in.size()), reinterpret_cast<BYTE*>(const_cast<char*>(in.data()))};
    DATA_BLOB output{};
    BOOL ok = protect ? CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, 0, &output)
                      : CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, 0, &output);
    if (!ok)
        throw ProtectError("DPAPI failure");
    std::string result(reinterpret_cast<const char*>(output.pbData), output.cbData);
    // When unprotecting, this buffer holds the plain secret, so it is wiped before it goes back to
    // the heap.
    SecureZeroMemory(output.pbData, output.cbData);
    LocalFree(output.pbData);
    return result;
}

} // namespace

std::string protect_secret(std::string_view plain) {
    return dpapi(plain, true);
}
std::string unprotect_secret(std::string_view blob) {
    return dpapi(blob, false);
}

#else

namespace {

// A blob is magic (4), nonce (12), ciphertext, tag (16), so a 32-byte secret becomes 64 bytes.
// Changing any of these makes blobs already stored unreadable.
constexpr std::string_view MAGIC = "OVK1";
constexpr std::size_t KEY_BYTES = 32;
constexpr std::size_t NONCE_BYTES = 12;
constexpr std::size_t TAG_BYTES = 16;

// The schema and its "purpose" attribute are how the stored key is found again. If either changed,
// the lookup would find nothing, a new master key would be created and earlier blobs would no
// longer open.
const SecretSchema* master_schema() {
    static const SecretSchema schema = {
        "org.orvant.pro.KeyStore",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

// Serialises the first creation of the master key: two racing creations would orphan one blob.
std::mutex s_master_mutex;

// Wipes the key on every way out of a scope, exceptions included.
struct Secret32 {
    unsigned char bytes[KEY_BYTES];
    ~Secret32() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// Takes ownership of the error: the message is copied before the free. Null is accepted, for a
// store that fails without giving a reason.
std::string take_error(GError* error) {
    std::string message = error && error->message ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return message;
}

// The Secret Service calls used here take zero-terminated text, and a raw key may contain zero
// bytes.
std::string to_hex(const unsigned char* data, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}

// Accepts exactly 2n lowercase digits, as to_hex writes them: "3f" gives 3 << 4 | 15 = 63. On
// false, `out` may be partly filled.
bool from_hex(std::string_view hex, unsigned char* out, std::size_t n) {
    if (hex.size() != n * 2)
        return false;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < n; ++i) {
        int hi = value(hex[2 * i]), lo = value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

// Fills `key` with the user's master key; creates and stores one when asked and none exists.
void master_key(Secret32& key, bool create) {
    std::lock_guard lock(s_master_mutex);
    GError* error = nullptr;
    gchar* stored = secret_password_lookup_sync(master_schema(), nullptr, &error, "purpose", "master-key", nullptr);
    // Null without an error means no key exists. Testing the error first keeps an unreachable
    // service from being taken for that and a second key from being made.
    if (error)
        throw ProtectError("the Secret Service cannot be reached: " + take_error(error));
    if (stored) {
        bool ok = from_hex(stored, key.bytes, KEY_BYTES);
        secret_password_free(stored);
        if (!ok)
            throw ProtectError("the master key in the Secret Service is damaged");
        return;
    }
    // A fresh key could not open an existing blob, so unprotecting stops here.
    if (!create)
        throw ProtectError("no master key in the Secret Service");
    if (RAND_bytes(key.bytes, KEY_BYTES) != 1)
        throw ProtectError("no random bytes for a master key");
    std::string hex = to_hex(key.bytes, KEY_BYTES);
    gboolean saved = secret_password_store_sync(master_schema(), SECRET_COLLECTION_DEFAULT, "ORVANT PRO key store",
                                                hex.c_str(), nullptr, &error, "purpose", "master-key", nullptr);
    // Wiped before the result is tested, so the throw below leaves no readable copy.
    OPENSSL_cleanse(hex.data(), hex.size());
    if (!saved || error)
        throw ProtectError("the Secret Service did not store the master key: " + take_error(error));
}

// The context may be null when allocation fails; users test it first, and the free accepts null.
struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

} // namespace

std::string protect_secret(std::string_view plain) {
    Secret32 key;
    master_key(key, true);
    // GCM must never see the same nonce twice under one key, hence a new random one per call.
    unsigned char nonce[NONCE_BYTES];
    if (RAND_bytes(nonce, sizeof nonce) != 1)
        throw ProtectError("no random bytes for a nonce");

    CipherCtx c;
    std::string out(MAGIC);
    out.append(reinterpret_cast<const char*>(nonce), NONCE_BYTES);
    // GCM output is as long as its input. The spare bytes also keep the pointer non-null for an
    // empty secret; a null output would mean associated data.
    std::vector<unsigned char> cipher(plain.size() + 16);
    int len = 0, total = 0;
    // The order matters: cipher first, then nonce length, then key and nonce. The update with null
    // output authenticates the magic without encrypting it, and the next update overwrites its
    // `len`.
    bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) == 1 &&
              EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.bytes, nonce) == 1 &&
              EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(MAGIC.data()),
                                static_cast<int>(MAGIC.size())) == 1 &&
              EVP_EncryptUpdate(c.ctx, cipher.data(), &len, reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(c.ctx, cipher.data() + total, &len) == 1;
    total += len;
    unsigned char tag[TAG_BYTES];
    // The tag exists only after the final step.
    ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, TAG_BYTES, tag) == 1;
    if (!ok)
        throw ProtectError("encryption failed");
    out.append(reinterpret_cast<const char*>(cipher.data()), static_cast<std::size_t>(total));
    out.append(reinterpret_cast<const char*>(tag), TAG_BYTES);
    return out;
}

std::string unprotect_secret(std::string_view blob) {
    // The size test also keeps the `cipher_len` subtraction below from wrapping.
    if (blob.size() < MAGIC.size() + NONCE_BYTES + TAG_BYTES || blob.substr(0, MAGIC.size()) != MAGIC)
        throw ProtectError("the stored bytes are not a protected key");
    Secret32 key;
    master_key(key, false);
    auto bytes = reinterpret_cast<const unsigned char*>(blob.data());
    const unsigned char* nonce = bytes + MAGIC.size();
    const unsigned char* cipher = nonce + NONCE_BYTES;
    // For a 64-byte blob this is 64 - 4 - 12 - 16 = 32, putting the tag at offset 48.
    std::size_t cipher_len = blob.size() - MAGIC.size() - NONCE_BYTES - TAG_BYTES;
    const unsigned char* tag = cipher + cipher_len;

    CipherCtx c;
    std::string plain(cipher_len, '\0');
    int len = 0, total = 0;
    bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) == 1 &&
              EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.bytes, nonce) == 1 &&
              EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(MAGIC.data()),
                                static_cast<int>(MAGIC.size())) == 1 &&
              EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, cipher,
                                static_cast<int>(cipher_len)) == 1;
    total = len;
    ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, TAG_BYTES, const_cast<unsigned char*>(tag)) == 1;
    // The final step checks the tag; until it succeeds, `plain` is unverified and must not be
    // returned.
    ok = ok && EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(plain.data()) + total, &len) == 1;
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        throw ProtectError("the stored key does not open with this user's master key");
    }
    plain.resize(static_cast<std::size_t>(total + len));
    return plain;
}

#endif

// Writes the bytes as given; encrypting them is left to protect_secret.
void write_owner_only(const std::filesystem::path& path, std::string_view bytes) {
    // On Windows the protected bytes are bound to the user by DPAPI and the folder's own permissions apply.
    files::write_atomic(path, bytes, {.owner_only = true});
}

} // namespace orvant::platform
