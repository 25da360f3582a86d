#include "main/publish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include "allocation_failure.h"
#include "main/program.h"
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
// with EIO instead of being made, or that throws bad_alloc, as an allocation in it would, when
// `throws`.
class RecordedCalls {
 public:
  explicit RecordedCalls(std::string fail = {}, bool throws = false)
      : fail_(std::move(fail)), throws_(throws) {
    platform::file_call_recorder() = [this](std::string_view call) {
      calls.emplace_back(call);
      if (call == fail_ && throws_) throw std::bad_alloc();
      return call == fail_ ? 5 : 0;
    };
  }
  RecordedCalls(const RecordedCalls&) = delete;
  RecordedCalls& operator=(const RecordedCalls&) = delete;
  ~RecordedCalls() { platform::file_call_recorder() = nullptr; }

  std::vector<std::string> calls;

 private:
  std::string fail_;
  bool throws_;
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
  const auto result = publish_output(output, as_bytes("font"));
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->name_flushed);
  const std::vector<std::string> expected = {"create_new_file", "write_all", "sync_file",
                                             "rename_no_replace",
                                             "sync_directory " + dir_.native()};
  EXPECT_EQ(recorded.calls, expected);
  EXPECT_EQ(read_bytes(output), as_bytes("font"));
}

// Once the output has its name, publishing has succeeded: a directory flush that fails, or
// finds no memory to word its failure, is told in the result and the complete output stays.
TEST_F(PublishTest, AFailedDirectoryFlushStillPublishes) {
  struct Case {
    const char* name;
    bool throws;
    std::string flush_error;
  };
  const Case cases[] = {{"error", false, platform::system_error_text(5)}, {"no memory", true, ""}};
  for (const Case& c : cases) {
    const fs::path output = dir_ / (std::string(c.name) + ".ttf");
    const auto result = [&] {
      const RecordedCalls recorded("sync_directory " + dir_.native(), c.throws);
      return publish_output(output, as_bytes("font"));
    }();
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
    EXPECT_FALSE(result->name_flushed) << c.name;
    EXPECT_EQ(result->flush_error, c.flush_error) << c.name;
    EXPECT_EQ(read_bytes(output), as_bytes("font")) << c.name;
  }
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"error.ttf", "no memory.ttf"}));
}

