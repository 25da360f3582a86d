// File services on Windows: create-new, write, read, rename without replacing, canonical paths.
#include <windows.h>

#include <filesystem>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "allocation_failure.h"
#include "check.h"
#include "main/publish.h"
#include "platform/platform.h"
#include "platform/windows/win_detail.h"

namespace vemo::wintest {
namespace {

namespace fs = std::filesystem;
using platform::OsPath;

// Copies each char of the view into a byte vector, so an empty view gives an empty vector and the
// empty-file case writes zero bytes.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Refuses a name that already exists, so a leftover file makes setup fail instead of being
// overwritten. Close is attempted only after the write succeeded, and the result is false if
// create, write or close fails.
bool write_file(const OsPath& path, std::string_view text) {
  auto file = platform::create_new_file(path);
  if (!file) return false;
  return platform::write_all(*file, bytes_of(text)).has_value() && file->close().has_value();
}

// On failure this returns "error: " plus the error text rather than an empty string, so a failed
// read never matches expected contents and the mismatch shows the reason.
std::string contents(const OsPath& path) {
  const auto data = platform::read_file(path);
  if (!data) return "error: " + data.error().text;
  return std::string(data->begin(), data->end());
}

// Builds the ending that every platform error text is expected to carry; for example, code 3 gives
// " (os error 3)".
std::string suffix(int code) {
  return " (os error " + std::to_string(code) + ")";
}

WIN_TEST(new_files_are_written_flushed_and_read_back) {
  const auto dir = scratch_dir("write_read");
  // A file name outside ASCII checks that wide paths reach the file system unchanged through
  // create and read.
  const OsPath path = dir / L"\x5B57\x4F53.bin";
  auto file = platform::create_new_file(path);
  expect_true(file.has_value() && file->is_open(), "create");
  // Stops here on failure because every later step dereferences the file.
  if (!file) return;
  std::string big(300000, '\0');
  // Each byte is i*7 truncated to char, so the pattern repeats every 256 bytes; for example, i =
  // 37 gives 259, which is stored as 3.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  expect_true(platform::write_all(*file, bytes_of(big)).has_value(), "write_all");
  expect_true(platform::sync_file(*file).has_value(), "sync");
  // The file must report closed after a successful close, before it is read back through a
  // separate path.
  expect_true(file->close().has_value() && !file->is_open(), "close");
  expect_true(contents(path) == big, "the bytes come back unchanged");

  const OsPath empty = dir / L"empty.bin";
  // Writing nothing must still create the file, and reading it back must give an empty string
  // rather than an error.
  expect_true(write_file(empty, ""), "empty file");
  expect_equal(contents(empty), std::string(), "empty file reads as nothing");
}

WIN_TEST(creating_an_existing_name_says_it_exists) {
  const auto dir = scratch_dir("create_existing");
  const OsPath path = dir / L"taken.tmp";
  expect_true(write_file(path, "old"), "first create");
  // A second create-new on the same name must fail and leave the first file alone.
  const auto again = platform::create_new_file(path);
  expect_true(!again.has_value(), "second create fails");
  if (again) return;
  expect_true(again.error().already_exists, "already_exists for " + show(again.error().code));
  // Either of two OS codes is accepted for a taken name, so the check does not depend on which one
  // the system reports.
  expect_true(again.error().code == 80 || again.error().code == 183, show(again.error().code));
  expect_true(again.error().text.ends_with(suffix(again.error().code)), show(again.error().text));
  // The failed create must not have truncated or rewritten the existing file.
  expect_equal(contents(path), std::string("old"), "the existing file is untouched");
}

WIN_TEST(creating_in_a_missing_directory_is_error_3) {
  const auto dir = scratch_dir("create_missing_dir");
  // The directory "missing" is never created, so creation fails before any file exists.
  const auto created = platform::create_new_file(dir / L"missing" / L"x.tmp");
  expect_true(!created.has_value(), "create fails");
  if (created) return;
  expect_equal(created.error().code, 3, "code");
  // The flag stays false here, so callers do not treat a missing directory as a name clash.
  expect_true(!created.error().already_exists, "not an existing name");
  expect_true(created.error().text.ends_with(suffix(3)), show(created.error().text));
}

WIN_TEST(reading_a_missing_file_is_error_2) {
  const auto dir = scratch_dir("read_missing");
  const auto data = platform::read_file(dir / L"nothing.ttf");
  expect_true(!data.has_value(), "read fails");
  if (data) return;
  expect_equal(data.error().code, 2, "code");
  expect_true(data.error().text.ends_with(suffix(2)), show(data.error().text));
  // Opening a directory as a file must fail too; no particular code is required.
  expect_true(!platform::read_file(dir).has_value(), "a directory is not read as a file");
}

// Loads `path` with a test that passes headers starting with "good"; counts the headers shown.
std::string loaded_behind_header_test(const OsPath& path, int& shown) {
  // The header length is 12 bytes. The callback counts each call and accepts a header only when it
  // begins with "good", and that answer decides whether the rest of the file is loaded.
  const auto data = platform::load_file(path, 12, [&shown](std::span<const std::uint8_t> header) {
    ++shown;
    return std::string_view(reinterpret_cast<const char*>(header.data()), header.size())
        .starts_with("good");
  });
  // Prefixing "error: " lets the size-bound test compare the kInputTooLarge message as a plain
  // string.
  if (!data) return "error: " + data.error().text;
  return std::string(data->bytes().begin(), data->bytes().end());
}

WIN_TEST(a_refused_header_is_all_that_is_loaded) {
  const auto dir = scratch_dir("load_header");
  // Gives the accepted case 200000 bytes after its header, so loading the whole file is clearly
  // distinguishable from loading only the 12-byte header.
  const std::string rest(200000, 'r');
  const struct {
    std::string content, loaded;
    int shown;
  } cases[] = {
      {"bad header.." + rest, "bad header..", 1},
      {"good header." + rest, "good header." + rest, 1},
      {"bad", "bad", 0},  // shorter than a header: whole and untested
      {"", "", 0},
  };
  // Numbers each case's file f0.bin, f1.bin and so on, because write_file refuses a name that
  // already exists.
  int n = 0;
  for (const auto& c : cases) {
    const OsPath path = dir / (L"f" + std::to_wstring(n++) + L".bin");
    expect_true(write_file(path, c.content), "setup");
    int shown = 0;
    // Uses the first 12 characters of the content, the header, to label a mismatch.
    expect_equal(loaded_behind_header_test(path, shown), c.loaded, c.content.substr(0, 12));
    expect_equal(shown, c.shown, "headers shown for " + show(c.content.substr(0, 12)));
  }
}

WIN_TEST(the_header_is_tested_before_the_size_bound) {
  const auto dir = scratch_dir("load_header_huge");
  // Runs once with a header that the test refuses and once with one it accepts; both files end up
  // over the size bound.
  for (const std::string& head : {std::string("bad header.."), std::string("good header.")}) {
    const OsPath path = dir / (head[0] == 'b' ? L"bad.bin" : L"good.bin");
    expect_true(write_file(path, head), "setup");
    // One byte past the bound; sparse where the file system allows, so it costs no disk.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD returned = 0;
    // The result is not checked: where sparse files are unsupported, the extension below still
    // happens and only costs real disk space.
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end{};
    // The new size is the bound plus one, so the file is exactly one byte too large; the 12-byte
    // header stays at the front and the rest reads as zeros.
    end.QuadPart = static_cast<LONGLONG>(platform::kMaxInputFileBytes) + 1;
    // Moving the file pointer to the new size and then setting end-of-file extends the file to
    // that length.
    expect_true(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file),
                "extend " + show(path));
    CloseHandle(file);
    int shown = 0;
    // A refused header loads just those 12 bytes even though the file is oversized. An accepted
    // header then reaches the size check and yields the kInputTooLarge error.
    const std::string expected =
        head[0] == 'b' ? head : "error: " + std::string(platform::kInputTooLarge);
    expect_equal(loaded_behind_header_test(path, shown), expected, head);
    // Exactly one call in both cases shows that the header test ran before the size rejection.
    expect_equal(shown, 1, "headers shown for " + show(head));
    // Deletes the oversized file so it does not stay in the scratch directory.
    static_cast<void>(platform::remove_file(path));
  }
}

WIN_TEST(rename_never_replaces) {
  const auto dir = scratch_dir("rename");
  const OsPath from = dir / L"from.tmp";
  const OsPath to = dir / L"to.ttf";
  expect_true(write_file(from, "new") && write_file(to, "old"), "setup");
  // Renaming onto an existing target must fail instead of replacing it.
  const auto refused = platform::rename_no_replace(from, to);
  expect_true(!refused.has_value(), "rename onto an existing file fails");
  // The error details are checked only on failure; a success has already been recorded as a failed
  // expectation above.
  if (!refused) {
    expect_true(refused.error().already_exists, "already_exists for " + show(refused.error().code));
    expect_true(refused.error().text.ends_with(suffix(refused.error().code)),
                show(refused.error().text));
  }
  expect_equal(contents(to), std::string("old"), "target untouched");
  expect_equal(contents(from), std::string("new"), "source untouched");

  // Freeing the target name lets the second rename succeed.
  expect_true(platform::remove_file(to).has_value(), "remove");
  expect_true(!platform::path_exists(to), "removed file is gone");
  expect_true(platform::rename_no_replace(from, to).has_value(), "rename onto a free name");
  expect_equal(contents(to), std::string("new"), "renamed contents");
  expect_true(!platform::path_exists(from), "old name is gone");
  const auto missing = platform::remove_file(from);
  // Removing a name that is already gone reports code 2, the same code as reading a missing file.
  expect_true(!missing.has_value() && missing.error().code == 2, "removing a missing file");
}

WIN_TEST(path_exists_asks_the_file_system) {
  const auto dir = scratch_dir("exists");
  expect_true(write_file(dir / L"f.ttf", "x"), "setup");
  expect_true(platform::path_exists(dir / L"f.ttf"), "file");
  expect_true(platform::path_exists(dir), "directory");
  expect_true(!platform::path_exists(dir / L"g.ttf"), "missing file");
  // An empty path answers false rather than raising an error.
  expect_true(!platform::path_exists(OsPath()), "empty path");
}

WIN_TEST(canonical_paths_agree_for_every_form_of_one_file) {
  const auto dir = scratch_dir("canonical");
  // Creates Sub so the file's canonical parent can be compared with the directory's own canonical
  // path.
  fs::create_directories(dir / L"Sub");
  const OsPath file = dir / L"Sub" / L"Font.ttf";
  expect_true(write_file(file, "x"), "setup");
  const auto reference = platform::canonicalize_path(file);
  expect_true(reference.has_value(), "canonical path of " + show(file));
  if (!reference) return;
  expect_true(platform::paths_equal(platform::path_parent(*reference).value_or(OsPath()),
                                    platform::canonicalize_path(dir / L"Sub").value_or(OsPath())),
              "the directory's canonical path is the file's parent");

  std::wstring upper = file.native();
  // The upper-case and forward-slash forms name the same file and must canonicalize to the same
  // result.
  for (auto& c : upper) c = static_cast<wchar_t>(towupper(c));
  std::wstring slashes = file.native();
  for (auto& c : slashes) c = c == L'\\' ? L'/' : c;
  wchar_t saved_cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, saved_cwd);
  // The relative forms resolve against the process-wide current directory, so it is moved to dir
  // and restored after the loop.
  SetCurrentDirectoryW(dir.c_str());
  const OsPath forms[] = {OsPath(upper), OsPath(slashes), OsPath(L"Sub\\Font.ttf"),
                          OsPath(L".\\Sub\\..\\Sub\\Font.ttf")};
  for (const OsPath& form : forms) {
    const auto canonical = platform::canonicalize_path(form);
    expect_true(canonical.has_value(), "canonical path of " + show(form));
    if (canonical) {
      expect_true(platform::paths_equal(*canonical, *reference),
                  show(*canonical) + " equals " + show(*reference));
    }
  }
  // Restores the saved directory before anything else runs, so later tests see the original
  // current directory.
  SetCurrentDirectoryW(saved_cwd);

