// TrueType glyph decoding and encoding: what decodes encodes to bytes that decode to the same
// glyph, and the donor rescale of a decoded glyph still encodes.
#include <cstddef>
#include <cstdint>
#include <variant>

#include "donor/glyph_copy.h"
#include "fuzz/fuzz_support.h"
#include "sfnt/glyf.h"

using namespace vemo;

namespace {

bool same_box(const sfnt::Box& a, const sfnt::Box& b) {
  return a.x_min == b.x_min && a.y_min == b.y_min && a.x_max == b.x_max && a.y_max == b.y_max;
}

// A simple glyph without contours encodes to no bytes, which decode as the empty glyph.
bool is_blank(const sfnt::Glyph& glyph) {
  if (std::holds_alternative<sfnt::EmptyGlyph>(glyph)) return true;
  const auto* simple = std::get_if<sfnt::SimpleGlyph>(&glyph);
  return simple != nullptr && simple->contours.empty();
}

bool same_glyph(const sfnt::Glyph& a, const sfnt::Glyph& b) {
  if (is_blank(a) || is_blank(b)) return is_blank(a) && is_blank(b);
  if (const auto* x = std::get_if<sfnt::SimpleGlyph>(&a)) {
    const auto* y = std::get_if<sfnt::SimpleGlyph>(&b);
    return y != nullptr && same_box(x->bbox, y->bbox) && x->contours == y->contours &&
           x->instructions == y->instructions;
  }
  const auto& x = std::get<sfnt::CompositeGlyph>(a);
  const auto* y = std::get_if<sfnt::CompositeGlyph>(&b);
  return y != nullptr && same_box(x.bbox, y->bbox) && x.components == y->components &&
         x.instructions == y->instructions;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = sfnt::parse_glyph(fuzz::as_input(data, size));
  if (!parsed) return 0;
  const sfnt::Glyph glyph = sfnt::glyph_to_editable(*parsed);
  const auto encoded = sfnt::compile_glyph(glyph);
  if (!encoded) return 0;
  fuzz::check(encoded->size() % 2 == 0, "an encoded glyph has even length");

  const auto reparsed = sfnt::parse_glyph(*encoded);
  fuzz::check(reparsed.has_value(), "an encoded glyph decodes");
  const sfnt::Glyph again = sfnt::glyph_to_editable(*reparsed);
  fuzz::check(same_glyph(glyph, again), "encoding keeps the glyph");
  const auto reencoded = sfnt::compile_glyph(again);
  fuzz::check(reencoded.has_value() && *reencoded == *encoded, "encoding is stable");

  // The donor copy rescales simple glyphs; what scales must still encode.
  if (const auto* simple = std::get_if<sfnt::SimpleGlyph>(&glyph)) {
    const std::pair<std::uint16_t, std::uint16_t> upems[] = {
        {1000, 2048}, {2048, 1000}, {1, 16384}};
    for (const auto& [main_upem, donor_upem] : upems) {
      const auto scaled = scale_simple_glyph(*simple, main_upem, donor_upem);
      if (!scaled) continue;
      fuzz::check(scaled->instructions.empty(), "a rescaled glyph has no instructions");
      fuzz::check(sfnt::compile_glyph(*scaled).has_value(), "a rescaled glyph encodes");
    }
  }
  return 0;
}
