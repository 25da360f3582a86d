#include "main/publish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include "platform/platform.h"

namespace vemo {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::vector<std::uint8_t> as_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

std::string temporary_name(const std::string& output_name, int attempt) {
  return "." + output_name + ".vemo_font." + std::to_string(platform::process_id()) + "." +
         std::to_string(attempt) + ".tmp";
}

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("vemo_publish_" + std::to_string(platform::process_id()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(PublishTest, WritesExactBytesAndLeavesNoTemporaryFile) {
  std::vector<std::uint8_t> bytes(200000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  const fs::path output = dir_ / "MyFont_vemo.ttf";
  ASSERT_TRUE(publish_output(output, bytes).has_value());
  EXPECT_EQ(read_bytes(output), bytes);
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"MyFont_vemo.ttf"});
}

TEST_F(PublishTest, ZeroBytesGiveAnEmptyFile) {
  const fs::path output = dir_ / "empty.ttf";
  ASSERT_TRUE(publish_output(output, {}).has_value());
  EXPECT_TRUE(fs::exists(output));
  EXPECT_EQ(fs::file_size(output), 0u);
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"empty.ttf"});
}

TEST_F(PublishTest, StaleTemporaryNamesAreSkipped) {
  struct Case {
    int stale_count;  // attempts 0 .. stale_count - 1 are taken
  };
  for (const Case c : {Case{1}, Case{99}}) {
    const fs::path output = dir_ / ("out" + std::to_string(c.stale_count) + ".ttf");
    const std::string name = output.filename().string();
    std::set<std::string> expected = {name};
    for (int attempt = 0; attempt < c.stale_count; ++attempt) {
      write_bytes(dir_ / temporary_name(name, attempt), "stale");
      expected.insert(temporary_name(name, attempt));
    }
    const fs::path used = dir_ / temporary_name(name, c.stale_count);
    const auto bytes = as_bytes("new font bytes");
    std::vector<std::uint8_t> seen_before_rename;
    const auto result =
        publish_output(output, bytes, [&] { seen_before_rename = read_bytes(used); });
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // The whole content stood under the first free name before it took the output's name.
    EXPECT_EQ(seen_before_rename, bytes) << c.stale_count;
    EXPECT_EQ(read_bytes(output), bytes);
    EXPECT_EQ(read_bytes(dir_ / temporary_name(name, 0)), as_bytes("stale"));
    std::set<std::string> present;
    for (const auto& entry : names_in(dir_)) {
      if (entry == name || entry.starts_with("." + name + ".")) present.insert(entry);
    }
    EXPECT_EQ(present, expected);
  }
}

TEST_F(PublishTest, AllTemporaryNamesTakenFailsWithoutTouchingAnything) {
  const fs::path output = dir_ / "out.ttf";
  for (int attempt = 0; attempt < 100; ++attempt) {
    write_bytes(dir_ / temporary_name("out.ttf", attempt), std::to_string(attempt));
  }
  const auto before = names_in(dir_);
  const auto result = publish_output(output, as_bytes("font"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            "cannot allocate a unique temporary name beside " + platform::path_display(output));
  EXPECT_EQ(names_in(dir_), before);
  EXPECT_EQ(read_bytes(dir_ / temporary_name("out.ttf", 42)), as_bytes("42"));
}

TEST_F(PublishTest, MissingDirectoryFailsAtTheFirstAttempt) {
  const fs::path output = dir_ / "absent" / "out.ttf";
  const auto result = publish_output(output, as_bytes("font"));
  ASSERT_FALSE(result.has_value());
  const std::string expected_start =
      "cannot create temporary output " +
      platform::path_display(platform::path_join(dir_ / "absent", temporary_name("out.ttf", 0))) +
      ": ";
  EXPECT_TRUE(result.error().message.starts_with(expected_start)) << result.error().message;
  EXPECT_TRUE(result.error().message.ends_with(" (os error 2)")) << result.error().message;
  EXPECT_TRUE(names_in(dir_).empty());
}

TEST_F(PublishTest, OutputPresentAtTheLastTestIsNotOverwritten) {
  const fs::path output = dir_ / "out.ttf";
  write_bytes(output, "someone else's font");
  const auto result = publish_output(output, as_bytes("ours"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "output appeared during generation; refusing to overwrite: " +
                                        platform::path_display(output));
  EXPECT_EQ(read_bytes(output), as_bytes("someone else's font"));
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"out.ttf"});
}

