// Path services for POSIX systems. A path is a byte string; only "/" separates components
// and there is no drive or other prefix. Components are read as follows: a leading "/" is
// the root; names lie between separators; repeated and trailing separators add nothing;
// "." adds nothing except at the very start of a relative path; ".." is a component of its
// own (never resolved against the one before it).
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"

namespace vemo::platform {
namespace {

enum class ComponentKind { kCurrentDir, kParentDir, kName };

struct Component {
  ComponentKind kind;
  std::string_view text;
  std::size_t end;  // byte offset just past the component in the whole path
};

struct Components {
  bool has_root = false;
  std::vector<Component> list;
};

Components split_components(std::string_view path) {
  Components out;
  out.has_root = path.starts_with('/');
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(i, end - i);
    if (name == ".") {
      if (i == 0) out.list.push_back({ComponentKind::kCurrentDir, name, end});
    } else if (name == "..") {
      out.list.push_back({ComponentKind::kParentDir, name, end});
    } else {
      out.list.push_back({ComponentKind::kName, name, end});
    }
    i = end;
  }
  return out;
}

// The last component when it is a name; "." and ".." are not names.
std::optional<std::string_view> file_name(std::string_view path) {
  const Components c = split_components(path);
  if (c.list.empty() || c.list.back().kind != ComponentKind::kName) return std::nullopt;
  return c.list.back().text;
}

// Position of the dot that starts the extension, if any. A name whose only dot is its first
// character (".fonts") has none: the dot makes it hidden, it does not start an extension.
std::optional<std::size_t> extension_dot(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return dot;
}

}  // namespace

std::string os_text_lossy(const OsPath& path) {
  const std::string& bytes = path.native();
  if (utf8_valid(bytes)) return bytes;
  std::string out;
  for (const char32_t cp : utf8_decode(bytes)) utf8_append(out, cp);
  return out;
}

std::optional<std::string> os_text_exact(const OsPath& path) {
  if (!utf8_valid(path.native())) return std::nullopt;
  return path.native();
}

OsPath text_to_os_path(std::string_view utf8) {
  return OsPath(std::string(utf8));
}

std::optional<OsPath> path_parent(const OsPath& path) {
  const std::string& bytes = path.native();
  const Components c = split_components(bytes);
  if (c.list.empty()) return std::nullopt;  // empty path or a root
  if (c.list.size() >= 2) return OsPath(bytes.substr(0, c.list[c.list.size() - 2].end));
  return c.has_root ? OsPath("/") : OsPath();
}

std::optional<OsPath> path_file_stem(const OsPath& path) {
  const auto name = file_name(path.native());
  if (!name) return std::nullopt;
  const auto dot = extension_dot(*name);
  return OsPath(std::string(dot ? name->substr(0, *dot) : *name));
}

std::optional<OsPath> path_extension(const OsPath& path) {
  const auto name = file_name(path.native());
  if (!name) return std::nullopt;
  const auto dot = extension_dot(*name);
  if (!dot) return std::nullopt;
  return OsPath(std::string(name->substr(*dot + 1)));
}

OsPath path_join(const OsPath& dir, const OsPath& file_name) {
  const std::string& d = dir.native();
  const std::string& f = file_name.native();
  if (f.starts_with('/') || d.empty()) return file_name;  // an absolute name replaces dir
  if (d.ends_with('/')) return OsPath(d + f);
  return OsPath(d + "/" + f);
}

bool paths_equal(const OsPath& a, const OsPath& b) {
  const Components ca = split_components(a.native());
  const Components cb = split_components(b.native());
  if (ca.has_root != cb.has_root || ca.list.size() != cb.list.size()) return false;
  for (std::size_t i = 0; i < ca.list.size(); ++i) {
    if (ca.list[i].kind != cb.list[i].kind || ca.list[i].text != cb.list[i].text) return false;
  }
  return true;
}

SysResult<OsPath> canonicalize_path(const OsPath& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) {
    const int code = errno;
    return std::unexpected(SysError{code, system_error_text(code)});
  }
  return OsPath(std::string(resolved.get()));
}

bool path_exists(const OsPath& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace vemo::platform
