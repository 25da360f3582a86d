// Everything that depends on the operating system: console, files, paths, process.
// One header; src/platform/posix and src/platform/windows implement it. Includes only src/base.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vemo::platform {

// An operating-system path: bytes on POSIX, UTF-16 on Windows.
using OsPath = std::filesystem::path;

// A failed system service. `text` is its display text: the system's message followed by
// " (os error N)", or a fixed text of the runtime ("stream did not contain valid UTF-8").
struct SysError {
  int code = 0;
  std::string text;
  bool already_exists = false;  // the failure says the name is taken
};

template <class T>
using SysResult = std::expected<T, SysError>;

// ---- bounds of what is read ------------------------------------------------------------

// An sfnt addresses its tables with 32-bit offsets, so no font file is larger; a larger input
// (or a stream that runs on past it, such as /dev/zero) is refused with kInputTooLarge.
inline constexpr std::uint64_t kMaxInputFileBytes = std::uint64_t(1) << 32;
inline constexpr std::string_view kInputTooLarge =
    "file is larger than 4 GiB, which no sfnt font can be";
// A line of standard input holds a face name or a dropped path; the longest Windows path,
// 32,767 UTF-16 units, takes up to about 96 KiB in UTF-8.
inline constexpr std::size_t kMaxInputLineBytes = std::size_t(128) << 10;

// ---- process and console ----------------------------------------------------------------

// Called once by the platform entry before anything else. On POSIX, writes to a closed pipe or
// past the file size limit then fail with an error instead of ending the process.
void set_command_line(std::vector<OsPath> args_without_program);
// The process arguments, the program's own path skipped.
const std::vector<OsPath>& command_line_args();

bool stdin_is_terminal();
// Console output has no error path: these never fail and never throw.
void print_stdout(std::string_view utf8) noexcept;
void print_stderr(std::string_view utf8) noexcept;
SysResult<void> flush_stdout();
// One line with its line break; empty at end of input.
SysResult<std::string> stdin_read_line();
[[noreturn]] void exit_process(int status);
std::uint32_t process_id();
// Display text of an operating-system error code, ending in " (os error N)".
std::string system_error_text(int code);

// ---- text and paths ---------------------------------------------------------------------

// Lossy text of an OS string (invalid sequences / unpaired surrogates become U+FFFD).
std::string os_text_lossy(const OsPath& path);
inline std::string path_display(const OsPath& path) {
  return os_text_lossy(path);
}
// Exact text of an OS string, none when it is not valid Unicode.
std::optional<std::string> os_text_exact(const OsPath& path);
OsPath text_to_os_path(std::string_view utf8);

std::optional<OsPath> path_parent(const OsPath& path);
std::optional<OsPath> path_file_stem(const OsPath& path);
std::optional<OsPath> path_extension(const OsPath& path);
OsPath path_join(const OsPath& dir, const OsPath& file_name);
bool paths_equal(const OsPath& a, const OsPath& b);
SysResult<OsPath> canonicalize_path(const OsPath& path);
// Any failure of the metadata query counts as absent.
bool path_exists(const OsPath& path);

// ---- files ------------------------------------------------------------------------------

SysResult<std::vector<std::uint8_t>> read_file(const OsPath& path);

// A whole input file's bytes (or only its refused header, see load_file), valid while the object
// lives. On POSIX a regular file is read into memory of its own mapping (see load_file); anything
// else into a vector.
class FileBytes {
 public:
  FileBytes() = default;
  explicit FileBytes(std::vector<std::uint8_t> data) : owned_(std::move(data)) {}
  // `length` bytes of a private mapping of `mapped_length` bytes, unmapped on destruction.
  FileBytes(std::uint8_t* mapped, std::size_t mapped_length, std::size_t length)
      : mapped_(mapped), mapped_length_(mapped_length), length_(length) {}
  FileBytes(FileBytes&& other) noexcept
      : owned_(std::move(other.owned_)),
        mapped_(std::exchange(other.mapped_, nullptr)),
        mapped_length_(std::exchange(other.mapped_length_, 0)),
        length_(std::exchange(other.length_, 0)) {}
  FileBytes& operator=(FileBytes&& other) noexcept {
    if (this != &other) {
      release();
      owned_ = std::move(other.owned_);
      mapped_ = std::exchange(other.mapped_, nullptr);
      mapped_length_ = std::exchange(other.mapped_length_, 0);
      length_ = std::exchange(other.length_, 0);
    }
    return *this;
  }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() { release(); }

