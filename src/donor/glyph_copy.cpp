/*
 * Copies donor glyphs into a MergeState, rescaling coordinates, component offsets, boxes and
 * metrics from the donor's units per em to the main font's. For each glyph it appends compiled
 * glyf bytes, an end offset for loca, a metric and a box record. Copier walks composites with an
 * explicit stack of frames, finishing each component before its composite and writing the
 * component's new id into the frame. The GlyphIdMap shared across calls makes a donor glyph reused
 * once copied, and the InProgress set catches composite cycles. A new id is the count of metrics
 * already held, so metrics, loca offsets and boxes grow in step.
 */
#include "donor/glyph_copy.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <variant>

#include "donor/message.h"

namespace vemo {

namespace {

// Loca offsets are pushed as uint32, so the combined glyf length may not exceed the largest
// uint32.
constexpr std::uint64_t kMaxGlyfLength = 4294967295ull;

// value * main / donor rounded to nearest, halves away from zero; false when outside i16.
// |value * main| + donor / 2 stays below 2^31, so 32-bit arithmetic is exact.
bool scaled_i16(std::int16_t value, std::uint16_t main_upem, std::uint16_t donor_upem,
                std::int16_t& out) {
  // Example: value 100, main 1000, donor 2048 gives p 100000 and half 1024. Then (100000 + 1024) /
  // 2048 is 49, which is 48.83 rounded.
  const std::int32_t p = std::int32_t(value) * std::int32_t(main_upem);
  const std::uint32_t half = donor_upem / 2u;
  // Negative products are rounded on their magnitude and then negated, so -100 gives -49 and
  // halves round away from zero on both sides.
  const std::int32_t r = p >= 0
                             ? std::int32_t((std::uint32_t(p) + half) / donor_upem)
                             : -std::int32_t((half + std::uint32_t(-std::int64_t(p))) / donor_upem);
  if (r < -32768 || r > 32767) return false;
  out = std::int16_t(r);
  return true;
}

Result<void> scale_point(sfnt::Point& point, std::uint16_t main_upem, std::uint16_t donor_upem) {
  // The common case without building a result per coordinate; scale_i16 words the failure.
  std::int16_t x_fast = 0;
  std::int16_t y_fast = 0;
  // Both coordinates are written only after both fit, so a failure leaves the point unchanged.
  if (scaled_i16(point.x, main_upem, donor_upem, x_fast) &&
      scaled_i16(point.y, main_upem, donor_upem, y_fast)) {
    point.x = x_fast;
    point.y = y_fast;
    return {};
  }
  auto x = scale_i16(point.x, main_upem, donor_upem, "glyph x coordinate");
  if (!x) return std::unexpected(std::move(x.error()));
  auto y = scale_i16(point.y, main_upem, donor_upem, "glyph y coordinate");
  if (!y) return std::unexpected(std::move(y.error()));
  point.x = *x;
  point.y = *y;
  return {};
}

Result<void> scale_contour(sfnt::Contour& contour, std::uint16_t main_upem,
                           std::uint16_t donor_upem) {
  // Scaling stops at the first point that does not fit, and that error is returned.
  for (sfnt::Point& point : contour) {
    if (auto r = scale_point(point, main_upem, donor_upem); !r) return r;
  }
  return {};
}

// A composite whose components are being copied; `next` is the component whose new id is
// awaited.
struct Frame {
  // The donor id under which the finished composite is entered in the id map.
  std::uint32_t donor_id = 0;
  sfnt::CompositeGlyph glyph;
  // Index of the component whose new id is awaited; components before it already carry new ids and
  // scaled offsets.
  std::size_t next = 0;
};

// Copies glyphs with an explicit stack of composites in place of recursion, so that hostile
// nesting (up to 65,535 levels) cannot exhaust the call stack. The order of work is that of
// a depth-first recursion: components in order, each before the composite that needs it.
class Copier {
 public:
  // Only references to the caller's state are kept; stack_ starts empty for each Copier.
  Copier(const DonorGlyphs& donor, MergeState& state, GlyphIdMap& glyph_id_map,
         InProgress& in_progress)
      : donor_(donor), state_(state), map_(glyph_id_map), in_progress_(in_progress) {}

  // begin answers at once for a glyph already mapped, a simple glyph or an empty one. For a
  // composite it pushes a frame, which drive fills and complete_top finishes.
  Result<std::uint32_t> copy(std::uint32_t glyph_id) {
    auto started = begin(glyph_id);
    if (!started) return std::unexpected(std::move(started.error()));
    if (*started) return **started;
    if (auto r = drive(); !r) return std::unexpected(std::move(r.error()));
    return complete_top();
  }

