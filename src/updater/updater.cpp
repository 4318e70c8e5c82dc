/*
 * Takes an update from its manifest to a started installer: fetch the JSON, check version and
 * signature, download while hashing, launch. Fetching does not validate, and download_and_verify
 * compares the file only with the hash in the manifest it is given, so callers must put the
 * manifest through manifest_valid first. Failures up to the download become false or an absent
 * value, while launch_installer lets exceptions through.
 */
#include "updater/updater.h"

#include "core/http_client.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/detached_process.h"
#include "platform/private_files.h"

#include <memory>
#include <openssl/evp.h>
#include <vector>

namespace orvant::updater {

namespace fs = std::filesystem;

namespace {

// Pairs of hexadecimal digits, either case, nothing else.
std::optional<std::vector<unsigned char>> from_hex(std::string_view hex) {
    // An even length keeps hex[i + 1] in range below. Empty input yields an empty vector, which
    // the size checks in signature_verifies refuse.
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::vector<unsigned char> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int high = text::hex_value(hex[i]);
        int low = text::hex_value(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For example "3f" gives 3 * 16 + 15 = 63.
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return bytes;
}

std::string to_hex(const unsigned char* bytes, std::size_t n) {
    // Lower case matters: download_and_verify compares this text with the manifest's hash exactly.
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(HEX[bytes[i] >> 4]);
        out.push_back(HEX[bytes[i] & 0xF]);
    }
    return out;
}

// The member as non-empty text; absent for anything else.
std::optional<std::string> text_member(const Json& manifest, const char* key) {
    auto it = manifest.find(key);
    if (it == manifest.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

bool signature_verifies(std::string_view public_key_hex, std::string_view sig_hex, std::string_view message) {
    auto key = from_hex(public_key_hex);
    auto sig = from_hex(sig_hex);
    // An Ed25519 key is 32 bytes (64 digits) and a signature 64 bytes (128 digits); other lengths
    // are refused before OpenSSL sees them.
    if (!key || key->size() != 32 || !sig || sig->size() != 64)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL rejects a
    // separate digest here.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Ed25519 needs this one-shot call rather than update and final steps. Only 1 means a match;
    // errors may give other non-zero values, so the result must not be tested for mere truth.
    return EVP_DigestVerify(ctx.get(), sig->data(), sig->size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

// A running SHA-256: feed the bytes to update() in file order, then call hex() once. hex()
// finalises the context, so no update may follow it. Any OpenSSL failure throws, so a wrong digest
// is not returned quietly.
class Sha256 {
public:
    Sha256() : m_ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        if (!m_ctx || EVP_DigestInit_ex(m_ctx.get(), EVP_sha256(), nullptr) != 1)
            throw OrvantError("SHA-256 is not available");
    }
    void update(std::string_view bytes) {
        if (EVP_DigestUpdate(m_ctx.get(), bytes.data(), bytes.size()) != 1)
            throw OrvantError("SHA-256 failed");
    }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (EVP_DigestFinal_ex(m_ctx.get(), digest, &n) != 1)
            throw OrvantError("SHA-256 failed");
        return to_hex(digest, n);
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_ctx;
};

// Deletes the file at the end unless the download was kept.
class Discard {
public:
    explicit Discard(fs::path path) : m_path(std::move(path)) {}
    ~Discard() {
        if (!m_kept) {
            // The error_code form keeps remove from throwing, since this destructor may run while
            // another exception unwinds.
            std::error_code ignored;
            fs::remove(m_path, ignored);
        }
    }
    // A copy would have its own m_kept and could delete a file the other object was told to keep.
    Discard(const Discard&) = delete;
    Discard& operator=(const Discard&) = delete;
    void keep() { m_kept = true; }

private:
    fs::path m_path;
    bool m_kept = false;
};

// "OrvantProSetup-<version>.exe" in the private download folder, or absent when the version would not
// make a plain file name.
std::optional<fs::path> installer_path(std::string_view version) {
    // The version comes from outside: it must not lead the name out of the folder (a separator), into
    // another stream (':' on Windows) or end it early.
    if (version.empty() || version.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos)
        return std::nullopt;
    fs::path folder = platform::private_folder(settings::private_folder_bases(), DOWNLOAD_FOLDER);
    return folder / ("OrvantProSetup-" + std::string(version) + ".exe");
}

} // namespace

bool manifest_valid(const Json& manifest, const Trust& trust) {
    try {
        if (!manifest.is_object())
            return false;
        auto version_text = text_member(manifest, "version");
        auto sha256 = text_member(manifest, "sha256");
        auto sig = text_member(manifest, "sig");
        if (!version_text || !sha256 || !sig || !text_member(manifest, "url"))
            return false;
        // Strictly newer also means that a correctly signed manifest of an older or equal release
        // is refused.
        if (!newer(*version_text, trust.current_version))
            return false;
        // Version "1.4.0" with hash "ab12" would give "orvant-pro-release-v1:1.4.0:ab12". Both
        // texts go in untrimmed, as the signature covers them exactly. The url is not signed; the
        // signed hash is what ties the download to the release.
        std::string message = std::string(SIGNED_PREFIX) + *version_text + ":" + *sha256;
        return signature_verifies(trust.public_key_hex, *sig, message);
    } catch (...) {
        return false;
    }
}

std::optional<Json> fetch_manifest(const settings::Settings& s) {
    auto url = settings::update_manifest_url(s);
    if (!url)
        return std::nullopt;
    try {
        http::Request request;
        request.url = *url;
        request.connect_timeout = MANIFEST_TIMEOUT_SECONDS;
        request.timeout = MANIFEST_TIMEOUT_SECONDS;
        request.max_bytes = MAX_MANIFEST_BYTES;
        request.max_redirects = 5;
        http::Response response = http::fetch(request);
        if (response.status < 200 || response.status >= 300)
            return std::nullopt;
        // Any JSON value is returned, not just an object; a parse error ends in the handler below.
        return json_text::parse(response.body);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<fs::path> download_and_verify(const Json& manifest) {
    try {
        if (!manifest.is_object())
            return std::nullopt;
        auto version_text = text_member(manifest, "version");
        auto url = text_member(manifest, "url");
        auto expected = text_member(manifest, "sha256");
        if (!version_text || !url || !expected)
            return std::nullopt;
        auto path = installer_path(*version_text);
        if (!path)
            return std::nullopt;

        // The file is created before the Discard, so if creating it throws, nothing is removed.
        platform::FreshFile file(*path);
        Discard discard(*path);
        Sha256 digest;
        // Bytes received but not yet written, carried from one callback to the next.
        std::string pending;
        // The same bytes go to the file and the digest; every write must pass through here or the
        // hash no longer describes the file.
        auto write_chunk = [&](std::string_view chunk) {
            file.write(chunk);
            digest.update(chunk);
        };

        http::Request request;
        request.url = *url;
        request.timeout = DOWNLOAD_TIMEOUT_SECONDS;
        request.max_bytes = MAX_INSTALLER_BYTES;
        request.max_redirects = 5;
        http::Response response = http::fetch_data(request, [&](std::string_view data) {
            pending.append(data);
            std::size_t at = 0;
            // With 100000 bytes pending, one chunk of 65536 is written and 34464 stay. at never
            // exceeds the size, so the subtraction cannot wrap.
            for (; pending.size() - at >= DOWNLOAD_CHUNK_BYTES; at += DOWNLOAD_CHUNK_BYTES)
                write_chunk(std::string_view(pending).substr(at, DOWNLOAD_CHUNK_BYTES));
            pending.erase(0, at);
            return true;
        });
        // Returning here, as at any point before keep(), lets discard delete what was written.
        if (response.status < 200 || response.status >= 300)
            return std::nullopt;
        // The tail shorter than a chunk; without it both the file and the hash would miss the last
        // bytes.
        if (!pending.empty())
            write_chunk(pending);
        // Closed before the file is accepted, so an exception from closing still leads to its
        // removal.
        file.close();
        if (digest.hex() != *expected)
            return std::nullopt;
        discard.keep();
        return path;
    } catch (...) {
        return std::nullopt;
    }
}

void launch_installer(const fs::path& path) {
    platform::start_independent(path, {"/SILENT", "/CLOSEAPPLICATIONS"});
}

} // namespace orvant::updater
