// Tables assembled from borrowed bytes plus their own give the file their concatenation gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "sfnt/assemble.h"

namespace vemo::sfnt {
namespace {

using ByteVec = std::vector<std::uint8_t>;

// Produces deterministic bytes that vary with the seed and the position, so a misplaced piece
// changes the file.
ByteVec bytes_of(std::size_t n, std::uint8_t seed) {
  ByteVec out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(seed * 31 + i * 7 + (i >> 3));
  return out;
}

TEST(AssembleBorrowed, EverySplitGivesTheFileOfTheWholeTable) {
  // Lengths of every remainder modulo 4; head carries checkSumAdjustment.
  const std::map<Tag, ByteVec> tables = {
      {make_tag("head"), bytes_of(54, 1)}, {make_tag("glyf"), bytes_of(1001, 2)},
      {make_tag("cvt "), bytes_of(2, 3)},  {make_tag("name"), bytes_of(7, 4)},
      {make_tag("post"), bytes_of(0, 5)},  {make_tag("zzzz"), bytes_of(12, 6)}};
  // Builds the reference file from whole tables, each added as raw bytes.
  FontAssembler whole;
  for (const auto& [tag, data] : tables) assembler_add_raw_table(whole, tag, Bytes(data));
  const ByteVec expected = assemble_font_file(whole).value();

  // The splits include 0 (nothing borrowed), points inside each table, and 2000, which lies past
  // every length and so borrows each whole table.
  for (const std::size_t split : {0u, 1u, 2u, 3u, 5u, 11u, 53u, 2000u}) {
    SCOPED_TRACE(split);
    FontAssembler pieces;
    for (const auto& [tag, data] : tables) {
      // Clamps the split to the table length; for example, 2000 becomes 1001 for glyf.
      const std::size_t at = std::min(split, data.size());
      // The first at bytes are borrowed and the rest are passed as owned bytes; the assembled file
      // must equal the reference.
      assembler_add_borrowed_table(pieces, tag, Bytes(data).first(at),
                                   ByteVec(data.begin() + std::ptrdiff_t(at), data.end()));
    }
    EXPECT_EQ(assemble_font_file(pieces).value(), expected);
  }
}

TEST(AssembleBorrowed, ARawTableReplacesABorrowedOne) {
  const ByteVec old_bytes = bytes_of(40, 7);
  const ByteVec new_bytes = bytes_of(9, 8);
  FontAssembler replaced;
  // The borrowed table also carries the owned tail {1, 2, 3}; the raw call must replace both
  // parts.
  assembler_add_borrowed_table(replaced, make_tag("name"), old_bytes, ByteVec{1, 2, 3});
  assembler_add_raw_table(replaced, make_tag("name"), Bytes(new_bytes));
  FontAssembler plain;
  assembler_add_raw_table(plain, make_tag("name"), Bytes(new_bytes));
  EXPECT_EQ(assemble_font_file(replaced).value(), assemble_font_file(plain).value());
}

}  // namespace
}  // namespace vemo::sfnt
