#include "remap/mapping.h"

#include <algorithm>
#include <cstddef>
#include <expected>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/text.h"

namespace vemo {
namespace {

using StringMap = std::map<std::string, std::string>;

// A failure of the JSON reader: its own message and, when known, the byte offset it refers to.
struct JsonError {
  std::string message;
  std::optional<std::size_t> offset;
};

// Walks the text like a pointer and records how far the reader has consumed it, so that
// errors found in the SAX callbacks (which carry no position) can still be located.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    ++at_;
    *furthest_ = std::max(*furthest_, at_);
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** furthest_;
};

// Accepts one object whose member values are all strings; builds the map as it goes.
class StringMapHandler {
 public:
  explicit StringMapHandler(std::string_view text, const char** furthest)
      : text_(text), furthest_(furthest) {}

  bool null() { return refuse("null", false); }
  bool boolean(bool) { return refuse("boolean", false); }
  bool number_integer(nlohmann::json::number_integer_t) { return refuse("number", true); }
  bool number_unsigned(nlohmann::json::number_unsigned_t) { return refuse("number", true); }
  bool number_float(nlohmann::json::number_float_t, const std::string&) {
    return refuse("number", true);
  }
  bool binary(nlohmann::json::binary_t&) { return refuse("binary", false); }
  bool string(std::string& value) {
    if (depth_ == 0) return refuse("string", false);
    // A repeated name keeps its last value.
    map_.insert_or_assign(std::move(key_), std::move(value));
    return true;
  }
  bool start_object(std::size_t) {
    if (depth_ != 0) return refuse("object", false);
    depth_ = 1;
    return true;
  }
  bool key(std::string& name) {
    key_ = std::move(name);
    return true;
  }
  bool end_object() {
    depth_ = 0;
    return true;
  }
  bool start_array(std::size_t) { return refuse("array", false); }
  bool end_array() { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& ex) {
    error_ = JsonError{reader_message(ex.what()), position};
    return false;
  }

  StringMap take_map() { return std::move(map_); }
  JsonError take_error() { return std::move(error_); }

 private:
  // Keeps the description of nlohmann's message; json_error_text appends the position.
  static std::string reader_message(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
      const std::size_t close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    if (what.starts_with("parse error")) {
      const std::size_t colon = what.find(": ");
      if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
    }
    // The reader quotes the bytes it last read, which may be ill-formed UTF-8.
    std::string out;
    for (const char32_t cp : utf8_decode(what)) utf8_append(out, cp);
    return out;
  }

  bool refuse(std::string_view kind, bool is_number) {
    // Numbers are only known to end when the next byte has been read.
    std::size_t end = static_cast<std::size_t>(*furthest_ - text_.data());
    if (is_number && end > 0) {
      const char last = text_[end - 1];
      if (last < '0' || last > '9') --end;
    }
    const std::string_view expected = depth_ == 0 ? "a JSON object" : "a string";
    error_ = JsonError{"invalid type: " + std::string(kind) + ", expected " + std::string(expected),
                       end};
    return false;
  }

  std::string_view text_;
  const char** furthest_;
  int depth_ = 0;
  std::string key_;
  StringMap map_;
  JsonError error_;
};

std::expected<StringMap, JsonError> parse_json_string_map(std::string_view text) {
  // nlohmann skips a leading byte order mark; only white space may precede the object.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(JsonError{"byte order mark before the JSON text", 1});
  }
  const char* furthest = text.data();
  StringMapHandler handler(text, &furthest);
  const TrackingIterator first(text.data(), &furthest);
  const TrackingIterator last(text.data() + text.size(), &furthest);
  // Strict: after the object only white space may follow.
  const bool ok =
      nlohmann::json::sax_parse(first, last, &handler, nlohmann::json::input_format_t::json,
                                /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return std::unexpected(handler.take_error());
  return handler.take_map();
}

// The reader's message, then " at line L column C" of the offending byte: the last one read,
// 1-based. A line feed belongs to the line it ends; the end of input follows the last byte.
std::string json_error_text(std::string_view text, const JsonError& error) {
  if (!error.offset) return error.message;
  const std::size_t offset = std::max<std::size_t>(*error.offset, 1);
  const std::string_view before = text.substr(0, std::min(offset - 1, text.size()));
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last_break = before.rfind('\n');
  const std::size_t line_start = last_break == std::string_view::npos ? 0 : last_break + 1;
  return error.message + " at line " + std::to_string(line) + " column " +
         std::to_string(offset - line_start);
}

}  // namespace

Result<std::vector<MappingEntry>> load_mapping_text(std::string_view json,
                                                    std::size_t expected_count) {
  auto parsed = parse_json_string_map(json);
  if (!parsed) {
    return fail_string("embedded mapping JSON is invalid: " +
                       json_error_text(json, parsed.error()));
  }
  const StringMap& map = *parsed;

  std::vector<MappingEntry> entries;
  entries.reserve(map.size());
  std::set<std::uint32_t> sources;
  std::set<std::uint32_t> targets;
  for (const auto& [name, value] : map) {
    auto source = parse_mapping_char(name, "mapping source");
    if (!source) return std::unexpected(std::move(source.error()));
    auto target = parse_mapping_char(value, "mapping target");
    if (!target) return std::unexpected(std::move(target.error()));
    if (!sources.insert(*source).second) {
      return fail_string("embedded mapping contains duplicate source U+" + hex_upper(*source, 4));
    }
    if (!targets.insert(*target).second) {
      return fail_string("embedded mapping contains duplicate target U+" + hex_upper(*target, 4));
    }
    entries.push_back(MappingEntry{*source, *target});
  }

  if (entries.size() != expected_count) {
    return fail_string("embedded mapping count is " + std::to_string(entries.size()) +
                       ", expected " + std::to_string(expected_count));
  }
  for (const std::uint32_t source : sources) {
    if (targets.contains(source)) {
      return fail_str(
          "embedded mapping source/target sets overlap; simultaneous remapping would be "
          "ambiguous");
    }
  }
  return entries;
}

Result<std::vector<MappingEntry>> load_embedded_mapping() {
  return load_mapping_text(embedded_mapping_text(), kMappingCount);
}

Result<std::uint32_t> parse_mapping_char(std::string_view text, std::string_view label) {
  if (text.empty()) return fail_string(std::string(label) + " is empty");
  if (utf8_valid(text)) {
    const std::u32string scalars = utf8_decode(text);
    if (scalars.size() == 1) return static_cast<std::uint32_t>(scalars[0]);
  }
  return fail_string(std::string(label) +
                     " must contain exactly one Unicode scalar value: " + quoted_text(text));
}

std::string code_point_display(std::uint32_t code_point) {
  std::string out;
  utf8_append(out, static_cast<char32_t>(code_point));
  out += "(U+";
  out += hex_upper(code_point, 4);
  out += ')';
  return out;
}

std::string example_text(const MappingEntry& entry) {
  return code_point_display(entry.source) + " -> " + code_point_display(entry.target);
}

}  // namespace vemo
