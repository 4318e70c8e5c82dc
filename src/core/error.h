#pragma once

#include <stdexcept>
#include <string>

namespace orvant {

// Base of every error kind of the system; the message is what failed and why.
class OrvantError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace orvant