  const auto missing = platform::canonicalize_path(dir / L"nothing.ttf");
  // A file that does not exist has no canonical path and reports code 2.
  expect_true(!missing.has_value() && missing.error().code == 2, "a missing file has none");
}

// Rebuilds the temporary name that publishing is expected to use. For example, "out.ttf" with pid
// 1234 at attempt 0 gives ".out.ttf.vemo_font.1234.0.tmp".
std::string temporary_name(const std::string& output_name, int attempt) {
  return "." + output_name + ".vemo_font." + std::to_string(platform::process_id()) + "." +
         std::to_string(attempt) + ".tmp";
}

WIN_TEST(publishing_skips_a_stale_temporary_name) {
  const auto dir = scratch_dir("publish_stale");
  // Occupying the attempt-0 name forces publishing to move on to attempt 1.
  const OsPath stale = dir / temporary_name("out.ttf", 0);
  expect_true(write_file(stale, "stale"), "setup");
  const auto published = publish_output(dir / L"out.ttf", bytes_of("font bytes"));
  expect_true(published.has_value(), published ? "publish" : published.error().message);
  expect_equal(contents(dir / L"out.ttf"), std::string("font bytes"), "output");
  expect_equal(contents(stale), std::string("stale"), "the stale file stays as it was");
  // Attempt 1's temporary must have been renamed to the output, so nothing is left under that
  // name.
  expect_true(!platform::path_exists(dir / temporary_name("out.ttf", 1)),
              "the temporary file of attempt 1 is gone");
}

