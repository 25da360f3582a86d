// File services on Windows, through the wide-character Win32 API.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/win_detail.h"

namespace vemo::platform {
namespace {

// Others may read, write or delete the files we have open, as with the C runtime's defaults.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(const OutputFile& file) {
  return reinterpret_cast<HANDLE>(file.handle());
}

std::unexpected<SysError> last_error() {
  return std::unexpected(win::last_os_error());
}

// Closed however the read ends, an exception of a failed allocation included.
struct Closer {
  HANDLE handle;
  ~Closer() { CloseHandle(handle); }
};

SysResult<HANDLE> open_for_reading(const OsPath& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  return file;
}

// Up to `size` bytes from where `file` stands, fewer when it ends first.
SysResult<std::vector<std::uint8_t>> read_head(HANDLE file, std::size_t size) {
  std::vector<std::uint8_t> head(size);
  std::size_t filled = 0;
  while (filled < size) {
    DWORD got = 0;
    if (!ReadFile(file, head.data() + filled, static_cast<DWORD>(size - filled), &got, nullptr)) {
      return last_error();
    }
    if (got == 0) break;
    filled += got;
  }
  head.resize(filled);
  return head;
}

// Reads the rest of `file` after `data` (what was read of it before), refusing more than the
// input bound.
SysResult<std::vector<std::uint8_t>> read_rest(HANDLE file, std::vector<std::uint8_t> data) {
  const std::unexpected<SysError> too_large(SysError{0, std::string(kInputTooLarge), false});
  LARGE_INTEGER size{};
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) && size.QuadPart > 0) {
    if (static_cast<std::uint64_t>(size.QuadPart) > kMaxInputFileBytes) return too_large;
    data.reserve(static_cast<std::size_t>(size.QuadPart));
  }
  std::vector<std::uint8_t> chunk(1 << 16);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
      return last_error();
    }
    if (got == 0) break;
    // A device or a pipe has no size to go by; it is read up to the bound and no further.
    if (data.size() + got > kMaxInputFileBytes) return too_large;
    data.insert(data.end(), chunk.begin(), chunk.begin() + got);
  }
  return data;
}

}  // namespace

SysResult<std::vector<std::uint8_t>> read_file(const OsPath& path) {
  const auto file = open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  const Closer closer{*file};
  return read_rest(*file, {});
}

// Windows reads its inputs; nothing is ever mapped.
void FileBytes::release() {}

SysResult<FileBytes> load_file(const OsPath& path, std::size_t header_size,
                               const HeaderTest& accept) {
  const auto file = open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  const Closer closer{*file};
  std::vector<std::uint8_t> head;
  if (header_size > 0 && accept) {
    auto read = read_head(*file, header_size);
    if (!read) return std::unexpected(std::move(read.error()));
    head = std::move(*read);
    // A file that ended is all read; a refused header is all that is wanted. Either way the
    // file's size has reserved nothing.
    if (head.size() < header_size || !accept(head)) return FileBytes(std::move(head));
  }
  auto data = read_rest(*file, std::move(head));
  if (!data) return std::unexpected(std::move(data.error()));
  return FileBytes(std::move(*data));
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    static_cast<void>(close());
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() {
  static_cast<void>(close());
}

SysResult<void> OutputFile::close() {
  if (handle_ == -1) return {};
  const HANDLE handle = reinterpret_cast<HANDLE>(std::exchange(handle_, -1));
  if (!CloseHandle(handle)) return last_error();
  return {};
}

SysResult<OutputFile> create_new_file(const OsPath& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  return OutputFile(reinterpret_cast<std::intptr_t>(file));
}

SysResult<void> write_all(OutputFile& file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD put = 0;
    if (!WriteFile(handle_of(file), bytes.data(), chunk, &put, nullptr)) return last_error();
    if (put == 0) return std::unexpected(SysError{0, "failed to write whole buffer", false});
    bytes = bytes.subspan(put);
  }
  return {};
}

SysResult<void> sync_file(OutputFile& file) {
  if (const int code = record_file_call("sync_file")) return std::unexpected(win::os_error(code));
  if (!FlushFileBuffers(handle_of(file))) return last_error();
  return {};
}

SysResult<void> remove_file(const OsPath& path) {
  if (!DeleteFileW(path.c_str())) return last_error();
  return {};
}

SysResult<void> rename_no_replace(const OsPath& from, const OsPath& to) {
  // Without MOVEFILE_REPLACE_EXISTING a taken name fails with ERROR_ALREADY_EXISTS; with
  // MOVEFILE_WRITE_THROUGH the new name is on the disk when the call returns.
  constexpr DWORD kFlags = MOVEFILE_WRITE_THROUGH;
  char call[40];
  std::snprintf(call, sizeof call, "MoveFileExW flags=0x%lX", static_cast<unsigned long>(kFlags));
  if (const int code = record_file_call(call)) return std::unexpected(win::os_error(code));
  if (!MoveFileExW(from.c_str(), to.c_str(), kFlags)) return last_error();
  return {};
}

// The write-through rename has put the name on the disk already.
SysResult<void> sync_directory(const OsPath& directory) {
  static_cast<void>(directory);
  return {};
}

}  // namespace vemo::platform
