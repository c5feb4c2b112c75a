// Archives are read back by independent readers (libarchive, unzip -t), and
// the format's limits refuse as they should without writing gigabytes.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "zizo/api/data_export/csv.hpp"
#include "zizo/api/data_export/zip.hpp"
#include "zizo/api/data_export/zip_file_sink.hpp"

namespace zizo::api::data_export {
namespace {

struct ReadBack {
  std::string name;
  std::string bytes;
};

std::vector<ReadBack> read_with_libarchive(const std::filesystem::path& path) {
  // Without a UTF-8 locale libarchive warns on names outside ASCII.
  std::setlocale(LC_ALL, "C.UTF-8");
  std::vector<ReadBack> entries;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 1 << 16), ARCHIVE_OK) << archive_error_string(a);
  archive_entry* entry = nullptr;
  // An entry that comes with a warning is still kept. The end of the archive and an error both end
  // the loop, so a damaged archive shows up as too few entries in the caller's count.
  for (int status; (status = archive_read_next_header(a, &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN;) {
    const char* name = archive_entry_pathname_utf8(entry);
    ReadBack item{name ? name : "", {}};
    char chunk[1 << 16];
    // Zero means the end of the entry and a negative number an error; both stop the reading, and a
    // cut-off entry then fails the comparison of bytes.
    for (la_ssize_t n; (n = archive_read_data(a, chunk, sizeof chunk)) > 0;) item.bytes.append(chunk, n);
    entries.push_back(std::move(item));
  }
  archive_read_free(a);
  return entries;
}

// Gives 0 only when unzip runs and accepts the archive; a machine without unzip gives another
// status, so the tests that call this need it installed.
int unzip_test(const std::filesystem::path& path) {
  std::string command = "unzip -tq '" + path.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str());
}

// Owns a fresh directory for one test and removes it with its contents, also when a failed ASSERT
// leaves the test early.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zizo-zip-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs a buffer that can be
    // changed.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The same seed gives the same bytes on each run. The cells hold quotes, letters outside ASCII, a
// leading equals sign and a line break, so the archives carry more than plain text.
std::string csv_of(int rows, int seed) {
  std::mt19937 random(seed);
  std::string out(kCsvBom);
  std::vector<std::string> header{"id", "name", "note"};
  append_csv_row(out, std::span<const std::string>(header));
  for (int i = 0; i < rows; ++i) {
    std::vector<std::string> row{std::to_string(i), "Ọlá \"Ade\" " + std::to_string(random()), "=1,2\nthree"};
    append_csv_row(out, std::span<const std::string>(row));
  }
  return out;
}

TEST(Zip, InMemoryArchiveReadsBack) {
  TempDir dir;
  std::vector<ExportFile> files{
      {"patients.csv", csv_of(500, 1)}, {"visits.csv", csv_of(40, 2)}, {"empty.csv", ""}, {"Ọlá.csv", csv_of(3, 3)}};
  auto archive = zip_stored(files, 0x4bdd, 0x5a3f);
  ASSERT_TRUE(archive);
  auto path = dir.path() / "export.zip";
  // The stream is a temporary that closes at the end of this statement, so the whole archive is in
  // the file before the readers open it.
  std::ofstream(path, std::ios::binary) << *archive;

  auto entries = read_with_libarchive(path);
  ASSERT_EQ(entries.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(entries[i].name, files[i].name);
    EXPECT_EQ(entries[i].bytes, files[i].bytes) << files[i].name;
  }
  EXPECT_EQ(unzip_test(path), 0);
}

TEST(Zip, StreamedArchiveMatchesInMemoryOne) {
  TempDir dir;
  std::vector<ExportFile> files{{"a.csv", csv_of(2000, 4)}, {"b.csv", ""}, {"c.csv", csv_of(10, 5)}};
  auto path = dir.path() / "streamed.zip";
  auto sink = FileZipSink::create(path);
  ASSERT_TRUE(sink) << sink.error();
  ZipWriter writer(*sink, 0x4bdd, 0x5a3f);
  for (const auto& file : files) {
    ASSERT_TRUE(writer.begin(file.name));
    // Uneven pieces cross the sink's buffer and the CRC's running value.
    for (std::size_t at = 0; at < file.bytes.size(); at += 777) {
      // substr shortens the last piece to what is left. The empty b.csv never gets here, which
      // covers an entry that is begun and ended with no data.
      ASSERT_TRUE(writer.append(std::string_view(file.bytes).substr(at, 777)));
    }
    ASSERT_TRUE(writer.end());
  }
  ASSERT_TRUE(writer.finish());
  // Closed before the file is read, since the sink holds bytes in a buffer.
  ASSERT_TRUE(sink->close());

  std::ifstream in(path, std::ios::binary);
  std::stringstream streamed;
  streamed << in.rdbuf();
  // Byte equality needs the same two stamps on both sides, as they are written into the archive.
  EXPECT_EQ(streamed.str(), zip_stored(files, 0x4bdd, 0x5a3f).value());
  EXPECT_EQ(unzip_test(path), 0);
  EXPECT_EQ(read_with_libarchive(path).size(), files.size());
}

TEST(Zip, CrcIsZipsStandardOne) {
  EXPECT_EQ(zip_crc32(""), 0u);
  EXPECT_EQ(zip_crc32("123456789"), 0xCBF43926u);
  // Handing in the CRC of the first piece carries the sum on, so the pieces "1234" and "56789"
  // give the value of the whole text.
  EXPECT_EQ(zip_crc32("56789", zip_crc32("1234")), 0xCBF43926u);
}

TEST(Zip, OutOfOrderCallsAreRefused) {
  StringZipSink sink;
  ZipWriter writer(sink, 0, 0);
  EXPECT_EQ(writer.append("x").error().fault, ZipFault::Misuse);
  // A second writer is used so that the refusal above cannot affect begin. Its entry "a" stays
  // open, and so neither another entry nor the end of the archive is accepted.
  ZipWriter open(sink, 0, 0);
  ASSERT_TRUE(open.begin("a"));
  EXPECT_EQ(open.add("b", "").error().fault, ZipFault::Misuse);
  EXPECT_EQ(open.finish().error().fault, ZipFault::Misuse);
}

// Sizes are injected into the layout, the writer's only judge of limits.
TEST(ZipLimits, RefuseWhatTheFormatCannotHold) {
  {
    ZipLayout layout;
    EXPECT_TRUE(layout.open_entry(kZipMax16));
    EXPECT_EQ(layout.open_entry(kZipMax16 + 1).error().fault, ZipFault::TooLarge);
  }
  {
    ZipLayout layout;
    ASSERT_TRUE(layout.open_entry(5));
    // The data alone is exactly at its limit and is accepted; the header and the five-byte name in
    // front of it push the end of the entry past the limit.
    EXPECT_TRUE(layout.close_entry(5, kZipMax32));
    // The archive's local part now ends past 4 GiB: no end record can point at it.
    EXPECT_EQ(layout.close_archive().error().fault, ZipFault::TooLarge);
  }
  {
    ZipLayout layout;
    ASSERT_TRUE(layout.open_entry(5));
    EXPECT_EQ(layout.close_entry(5, kZipMax32 + 1).error().fault, ZipFault::TooLarge);
  }
  {
    // A header may start at the last offset below 2^32 but not at 2^32.
    ZipLayout layout;
    // The layout only adds up sizes, so an entry can be closed here without being opened. Header
    // plus data come to kZipMax32, which is where the next entry starts; the empty entry after it
    // moves the offset on by one more header.
    ASSERT_TRUE(layout.close_entry(0, kZipMax32 - kZipLocalHeaderSize));
    EXPECT_EQ(layout.open_entry(0).value(), kZipMax32);
    ASSERT_TRUE(layout.close_entry(0, 0));
    EXPECT_EQ(layout.open_entry(0).error().fault, ZipFault::TooLarge);
  }
  {
    ZipLayout layout;
    for (std::uint64_t i = 0; i < kZipMax16; ++i) ASSERT_TRUE(layout.close_entry(0, 0));
    EXPECT_EQ(layout.close_archive().value().entries, kZipMax16);
    // close_archive does not end the layout, so one more entry can be added to go just past the
    // count.
    ASSERT_TRUE(layout.close_entry(0, 0));
    EXPECT_EQ(layout.close_archive().error().fault, ZipFault::TooLarge);
  }
}

TEST(ZipLimits, WriterGivesNothingPastALimit) {
  std::vector<ExportFile> long_name{{std::string(kZipMax16 + 1, 'n'), "x"}};
  EXPECT_FALSE(zip_stored(long_name, 0, 0));
  std::vector<ExportFile> longest_name{{std::string(kZipMax16, 'n'), "x"}};
  EXPECT_TRUE(zip_stored(longest_name, 0, 0));

  std::vector<ExportFile> many(kZipMax16 + 1, ExportFile{"f", ""});
  EXPECT_FALSE(zip_stored(many, 0, 0));
  many.pop_back();
  auto archive = zip_stored(many, 0, 0);
  ASSERT_TRUE(archive);
  // Each entry has a one-byte name and no data, so it costs a local header, a central header and
  // the name twice; one end record follows them all.
  EXPECT_EQ(archive->size(), kZipMax16 * (kZipLocalHeaderSize + 1 + kZipCentralHeaderSize + 1) + kZipEndRecordSize);
}

TEST(ZipLimits, WriterRefusesAfterAFailure) {
  StringZipSink sink;
  ZipWriter writer(sink, 0, 0);
  EXPECT_EQ(writer.add(std::string(kZipMax16 + 1, 'n'), "").error().fault, ZipFault::TooLarge);
  // This entry would be fine by itself. It is refused because of the earlier failure, and finish
  // is too, so no archive is completed after an entry was lost.
  EXPECT_FALSE(writer.add("ok.csv", ""));
  EXPECT_FALSE(writer.finish());
}

}  // namespace
}  // namespace zizo::api::data_export