  // The given composite sits in the bottom frame under donor id 0, which is never read, because
  // take_rebuilt returns it without finish. It therefore gets no new id, metric or glyf bytes;
  // only its components are copied.
  Result<sfnt::CompositeGlyph> rebuild(sfnt::CompositeGlyph glyph, std::uint32_t donor_id) {
    if (auto r = push_composite(std::move(glyph), donor_id); !r) {
      return std::unexpected(std::move(r.error()));
    }
    if (auto r = drive(); !r) return std::unexpected(std::move(r.error()));
    return take_rebuilt();
  }

 private:
  // Starts the copy of one glyph: its new id when the copy completes at once, or none when
  // a composite frame was pushed.
  Result<std::optional<std::uint32_t>> begin(std::uint32_t id) {
    // The map is checked before the cycle test, so a component shared by several composites is
    // copied once and reused without being seen as a cycle.
    if (auto it = map_.find(id); it != map_.end()) return it->second;
    if (id >= donor_.num_glyphs) {
      return fail_string(concat("donor ", donor_.label, " references out-of-range glyph ", id,
                                " (numGlyphs=", donor_.num_glyphs, ")"));
    }
    // An id still in the set is being copied further up the stack, as with A naming B and B naming
    // A. finish removes the id again.
    if (!in_progress_.insert(id).second) {
      return fail_string(
          concat("donor ", donor_.label, " has a composite glyph cycle at gid ", id));
    }
    auto data = sfnt::loca_glyph(donor_.loca, id, donor_.glyf);
    if (!data) return read_error(id, data.error());
    auto parsed = sfnt::parse_glyph(*data);
    if (!parsed) return read_error(id, parsed.error());
    sfnt::Glyph glyph = sfnt::glyph_to_editable(*parsed);

    // Instructions are counted here because scale_simple_glyph clears them.
    if (auto* simple = std::get_if<sfnt::SimpleGlyph>(&glyph)) {
      if (!simple->instructions.empty()) ++state_.hints_stripped;
      auto scaled =
          scale_simple_glyph(std::move(*simple), state_.main_units_per_em, donor_.units_per_em);
      if (!scaled) return std::unexpected(std::move(scaled.error()));
      return finish(id, std::move(*scaled));
    }
    if (auto* composite = std::get_if<sfnt::CompositeGlyph>(&glyph)) {
      if (auto r = push_composite(std::move(*composite), id); !r) {
        return std::unexpected(std::move(r.error()));
      }
      // An empty result tells drive that a frame was pushed and the new id will come when that
      // frame completes.
      return std::optional<std::uint32_t>{};
    }
    // An empty glyph still takes a new id, a metric and a loca entry.
    return finish(id, sfnt::EmptyGlyph{});
  }

  std::unexpected<ToolError> read_error(std::uint32_t id, const sfnt::ReaderError& error) {
    return fail_string(concat("cannot read donor ", donor_.label, " glyph ", id, ": ", error.text));
  }

  Result<void> push_composite(sfnt::CompositeGlyph glyph, std::uint32_t donor_id) {
    // The box is rescaled before any component is copied.
    auto box = scale_bbox(glyph.bbox, state_.main_units_per_em, donor_.units_per_em);
    if (!box) return std::unexpected(std::move(box.error()));
    glyph.bbox = *box;
    stack_.push_back(Frame{donor_id, std::move(glyph), 0});
    return {};
  }

  // Works until the bottom frame has every component; leaves it on the stack.
  Result<void> drive() {
    // New id of the top frame's component at index next, set either by begin or by completing the
    // frame above.
    std::optional<std::uint32_t> pending;
    for (;;) {
      // top is taken afresh on each pass, because begin may push a frame and reallocate stack_.
      Frame& top = stack_.back();
      if (pending) {
        if (auto r = place_component(top, *pending); !r) return r;
        pending.reset();
      }
      if (top.next < top.glyph.components.size()) {
        // When this starts a composite, pending stays empty and the next pass works on the newly
        // pushed frame.
        auto started = begin(top.glyph.components[top.next].glyph_id);
        if (!started) return std::unexpected(std::move(started.error()));
        pending = *started;
        continue;
      }
      // The bottom frame is left for the caller, which either finishes it through complete_top or
      // takes it through take_rebuilt.
      if (stack_.size() == 1) return {};
      // Popping a finished inner frame makes its parent the top again, and the inner glyph's new
      // id becomes that parent's pending component id. For C with components S and D, where D
      // holds T, the order is S, T, D, then C's components are complete.
      auto id = complete_top();
      if (!id) return std::unexpected(std::move(id.error()));
      pending = *id;
    }
  }

