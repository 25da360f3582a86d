// File services on POSIX systems.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/memory.h"

namespace vemo::platform {
namespace {

constexpr unsigned kRenameNoReplace = 1;  // RENAME_NOREPLACE of renameat2

SysError errno_error(int code) {
  return SysError{code, system_error_text(code), code == EEXIST};
}

std::unexpected<SysError> last_error() {
  return std::unexpected(errno_error(errno));
}

int fd_of(const OutputFile& file) {
  return static_cast<int>(file.handle());
}

// Publishes `from` under `to` by a second link, which fails when `to` exists.
SysResult<void> link_then_unlink(const OsPath& from, const OsPath& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  // The output stands complete now; a leftover second name is harmless.
  ::unlink(from.c_str());
  return {};
}

std::unexpected<SysError> too_large() {
  return std::unexpected(SysError{0, std::string(kInputTooLarge), false});
}

// Reads what is left of `fd` into a vector after `data` (what was read of it before), refusing
// more than the input bound.
SysResult<std::vector<std::uint8_t>> read_whole(int fd, std::vector<std::uint8_t> data = {}) {
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    if (static_cast<std::uint64_t>(info.st_size) > kMaxInputFileBytes) return too_large();
    data.reserve(static_cast<std::size_t>(info.st_size));
  }
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) break;
    if (data.size() + static_cast<std::size_t>(got) > kMaxInputFileBytes) return too_large();
    data.insert(data.end(), chunk, chunk + got);
  }
  return data;
}

// A pipe or a device has no size to go by: it is read, after `head` (what was read of it
// before), into a reservation of the bound and one byte more, whose pages cost memory only as
// they fill. None when the reservation is refused.
std::optional<SysResult<FileBytes>> read_stream(int fd, std::span<const std::uint8_t> head) {
  const std::size_t length = static_cast<std::size_t>(kMaxInputFileBytes) + 1;
  void* block = ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) return std::nullopt;
  auto* base = static_cast<std::uint8_t*>(block);
  advise_huge_pages(base, length);
  std::copy(head.begin(), head.end(), base);
  std::size_t filled = head.size();
  while (filled < length) {
    const ssize_t got = ::read(fd, base + filled, std::min<std::size_t>(length - filled, 1 << 20));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int code = errno;
      ::munmap(block, length);
      return std::unexpected(errno_error(code));
    }
    if (got == 0) return FileBytes(base, length, filled);
    filled += static_cast<std::size_t>(got);
  }
  ::munmap(block, length);
  return too_large();
}

// Up to `size` bytes from the start of `fd`, fewer when it ends first. A regular file is read
// with pread, which leaves its offset at the start for the read of the whole file.
SysResult<std::vector<std::uint8_t>> read_head(int fd, bool regular, std::size_t size) {
  std::vector<std::uint8_t> head(size);
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got =
        regular ? ::pread(fd, head.data() + filled, size - filled, static_cast<off_t>(filled))
                : ::read(fd, head.data() + filled, size - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return last_error();
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  head.resize(filled);
  return head;
}

}  // namespace

SysResult<std::vector<std::uint8_t>> read_file(const OsPath& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error();
  auto data = read_whole(fd);
  ::close(fd);
  return data;
}

void FileBytes::release() {
  if (mapped_ != nullptr) ::munmap(mapped_, mapped_length_);
  mapped_ = nullptr;
  mapped_length_ = 0;
  length_ = 0;
}

