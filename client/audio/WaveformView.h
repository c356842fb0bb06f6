#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace pelmo {

struct RgbColour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

// Left, top, right, bottom; right and bottom are exclusive.
struct ViewRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return Width() <= 0 || Height() <= 0; }
};

// What one redraw shows: the per-channel samples of the last buffer.
struct TraceData {
    const uint8_t* left = nullptr;
    const uint8_t* right = nullptr;
    size_t bytesPerChannel = 0;
    unsigned bitsPerSample = 16;
    bool drawUpper = true;
    bool drawLower = true;
};

// The engine's oscilloscope: one trace per channel over a black background,
// the labels "Left" and "Right", a centre line, the device's name and a frame,
// drawn with cairo onto the view's own image surface. A view of size 0 (the
// client's hidden engine window) draws nothing and costs nothing.
class WaveformView {
public:
    WaveformView() = default;
    ~WaveformView();
    WaveformView(const WaveformView&) = delete;
    WaveformView& operator=(const WaveformView&) = delete;

    // Makes the drawing surface; false when it cannot be made.
    bool Create(int width, int height);
    bool IsCreated() const { return m_surface != nullptr; }

    void SetBackgroundColour(RgbColour colour);
    void SetCaption(std::string caption);

    void PaintBackground(cairo_t* cr) const;
    void DrawTraces(const TraceData& traces);
    // Erases the whole view (or only the caption area) again.
    void Invalidate();
    void InvalidateCaption();

    cairo_surface_t* Surface() const { return m_surface; }
    ViewRect ClientRect() const { return m_client; }
    ViewRect UpperPane() const;
    ViewRect LowerPane() const;

    // Where a sample lands in a pane (the view's trace rule).
    static int SampleY(const ViewRect& pane, int sample, unsigned bitsPerSample);

private:
    bool HasArea() const;
    // Draws onto the surface, when it has an area, and flushes it.
    template <typename Draw> void PaintWith(Draw draw);
    void DrawTrace(cairo_t* cr, const ViewRect& pane, const uint8_t* samples, size_t bytes,
                   unsigned bitsPerSample) const;
    void DrawLabel(cairo_t* cr, const ViewRect& pane, const char* label) const;
    void DrawCaption(cairo_t* cr) const;
    void DrawFrame(cairo_t* cr) const;

    RgbColour m_background{0, 0, 0};
    ViewRect m_client;
    std::string m_caption;
    cairo_surface_t* m_surface = nullptr;
};

} // namespace pelmo