  Result<void> place_component(Frame& frame, std::uint32_t new_id) {
    // Component glyph ids in glyf are 16 bits, so a merged id past 65535 cannot be written.
    if (new_id > 0xFFFF) return fail_str("component glyph ID exceeds 16-bit TrueType limit");
    sfnt::Component& c = frame.glyph.components[frame.next];
    c.glyph_id = std::uint16_t(new_id);
    // Anchors other than an offset are left unchanged.
    if (auto* offset = std::get_if<sfnt::ComponentOffset>(&c.anchor)) {
      auto x =
          scale_i16(offset->x, state_.main_units_per_em, donor_.units_per_em, "component x offset");
      if (!x) return std::unexpected(std::move(x.error()));
      auto y =
          scale_i16(offset->y, state_.main_units_per_em, donor_.units_per_em, "component y offset");
      if (!y) return std::unexpected(std::move(y.error()));
      *offset = sfnt::ComponentOffset{*x, *y};
    }
    ++frame.next;
    return {};
  }

  Result<sfnt::CompositeGlyph> take_rebuilt() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    // A composite without components is refused.
    if (frame.glyph.components.empty()) return fail_str("donor composite glyph has no components");
    // Composites lose their instructions just as simple glyphs do.
    frame.glyph.instructions.clear();
    return std::move(frame.glyph);
  }

  Result<std::uint32_t> complete_top() {
    // The donor id is read before take_rebuilt pops the frame it lives in.
    const std::uint32_t donor_id = stack_.back().donor_id;
    auto glyph = take_rebuilt();
    if (!glyph) return std::unexpected(std::move(glyph.error()));
    return finish(donor_id, std::move(*glyph));
  }

  // Metric, id, encoding and the records of one glyph whose outline is ready.
  Result<std::uint32_t> finish(std::uint32_t id, sfnt::Glyph glyph) {
    auto metric = glyph_metric(donor_.hmtx, id, donor_.num_glyphs, donor_.label);
    if (!metric) return std::unexpected(std::move(metric.error()));
    auto advance = scale_u16(metric->advance, state_.main_units_per_em, donor_.units_per_em);
    if (!advance) return std::unexpected(std::move(advance.error()));
    auto lsb =
        scale_i16(metric->lsb, state_.main_units_per_em, donor_.units_per_em, "left side bearing");
    if (!lsb) return std::unexpected(std::move(lsb.error()));

    // New ids follow on from every metric already in the state, so the n-th metric belongs to
    // glyph n.
    const std::size_t new_id = state_.metrics.size();
    if (new_id > kMaxGlyphId) {
      return fail_str("merged font would exceed the TrueType limit of 65535 glyphs");
    }
    // The glyph is compiled only after its metric has scaled and its id fits.
    auto bytes = sfnt::compile_glyph(glyph);
    if (!bytes) return std::unexpected(donor_glyph_compile_error(id, donor_.label, bytes.error()));
    state_.glyf.insert(state_.glyf.end(), bytes->begin(), bytes->end());
    // glyf_base counts the glyf bytes that come before state_.glyf, so this is the glyph's end
    // offset and the next glyph's start.
    const std::uint64_t glyf_size = state_.glyf_base + state_.glyf.size();
    if (glyf_size > kMaxGlyfLength) return fail_str("merged glyf table exceeds 4 GiB");

    state_.loca_offsets.push_back(std::uint32_t(glyf_size));
    state_.metrics.push_back(GlyphMetric{*advance, *lsb});
    GlyphBoxRecord box;
    // Any other glyph keeps the default-constructed box record and is not added to the union.
    if (const auto* simple = std::get_if<sfnt::SimpleGlyph>(&glyph)) {
      box = GlyphBoxRecord{true, simple->bbox};
    } else if (const auto* composite = std::get_if<sfnt::CompositeGlyph>(&glyph)) {
      box = GlyphBoxRecord{true, composite->bbox};
    }
    state_.boxes.push_back(box);
    if (box.has_outline) state_.union_bbox = bbox_union(state_.union_bbox, box.box);

    // Once mapped, later references to this donor id reuse the new id, and erasing it from the set
    // allows such references.
    map_.emplace(id, std::uint32_t(new_id));
    in_progress_.erase(id);
    return std::uint32_t(new_id);
  }

