// Loading a file behind a header test on POSIX: a refused header is all that is read, from a
// regular file, from one beyond the size bound and from a stream; an accepted one changes nothing.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace vemo::platform {
namespace {

constexpr std::size_t kHeader = 12;

std::string text_of(const FileBytes& data) {
  const auto bytes = data.bytes();
  return std::string(bytes.begin(), bytes.end());
}

class LoadFilePosix : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "vemo_load_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const char* name : {"/f.bin", "/fifo"}) ::unlink((dir_ + name).c_str());
    ::rmdir(dir_.c_str());
  }

  std::string write(const std::string& content) {
    const std::string path = dir_ + "/f.bin";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }

  // Loads `path` with a test that passes headers starting with "good" and records every header
  // it is shown.
  SysResult<FileBytes> load(const std::string& path) {
    return load_file(OsPath(path), kHeader, [this](std::span<const std::uint8_t> header) {
      shown_.emplace_back(header.begin(), header.end());
      return std::string(header.begin(), header.end()).starts_with("good");
    });
  }

  std::string dir_;
  std::vector<std::string> shown_;
};

TEST_F(LoadFilePosix, ARegularFileGivesItsRefusedHeaderOrItsWholeSelf) {
  std::string rest(3 << 20, '\0');
  for (std::size_t i = 0; i < rest.size(); ++i) rest[i] = char((i * 7919) >> 5);
  const struct {
    std::string content;
    std::string loaded;
    std::size_t headers_shown;
  } cases[] = {
      {"bad header.." + rest, "bad header..", 1},
      {"good header." + rest, "good header." + rest, 1},
      {"good header.", "good header.", 1},
      // Shorter than a header: whole, and never shown to the test.
      {"bad", "bad", 0},
      {"good header", "good header", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 16));
    shown_.clear();
    const auto loaded = load(write(c.content));
    ASSERT_TRUE(loaded) << loaded.error().text;
    EXPECT_EQ(text_of(*loaded), c.loaded);
    ASSERT_EQ(shown_.size(), c.headers_shown);
    if (c.headers_shown == 1) {
      EXPECT_EQ(shown_[0], c.content.substr(0, kHeader));
    }
  }
}

TEST_F(LoadFilePosix, TheHeaderIsTestedBeforeTheSizeBound) {
  for (const std::string& head : {std::string("bad header.."), std::string("good header.")}) {
    SCOPED_TRACE(head);
    const std::string path = write(head);
    // Sparse: no disk space, and no memory unless the whole file is read.
    ASSERT_EQ(::truncate(path.c_str(), off_t(kMaxInputFileBytes) + 1), 0);
    const auto loaded = load(path);
    if (head.starts_with("bad")) {
      ASSERT_TRUE(loaded) << loaded.error().text;
      EXPECT_EQ(text_of(*loaded), head);
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().text, kInputTooLarge);
    }
  }
}

TEST_F(LoadFilePosix, AStreamGivesItsRefusedHeaderOrItsWholeSelf) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Each fits the pipe's buffer, so the writer finishes however little is read.
  for (const std::string& content : {std::string("bad header..and more"),
                                     std::string("good header.and more"), std::string("good h")}) {
    SCOPED_TRACE(content);
    shown_.clear();
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << content; });
    const auto loaded = load(fifo);
    writer.join();
    ASSERT_TRUE(loaded) << loaded.error().text;
    const bool refused = content.starts_with("bad");
    EXPECT_EQ(text_of(*loaded), refused ? content.substr(0, kHeader) : content);
    EXPECT_EQ(shown_.size(), content.size() < kHeader ? 0u : 1u);
  }
  // A stream that never ends is refused by its header at once.
  const auto zero = load("/dev/zero");
  ASSERT_TRUE(zero) << zero.error().text;
  EXPECT_EQ(text_of(*zero), std::string(kHeader, '\0'));
}

TEST_F(LoadFilePosix, FailuresToOpenOrReadAreTheSystemsErrors) {
  const auto missing = load(dir_ + "/missing.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  const auto directory = load(dir_);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().code, EISDIR);
  EXPECT_EQ(directory.error().text, system_error_text(EISDIR));
  EXPECT_TRUE(shown_.empty());
}

}  // namespace
}  // namespace vemo::platform

#endif  // !defined(_WIN32)