TEST_F(PublishTest, FileNameThatIsNotUnicodeIsRefused) {
  const fs::path output = dir_ / std::string("bad\xff.ttf");
  const auto result = publish_output(output, as_bytes("font"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "output path has no valid file name");
  EXPECT_TRUE(names_in(dir_).empty());
}

// In a child of a death test: publishes 100000 bytes under a file size limit of 4096, as the
// program runs, and prints how publishing ended.
[[noreturn]] void publish_past_file_size_limit(const fs::path& output) {
  platform::set_command_line({});
  rlimit small{};
  getrlimit(RLIMIT_FSIZE, &small);
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  const auto result = publish_output(output, std::vector<std::uint8_t>(100000, 0xAB));
  std::fputs(result ? "published\n" : (result.error().message + "\n").c_str(), stderr);
  std::_Exit(result ? 0 : 1);
}

// A file size limit makes the write fail part way, as a full disk would; its signal does not
// end the process.
TEST_F(PublishTest, FailedWriteRemovesTheTemporaryFile) {
  const fs::path output = dir_ / "out.ttf";
  EXPECT_EXIT(publish_past_file_size_limit(output), ::testing::ExitedWithCode(1),
              "^cannot finish temporary output " + dir_.native() +
                  "/\\.out\\.ttf\\.vemo_font\\.[0-9]+\\.0\\.tmp: .* \\(os error 27\\)\n$");
  EXPECT_TRUE(names_in(dir_).empty());
}

// In a child of a death test: creates the guarded file, then raises the signal.
[[noreturn]] void raise_while_guarded(const fs::path& path, int signal_number) {
  const rlimit no_core{0, 0};  // the core-dumping signals leave no core file behind
  setrlimit(RLIMIT_CORE, &no_core);
  auto file = platform::create_guarded_file(path);
  if (file) std::raise(signal_number);
  std::_Exit(file ? 0 : 2);
}

// Each signal that would end the process removes the guarded file first and still ends it.
TEST_F(PublishTest, EveryTerminatingSignalRemovesTheGuardedFile) {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTRAP, SIGABRT,   SIGUSR1,
                              SIGUSR2, SIGALRM, SIGTERM,   SIGXCPU, SIGVTALRM, SIGPROF,
                              SIGSYS,  SIGPOLL, SIGSTKFLT, SIGPWR,  SIGRTMIN,  SIGRTMAX};
  for (const int signal_number : signals) {
    const fs::path path = dir_ / ("guarded" + std::to_string(signal_number));
    EXPECT_EXIT(raise_while_guarded(path, signal_number), ::testing::KilledBySignal(signal_number),
                "")
        << signal_number;
    EXPECT_FALSE(fs::exists(path)) << signal_number;
  }
  // Without a guard the signals have their own actions again: a file created plainly stays.
  EXPECT_EXIT(
      {
        auto file = platform::create_guarded_file(dir_ / "cleared");
        platform::clear_interrupt_cleanup();
        std::raise(SIGTERM);
        std::_Exit(file ? 0 : 2);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(fs::exists(dir_ / "cleared"));
}

// In a child of a death test: publishes while a signal comes during the creation of the
// temporary file, after leaving a file under the first temporary name when `stale`.
[[noreturn]] void signal_during_creation(const fs::path& output, bool stale) {
  // The name holds this process's id, so the stale file is made here, in the child.
  if (stale)
    write_bytes(output.parent_path() / temporary_name(output.filename().string(), 0),
                "left by another process");
  platform::file_call_recorder() = [](std::string_view call) {
    if (call == "create_new_file") std::raise(SIGTERM);
    return 0;
  };
  static_cast<void>(publish_output(output, as_bytes("font")));
  std::_Exit(0);
}

// A signal that comes while the temporary file is being created is held back until the guard
// is set: it removes the file when the file is ours, and leaves alone a file of that name that
// another process left (one with the same process id, long gone).
TEST_F(PublishTest, ASignalDuringTheCreationRemovesOnlyOurFile) {
  for (const bool stale : {false, true}) {
    EXPECT_EXIT(signal_during_creation(dir_ / "out.ttf", stale), ::testing::KilledBySignal(SIGTERM),
                "")
        << stale;
    std::vector<std::vector<std::uint8_t>> left;
    for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(read_bytes(entry.path()));
    std::vector<std::vector<std::uint8_t>> expected;
    if (stale) expected.push_back(as_bytes("left by another process"));
    EXPECT_EQ(left, expected) << stale;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
}

// Opens `path` as the stream `fd` writes to.
void send_stream_to(int fd, const fs::path& path) {
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(file, fd);
  ::close(file);
}

// In a child of a death test: the whole program, building `in.ttf` of `dir` into `out.ttf`;
// its exit status.
int build_out_of_in(const fs::path& dir) {
  platform::set_command_line(
      {"--allow-missing", "--face-name", "F", "-o", dir / "out.ttf", dir / "in.ttf"});
  return program_main();
}

// Writes `dir`/in.ttf, a font with one glyph.
void make_small_font(const fs::path& dir) {
  const std::string make_font = "/usr/bin/python3 -c \"import sys; sys.path.insert(0, '" +
                                std::string(VEMO_SOURCE_DIR) +
                                "/tests/fixtures'); from fonts import build_ttf; build_ttf('" +
                                (dir / "in.ttf").string() + "', {0x41: 'A'})\"";
  ASSERT_EQ(std::system(make_font.c_str()), 0);
}

std::string read_text(const fs::path& path) {
  const auto bytes = read_bytes(path);
  return {bytes.begin(), bytes.end()};
}

// In a child of a death test: builds with the directory flush failing (or finding no memory to
// say why), standard output to `stdout.txt`.
[[noreturn]] void build_with_failing_directory_flush(const fs::path& dir, bool throws) {
  send_stream_to(STDOUT_FILENO, dir / "stdout.txt");
  const RecordedCalls recorded("sync_directory " + dir.native(), throws);
  std::_Exit(build_out_of_in(dir));
}

// A run whose output stands complete under its name has succeeded: a failed directory flush
// costs one warning line, then the report as usual, and status 0.
TEST_F(PublishTest, ARunWhoseDirectoryFlushFailsSucceedsWithAWarning) {
  make_small_font(dir_);
  struct Case {
    bool throws;
    std::string warning;  // a regular expression
  };
  const Case cases[] = {
      {false, "^\\[warning\\] cannot flush directory " + dir_.native() +
                  ": Input/output error \\(os error 5\\); the output is complete, but its name "
                  "may not survive a power loss\n$"},
      {true, "^\\[warning\\] cannot flush directory " + dir_.native() +
                 "; the output is complete, but its name may not survive a power loss\n$"},
  };
  for (const Case& c : cases) {
    fs::remove(dir_ / "out.ttf");
    EXPECT_EXIT(build_with_failing_directory_flush(dir_, c.throws), ::testing::ExitedWithCode(0),
                c.warning)
        << c.throws;
    const std::string printed = read_text(dir_ / "stdout.txt");
    EXPECT_NE(printed.find("\n\n[build] input="), std::string::npos) << printed;
    EXPECT_NE(printed.find("\n[build] output=" + (dir_ / "out.ttf").string() + "\n"),
              std::string::npos)
        << printed;
    EXPECT_TRUE(printed.ends_with("\n生成完成。\n")) << printed;
    ASSERT_TRUE(fs::exists(dir_ / "out.ttf")) << c.throws;
    EXPECT_NE(printed.find("\n[build] output_bytes=" +
                           std::to_string(fs::file_size(dir_ / "out.ttf")) + "\n"),
              std::string::npos)
        << printed;
  }
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"in.ttf", "out.ttf", "stdout.txt"}));
}

