// Path rules of Windows. A path is a UTF-16 string that splits into an optional prefix (a drive
// "C:", a server share "\\server\share", a device "\\.\name" or a verbatim "\\?\..." form), an
// optional root separator and names. "\" and "/" both separate, except inside verbatim paths,
// where only "\" does. Repeated and trailing separators add nothing; "." adds nothing except at
// the start of a relative path (and anywhere in a verbatim path); ".." is a name of its own.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/win_detail.h"

namespace vemo::platform {
namespace {

enum class Kind { kPrefix, kRoot, kCurrentDir, kParentDir, kName };

enum class PrefixType { kVerbatim, kVerbatimUnc, kVerbatimDisk, kDeviceNamespace, kUnc, kDisk };

struct Prefix {
  PrefixType type;
  std::size_t length;
  // What identifies the prefix: the drive letter in upper case, or server and share.
  std::wstring key;
};

struct Component {
  Kind kind;
  std::wstring_view text;
  std::size_t end;  // offset just past the component in the whole path
};

struct Components {
  std::optional<Prefix> prefix;
  bool has_root = false;
  std::vector<Component> list;
};

bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

bool is_ascii_letter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

wchar_t ascii_upper(wchar_t c) {
  return c >= L'a' && c <= L'z' ? c - (L'a' - L'A') : c;
}

// The text up to the next separator, and the position after that separator.
std::pair<std::wstring_view, std::size_t> next_component(std::wstring_view path, std::size_t from,
                                                         bool verbatim) {
  for (std::size_t i = from; i < path.size(); ++i) {
    if (path[i] == L'\\' || (!verbatim && path[i] == L'/')) {
      return {path.substr(from, i - from), i + 1};
    }
  }
  return {path.substr(from), path.size()};
}

std::size_t share_length(std::wstring_view server, std::wstring_view share) {
  return server.size() + (share.empty() ? 0 : 1 + share.size());
}

std::wstring share_key(std::wstring_view server, std::wstring_view share) {
  std::wstring key(server);
  key.push_back(L'\0');
  key.append(share);
  return key;
}

std::optional<Prefix> parse_prefix(std::wstring_view path) {
  const auto starts = [&](std::size_t at, std::wstring_view text) {
    if (path.size() < at + text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const wchar_t c = path[at + i];
      // In the leading "\\?\" and "\\.\" forms a slash stands for a backslash, except that a
      // verbatim prefix must be written with backslashes.
      if (c != text[i] && !(text[i] == L'\\' && c == L'/')) return false;
    }
    return true;
  };
  if (starts(0, L"\\\\")) {
    const bool verbatim = starts(2, L"?\\") && path.substr(0, 4).find(L'/') == std::wstring::npos;
    if (verbatim) {
      if (path.substr(4, 4) == L"UNC\\") {
        const auto [server, after_server] = next_component(path, 8, true);
        const auto [share, after_share] = next_component(path, after_server, true);
        return Prefix{PrefixType::kVerbatimUnc, 8 + share_length(server, share),
                      share_key(server, share)};
      }
      const auto [name, after] = next_component(path, 4, true);
      if (name.size() == 2 && name[1] == L':' && is_ascii_letter(name[0])) {
        return Prefix{PrefixType::kVerbatimDisk, 6, std::wstring(1, ascii_upper(name[0]))};
      }
      return Prefix{PrefixType::kVerbatim, 4 + name.size(), std::wstring(name)};
    }
    if (starts(2, L".\\")) {
      const auto [name, after] = next_component(path, 4, false);
      return Prefix{PrefixType::kDeviceNamespace, 4 + name.size(), std::wstring(name)};
    }
    const auto [server, after_server] = next_component(path, 2, false);
    const auto [share, after_share] = next_component(path, after_server, false);
    if (server.empty() || share.empty()) return std::nullopt;
    return Prefix{PrefixType::kUnc, 2 + share_length(server, share), share_key(server, share)};
  }
  if (path.size() >= 2 && path[1] == L':' && is_ascii_letter(path[0])) {
    return Prefix{PrefixType::kDisk, 2, std::wstring(1, ascii_upper(path[0]))};
  }
  return std::nullopt;
}

Components split_components(std::wstring_view path) {
  Components out;
  out.prefix = parse_prefix(path);
  std::size_t pos = 0;
  bool verbatim = false;
  if (out.prefix) {
    pos = out.prefix->length;
    const PrefixType type = out.prefix->type;
    verbatim = type == PrefixType::kVerbatim || type == PrefixType::kVerbatimUnc ||
               type == PrefixType::kVerbatimDisk;
    out.list.push_back({Kind::kPrefix, path.substr(0, pos), pos});
  }
  const bool physical_root = pos < path.size() && is_separator(path[pos]);
  // Every prefix but a drive letter stands for a root of its own.
  const bool implicit_root = out.prefix && out.prefix->type != PrefixType::kDisk;
  if (physical_root || implicit_root) {
    out.has_root = true;
    if (physical_root) ++pos;
    out.list.push_back({Kind::kRoot, path.substr(0, pos), pos});
  }
  const auto sep = [&](wchar_t c) { return c == L'\\' || (!verbatim && c == L'/'); };
  if (!out.has_root && pos < path.size() && path[pos] == L'.' &&
      (pos + 1 == path.size() || sep(path[pos + 1]))) {
    out.list.push_back({Kind::kCurrentDir, path.substr(pos, 1), pos + 1});
    ++pos;
  }
  while (pos < path.size()) {
    if (sep(path[pos])) {
      ++pos;
      continue;
    }
    const auto [name, after] = next_component(path, pos, verbatim);
    const std::size_t end = pos + name.size();
    if (name == L".") {
      if (verbatim) out.list.push_back({Kind::kCurrentDir, name, end});
    } else if (name == L"..") {
      out.list.push_back({Kind::kParentDir, name, end});
    } else {
      out.list.push_back({Kind::kName, name, end});
    }
    pos = end;
  }
  return out;
}

std::optional<std::wstring_view> file_name(std::wstring_view path) {
  const Components c = split_components(path);
  if (c.list.empty() || c.list.back().kind != Kind::kName) return std::nullopt;
  return c.list.back().text;
}

// Stem and extension of a name: the extension follows the last ".", but a name whose last
// "." is its first character (".fonts") is all stem.
std::pair<std::wstring_view, std::optional<std::wstring_view>> split_at_dot(
    std::wstring_view name) {
  const std::size_t dot = name.rfind(L'.');
  if (dot == std::wstring_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

std::optional<OsPath> path_parent(const OsPath& path) {
  const std::wstring& text = path.native();
  const Components c = split_components(text);
  if (c.list.empty()) return std::nullopt;
  const Kind last = c.list.back().kind;
  if (last == Kind::kPrefix || last == Kind::kRoot) return std::nullopt;
  if (c.list.size() == 1) return OsPath();
  return OsPath(text.substr(0, c.list[c.list.size() - 2].end));
}

std::optional<OsPath> path_file_stem(const OsPath& path) {
  const auto name = file_name(path.native());
  if (!name) return std::nullopt;
  return OsPath(std::wstring(split_at_dot(*name).first));
}

std::optional<OsPath> path_extension(const OsPath& path) {
  const auto name = file_name(path.native());
  if (!name) return std::nullopt;
  const auto extension = split_at_dot(*name).second;
  if (!extension) return std::nullopt;
  return OsPath(std::wstring(*extension));
}

OsPath path_join(const OsPath& dir, const OsPath& file_name) {
  const std::wstring& d = dir.native();
  const std::wstring& f = file_name.native();
  const Components name_parts = split_components(f);
  // A name with a prefix of its own replaces the directory; one with a root keeps its prefix.
  if (name_parts.prefix) return file_name;
  const Components dir_parts = split_components(d);
  if (name_parts.has_root) {
    return OsPath(d.substr(0, dir_parts.prefix ? dir_parts.prefix->length : 0) + f);
  }
  const bool bare_drive = dir_parts.prefix && dir_parts.prefix->type == PrefixType::kDisk &&
                          dir_parts.prefix->length == d.size();
  if (d.empty() || is_separator(d.back()) || bare_drive) return OsPath(d + f);
  return OsPath(d + L"\\" + f);
}

bool paths_equal(const OsPath& a, const OsPath& b) {
  if (a.native() == b.native()) return true;
  const Components ca = split_components(a.native());
  const Components cb = split_components(b.native());
  if (ca.list.size() != cb.list.size()) return false;
  for (std::size_t i = 0; i < ca.list.size(); ++i) {
    const Component& x = ca.list[i];
    const Component& y = cb.list[i];
    if (x.kind != y.kind) return false;
    if (x.kind == Kind::kPrefix &&
        (ca.prefix->type != cb.prefix->type || ca.prefix->key != cb.prefix->key)) {
      return false;
    }
    if (x.kind == Kind::kName && x.text != y.text) return false;
  }
  return true;
}

SysResult<OsPath> canonicalize_path(const OsPath& path) {
  // Opening the file itself (directories too) resolves links the way the file system does.
  const HANDLE file =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(win::last_os_error());
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      const SysError error = win::last_os_error();
      CloseHandle(file);
      return std::unexpected(error);
    }
    // A buffer too small is answered with the length needed, terminator included.
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(length);
  }
  CloseHandle(file);
  return OsPath(std::move(buffer));
}

bool path_exists(const OsPath& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // A link exists only when its target does: open through it.
  const HANDLE file =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

}  // namespace vemo::platform
