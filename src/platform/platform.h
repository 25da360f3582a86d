// Everything that depends on the operating system: console, files, paths, process.
// One header; src/platform/posix and src/platform/windows implement it. Includes only src/base.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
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

// ---- process and console ----------------------------------------------------------------

// Called once by the platform entry before anything else.
void set_command_line(std::vector<OsPath> args_without_program);
// The process arguments, the program's own path skipped.
const std::vector<OsPath>& command_line_args();

bool stdin_is_terminal();
void print_stdout(std::string_view utf8);
void print_stderr(std::string_view utf8);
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

// A whole input file's bytes, valid while the object lives. On POSIX a regular file is read into
// memory of its own mapping (see load_file); anything else into a vector.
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

SysResult<FileBytes> load_file(const OsPath& path);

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
SysResult<void> rename_no_replace(const OsPath& from, const OsPath& to);

}  // namespace vemo::platform
