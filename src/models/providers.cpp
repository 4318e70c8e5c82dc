#include "models/providers.h"

#include "core/files.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/text.h"
#include "models/keystore.h"

#include <mutex>

namespace orvant::models {

namespace fs = std::filesystem;

const std::map<std::string, Preset, std::less<>> PRESETS = {
    {"anthropic", {"https://api.anthropic.com/v1", "claude-sonnet-5"}},
    {"openai", {"https://api.openai.com/v1", "gpt-5"}},
};

namespace {

constexpr const char* KEY_NAME = "provider";

// One save at a time: the key file and provider.json are each replaced through one temporary file, and
// the endpoint check must see the settings it is about to replace.
std::mutex s_save_mutex;

fs::path config_path() {
    return models::_data_dir() / "provider.json";
}

std::string strip_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}

// A provider may echo what it was sent, whole or in part; no run of 8 or more characters of the key
// may reach an error text through it.
std::string hide_key(std::string text, const std::string& key) {
    constexpr std::size_t RUN = 8;
    if (key.empty())
        return text;
    if (key.size() < RUN)
        return text::replace_all(text, key, "[key hidden]");
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // The longest run of the key that starts here.
        std::size_t longest = 0;
        for (std::size_t j = 0; j + RUN <= key.size() && longest < key.size() - j; ++j) {
            std::size_t n = 0;
            while (i + n < text.size() && j + n < key.size() && text[i + n] == key[j + n])
                ++n;
            longest = std::max(longest, n);
        }
        if (longest >= RUN) {
            out += "[key hidden]";
            i += longest;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// UTF-8 with undecodable bytes dropped rather than replaced.
std::string drop_undecodable(std::string_view bytes) {
    std::string out;
    for (char32_t c : text::to_u32(bytes))
        if (c != text::REPLACEMENT)
            text::append_utf8(out, c);
    return out;
}

} // namespace

std::optional<Json> get_config() {
    auto raw = files::read_text(config_path());
    if (!raw)
        return std::nullopt;
    auto parsed = json_text::parse(*raw);
    if (!parsed)
        throw OrvantError("could not read \"" + config_path().string() + "\": not JSON");
    return parsed;
}

Json set_config(const std::optional<std::string>& preset, const std::optional<std::string>& base_url,
                const std::optional<std::string>& model, const std::optional<std::string>& api_key) {
    Json cfg = Json::object();
    if (preset) {
        if (auto it = PRESETS.find(*preset); it != PRESETS.end())
            cfg = Json{{"base_url", it->second.base_url}, {"model", it->second.model}};
    }
    if (base_url && !base_url->empty())
        cfg["base_url"] = *base_url;
    if (model && !model->empty())
        cfg["model"] = *model;
    cfg["preset"] = preset ? Json(*preset) : Json(nullptr);

    if (json_text::get_string(cfg, "base_url").empty() || json_text::get_string(cfg, "model").empty())
        throw ProviderError("base_url and model are required");

    std::lock_guard lock(s_save_mutex);
    bool new_key = api_key && !api_key->empty();
    if (!new_key) {
        // The stored key is read first: one that cannot be unprotected fails the save whatever else changed.
        bool key_stored = models::load_key(KEY_NAME).has_value();
        Json old = get_config().value_or(Json::object());
        std::string old_base = json_text::get_string(old, "base_url");
        // A stored key is never sent to a new endpoint unless the user types it again.
        if (key_stored && !old_base.empty() && old_base != json_text::get_string(cfg, "base_url"))
            throw ProviderError("Changing the AI endpoint requires re-entering your API key.");
    } else {
        try {
            models::save_key(KEY_NAME, *api_key);
        } catch (const models::KeyStoreError& e) {
            log::warning("orvant", std::string("[orvant] provider key not saved: ") + e.what());
            throw ProviderError("Your API key could not be stored securely on this computer (no system key store "
                                "is available), so nothing was saved.");
        }
    }

    files::write_atomic(config_path(), json_text::store(cfg));
    return cfg;
}

bool configured() {
    auto cfg = get_config();
    if (!cfg || !cfg->is_object() || cfg->empty())
        return false;
    return models::load_key(KEY_NAME).has_value();
}

std::string chat(const Json& cfg, const Json& messages, double timeout, const std::function<bool()>& cancelled) {
    auto key = models::load_key(KEY_NAME);
    if (!key || key->empty())
        throw ProviderError("No API key configured - open Settings > Equip your own AI.");

    Json body = {{"model", json_text::get_string(cfg, "model")}, {"messages", messages}, {"stream", false}};
    http::Request request;
    request.method = "POST";
    request.url = strip_trailing_slashes(json_text::get_string(cfg, "base_url")) + "/chat/completions";
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + *key}};
    request.body = json_text::compact(body);
    request.connect_timeout = timeout;
    request.timeout = timeout;
    request.cancelled = cancelled;

    http::Response response;
    try {
        response = http::fetch(request);
    } catch (const std::exception& e) {
        throw ProviderError(hide_key("Could not reach your AI provider: " + std::string(e.what()), *key));
    }
    if (cancelled && cancelled())
        throw ProviderError("Stopped before your AI provider answered.");
    // The key is hidden before the cut: a cut through an echoed key would leave its first part.
    if (response.status < 200 || response.status >= 300)
        throw ProviderError("Your AI provider replied " + std::to_string(response.status) +
                            ". Check your key and model. (" +
                            text::cut(hide_key(drop_undecodable(response.body), *key), 300) + ")");

    auto answer = json_text::parse(text::decode_with_replacement(response.body));
    if (!answer)
        throw ProviderError("Could not reach your AI provider: the answer is not JSON");
    const Json* content = nullptr;
    if (answer->is_object()) {
        auto choices = answer->find("choices");
        if (choices != answer->end() && choices->is_array() && !choices->empty() && (*choices)[0].is_object()) {
            auto message = (*choices)[0].find("message");
            if (message != (*choices)[0].end() && message->is_object()) {
                auto c = message->find("content");
                if (c != message->end() && c->is_string())
                    content = &*c;
            }
        }
    }
    if (!content)
        throw ProviderError("Provider returned an unexpected response shape.");
    return content->get<std::string>();
}

} // namespace orvant::models