TEST_F(PublishTest, OutputAppearingJustBeforeTheRenameIsNotReplaced) {
  const fs::path output = dir_ / "out.ttf";
  const auto result =
      publish_output(output, as_bytes("ours"), [&] { write_bytes(output, "theirs"); });
  ASSERT_FALSE(result.has_value());
  const std::string& message = result.error().message;
  EXPECT_TRUE(message.starts_with("cannot publish output " + platform::path_display(output) + ": "))
      << message;
  EXPECT_NE(message.find(" (os error "), std::string::npos) << message;
  EXPECT_EQ(read_bytes(output), as_bytes("theirs"));
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"out.ttf"});
}

TEST_F(PublishTest, OutputWithoutFileNameIsRefusedBeforeCreatingAnything) {
  const std::vector<fs::path> outputs = {dir_ / "sub" / "..", fs::path("/"), fs::path()};
  for (const auto& output : outputs) {
    const auto result = publish_output(output, as_bytes("font"));
    ASSERT_FALSE(result.has_value()) << output;
    EXPECT_EQ(result.error().message, "output path has no valid file name") << output;
  }
  EXPECT_TRUE(names_in(dir_).empty());
}

// Records the file services' calls for the length of one test; `fail` names a call that fails
// with EIO instead of being made.
class RecordedCalls {
 public:
  explicit RecordedCalls(std::string fail = {}) : fail_(std::move(fail)) {
    platform::file_call_recorder() = [this](std::string_view call) {
      calls.emplace_back(call);
      return call == fail_ ? 5 : 0;
    };
  }
  RecordedCalls(const RecordedCalls&) = delete;
  RecordedCalls& operator=(const RecordedCalls&) = delete;
  ~RecordedCalls() { platform::file_call_recorder() = nullptr; }

  std::vector<std::string> calls;

 private:
  std::string fail_;
};

TEST_F(PublishTest, AnAllocationThatFailsOnTheWayRemovesTheTemporaryFile) {
  const fs::path output = dir_ / "out.ttf";
  EXPECT_THROW(publish_output(output, as_bytes("font"), [] { throw std::bad_alloc(); }),
               std::bad_alloc);
  EXPECT_TRUE(names_in(dir_).empty());
}

#ifndef _WIN32
TEST_F(PublishTest, TheRenamedFileIsFlushedAndThenItsDirectory) {
  const fs::path output = dir_ / "out.ttf";
  RecordedCalls recorded;
  ASSERT_TRUE(publish_output(output, as_bytes("font")).has_value());
  const std::vector<std::string> expected = {"create_new_file", "write_all", "sync_file",
                                             "rename_no_replace", "sync_directory " + dir_.native()};
  EXPECT_EQ(recorded.calls, expected);
  EXPECT_EQ(read_bytes(output), as_bytes("font"));
}

TEST_F(PublishTest, AFailedDirectoryFlushIsReportedAndTheCompleteOutputStays) {
  const fs::path output = dir_ / "out.ttf";
  RecordedCalls recorded("sync_directory " + dir_.native());
  const auto result = publish_output(output, as_bytes("font"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "cannot publish output " + platform::path_display(output) +
                                        ": " + platform::system_error_text(5));
  EXPECT_EQ(read_bytes(output), as_bytes("font"));
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"out.ttf"});
}

TEST_F(PublishTest, FileNameThatIsNotUnicodeIsRefused) {
  const fs::path output = dir_ / std::string("bad\xff.ttf");
  const auto result = publish_output(output, as_bytes("font"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "output path has no valid file name");
  EXPECT_TRUE(names_in(dir_).empty());
}

// A file size limit makes the write fail part way, as a full disk would.
TEST_F(PublishTest, FailedWriteRemovesTheTemporaryFile) {
  const fs::path output = dir_ / "out.ttf";
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto result = publish_output(output, std::vector<std::uint8_t>(100000, 0xAB));
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(result.has_value());
  const std::string expected_start = "cannot finish temporary output " +
                                     platform::path_display(dir_ / temporary_name("out.ttf", 0)) +
                                     ": ";
  EXPECT_TRUE(result.error().message.starts_with(expected_start)) << result.error().message;
  EXPECT_TRUE(result.error().message.ends_with(" (os error 27)")) << result.error().message;
  EXPECT_TRUE(names_in(dir_).empty());
}
#endif

}  // namespace
}  // namespace vemo