SysResult<FileBytes> load_file(const OsPath& path, std::size_t header_size,
                               const HeaderTest& accept) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error();
  struct stat info {};
  const bool have_info = ::fstat(fd, &info) == 0;
  const bool regular = have_info && S_ISREG(info.st_mode);
  std::vector<std::uint8_t> head;
  if (header_size > 0 && accept) {
    auto read = read_head(fd, regular, header_size);
    if (!read) {
      ::close(fd);
      return std::unexpected(std::move(read.error()));
    }
    head = std::move(*read);
    // A stream that ended is all read; a refused header is all that is wanted.
    if ((!regular && head.size() < header_size) || (head.size() == header_size && !accept(head))) {
      ::close(fd);
      return FileBytes(std::move(head));
    }
    // A regular file is read again below from its start, where pread left its offset.
  }
  if (regular && static_cast<std::uint64_t>(info.st_size) > kMaxInputFileBytes) {
    ::close(fd);
    return too_large();
  }
  if (have_info && !regular) {
    auto streamed = read_stream(fd, head);
    if (!streamed) {
      auto data = read_whole(fd, std::move(head));
      streamed = data ? SysResult<FileBytes>(FileBytes(std::move(*data)))
                      : SysResult<FileBytes>(std::unexpected(std::move(data.error())));
    }
    ::close(fd);
    return std::move(*streamed);
  }
  if (have_info && info.st_size > 0) {
    // Read, not mapped: a mapped file that another program shortens kills the reader. The bytes
    // go to anonymous memory in huge pages where Linux offers them, since faulting in megabytes
    // of small fresh pages costs more than the rest of a build. One spare byte tells a file that
    // grew since fstat, which is then read the ordinary way.
    const auto size = static_cast<std::size_t>(info.st_size);
    const std::size_t length = size + 1 + kHugePage;
    void* block =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block != MAP_FAILED) {
      auto* base = static_cast<std::uint8_t*>(block);
      advise_huge_pages(base, length);
      std::size_t filled = 0;
      int failure = 0;
      while (filled <= size) {
        const ssize_t got = ::read(fd, base + filled, size + 1 - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failure = errno;
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
      }
      if (failure == 0 && filled <= size) {
        ::close(fd);
        return FileBytes(base, length, filled);
      }
      ::munmap(block, length);
      if (failure != 0) {
        ::close(fd);
        return std::unexpected(errno_error(failure));
      }
      // Grew while being read: the ordinary read below takes the whole of it.
    }
  }
  ::close(fd);
  auto data = read_file(path);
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
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  // The descriptor is gone after close() whatever it returns; never retry.
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

SysResult<OutputFile> create_new_file(const OsPath& path) {
  if (const int code = record_file_call("create_new_file")) {
    return std::unexpected(errno_error(code));
  }
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error();
  return OutputFile(fd);
}

SysResult<void> write_all(OutputFile& file, std::span<const std::uint8_t> bytes) {
  if (const int code = record_file_call("write_all")) return std::unexpected(errno_error(code));
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd_of(file), bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (put == 0) return std::unexpected(SysError{0, "failed to write whole buffer", false});
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return {};
}

SysResult<void> sync_file(OutputFile& file) {
  if (const int code = record_file_call("sync_file")) return std::unexpected(errno_error(code));
  while (::fsync(fd_of(file)) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

SysResult<void> remove_file(const OsPath& path) {
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

SysResult<void> rename_no_replace(const OsPath& from, const OsPath& to) {
  if (const int code = record_file_call("rename_no_replace")) {
    return std::unexpected(errno_error(code));
  }
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), kRenameNoReplace) ==
      0) {
    return {};
  }
  const int code = errno;
  // File systems without the flag (some network ones) still refuse a taken name for link().
  if (code != EINVAL && code != ENOSYS && code != ENOTSUP && code != EOPNOTSUPP) {
    return std::unexpected(errno_error(code));
  }
#else
  static_cast<void>(kRenameNoReplace);
#endif
  return link_then_unlink(from, to);
}

SysResult<void> sync_directory(const OsPath& directory) {
  // Runs after the output has its name: nothing here may allocate and fail unless the flush does.
  const char* path = directory.empty() ? "." : directory.c_str();
  if (file_call_recorder()) {
    if (const int code = record_file_call("sync_directory " + std::string(path))) {
      return std::unexpected(errno_error(code));
    }
  }
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error();
  int code = 0;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // A file system that cannot sync a directory has nothing there to flush.
    if (errno != EINVAL) code = errno;
    break;
  }
  ::close(fd);
  if (code != 0) return std::unexpected(errno_error(code));
  return {};
}

}  // namespace vemo::platform
