/*
 * Reads an OpenType name table into owned records and language tags, writes one back with newly
 * packed string storage, and renames a font by rewriting the strings for nameIDs 1, 3, 4, 6, 16
 * and 21. rebuild_name_table drives the flow: parse_name_table copies every string out of the
 * input, value_for and encode_for_platform choose and encode each replacement, missing Windows
 * records are appended, and write_name_table lays out the result. Strings are handled as opaque
 * bytes, so records that are not renamed keep their original bytes exactly.
 */
#include "remap/name_table.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.h"

namespace vemo {
namespace {

// Counts, lengths and offsets are 16-bit fields, so any value reaching this limit cannot be
// written.
constexpr std::size_t kU16Limit = 65536;

// True when [start, start + length) does not fit in size. Checking start first and then comparing
// length with size - start keeps the sum from wrapping. For example, start 90, length 20 and size
// 100 fail because 20 > 10.
bool add_overflows(std::size_t start, std::size_t length, std::size_t size) {
  return start > size || length > size - start;
}

std::vector<std::uint8_t> copy_bytes(std::span<const std::uint8_t> data, std::size_t start,
                                     std::size_t length) {
  auto part = data.subspan(start, length);
  return {part.begin(), part.end()};
}

// Only the low 16 bits are written, big-endian, so callers check the range beforehand.
void put_u16(std::vector<std::uint8_t>& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

std::vector<std::uint8_t> to_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool postscript_char(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
         c == U'-' || c == U'.' || c == U'_';
}

// The value a renamed record receives, by nameID; none for IDs that keep their bytes.
const std::string* value_for(std::uint16_t name_id, const std::string& face,
                             const std::string& unique, const std::string& postscript) {
  // IDs 1, 4, 16 and 21 take the face name, 3 takes the unique ID and 6 the PostScript name. The
  // returned pointer refers to the caller's string, so it is valid only while that string lives.
  switch (name_id) {
    case 1:
    case 4:
    case 16:
    case 21:
      return &face;
    case 3:
      return &unique;
    case 6:
      return &postscript;
    default:
      return nullptr;
  }
}

std::vector<std::uint8_t> encode_for_platform(std::uint16_t platform_id, const std::string& value,
                                              const std::string& postscript) {
  // Unicode and Windows platforms get UTF-16BE. Macintosh records get the value's raw bytes only
  // when it is pure ASCII; otherwise they get the ASCII PostScript name, as does every other
  // platform.
  if (platform_id == 0 || platform_id == 3) return utf16be(value);
  if (platform_id == 1 && is_ascii(value)) return to_bytes(value);
  return to_bytes(postscript);
}

}  // namespace

ToolError name_record_bounds_error(std::size_t index) {
  return error_from_string("name record " + std::to_string(index) + " string is out of bounds");
}

ToolError name_tag_bounds_error(std::size_t index) {
  return error_from_string("name language-tag record " + std::to_string(index) +
                           " string is out of bounds");
}

// Each record is 12 bytes after a 6-byte header: platform, encoding, language and name IDs at 0,
// 2, 4 and 6, length at 8 and offset at 10.
Result<NameTable> parse_name_table(std::span<const std::uint8_t> data) {
  NameTable table;
  auto format = read_u16_be(data, 0, "name table");
  if (!format) return std::unexpected(format.error());
  if (*format > 1) {
    return fail_string("unsupported name table format " + std::to_string(*format) +
                       "; only formats 0 and 1 are supported");
  }
  table.format = *format;
  auto count = read_u16_be(data, 2, "name table");
  if (!count) return std::unexpected(count.error());
  auto storage_offset = read_u16_be(data, 4, "name table");
  if (!storage_offset) return std::unexpected(storage_offset.error());

  const std::size_t size = data.size();
  // Computed in size_t so that 6 + 12 * 65535 cannot overflow; for example, 3 records end at byte
  // 42.
  const std::size_t records_end = 6 + 12 * std::size_t{*count};
  if (records_end > size || *storage_offset > size) {
    return fail_str("name table record or string offset is out of bounds");
  }

  table.records.reserve(*count);
  for (std::size_t i = 0; i < *count; ++i) {
    const std::size_t at = 6 + 12 * i;
    auto length = read_u16_be(data, at + 8, "name record");
    if (!length) return std::unexpected(length.error());
    auto offset = read_u16_be(data, at + 10, "name record");
    if (!offset) return std::unexpected(offset.error());
    // String offsets are relative to storage_offset, and widening first keeps the sum from
    // wrapping at 16 bits.
    const std::size_t start = std::size_t{*storage_offset} + *offset;
    if (add_overflows(start, *length, size)) return std::unexpected(name_record_bounds_error(i));
    NameRecord record;
    record.string = copy_bytes(data, start, *length);
    std::array<std::uint16_t*, 4> ids = {&record.platformID, &record.encodingID, &record.languageID,
                                         &record.nameID};
    for (std::size_t k = 0; k < ids.size(); ++k) {
      auto id = read_u16_be(data, at + 2 * k, "name record");
      if (!id) return std::unexpected(id.error());
      *ids[k] = *id;
    }
    table.records.push_back(std::move(record));
  }

  if (table.format == 1) {
    auto tag_count = read_u16_be(data, records_end, "name language-tag count");
    if (!tag_count) return std::unexpected(tag_count.error());
    // The tag count word and its 4-byte records must end at or before string storage. For example,
    // 2 tags after records ending at 42 need a storage_offset of at least 52.
    if (records_end + 2 + 4 * std::size_t{*tag_count} > *storage_offset) {
      return fail_str("name language-tag records overlap or exceed string storage");
    }
    table.lang_tags.reserve(*tag_count);
    for (std::size_t j = 0; j < *tag_count; ++j) {
      const std::size_t at = records_end + 2 + 4 * j;
      auto length = read_u16_be(data, at, "name language-tag record");
      if (!length) return std::unexpected(length.error());
      auto offset = read_u16_be(data, at + 2, "name language-tag record");
      if (!offset) return std::unexpected(offset.error());
      const std::size_t start = std::size_t{*storage_offset} + *offset;
      if (add_overflows(start, *length, size)) return std::unexpected(name_tag_bounds_error(j));
      table.lang_tags.push_back(copy_bytes(data, start, *length));
    }
  }
  return table;
}

// Strings are packed back to back, records first and then tags, so offsets that the input shared
// between records are not kept.
Result<std::vector<std::uint8_t>> write_name_table(const NameTable& table) {
  const std::size_t record_count = table.records.size();
  const std::size_t tag_count = table.lang_tags.size();
  if (record_count >= kU16Limit) return fail_str("too many name records");
  if (tag_count >= kU16Limit) return fail_str("too many name language-tag records");
  // This size becomes storageOffset. Format 0 with 2 records gives 6 + 24 = 30, and format 1 with
  // one tag adds 2 + 4 for 36.
  std::size_t header_size = 6 + 12 * record_count;
  if (table.format == 1) header_size += 2 + 4 * tag_count;
  if (header_size >= kU16Limit) return fail_str("name table header exceeds 65535");

  // (length, offset) of each string: records first, then language tags.
  std::vector<std::pair<std::size_t, std::size_t>> places;
  places.reserve(record_count + tag_count);
  std::size_t storage_size = 0;
  auto place = [&](const std::vector<std::uint8_t>& bytes,
                   std::string_view too_long) -> Result<void> {
    // The check runs before the offset is recorded, so every recorded offset fits in 16 bits even
    // if the running total later exceeds that.
    if (storage_size > 65535) return fail_str("name storage exceeds 65535");
    if (bytes.size() >= kU16Limit) return fail_str(too_long);
    places.emplace_back(bytes.size(), storage_size);
    storage_size += bytes.size();
    return {};
  };
  for (const NameRecord& record : table.records) {
    if (auto placed = place(record.string, "individual name string exceeds 65535 bytes"); !placed) {
      return std::unexpected(placed.error());
    }
  }
  for (const auto& tag : table.lang_tags) {
    if (auto placed = place(tag, "name language tag exceeds 65535 bytes"); !placed) {
      return std::unexpected(placed.error());
    }
  }
  // For example, strings of 10 and 4 bytes get offsets 0 and 10 and a storage of 14 bytes, so with
  // a 30-byte header the table is 44 bytes.
  if (header_size + storage_size > 65535) return fail_str("rebuilt name table exceeds 65535 bytes");

  std::vector<std::uint8_t> out;
  out.reserve(header_size + storage_size);
  put_u16(out, table.format);
  put_u16(out, record_count);
  put_u16(out, header_size);
  for (std::size_t i = 0; i < record_count; ++i) {
    const NameRecord& record = table.records[i];
    put_u16(out, record.platformID);
    put_u16(out, record.encodingID);
    put_u16(out, record.languageID);
    put_u16(out, record.nameID);
    put_u16(out, places[i].first);
    put_u16(out, places[i].second);
  }
  if (table.format == 1) {
    put_u16(out, tag_count);
    for (std::size_t j = 0; j < tag_count; ++j) {
      put_u16(out, places[record_count + j].first);
      put_u16(out, places[record_count + j].second);
    }
  }
  // Storage is written in the order the offsets were assigned, which keeps each offset pointing at
  // its own string.
  for (const NameRecord& record : table.records) {
    out.insert(out.end(), record.string.begin(), record.string.end());
  }
  for (const auto& tag : table.lang_tags) out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

std::string unique_id(std::string_view face_name) {
  return std::string(face_name) + ":VEMO";
}

// Keeps only ASCII letters, digits, '-', '.' and '_', so "My Font" becomes "MyFont". If nothing
// survives, the name is "VEMO" followed by a hyphen and the upper-case hex of each code point,
// stopping once it reaches 56 bytes.
std::string postscript_name(std::string_view face_name) {
  const std::u32string chars = utf8_decode(face_name);
  std::string name;
  for (char32_t c : chars) {
    if (postscript_char(c)) name.push_back(static_cast<char>(c));
  }
  if (name.empty()) {
    name = "VEMO";
    for (char32_t c : chars) {
      name += '-';
      name += hex_upper(static_cast<std::uint32_t>(c), 1);
      // The size check comes after the append, so the last piece can pass 56; the resize below
      // bounds the result.
      if (name.size() >= 56) break;
    }
  }
  if (name.size() > 63) name.resize(63);
  return name;
}

Result<NameRebuild> rebuild_name_table(std::span<const std::uint8_t> data,
                                       std::string_view face_name) {
  auto parsed = parse_name_table(data);
  if (!parsed) return std::unexpected(parsed.error());
  NameTable& table = *parsed;

  const std::string face(face_name);
  const std::string postscript = postscript_name(face_name);
  const std::string unique = unique_id(face_name);

  NameRebuild result;
  // A record counts as updated only when its new bytes differ, so renaming a font to its current
  // name reports zero updates.
  for (NameRecord& record : table.records) {
    const std::string* value = value_for(record.nameID, face, unique, postscript);
    if (value == nullptr) continue;
    std::vector<std::uint8_t> bytes = encode_for_platform(record.platformID, *value, postscript);
    if (bytes == record.string) continue;
    record.string = std::move(bytes);
    ++result.records_updated;
  }

  // For each of nameIDs 1, 3, 4 and 6 with no platform 3 record in any encoding or language, a
  // record with encoding 1 and language 0x0409 holding the UTF-16BE value is appended after the
  // existing records.
  const std::array<std::pair<std::uint16_t, const std::string*>, 4> core = {
      {{1, &face}, {3, &unique}, {4, &face}, {6, &postscript}}};
  for (const auto& [name_id, value] : core) {
    const bool present = std::any_of(
        table.records.begin(), table.records.end(),
        [id = name_id](const NameRecord& r) { return r.platformID == 3 && r.nameID == id; });
    if (present) continue;
    table.records.push_back(NameRecord{3, 1, 0x0409, name_id, utf16be(*value)});
    ++result.records_added;
  }

  auto written = write_name_table(table);
  if (!written) return std::unexpected(written.error());
  result.table = std::move(*written);
  return result;
}

}  // namespace vemo
