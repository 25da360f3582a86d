// The font file assembler: table bytes by tag in, a whole sfnt file out.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "base/error.h"
#include "sfnt/cmap_write.h"
#include "sfnt/reader.h"

namespace vemo::sfnt {

// Tables by tag, ordered by the tag's big-endian bytes. A table may start with borrowed bytes
// (`heads`, which must outlive the assembly) followed by its bytes in `tables`: the input's
// tables then reach the output without a copy of their own.
struct FontAssembler {
  std::map<Tag, std::vector<std::uint8_t>> tables;
  std::map<Tag, Bytes> heads;
};

// Sets (or replaces) the table for the tag; the first form copies the bytes.
void assembler_add_raw_table(FontAssembler& assembler, Tag tag, Bytes data);
void assembler_add_raw_table(FontAssembler& assembler, Tag tag, std::vector<std::uint8_t>&& data);
// Sets (or replaces) the table for the tag as the borrowed `head` followed by `tail`.
void assembler_add_borrowed_table(FontAssembler& assembler, Tag tag, Bytes head,
                                  std::vector<std::uint8_t>&& tail = {});

// Compiles the cmap and sets it; on failure the error is the writer's diagnostic
// ("table 'cmap': ...") and the assembler is unchanged.
Result<void> assembler_add_compiled_table(FontAssembler& assembler, const EditableCmap& cmap);

// The whole file: directory sorted by tag, data in the recommended order, zero padding to 4
// bytes, checksums and head.checkSumAdjustment. Fails only beyond the format's limits (more
// than 65535 tables, or data past 32-bit offsets), which no font read from a file reaches.
Result<std::vector<std::uint8_t>> assemble_font_file(const FontAssembler& assembler);

// Sum of big-endian u32 words, the last one completed with zero bytes.
std::uint32_t table_checksum(Bytes data);

}  // namespace vemo::sfnt
