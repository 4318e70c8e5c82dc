// Manifest validation: only what the release key signed, and only a strictly newer version.

#include "release_signing.h"
#include "updater/updater.h"

#include <gtest/gtest.h>

using namespace orvant;
using namespace orvant::testing_support;

namespace {

// Both constants enter the manifests as plain text. The signature covers the version and the
// digest but not the address, which is why a row below may change the url and still be valid.
const std::string DIGEST = sha256_hex("installer bytes");
const std::string URL = "http://127.0.0.1:9/files/setup.exe";

// Pairs the trusted public key, in hexadecimal, with the version that an update has to beat. With
// 0.3.4 here, a manifest for 0.3.5 is newer and one for 0.3.4 is not.
updater::Trust test_trust() {
    return updater::Trust{public_hex(test_release_key()), "0.3.4"};
}

// The manifest comes by value, so the caller's copy keeps its fields. The old signature stays in
// place: a changed version or sha256 no longer matches it, while a changed url or an added field
// does not disturb it.
Json with(Json manifest, const std::string& key, Json value) {
    manifest[key] = std::move(value);
    return manifest;
}

Json without(Json manifest, const std::string& key) {
    manifest.erase(key);
    return manifest;
}

} // namespace

TEST(ManifestValid, SignedNewerOnly) {
    const Json good = signed_manifest("0.3.5", DIGEST, URL);
    std::string upper = DIGEST;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        Json manifest;
        bool valid;
    };
    // Parts compare as numbers: 0.10.0 beats 0.3.4 because 10 is more than 3, though as text it
    // would sort lower. The equal, older and malformed versions are correctly signed, so the
    // version alone must refuse them. The digest is signed as written, so upper case passes when
    // signed that way and fails when swapped in afterwards.
    const Case cases[] = {
        {"0.3.5 well signed", good, true},
        {"other fields are allowed", with(good, "notes", "Faster compose"), true},
        {"0.10.0 is newer than 0.3.4", signed_manifest("0.10.0", DIGEST, URL), true},
        {"upper-case digest signed as such", signed_manifest("0.3.5", upper, URL), true},
        {"equal to the build", signed_manifest("0.3.4", DIGEST, URL), false},
        {"a genuine older manifest replayed", signed_manifest("0.3.3", DIGEST, URL), false},
        {"two parts", signed_manifest("1.0", DIGEST, URL), false},
        {"a part that is not a number", signed_manifest("0.3.5-beta", DIGEST, URL), false},
        {"a third part of 0-beta", signed_manifest("0.3.0-beta", DIGEST, URL), false},
        {"digest changed after signing", with(good, "sha256", sha256_hex("other bytes")), false},
        {"digest case changed after signing", with(good, "sha256", upper), false},
        {"version changed after signing", with(good, "version", "0.3.6"), false},
        {"signature over another version",
         with(good, "sig", sign_hex(test_release_key(), release_message("0.3.6", DIGEST))), false},
        {"signature over the digest alone", with(good, "sig", sign_hex(test_release_key(), DIGEST)), false},
        {"signed by another key", signed_manifest("0.3.5", DIGEST, URL, fresh_key()), false},
        {"url changed is still signed", with(good, "url", "http://127.0.0.1:9/other.exe"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(updater::manifest_valid(c.manifest, test_trust()), c.valid);
    }
}

TEST(ManifestValid, TheBuildKeyIsNotTheTestKey) {
    // A build made without the key setting trusts a key whose private half nobody holds.
    const Json manifest = signed_manifest("0.3.5", DIGEST, URL);
    // The private half of the test key is kept with the tests, so a build that trusted it would
    // accept manifests from whoever has the test data.
    EXPECT_NE(updater::PUBLIC_KEY_HEX, public_hex(test_release_key()));
    // Without a second argument the build's own key is used, so a manifest that passes with
    // test_trust() fails here.
    EXPECT_FALSE(updater::manifest_valid(manifest));
    // An Ed25519 public key has 32 bytes, which makes 64 hexadecimal digits.
    EXPECT_EQ(updater::PUBLIC_KEY_HEX.size(), 64u);
}

TEST(ManifestValid, MalformedFieldsGiveFalse) {
    const Json good = signed_manifest("0.3.5", DIGEST, URL);
    const std::string sig = good["sig"];
    struct Case {
        const char* name;
        Json manifest;
    };
    // A signature has 64 bytes, or 128 digits: substr(1) leaves 127, substr(2) leaves 63 whole
    // bytes and the added "00" makes 65. The explicit length 6 keeps the null character in the
    // version; without it the text would end at 0.3.5 and the manifest would be valid.
    const Case cases[] = {
        {"not an object", Json::array({good})},
        {"null", nullptr},
        {"text", "0.3.5"},
        {"no version", without(good, "version")},
        {"no url", without(good, "url")},
        {"no sha256", without(good, "sha256")},
        {"no sig", without(good, "sig")},
        {"empty url", with(good, "url", "")},
        {"empty sig", with(good, "sig", "")},
        {"version as a number", with(good, "version", 0.35)},
        {"version as a list", with(good, "version", Json::array({0, 3, 5}))},
        {"url as an object", with(good, "url", Json::object({{"href", URL}}))},
        {"sha256 as a number", with(good, "sha256", 12345)},
        {"sig as a number", with(good, "sig", 7)},
        {"sig as a list of bytes", with(good, "sig", Json::array({1, 2, 3}))},
        {"sig of odd length", with(good, "sig", sig.substr(1))},
        {"sig with a letter that is not hexadecimal", with(good, "sig", "zz" + sig.substr(2))},
        {"sig one byte short", with(good, "sig", sig.substr(2))},
        {"sig one byte long", with(good, "sig", sig + "00")},
        {"sig with blanks between bytes", with(good, "sig", sig.substr(0, 2) + " " + sig.substr(2))},
        {"version with a null character", with(good, "version", std::string("0.3.5\0", 6))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Wrong types must come back as false; an exception from the check would fail the test as
        // well.
        EXPECT_FALSE(updater::manifest_valid(c.manifest, test_trust()));
    }
}

TEST(ManifestValid, AMalformedReleaseKeyTrustsNothing) {
    const Json manifest = signed_manifest("0.3.5", DIGEST, URL);
    const std::string key = public_hex(test_release_key());
    // The bad keys are empty, one byte short, of the right length but not hexadecimal, and one
    // byte long. The manifest is good throughout, so the key is the one reason to refuse.
    for (std::string bad : {std::string(), key.substr(2), "xx" + key.substr(2), key + "00"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(updater::manifest_valid(manifest, updater::Trust{bad, "0.3.4"}));
    }
    // Upper-case digits name the same key.
    std::string upper = key;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Unlike the digest, which is signed as text, the key is read as bytes, so the case of its
    // digits does not matter.
    EXPECT_TRUE(updater::manifest_valid(manifest, updater::Trust{upper, "0.3.4"}));
}
