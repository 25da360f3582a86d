/*
 * Turns the argument list into CliOptions in one left-to-right pass. Options that take a value
 * consume the next argument. The one argument not starting with "-" is the input font. After the
 * pass, the input must be present and check mode must not carry build options.
 */
#include "main/cli.h"

#include <utility>

namespace vemo {

const std::string_view kUsageText =
    "VEMO Font Tool\n"
    "\n"
    "用法:\n"
    "vemo_font.exe <字体.ttf|字体.otf>\n"
    "vemo_font.exe --donor <补字.ttf> [--donor <补字2.ttf>] <字体>\n"
    "vemo_font.exe --face-name <名称> [--output <输出>] <字体>\n"
    "vemo_font.exe --check [--donor <补字.ttf>] <字体>\n"
    "\n"
    "拖放:\n"
    "把一个 TTF/OTF 字体拖到 vemo_font.exe 上，随后输入 face_name。\n"
    "主字体缺字时，工具会提示把 donor TTF 拖进命令行；可连续添加。\n"
    "默认输出到输入字体旁边：原文件名_vemo.原扩展名\n"
    "\n"
    "选项:\n"
    "--face-name <名称>   非交互指定 Windows 字体 family/face_name\n"
    "--donor <字体路径>   指定补字字体；可重复使用多个 donor\n"
    "-o, --output <路径>  指定输出路径；已有文件不会被覆盖\n"
    "--allow-missing      允许源字体缺字并生成不完整映射（默认严格拒绝）\n"
    "--check              检查主字体；配合 --donor 时也检查补字覆盖\n"
    "-h, --help           显示帮助\n"
    "\n"
    "限制:\n"
    "常规映射支持单字体 TTF/OTF；donor 合并仅支持静态 glyf TrueType。\n"
    "不支持 TTC/OTC/WOFF/WOFF2；请先导出单个 face。\n";

Result<CliOptions> parse_command_line(std::span<const platform::OsPath> args) {
  CliOptions options;
  std::optional<platform::OsPath> input;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The lossy text is used only to recognize options; the input path itself is kept as the
    // original OsPath.
    const std::string text = platform::os_text_lossy(args[i]);
    // The value of an option is the next argument, whatever it holds.
    const platform::OsPath* value = i + 1 < args.size() ? &args[i + 1] : nullptr;
    if (text == "-h" || text == "--help") {
      platform::print_stdout(kUsageText);
      // Help ends the process at once. Any earlier argument error has already returned, and later
      // arguments are never examined.
      platform::exit_process(0);
    } else if (text == "--check") {
      options.check = true;
    } else if (text == "--allow-missing") {
      options.allow_missing = true;
    } else if (text == "--donor") {
      if (value == nullptr) return fail_str("--donor requires a font path");
      // Repeated --donor options accumulate in order, while a repeated --output or --face-name
      // keeps only the last value.
      options.donors.push_back(*value);
      ++i;
    } else if (text == "-o" || text == "--output") {
      if (value == nullptr) return fail_str("--output requires a path argument");
      options.output = *value;
      ++i;
    } else if (text == "--face-name") {
      if (value == nullptr) return fail_str("--face-name requires a name argument");
      options.face_name = platform::os_text_lossy(*value);
      ++i;
    } else if (text.starts_with("-")) {
      return fail_string("unknown option: " + text);
    } else if (input.has_value()) {
      return fail_str("only one input font is accepted; drag one .ttf/.otf file at a time");
    } else {
      input = args[i];
    }
  }
  if (!input.has_value()) {
    platform::print_stdout(kUsageText);
    return fail_str("missing input font; drag a .ttf/.otf file onto vemo_font.exe");
  }
  // --donor is allowed with --check; only the output, face-name and allow-missing options conflict
  // with it.
  if (options.check &&
      (options.output.has_value() || options.face_name.has_value() || options.allow_missing)) {
    return fail_str("--check cannot be combined with build options");
  }
  options.input = std::move(*input);
  return options;
}

}  // namespace vemo