  const DonorGlyphs& donor_;
  MergeState& state_;
  GlyphIdMap& map_;
  InProgress& in_progress_;
  std::vector<Frame> stack_;
};

}  // namespace

Result<std::uint32_t> copy_donor_glyph(const DonorGlyphs& donor, std::uint32_t glyph_id,
                                       MergeState& state, GlyphIdMap& glyph_id_map,
                                       InProgress& in_progress) {
  // Only the frame stack is local to this Copier; the id map, the in-progress set and the merge
  // state carry over between calls.
  return Copier(donor, state, glyph_id_map, in_progress).copy(glyph_id);
}

Result<sfnt::CompositeGlyph> rebuild_composite(sfnt::CompositeGlyph glyph, const DonorGlyphs& donor,
                                               MergeState& state, GlyphIdMap& glyph_id_map,
                                               InProgress& in_progress) {
  return Copier(donor, state, glyph_id_map, in_progress).rebuild(std::move(glyph), 0);
}

// Contours are scaled first, then the box. The result has no instructions, which the glyph fuzz
// harness checks.
Result<sfnt::SimpleGlyph> scale_simple_glyph(sfnt::SimpleGlyph glyph, std::uint16_t main_upem,
                                             std::uint16_t donor_upem) {
  for (sfnt::Contour& contour : glyph.contours) {
    if (auto r = scale_contour(contour, main_upem, donor_upem); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  auto box = scale_bbox(glyph.bbox, main_upem, donor_upem);
  if (!box) return std::unexpected(std::move(box.error()));
  glyph.bbox = *box;
  glyph.instructions.clear();
  return glyph;
}

Result<sfnt::Box> scale_bbox(const sfnt::Box& box, std::uint16_t main_upem,
                             std::uint16_t donor_upem) {
  auto x_min = scale_i16(box.x_min, main_upem, donor_upem, "bbox xMin");
  if (!x_min) return std::unexpected(std::move(x_min.error()));
  auto y_min = scale_i16(box.y_min, main_upem, donor_upem, "bbox yMin");
  if (!y_min) return std::unexpected(std::move(y_min.error()));
  auto x_max = scale_i16(box.x_max, main_upem, donor_upem, "bbox xMax");
  if (!x_max) return std::unexpected(std::move(x_max.error()));
  auto y_max = scale_i16(box.y_max, main_upem, donor_upem, "bbox yMax");
  if (!y_max) return std::unexpected(std::move(y_max.error()));
  return sfnt::Box{*x_min, *y_min, *x_max, *y_max};
}

// This gives the same rounding as scaled_i16 but in 64 bits, and the labelled error reports the
// out-of-range value. -100 at main 1000, donor 2048 gives -((1024 + 100000) / 2048) = -49.
Result<std::int16_t> scale_i16(std::int16_t value, std::uint16_t main_upem,
                               std::uint16_t donor_upem, std::string_view label) {
  const std::int64_t p = std::int64_t(value) * main_upem;
  const std::int64_t half = donor_upem / 2;
  const std::int64_t r = p >= 0 ? (p + half) / donor_upem : -((half - p) / donor_upem);
  if (r < -32768 || r > 32767) {
    return fail_string(concat("scaled ", label, " ", r, " is outside the signed 16-bit range"));
  }
  return std::int16_t(r);
}

// Advances are unsigned, so halves simply round up. An advance of 1000 with main 2048 and donor
// 1000 gives (2048000 + 500) / 1000 = 2048.
Result<std::uint16_t> scale_u16(std::uint16_t value, std::uint16_t main_upem,
                                std::uint16_t donor_upem) {
  const std::uint32_t r =
      (std::uint32_t(value) * main_upem + std::uint32_t(donor_upem / 2)) / donor_upem;
  if (r > 65535) {
    return fail_string(concat("scaled advance width ", r, " is outside the unsigned 16-bit range"));
  }
  return std::uint16_t(r);
}

ToolError donor_glyph_compile_error(std::uint32_t glyph_id, std::string_view label,
                                    const sfnt::WriterError& error) {
  return error_from_string(concat("cannot compile donor ", label, " glyph ", glyph_id, ": ",
                                  sfnt::writer_error_text(error)));
}

// Takes the smaller minimum and the larger maximum of each axis; finish folds every outline box
// into state_.union_bbox this way.
sfnt::Box bbox_union(const sfnt::Box& a, const sfnt::Box& b) {
  return sfnt::Box{std::min(a.x_min, b.x_min), std::min(a.y_min, b.y_min),
                   std::max(a.x_max, b.x_max), std::max(a.y_max, b.y_max)};
}

}  // namespace vemo
