// Path services of the POSIX platform layer.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace vemo::platform {
namespace {

// An absent result prints as "none" and an empty path as "[]", so the cases can tell a missing
// parent from an empty one.
std::string show(const std::optional<OsPath>& p) {
  return p ? "[" + p->native() + "]" : "none";
}

TEST(PathsPosix, ParentStemAndExtension) {
  struct Case {
    std::string path;
    std::string parent, stem, extension;  // "none" or "[text]"
  };
  // The cases expect redundant separators and "." components to be ignored. A bare relative name
  // has an empty parent, while root and the empty path have none. ".." stays a name with no stem.
  // Only a dot after the first character starts an extension, so "..fonts" splits into "." and
  // "fonts".
  const Case cases[] = {
      {"", "none", "none", "none"},
      {"/", "none", "none", "none"},
      {"//", "none", "none", "none"},
      {"/.", "none", "none", "none"},
      {"MyFont.ttf", "[]", "[MyFont]", "[ttf]"},
      {"MyFont", "[]", "[MyFont]", "none"},
      {"MyFont.", "[]", "[MyFont]", "[]"},
      {"a.b.ttf", "[]", "[a.b]", "[ttf]"},
      {".fonts", "[]", "[.fonts]", "none"},
      {".fonts.ttf", "[]", "[.fonts]", "[ttf]"},
      {"..fonts", "[]", "[.]", "[fonts]"},
      {"..", "[]", "none", "none"},
      {".", "[]", "none", "none"},
      {"/fonts/MyFont.otf", "[/fonts]", "[MyFont]", "[otf]"},
      {"/MyFont.otf", "[/]", "[MyFont]", "[otf]"},
      {"fonts//MyFont.otf", "[fonts]", "[MyFont]", "[otf]"},
      {"fonts/MyFont.otf//", "[fonts]", "[MyFont]", "[otf]"},
      {"fonts/./MyFont.otf", "[fonts]", "[MyFont]", "[otf]"},
      {"fonts/MyFont.otf/.", "[fonts]", "[MyFont]", "[otf]"},
      {"./MyFont.otf", "[.]", "[MyFont]", "[otf]"},
      {"fonts/..", "[fonts]", "none", "none"},
      {"/a/b/../", "[/a/b]", "none", "none"},
      {"a\\b.c", "[]", "[a\\b]", "[c]"},  // backslash is a name byte
      {"C:", "[]", "[C:]", "none"},
  };
  for (const Case& c : cases) {
    const OsPath p(c.path);
    EXPECT_EQ(show(path_parent(p)), c.parent) << "parent of " << c.path;
    EXPECT_EQ(show(path_file_stem(p)), c.stem) << "stem of " << c.path;
    EXPECT_EQ(show(path_extension(p)), c.extension) << "extension of " << c.path;
  }
}

TEST(PathsPosix, JoinPutsOneSeparatorBetween) {
  struct Case {
    std::string dir, name, joined;
  };
  // An empty directory yields the name unchanged, a trailing separator is not doubled, and an
  // absolute name replaces the directory.
  const Case cases[] = {
      {"", "a.ttf", "a.ttf"},
      {"/", "a.ttf", "/a.ttf"},
      {"fonts", "a.ttf", "fonts/a.ttf"},
      {"fonts/", "a.ttf", "fonts/a.ttf"},
      {"/x/y", "a.ttf", "/x/y/a.ttf"},
      {"x", "/abs", "/abs"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_join(OsPath(c.dir), OsPath(c.name)).native(), c.joined);
  }
}

TEST(PathsPosix, EqualityIsComponentWise) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"a/b", "a/b", true},    {"a/b", "a//b/", true},
      {"a/b", "a/./b", true},  {"a/b", "a/b/.", true},
      {"/a", "//a", true},     {"/./a", "/a", true},
      {"", "", true},          {"./a", "a", false},     // a leading "." of a relative path counts
      {"./a", ".//a", true},   {"a/../b", "b", false},  // ".." is a name, not resolved
      {"a/..", "a/../", true}, {"/a", "a", false},
      {"a/B", "a/b", false},  // byte comparison, letter case included
      {"a\\b", "a/b", false},  {"a/b", "a/b/c", false},
      {"", ".", false},        {"/", "", false},
  };
  // Each pair is compared both ways, so an asymmetric comparison fails too.
  for (const Case& c : cases) {
    EXPECT_EQ(paths_equal(OsPath(c.a), OsPath(c.b)), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(paths_equal(OsPath(c.b), OsPath(c.a)), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(PathsPosix, TextConversions) {
  EXPECT_EQ(os_text_lossy(OsPath("/fonts/\u5B57.ttf")), "/fonts/\u5B57.ttf");
  // The invalid lead byte becomes one U+FFFD, and the incomplete sequence at the end becomes one
  // more.
  EXPECT_EQ(os_text_lossy(OsPath(std::string("a\xFF"
                                             "b\xE5\xAD"))),
            "a\uFFFDb\uFFFD");
  // The two bytes of this overlong pair are replaced separately, one U+FFFD each.
  EXPECT_EQ(path_display(OsPath(std::string("\xC0\xAF"))), "\uFFFD\uFFFD");
  EXPECT_EQ(os_text_exact(OsPath("/fonts/\u5B57.ttf")),
            std::optional<std::string>("/fonts/\u5B57.ttf"));
  // os_text_exact gives no text at all for bytes that are not UTF-8, where the lossy form would
  // replace them.
  EXPECT_EQ(os_text_exact(OsPath(std::string("a\xFF"))), std::nullopt);
  EXPECT_EQ(text_to_os_path("\u5B57/x.ttf").native(), "\u5B57/x.ttf");
}

// A scratch directory with a file, a symbolic link to it and a subdirectory.
class PathsPosixFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the Xs in place, so the array then holds the directory's name.
    char pattern[] = "/tmp/vemo_paths_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(::mkdir((dir_ + "/sub").c_str(), 0700), 0);
    std::ofstream(dir_ + "/font.ttf") << "x";
    ASSERT_EQ(::symlink((dir_ + "/font.ttf").c_str(), (dir_ + "/link.ttf").c_str()), 0);
    // This link points at a name that is never created, which makes it a dangling link.
    ASSERT_EQ(::symlink((dir_ + "/missing").c_str(), (dir_ + "/dangling").c_str()), 0);
  }
  // Files are removed first because rmdir only removes empty directories; results are not checked,
  // so teardown goes on even when a file is already gone.
  void TearDown() override {
    for (const char* name : {"/font.ttf", "/link.ttf", "/dangling"})
      ::unlink((dir_ + name).c_str());
    ::rmdir((dir_ + "/sub").c_str());
    ::rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST_F(PathsPosixFiles, CanonicalFormIsTheSameWhateverLeadsToTheFile) {
  // The scratch directory is resolved too, as the temporary directory may itself lie behind a
  // link, so expected matches what canonicalization yields.
  char* real_dir = ::realpath(dir_.c_str(), nullptr);
  ASSERT_NE(real_dir, nullptr);
  const std::string expected = std::string(real_dir) + "/font.ttf";
  std::free(real_dir);

  // Doubled separators, a detour through sub and back, a "." component and the symbolic link must
  // all lead to the same text.
  for (const std::string& form :
       {dir_ + "/font.ttf", dir_ + "//sub/../font.ttf", dir_ + "/./font.ttf", dir_ + "/link.ttf"}) {
    const auto r = canonicalize_path(OsPath(form));
    ASSERT_TRUE(r.has_value()) << form << ": " << r.error().text;
    EXPECT_EQ(r->native(), expected) << form;
  }

  // A relative form, resolved against the current directory.
  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  ASSERT_EQ(::chdir((dir_ + "/sub").c_str()), 0);
  const auto relative = canonicalize_path(OsPath("../font.ttf"));
  // The old directory is restored before the result is asserted, so a failing assertion cannot
  // leave the process in another directory for later tests.
  ASSERT_EQ(::chdir(cwd), 0);
  std::free(cwd);
  ASSERT_TRUE(relative.has_value()) << relative.error().text;
  EXPECT_EQ(relative->native(), expected);
}

TEST_F(PathsPosixFiles, CanonicalizeFailsWithTheSystemError) {
  for (const std::string& missing :
       {dir_ + "/missing.ttf", dir_ + "/dangling", dir_ + "/missing/x.ttf", std::string()}) {
    const auto r = canonicalize_path(OsPath(missing));
    // The streamed message calls r->native() only when the assertion fails, which is exactly when
    // r holds a value.
    ASSERT_FALSE(r.has_value()) << missing << " resolved to " << r->native();
    EXPECT_EQ(r.error().code, ENOENT) << missing;
    EXPECT_EQ(r.error().text, system_error_text(ENOENT));
    EXPECT_TRUE(r.error().text.ends_with(" (os error 2)")) << r.error().text;
  }
  // font.ttf is a regular file, so passing through it as a directory gives ENOTDIR rather than
  // ENOENT.
  const auto not_dir = canonicalize_path(OsPath(dir_ + "/font.ttf/x"));
  ASSERT_FALSE(not_dir.has_value());
  EXPECT_EQ(not_dir.error().code, ENOTDIR);
}

TEST_F(PathsPosixFiles, ExistsFollowsLinksAndTreatsFailuresAsAbsent) {
  EXPECT_TRUE(path_exists(OsPath(dir_ + "/font.ttf")));
  EXPECT_TRUE(path_exists(OsPath(dir_ + "/link.ttf")));
  EXPECT_TRUE(path_exists(OsPath(dir_ + "/sub")));
  EXPECT_FALSE(path_exists(OsPath(dir_ + "/missing.ttf")));
  // Links are followed, so the dangling link counts as absent; the path through a regular file and
  // the empty path fail and count as absent too.
  EXPECT_FALSE(path_exists(OsPath(dir_ + "/dangling")));
  EXPECT_FALSE(path_exists(OsPath(dir_ + "/font.ttf/x")));
  EXPECT_FALSE(path_exists(OsPath()));
}

TEST_F(PathsPosixFiles, LoadedBytesAreTheFileAndOutliveItsShortening) {
  const std::string path = dir_ + "/load.bin";
  // Neither 4097 nor 2 MiB plus 3 is a multiple of 4096, so each of these loads ends part way into
  // a block.
  for (std::size_t size : {std::size_t(1), std::size_t(4097), (std::size_t(2) << 20) + 3}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    // Each byte is (i * 7919) >> 3 cut to a char: for i = 1, 7919 >> 3 = 989, stored as 221.
    for (std::size_t i = 0; i < size; ++i) content[i] = char((i * 7919) >> 3);
    std::ofstream(path, std::ios::binary) << content;
    const auto loaded = load_file(OsPath(path));
    ASSERT_TRUE(loaded) << loaded.error().text;
    // A file cut short by another program after the load must not take the bytes with it.
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    const auto bytes = loaded->bytes();
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
  }
  ::unlink(path.c_str());
  // Not a regular file, and a missing one.
  const auto device = load_file(OsPath("/dev/null"));
  ASSERT_TRUE(device);
  EXPECT_EQ(device->size(), 0u);
  const auto missing = load_file(OsPath(dir_ + "/missing.ttf"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

}  // namespace
}  // namespace vemo::platform

#endif  // !defined(_WIN32)