constexpr int kNoFailureCame = 3;

// In a child of a death test: builds with the `nth` allocation after the creation of the
// temporary file failing, standard streams to `stdout.txt` and `stderr.txt`; ends with
// kNoFailureCame when the run made fewer allocations than that (0: none fails).
[[noreturn]] void build_failing_an_allocation_after_the_creation(const fs::path& dir, long nth) {
  send_stream_to(STDOUT_FILENO, dir / "stdout.txt");
  send_stream_to(STDERR_FILENO, dir / "stderr.txt");
  platform::file_call_recorder() = [nth](std::string_view call) {
    // Called just before the creation, which allocates nothing once the file is made.
    if (call == "create_new_file") test_support::fail_allocation(nth);
    return 0;
  };
  const int status = build_out_of_in(dir);
  std::_Exit(test_support::allocation_failure_pending() ? kNoFailureCame : status);
}

// Whatever allocation fails once the temporary file exists, no temporary file is left: before
// the rename the run fails with "out of memory" and no output, after it the run has succeeded
// with the complete output.
TEST_F(PublishTest, AnAllocationThatFailsAfterTheCreationLeavesNoTemporaryFile) {
  make_small_font(dir_);
  EXPECT_EXIT(build_failing_an_allocation_after_the_creation(dir_, 0), ::testing::ExitedWithCode(0),
              "");
  const auto complete = read_bytes(dir_ / "out.ttf");
  ASSERT_FALSE(complete.empty());
  const std::set<std::string> without_output = {"in.ttf", "stderr.txt", "stdout.txt"};
  std::set<std::string> with_output = without_output;
  with_output.insert("out.ttf");
  int succeeded = 0;
  for (long nth = 1;; ++nth) {
    ASSERT_LT(nth, 100000) << "the run allocates without end";
    fs::remove(dir_ / "out.ttf");
    int status = -1;
    EXPECT_EXIT(
        build_failing_an_allocation_after_the_creation(dir_, nth),
        [&status](int exit_status) {
          status = exit_status;
          return WIFEXITED(exit_status);
        },
        "")
        << nth;
    if (!WIFEXITED(status)) break;
    const int code = WEXITSTATUS(status);
    if (code == kNoFailureCame) break;
    if (code == 1) {
      EXPECT_EQ(read_text(dir_ / "stderr.txt"), "\n[error] out of memory\n") << nth;
      EXPECT_EQ(names_in(dir_), without_output) << nth;
    } else {
      ++succeeded;
      EXPECT_EQ(code, 0) << nth;
      EXPECT_EQ(names_in(dir_), with_output) << nth;
      EXPECT_EQ(read_bytes(dir_ / "out.ttf"), complete) << nth;
    }
  }
  EXPECT_GT(succeeded, 0) << "no allocation after the rename failed";
}
#endif

}  // namespace
}  // namespace vemo
