/*
 * Paints a two-pane waveform view onto a cairo image surface that the view owns. Invalidate,
 * InvalidateCaption and DrawTraces go through PaintWith, which opens a context, runs the drawing
 * and flushes; before a successful Create, or with an empty client area, they draw nothing. Traces
 * go over a freshly painted background and their samples are not kept, so a later Invalidate
 * erases them.
 */
#include "client/audio/WaveformView.h"

#include <cairo.h>

namespace pelmo {

namespace {

constexpr RgbColour kLabelColour{255, 255, 0};
constexpr RgbColour kCaptionColour{128, 255, 255};
constexpr RgbColour kFrameColour{128, 64, 0};
// The label font is 10 points at 96 dots per inch; the caption font 14 units high.
constexpr double kLabelFontPixels = 10.0 * 96.0 / 72.0;
constexpr double kCaptionFontPixels = 14.0;

void SetColour(cairo_t* cr, RgbColour colour) {
    cairo_set_source_rgb(cr, colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0);
}

// A rectangle too small for the inset comes out empty rather than clamped: width 3 inset by 2
// gives -1. Callers test IsEmpty before drawing.
ViewRect Inset(const ViewRect& rect, int by) {
    return {rect.left + by, rect.top + by, rect.right - by, rect.bottom - by};
}

// Clips only ever narrow a cairo context, so callers either wrap this in save and restore or let
// the context end afterwards.
void ClipTo(cairo_t* cr, const ViewRect& rect) {
    cairo_rectangle(cr, rect.left, rect.top, rect.Width(), rect.Height());
    cairo_clip(cr);
}

// Returns the font's extents because cairo places text by its baseline: callers add the ascent to
// a top edge or subtract the descent from a bottom edge.
cairo_font_extents_t SelectFont(cairo_t* cr, const char* face, cairo_font_slant_t slant,
                                double pixels) {
    cairo_select_font_face(cr, face, slant, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, pixels);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    return font;
}

// Pixel (x, y) is the unit square right of and below the point, as with a
// one-pixel pen: cairo draws through the square's centre.
void MoveTo(cairo_t* cr, int x, int y) {
    cairo_move_to(cr, x + 0.5, y + 0.5);
}
void LineTo(cairo_t* cr, int x, int y) {
    cairo_line_to(cr, x + 0.5, y + 0.5);
}

// Joins two little-endian bytes without needing aligned data; the cast restores the sign, so FF FF
// becomes -1.
int16_t Sample16(const uint8_t* at) {
    return static_cast<int16_t>(static_cast<uint16_t>(at[0] | (at[1] << 8)));
}

} // namespace

WaveformView::~WaveformView() {
    if (m_surface)
        cairo_surface_destroy(m_surface);
}

bool WaveformView::Create(int width, int height) {
    if (width < 0 || height < 0)
        return false;
    // The new surface is made before the old one is released, so a failure leaves the existing
    // view and its size intact. A zero width or height is accepted.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        // cairo reports failure through an error surface, not null, and that surface is destroyed
        // like any other.
        cairo_surface_destroy(surface);
        return false;
    }
    if (m_surface)
        cairo_surface_destroy(m_surface);
    m_surface = surface;
    m_client = {0, 0, width, height};
    return true;
}

bool WaveformView::HasArea() const {
    return m_surface && !m_client.IsEmpty();
}

template <typename Draw> void WaveformView::PaintWith(Draw draw) {
    if (!HasArea())
        return;
    cairo_t* cr = cairo_create(m_surface);
    draw(cr);
    cairo_destroy(cr);
    // Pending drawing must reach the image before anyone reads its pixels directly.
    cairo_surface_flush(m_surface);
}

void WaveformView::SetBackgroundColour(RgbColour colour) {
    m_background = colour;
    Invalidate();
}

// Stores the text without repainting; it shows at the next paint, for example through
// InvalidateCaption.
void WaveformView::SetCaption(std::string caption) {
    m_caption = std::move(caption);
}

// With height 100 this pane covers rows 0 to 48 and the lower one rows 51 to 99, which keeps the
// centre line at row 50 clear of both fills.
ViewRect WaveformView::UpperPane() const {
    const int h = m_client.Height();
    return {m_client.left, m_client.top, m_client.right, (h - 2) / 2};
}

ViewRect WaveformView::LowerPane() const {
    const int h = m_client.Height();
    return {m_client.left, (h + 2) / 2, m_client.right, m_client.bottom};
}

// Larger samples land lower, as y grows downwards. 8-bit samples are unsigned and measured from
// the pane's top; 16-bit ones are signed and measured from its middle. In a pane from 0 to 49,
// 8-bit 128 gives 24, while 16-bit -32768, 0 and 32767 give 0, 24 and 48.
int WaveformView::SampleY(const ViewRect& pane, int sample, unsigned bitsPerSample) {
    const int height = pane.Height();
    if (bitsPerSample == 8)
        return pane.top + sample * height / 255;
    return (pane.top + pane.bottom) / 2 + sample * height / 65535;
}

void WaveformView::Invalidate() {
    PaintWith([this](cairo_t* cr) { PaintBackground(cr); });
}

void WaveformView::InvalidateCaption() {
    // The caption sits in the lower pane; repaint it (inset by 4) with the rest.
    const ViewRect area = Inset(LowerPane(), 4);
    if (area.IsEmpty())
        return;
    // PaintBackground still issues all its drawing, but the clip confines it, so traces outside
    // this area survive.
    PaintWith([this, &area](cairo_t* cr) {
        ClipTo(cr, area);
        PaintBackground(cr);
    });
}

