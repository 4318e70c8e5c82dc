#pragma once

#include "core/settings.h"

#include <functional>

namespace orvant::testing_support {

// The process's settings with a change, for the life of the object; the previous ones come back after.
// A module that keeps a value derived from the settings fixes it at its first use, so the change must
// come before that.
class ScopedSettings {
public:
    explicit ScopedSettings(const std::function<void(settings::Settings&)>& change) : m_old(settings::current()) {
        settings::Settings s = m_old;
        change(s);
        settings::_replace(s);
    }
    ~ScopedSettings() { settings::_replace(m_old); }
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

private:
    settings::Settings m_old;
};

// Changes the process's settings for good (a test environment set up once per process).
inline void change_settings(const std::function<void(settings::Settings&)>& change) {
    settings::Settings s = settings::current();
    change(s);
    settings::_replace(s);
}

} // namespace orvant::testing_support