WIN_TEST(publishing_into_a_missing_directory_names_the_temporary_file) {
  const auto dir = scratch_dir("publish_missing_dir");
  const OsPath missing = dir / L"missing";
  const auto published = publish_output(missing / L"out.ttf", bytes_of("x"));
  expect_true(!published.has_value(), "publish fails");
  if (published) return;
  // The message names the attempt-0 temporary inside the missing directory, joined with a
  // backslash, and ends with OS code 3.
  const std::string expected_start = "cannot create temporary output " +
                                     platform::path_display(missing) + "\\" +
                                     temporary_name("out.ttf", 0) + ": ";
  expect_true(published.error().message.starts_with(expected_start) &&
                  published.error().message.ends_with(suffix(3)),
              show(published.error().message));
}

WIN_TEST(publishing_refuses_an_output_that_appears_before_the_rename) {
  const auto dir = scratch_dir("publish_race");
  const OsPath output = dir / L"out.ttf";
  // The callback runs before the rename and creates the output first, so the no-replace rename
  // meets an existing name.
  const auto published = publish_output(output, bytes_of("mine"), [&] {
    expect_true(write_file(output, "theirs"), "the other file appears");
  });
  expect_true(!published.has_value(), "publish fails");
  if (!published) {
    expect_true(published.error().message.starts_with("cannot publish output " +
                                                      platform::path_display(output) + ": "),
                show(published.error().message));
  }
  expect_equal(contents(output), std::string("theirs"), "the other file is untouched");
  // On failure, publishing must delete its own temporary file.
  expect_true(!platform::path_exists(dir / temporary_name("out.ttf", 0)), "no temporary file left");
}

