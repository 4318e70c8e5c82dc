#pragma once

// ZIP archives in memory (libzip stays behind this file): reading the members of an archive held in a
// buffer, and writing a new archive to a buffer. Shared by intake (uploads, EPUB) and the Word writer.
//
// Reading never trusts the archive: a member's declared uncompressed size is reported before anything is
// read, and a read yields at most the limit the caller passes (the declared size, once charged to a budget).

#include "core/error.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvant::zip {

struct ZipError : OrvantError {
    using OrvantError::OrvantError;
};

struct Entry {
    std::string name;       // as stored (UTF-8 guessed from the archive's flags)
    std::uint64_t size = 0; // declared uncompressed size
    bool is_dir = false;    // the name ends in "/"
};

class Reader {
public:
    // `data` is not copied and must outlive the reader. Throws ZipError with libzip's own words when it is
    // not a ZIP archive ("Not a zip archive").
    explicit Reader(std::string_view data);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Members in the archive's own order.
    const std::vector<Entry>& entries() const { return m_entries; }
    // Index of the member with exactly this name.
    std::optional<std::size_t> find(std::string_view name) const;
    // The member's content, at most `limit` bytes (reading stops there even when the data goes on).
    // Throws ZipError naming the member and libzip's reason (damaged data, bad checksum, encryption).
    std::string read(std::size_t index, std::uint64_t limit) const;

private:
    void* m_archive = nullptr; // zip_t*
    std::vector<Entry> m_entries;
};

class Writer {
public:
    enum class Compression { Deflate, Store };

    Writer();
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Adds a member; members are written in the order added. Throws ZipError.
    void add(std::string_view name, std::string data, Compression compression = Compression::Deflate);
    // The finished archive. The writer cannot be used after this. Throws ZipError.
    std::string finish();

private:
    void* m_archive = nullptr;      // zip_t*
    void* m_source = nullptr;       // zip_source_t*, the memory buffer the archive is written into
    std::deque<std::string> m_data; // member contents, kept alive until finish()
};

} // namespace orvant::zip
