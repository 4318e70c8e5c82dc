#pragma once

// Builders for intake test inputs: gzip streams, ZIP archives (through the shared writer, or by hand
// for archives that lie), small EPUBs, and fixture reads.

#include "core/zip_archive.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <zlib.h>

namespace orvant::intake::testing {

inline std::string fixture(std::string_view name) {
    std::ifstream in(std::string(ORVANT_TEST_DATA_DIR) + "/intake/" + std::string(name), std::ios::binary);
    if (!in)
        throw std::runtime_error("missing fixture " + std::string(name));
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// `repeat` times `data` through deflate with the given zlib parameters (the input is fed piecewise,
// so a large expansion never sits in memory).
inline std::string deflated(std::string_view data, std::size_t repeat, int level, int window_bits, int mem_level) {
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, window_bits, mem_level, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out;
    char buffer[1 << 16];
    for (std::size_t i = 0; i < repeat; ++i) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        zs.avail_in = static_cast<uInt>(data.size());
        const int flush = i + 1 == repeat ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buffer);
            zs.avail_out = sizeof buffer;
            rc = deflate(&zs, flush);
            out.append(buffer, sizeof buffer - zs.avail_out);
        } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
    deflateEnd(&zs);
    return out;
}

// One gzip member holding `data`; `repeat` times the data when given.
inline std::string gzip(std::string_view data, std::size_t repeat = 1, int level = 1) {
    return deflated(data, repeat, level, 15 + 16, 8);
}

inline std::string zip_of(const std::vector<std::pair<std::string, std::string>>& members) {
    zip::Writer writer;
    for (const auto& [name, data] : members)
        writer.add(name, data,
                   name == "mimetype" ? zip::Writer::Compression::Store : zip::Writer::Compression::Deflate);
    return writer.finish();
}

// Raw deflate (no header), for hand-made archives.
inline std::string deflate_raw(std::string_view data, std::size_t repeat = 1) {
    return deflated(data, repeat, 9, -15, 9);
}

// An archive written byte by byte, so tests can make it lie: each central entry names its own local
// header offset and sizes, and several entries may share one body.
struct RawMember {
    std::string name;
    std::string body;         // stored as is (already compressed when method is 8)
    std::uint16_t method = 0; // 0 store, 8 deflate
    std::uint32_t crc = 0;
    std::uint64_t declared = 0; // uncompressed size claimed in the headers
};

inline void put16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
}
inline void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

// What the local header and the central entry both say, from the version needed to the extra field's
// length (none).
inline void put_member_fields(std::string& out, const RawMember& m) {
    put16(out, 20);
    put16(out, 0);
    put16(out, m.method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, m.crc);
    put32(out, static_cast<std::uint32_t>(m.body.size()));
    put32(out, static_cast<std::uint32_t>(m.declared));
    put16(out, static_cast<std::uint32_t>(m.name.size()));
    put16(out, 0);
}

// `entries` lists, per central-directory entry, which member's local header it points at.
inline std::string raw_zip(const std::vector<RawMember>& members, const std::vector<std::size_t>& entries) {
    std::string out;
    std::vector<std::uint32_t> offsets;
    for (const auto& m : members) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        put32(out, 0x04034b50);
        put_member_fields(out, m);
        out += m.name;
        out += m.body;
    }
    const std::uint32_t cd_start = static_cast<std::uint32_t>(out.size());
    for (std::size_t e : entries) {
        const auto& m = members[e];
        put32(out, 0x02014b50);
        put16(out, 20);
        put_member_fields(out, m);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put32(out, 0);
        put32(out, offsets[e]);
        out += m.name;
    }
    const std::uint32_t cd_size = static_cast<std::uint32_t>(out.size()) - cd_start;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, cd_size);
    put32(out, cd_start);
    put16(out, 0);
    return out;
}

inline std::uint32_t crc_of(std::string_view data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// A minimal EPUB: container, package in `folder` with the given spine, and the chapters.
inline std::string epub_of(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& chapters,
                           const std::vector<std::string>& spine_hrefs, const std::string& creator = "") {
    const std::string prefix = folder.empty() ? "" : folder + "/";
    std::string manifest, spine;
    for (std::size_t i = 0; i < spine_hrefs.size(); ++i) {
        manifest += "<item id=\"c" + std::to_string(i) + "\" href=\"" + spine_hrefs[i] +
                    "\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"c" + std::to_string(i) + "\"/>";
    }
    std::string opf = "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" "
                      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><metadata>" +
                      (creator.empty() ? std::string() : "<dc:creator>" + creator + "</dc:creator>") +
                      "</metadata><manifest>" + manifest + "</manifest><spine>" + spine + "</spine></package>";
    std::vector<std::pair<std::string, std::string>> members = {
        {"mimetype", "application/epub+zip"},
        {"META-INF/container.xml",
         "<?xml version=\"1.0\"?><container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
         "<rootfile full-path=\"" +
             prefix +
             "content.opf\" media-type=\"application/oebps-package+xml\"/>"
             "</rootfiles></container>"},
        {prefix + "content.opf", opf}};
    for (const auto& c : chapters)
        members.push_back(c);
    return zip_of(members);
}

inline std::string xhtml(std::string_view body) {
    return "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title></title></head><body>" + std::string(body) +
           "</body></html>";
}

} // namespace orvant::intake::testing