  std::span<const std::uint8_t> bytes() const {
    if (mapped_ != nullptr) return {mapped_, length_};
    return owned_;
  }
  operator std::span<const std::uint8_t>() const { return bytes(); }
  std::size_t size() const { return bytes().size(); }

 private:
  void release();  // unmaps a mapping

  std::vector<std::uint8_t> owned_;
  std::uint8_t* mapped_ = nullptr;
  std::size_t mapped_length_ = 0;
  std::size_t length_ = 0;
};

// Tells from a file's first bytes whether the rest is worth reading.
using HeaderTest = std::function<bool(std::span<const std::uint8_t> header)>;
// The whole file, unless its first `header_size` bytes fail `accept`: then only those bytes, in
// constant memory and before the size bound is tested, so a stream or a huge file that starts
// wrong costs nothing. A file that ends before `header_size` bytes is read whole without the
// test; without a test every file is read whole.
SysResult<FileBytes> load_file(const OsPath& path, std::size_t header_size = 0,
                               const HeaderTest& accept = {});

// Reserves room for `size` bytes, in huge pages where the system offers them: filling megabytes
// of fresh memory costs a page fault per small page, more than the filling itself.
void reserve_in_huge_pages(std::vector<std::uint8_t>& buffer, std::size_t size);

// A file opened for writing; closed when destroyed.
class OutputFile {
 public:
  OutputFile() = default;
  explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
  OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();
  std::intptr_t handle() const { return handle_; }
  bool is_open() const { return handle_ != -1; }
  SysResult<void> close();

 private:
  std::intptr_t handle_ = -1;
};

// Creates a new file; fails (with already_exists set) when the name exists.
SysResult<OutputFile> create_new_file(const OsPath& path);
SysResult<void> write_all(OutputFile& file, std::span<const std::uint8_t> bytes);
// Flushes the file's data to stable storage.
SysResult<void> sync_file(OutputFile& file);
SysResult<void> remove_file(const OsPath& path);
// Renames within one directory; never replaces an existing target (already_exists set then).
// On Windows the rename is written through to the disk before it returns.
SysResult<void> rename_no_replace(const OsPath& from, const OsPath& to);
// Flushes a directory's entries to stable storage, so a name just given survives a power loss
// (the empty path is the current directory). Windows: nothing to do after a write-through rename.
SysResult<void> sync_directory(const OsPath& directory);

// Creates a new file as create_new_file does and, once it is ours, has every signal that would
// end the process (POSIX: all that can be caught but the faults SIGSEGV, SIGBUS, SIGFPE and
// SIGILL; Windows: Ctrl+C, Ctrl+Break, closing the console) delete it first; the process then
// ends as the signal would have ended it. Those signals are held back from the creation until
// the guard is set, so our file is never unguarded and a file of that name that is not ours is
// never deleted. A signal that is ignored, or handled by someone else, stays so.
SysResult<OutputFile> create_guarded_file(const OsPath& path);
// Ends the guard once the file has its final name or is deleted.
void clear_interrupt_cleanup();

// ---- test hook --------------------------------------------------------------------------

// When set, the file services that publishing uses report each call they make to it (the call's
// name and what sets it apart, e.g. "sync_directory /tmp" or "MoveFileExW flags=0x8"); a
// non-zero error code it returns makes that call fail with that code without being made. Only
// tests set it.
using FileCallRecorder = std::function<int(std::string_view call)>;
inline FileCallRecorder& file_call_recorder() {
  static FileCallRecorder recorder;
  return recorder;
}
// The code the recorder returns for `call`, 0 when none is set. A call whose name must be built
// tests file_call_recorder() first, so production runs allocate nothing for it.
inline int record_file_call(std::string_view call) {
  const auto& recorder = file_call_recorder();
  return recorder ? recorder(call) : 0;
}

}  // namespace vemo::platform