void WaveformView::PaintBackground(cairo_t* cr) const {
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr, 1.0);
    const ViewRect panes[2] = {UpperPane(), LowerPane()};
    const char* labels[2] = {"Left", "Right"};
    for (int i = 0; i < 2; ++i) {
        const ViewRect& pane = panes[i];
        if (!pane.IsEmpty()) {
            SetColour(cr, m_background);
            cairo_rectangle(cr, pane.left, pane.top, pane.Width(), pane.Height());
            cairo_fill(cr);
        }
        DrawLabel(cr, pane, labels[i]);
    }
    // The centre line uses the default pen: solid black, one pixel.
    const int centre = m_client.Height() / 2;
    cairo_set_source_rgb(cr, 0, 0, 0);
    MoveTo(cr, 0, centre);
    LineTo(cr, m_client.right, centre);
    cairo_stroke(cr);
    DrawCaption(cr);
    // The frame comes last so that the pane fills cannot cover its edges.
    DrawFrame(cr);
    cairo_restore(cr);
}

void WaveformView::DrawLabel(cairo_t* cr, const ViewRect& pane, const char* label) const {
    const ViewRect box = Inset(pane, 2);
    if (box.IsEmpty())
        return;
    cairo_save(cr);
    ClipTo(cr, box);
    const cairo_font_extents_t font =
        SelectFont(cr, "Impact", CAIRO_FONT_SLANT_NORMAL, kLabelFontPixels);
    SetColour(cr, kLabelColour);
    cairo_move_to(cr, box.left, box.top + font.ascent);
    cairo_show_text(cr, label);
    cairo_restore(cr);
}

void WaveformView::DrawCaption(cairo_t* cr) const {
    const ViewRect box = Inset(m_client, 4);
    if (m_caption.empty() || box.IsEmpty())
        return;
    cairo_save(cr);
    ClipTo(cr, box);
    const cairo_font_extents_t font =
        SelectFont(cr, "MS Sans Serif", CAIRO_FONT_SLANT_ITALIC, kCaptionFontPixels);
    cairo_text_extents_t text;
    cairo_text_extents(cr, m_caption.c_str(), &text);
    // Right-aligned by the text's advance: a caption wider than the box starts left of it and
    // loses its beginning to the clip, not its end.
    const double x = box.right - text.x_advance;
    const double baseline = box.bottom - font.descent;
    SetColour(cr, kCaptionColour);
    cairo_move_to(cr, x, baseline);
    cairo_show_text(cr, m_caption.c_str());
    // The caption font is underlined.
    cairo_set_line_width(cr, 1.0);
    // Truncating and adding 1.5 puts the underline on the centre of a pixel row: a baseline of
    // 90.7 gives 91.5.
    cairo_move_to(cr, x, static_cast<int>(baseline) + 1.5);
    cairo_line_to(cr, box.right, static_cast<int>(baseline) + 1.5);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void WaveformView::DrawFrame(cairo_t* cr) const {
    if (m_client.IsEmpty())
        return;
    // A three-dimensional frame whose light and dark edges share one colour.
    SetColour(cr, kFrameColour);
    // The half-pixel inset lets a one-pixel stroke fill the outermost pixels exactly. The line
    // width is the one PaintBackground has set.
    cairo_rectangle(cr, m_client.left + 0.5, m_client.top + 0.5, m_client.Width() - 1.0,
                    m_client.Height() - 1.0);
    cairo_stroke(cr);
}

void WaveformView::DrawTraces(const TraceData& traces) {
    PaintWith([this, &traces](cairo_t* cr) {
        PaintBackground(cr);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_set_line_width(cr, 1.0);
        cairo_set_source_rgb(cr, 0, 0, 0);
        if (traces.drawUpper)
            DrawTrace(cr, UpperPane(), traces.left, traces.bytesPerChannel, traces.bitsPerSample);
        if (traces.drawLower)
            DrawTrace(cr, LowerPane(), traces.right, traces.bytesPerChannel, traces.bitsPerSample);
    });
}

void WaveformView::DrawTrace(cairo_t* cr, const ViewRect& pane, const uint8_t* samples,
                             size_t bytes, unsigned bitsPerSample) const {
    const bool eightBit = bitsPerSample == 8;
    // Any depth other than 8 is read as 16-bit, where an odd last byte is ignored.
    const size_t count = eightBit ? bytes : bytes / 2;
    if (!samples || count == 0)
        return;
    auto sampleAt = [&](size_t i) {
        return eightBit ? static_cast<int>(samples[i])
                        : static_cast<int>(Sample16(samples + 2 * i));
    };
    // Samples are spread evenly over the width: 400 samples in 200 pixels give a step of 0.5, so
    // two neighbours share a column and the line between them is vertical.
    const float step = static_cast<float>(pane.Width()) / static_cast<float>(count);
    float x = 0;
    MoveTo(cr, 0, SampleY(pane, sampleAt(0), bitsPerSample));
    for (size_t i = 1; i < count; ++i) {
        x += step;
        LineTo(cr, static_cast<int>(x), SampleY(pane, sampleAt(i), bitsPerSample));
    }
    cairo_stroke(cr);
}

} // namespace pelmo
