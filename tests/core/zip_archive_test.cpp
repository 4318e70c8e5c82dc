/*
 * Writes archives in memory with Writer and opens the resulting bytes with Reader, checking entry
 * order, folder marking, lookup by name, the read limit and the refusal of other data.
 */
#include "core/zip_archive.h"

#include <gtest/gtest.h>

namespace orvant::zip {
namespace {

TEST(ZipArchive, WritesAndReadsBackInOrder) {
    Writer writer;
    writer.add("mimetype", "application/epub+zip", Writer::Compression::Store);
    // The trailing slash is what makes this entry read back as a folder.
    writer.add("docs/", "");
    writer.add("docs/a.html", std::string(100000, 'a'));
    const std::string bytes = writer.finish();

    Reader reader(bytes);
    ASSERT_EQ(reader.entries().size(), 3u);
    EXPECT_EQ(reader.entries()[0].name, "mimetype");
    EXPECT_TRUE(reader.entries()[1].is_dir);
    EXPECT_EQ(reader.entries()[2].size, 100000u);
    EXPECT_EQ(reader.read(0, reader.entries()[0].size), "application/epub+zip");
    EXPECT_EQ(reader.read(*reader.find("docs/a.html"), 100000), std::string(100000, 'a'));
    EXPECT_FALSE(reader.find("missing").has_value());
}

TEST(ZipArchive, ReadStopsAtTheLimit) {
    Writer writer;
    writer.add("big.txt", std::string(3u << 20, 'x'));
    const std::string bytes = writer.finish();
    Reader reader(bytes);
    // The second argument caps the bytes returned: a 3 MiB entry read with a limit of 10 gives 10
    // bytes and no error.
    EXPECT_EQ(reader.read(0, 10).size(), 10u);
    EXPECT_EQ(reader.read(0, 0).size(), 0u);
}

TEST(ZipArchive, RefusesWhatIsNotAnArchive) {
    // The second input starts with a ZIP signature, so checking the first bytes is not enough.
    for (std::string_view data :
         {std::string_view(""), std::string_view("PK\x03\x04 not really"), std::string_view("plain text")}) {
        SCOPED_TRACE(std::string(data));
        EXPECT_THROW(Reader{data}, ZipError);
    }
}

} // namespace
} // namespace orvant::zip