WIN_TEST(publishing_renames_with_write_through) {
  const auto dir = scratch_dir("publish_write_through");
  std::vector<std::string> calls;
  // Records the name of each file call made while publishing; the recorder is reset to nullptr
  // right after, so later code goes unrecorded.
  platform::file_call_recorder() = [&](std::string_view call) {
    calls.emplace_back(call);
    return 0;
  };
  const auto published = publish_output(dir / L"out.ttf", bytes_of("font"));
  platform::file_call_recorder() = nullptr;
  expect_true(published.has_value(), published ? "publish" : published.error().message);
  // MOVEFILE_WRITE_THROUGH (0x8) alone: never MOVEFILE_REPLACE_EXISTING (0x1).
  const std::vector<std::string> expected = {"sync_file", "MoveFileExW flags=0x8"};
  // Exactly these two calls in this order: the flush comes before the rename.
  expect_true(calls == expected, "the file is flushed, then renamed with write-through");
  expect_equal(contents(dir / L"out.ttf"), std::string("font"), "output");
}

// Lists every entry's file name so any leftover temporary file shows up in the comparisons.
std::vector<std::wstring> names_in(const fs::path& dir) {
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

// Whatever allocation fails while publishing, no temporary file is left: before the rename
// publishing fails and leaves nothing, after it the output is complete.
WIN_TEST(an_allocation_that_fails_while_publishing_leaves_no_temporary_file) {
  const auto dir = scratch_dir("publish_allocation");
  const OsPath output = dir / L"out.ttf";
  const auto bytes = bytes_of("font");
  // nth chooses which allocation fails: 1 fails the first, 2 the second, and so on, until a run
  // finishes with the failure still pending.
  for (long nth = 1;; ++nth) {
    if (nth > 100000) {
      record_failure("publishing allocates without end", std::source_location::current());
      return;
    }
    bool published = false;
    test_support::fail_allocation(nth);
    try {
      // A bad_alloc may escape publishing; it is caught so the directory can still be inspected.
      published = publish_output(output, bytes).has_value();
    } catch (const std::bad_alloc&) {
    }
    // A failure still pending means publishing made fewer than nth allocations, so every
    // allocation point has now been tried.
    const bool failure_came = !test_support::allocation_failure_pending();
    // Disarms the failure before the checks below, which allocate themselves.
    test_support::fail_allocation(0);
    const std::string context = "allocation " + std::to_string(nth);
    if (published) {
      expect_true(names_in(dir) == std::vector<std::wstring>{L"out.ttf"},
                  context + ": output only");
      expect_equal(contents(output), std::string("font"), context + ": output");
    } else {
      expect_true(names_in(dir).empty(), context + ": nothing left");
    }
    if (!failure_came) {
      // The final round, with no allocation failing, must publish.
      expect_true(published, "publishing without a failed allocation");
      return;
    }
    // Clears the output so the next round starts with an empty directory and does not meet an
    // existing name.
    static_cast<void>(platform::remove_file(output));
  }
}

WIN_TEST(the_interrupt_handler_removes_the_temporary_file) {
  const auto dir = scratch_dir("interrupt_handler");
  const OsPath temporary = dir / L"t.tmp";
  struct Case {
    unsigned long event;
    bool armed;
    bool removed;
  };
  const Case cases[] = {
      {CTRL_C_EVENT, true, true},         {CTRL_BREAK_EVENT, true, true},
      {CTRL_CLOSE_EVENT, true, true},     {CTRL_LOGOFF_EVENT, true, false},
      {CTRL_SHUTDOWN_EVENT, true, false}, {CTRL_C_EVENT, false, false},
  };
  for (const Case& c : cases) {
    const std::string context = "event " + std::to_string(c.event) + (c.armed ? "" : " unarmed");
    // Open for writing as publishing holds it: the deletion still goes through.
    auto file =
        c.armed ? platform::create_guarded_file(temporary) : platform::create_new_file(temporary);
    expect_true(file.has_value(), context + ": create");
    // The handler is called directly while the file is still open for writing.
    const int handled = platform::win::remove_temporary_on_interrupt(c.event);
    if (file) static_cast<void>(file->close());
    // Clearing the registration makes each case start unarmed.
    platform::clear_interrupt_cleanup();
    // The handler answers 0 for every event, so the system's own handling still follows.
    expect_equal(handled, 0, context + ": passed on to the system's handler");
    expect_equal(platform::path_exists(temporary), !c.removed, context + ": file present");
    // Deletes the file before the next case, because both create calls refuse an existing name.
    static_cast<void>(platform::remove_file(temporary));
  }
}

WIN_TEST(a_name_that_is_not_ours_is_never_guarded) {
  const auto dir = scratch_dir("interrupt_foreign");
  const OsPath temporary = dir / L"t.tmp";
  expect_true(write_file(temporary, "theirs"), "another process's file");
  // A guarded create on a name that is already taken must fail as existing.
  const auto file = platform::create_guarded_file(temporary);
  expect_true(!file.has_value() && file.error().already_exists, "creation fails as existing");
  // The failed create registered nothing, so the handler must leave the other process's file
  // alone.
  platform::win::remove_temporary_on_interrupt(CTRL_C_EVENT);
  platform::clear_interrupt_cleanup();
  expect_equal(contents(temporary), std::string("theirs"), "their file is untouched");
}

}  // namespace
}  // namespace vemo::wintest
