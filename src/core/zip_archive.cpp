/*
 * Reads ZIP archives held in memory and builds new ones there, through libzip. Reader lists the
 * entries once when constructed, and an entry's place in that list is the index that find returns
 * and read expects. Writer collects members through add; finish then closes the archive and reads
 * the bytes back, after which the writer accepts no more calls to either. Failures that are
 * reported arrive as ZipError.
 */
#include "core/zip_archive.h"

#include <zip.h>

namespace orvant::zip {

namespace {

// Ends the life of `error`: the message belongs to it, so it is copied before the error is
// released.
std::string error_text(zip_error_t* error) {
    std::string text = zip_error_strerror(error);
    zip_error_fini(error);
    return text;
}

zip_t* archive(void* p) {
    return static_cast<zip_t*>(p);
}

} // namespace

Reader::Reader(std::string_view data) {
    // libzip reads an empty buffer as an empty archive; an empty file is no archive at all.
    if (data.empty())
        throw ZipError("Not a zip archive");
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, and it makes no copy either, so the caller's data
    // must outlive the Reader.
    zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
    if (!source)
        throw ZipError(error_text(&error));
    zip_t* za = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!za) {
        // libzip takes over the source only when opening succeeds, so on failure it is released
        // here.
        zip_source_free(source);
        throw ZipError(error_text(&error));
    }
    zip_error_fini(&error);
    m_archive = za;
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        Entry entry;
        // An entry whose details cannot be read is still added, which keeps list positions equal
        // to libzip indexes.
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) == 0) {
            if (st.valid & ZIP_STAT_NAME)
                entry.name = st.name;
            if (st.valid & ZIP_STAT_SIZE)
                entry.size = st.size;
        }
        entry.is_dir = !entry.name.empty() && entry.name.back() == '/';
        m_entries.push_back(std::move(entry));
    }
}

Reader::~Reader() {
    // Closes without writing and releases the source along with the archive.
    if (m_archive)
        zip_discard(archive(m_archive));
}

// Exact comparison from the front, so the first of several entries with the same name wins.
std::optional<std::size_t> Reader::find(std::string_view name) const {
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].name == name)
            return i;
    return std::nullopt;
}

// Returns at most `limit` bytes and stops there without an error, so a result of exactly that size
// may be only the start of the member.
std::string Reader::read(std::size_t index, std::uint64_t limit) const {
    if (index >= m_entries.size())
        throw ZipError("no such ZIP member");
    const std::string& name = m_entries[index].name;
    zip_file_t* file = zip_fopen_index(archive(m_archive), index, 0);
    if (!file)
        throw ZipError("could not open \"" + name + "\": " + zip_strerror(archive(m_archive)));
    std::string out;
    // Grow as data arrives: a declared size is a claim, not an allocation to make up front.
    constexpr std::uint64_t STEP = 1u << 20;
    while (out.size() < limit) {
        // The last step shrinks to fit: a limit of 2.5 MiB is read as 1, 1 and 0.5 MiB.
        const std::uint64_t want = std::min<std::uint64_t>(STEP, limit - out.size());
        const std::size_t at = out.size();
        out.resize(at + want);
        const zip_int64_t got = zip_fread(file, out.data() + at, want);
        if (got < 0) {
            // Copied first, because closing the file releases the message.
            std::string reason = zip_file_strerror(file);
            zip_fclose(file);
            throw ZipError("could not read \"" + name + "\": " + reason);
        }
        // A read may deliver less than asked, so the unused tail is cut off before the next round.
        out.resize(at + static_cast<std::size_t>(got));
        if (got == 0)
            break;
    }
    zip_fclose(file);
    return out;
}

Writer::Writer() {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!source)
        throw ZipError("could not start a ZIP archive: " + error_text(&error));
    zip_t* za = zip_open_from_source(source, ZIP_TRUNCATE, &error);
    if (!za) {
        zip_source_free(source);
        throw ZipError("could not start a ZIP archive: " + error_text(&error));
    }
    zip_error_fini(&error);
    // The archive closes its source on zip_close; keep it to read the written bytes back.
    zip_source_keep(source);
    m_archive = za;
    m_source = source;
}

Writer::~Writer() {
    if (m_archive)
        zip_discard(archive(m_archive));
    // The reference kept by the constructor is separate from the archive's own, so it is released
    // here whether or not finish ran.
    if (m_source)
        zip_source_free(static_cast<zip_source_t*>(m_source));
}

void Writer::add(std::string_view name, std::string data, Compression compression) {
    if (!m_archive)
        throw ZipError("the ZIP archive is already finished");
    // libzip reads member data only when the archive is closed, so the bytes must stay where they
    // are until then. m_data must therefore not move earlier elements as it grows.
    const std::string& kept = m_data.emplace_back(std::move(data));
    zip_source_t* member = zip_source_buffer(archive(m_archive), kept.data(), kept.size(), 0);
    if (!member)
        throw ZipError("could not add \"" + std::string(name) + "\": " + zip_strerror(archive(m_archive)));
    const zip_int64_t index =
        zip_file_add(archive(m_archive), std::string(name).c_str(), member, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(member);
        throw ZipError("could not add \"" + std::string(name) + "\": " + zip_strerror(archive(m_archive)));
    }
    const zip_int32_t method = compression == Compression::Store ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    zip_set_file_compression(archive(m_archive), static_cast<zip_uint64_t>(index), method, 0);
}

std::string Writer::finish() {
    if (!m_archive)
        throw ZipError("the ZIP archive is already finished");
    zip_t* za = archive(m_archive);
    // A failed close leaves the archive open, so m_archive stays set for the destructor to
    // discard.
    if (zip_close(za) != 0) {
        std::string reason = zip_strerror(za);
        throw ZipError("could not write the ZIP archive: " + reason);
    }
    // The close has freed the handle; clearing it prevents a second release and makes later calls
    // throw.
    m_archive = nullptr;
    m_data.clear();
    auto* source = static_cast<zip_source_t*>(m_source);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(source, &st) != 0 || zip_source_open(source) != 0)
        throw ZipError(std::string("could not read the written ZIP archive: ") +
                       zip_error_strerror(zip_source_error(source)));
    std::string out(st.size, '\0');
    const zip_int64_t got = out.empty() ? 0 : zip_source_read(source, out.data(), out.size());
    zip_source_close(source);
    if (got < 0 || static_cast<std::uint64_t>(got) != st.size)
        throw ZipError("could not read the written ZIP archive");
    return out;
}

} // namespace orvant::zip
