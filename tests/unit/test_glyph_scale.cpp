// Point scaling (its fast path) against scale_i16 for every 16-bit coordinate.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "donor/glyph_copy.h"

namespace vemo {
namespace {

TEST(GlyphScale, EveryCoordinateScalesAsScaleI16) {
  // Pairs cover scaling down and up, equal units, extreme ratios, and divisors where rounding
  // falls on halves.
  const std::pair<std::uint16_t, std::uint16_t> upems[] = {
      {1000, 2048}, {2048, 1000}, {1000, 1000}, {1, 65535}, {65535, 65535}, {1000, 3}, {7, 2}};
  for (const auto& [main_upem, donor_upem] : upems) {
    SCOPED_TRACE(std::to_string(main_upem) + "/" + std::to_string(donor_upem));
    // The loop counter is 32-bit so that the bound 32767 cannot wrap.
    for (std::int32_t v = -32768; v <= 32767; ++v) {
      const auto value = std::int16_t(v);
      const auto expected = scale_i16(value, main_upem, donor_upem, "x");
      sfnt::SimpleGlyph glyph;
      // y is -1 - v, which stays within int16 for every v and mirrors x across the range.
      glyph.contours = {{{value, std::int16_t(-1 - v), true}}};
      const auto scaled = scale_simple_glyph(glyph, main_upem, donor_upem);
      // x is checked before y, so when x overflows the error must name the x coordinate.
      if (!expected) {
        ASSERT_FALSE(scaled.has_value()) << v;
        // The failure is worded for the coordinate that overflows.
        ASSERT_EQ(scaled.error().message,
                  scale_i16(value, main_upem, donor_upem, "glyph x coordinate").error().message);
        continue;
      }
      const auto expected_y = scale_i16(std::int16_t(-1 - v), main_upem, donor_upem, "y");
      // x fits here, so any failure must come from y and name the y coordinate.
      if (!expected_y) {
        ASSERT_FALSE(scaled.has_value()) << v;
        ASSERT_EQ(scaled.error().message,
                  scale_i16(std::int16_t(-1 - v), main_upem, donor_upem, "glyph y coordinate")
                      .error()
                      .message);
        continue;
      }
      ASSERT_TRUE(scaled.has_value()) << v;
      const sfnt::Point& p = scaled->contours[0][0];
      ASSERT_EQ(p.x, *expected) << v;
      ASSERT_EQ(p.y, *expected_y) << v;
    }
  }
}

}  // namespace
}  // namespace vemo
