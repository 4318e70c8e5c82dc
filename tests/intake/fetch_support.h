#pragma once

// A fetcher that treats one loopback address, 127.0.0.2, as the public internet, and resolves only the
// names a test gives it (never through the network).

#include "core/net.h"
#include "fakes/web_site_fake.h"
#include "intake/orvant_fetch.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvant::testing_support {

inline constexpr const char* PUBLIC_STAND_IN = "127.0.0.2";

// Name → the answers of successive resolutions (the last one repeats). Unknown names do not resolve.
class TestResolver {
public:
    void add(const std::string& name, std::vector<std::vector<std::string>> answers) {
        std::lock_guard lock(m_mutex);
        m_answers[name] = std::move(answers);
        m_calls[name] = 0;
    }
    std::vector<std::string> resolve(const std::string& name) {
        std::lock_guard lock(m_mutex);
        auto it = m_answers.find(name);
        if (it == m_answers.end() || it->second.empty())
            return {};
        std::size_t call = m_calls[name]++;
        return it->second[std::min(call, it->second.size() - 1)];
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::vector<std::vector<std::string>>> m_answers;
    std::map<std::string, std::size_t> m_calls;
};

inline intake::FetchOptions public_stand_in_options(const std::shared_ptr<TestResolver>& resolver,
                                                    std::string archive_base = "") {
    intake::FetchOptions options;
    options.policy.allowed = [](const std::string& ip) { return ip == PUBLIC_STAND_IN || net::is_global(ip); };
    options.policy.resolve = [resolver](const std::string& host) { return resolver->resolve(host); };
    options.archive_base = std::move(archive_base);
    return options;
}

// A fake site on the public stand-in address, reached by name ("books.test").
class PublicSiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_resolver->add("books.test", {{PUBLIC_STAND_IN}});
        m_fetcher = intake::Fetcher(public_stand_in_options(m_resolver, m_site.url()));
    }
    std::string site(const std::string& path) const {
        return "http://books.test:" + std::to_string(m_site.port()) + path;
    }

    fakes::FakeWebSite m_site{PUBLIC_STAND_IN};
    std::shared_ptr<TestResolver> m_resolver = std::make_shared<TestResolver>();
    intake::Fetcher m_fetcher;
};

// The message of the FetchError that `f` throws, or "no error".
template <typename F> std::string fetch_error(F&& f) {
    try {
        f();
    } catch (const intake::FetchError& e) {
        return e.what();
    }
    return "no error";
}

} // namespace orvant::testing_support
