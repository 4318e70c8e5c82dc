#pragma once

// Code-point positions of byte offsets that arrive in ascending order (regex matches left to right),
// counted incrementally instead of from the start each time. The text is valid UTF-8.

#include <cstddef>
#include <string_view>

namespace orvant::verify {

class CodePointCounter {
public:
    explicit CodePointCounter(std::string_view text) : m_text(text) {}

    std::size_t at(std::size_t byte_offset) {
        if (byte_offset < m_byte) {
            m_byte = 0;
            m_cp = 0;
        }
        for (; m_byte < byte_offset && m_byte < m_text.size(); ++m_byte)
            if ((static_cast<unsigned char>(m_text[m_byte]) & 0xC0) != 0x80)
                ++m_cp;
        return m_cp;
    }

private:
    std::string_view m_text;
    std::size_t m_byte = 0;
    std::size_t m_cp = 0;
};

} // namespace orvant::verify
