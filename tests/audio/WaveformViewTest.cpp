/*
 * Checks the waveform view by drawing into its image surface and reading single pixels back. The
 * fixture creates a 200 by 102 view with a white background, so a black pixel belongs to a trace
 * or to the centre line. Samples16 makes constant PCM, Draw hands it to the view, and BlackRows
 * lists the rows a trace touched in one column of a pane. Some tests also call SampleY directly to
 * check the mapping from sample to row.
 */
#include "client/audio/WaveformView.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <vector>

namespace pelmo {
namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 102;

// Samples go in low byte first: -32768 becomes the bytes 00 80.
std::vector<uint8_t> Samples16(size_t count, int16_t value) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i) {
        bytes.push_back(static_cast<uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    }
    return bytes;
}

// The view on a white background, so the black traces show.
class ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(view.Create(kWidth, kHeight));
        view.SetBackgroundColour({255, 255, 255});
    }

    // Cairo may hold drawing back, so the surface is flushed before its memory is read. The stride
    // is in bytes and can exceed the row's width; the mask drops the top byte and leaves the
    // colour.
    uint32_t Pixel(int x, int y) const {
        cairo_surface_t* surface = view.Surface();
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF;
    }
    bool IsBlack(int x, int y) const { return Pixel(x, y) == 0; }

    // Rows of column x, within the pane, that are black.
    std::vector<int> BlackRows(int x, const ViewRect& pane) const {
        std::vector<int> rows;
        for (int y = pane.top; y < pane.bottom; ++y)
            if (IsBlack(x, y))
                rows.push_back(y);
        return rows;
    }

    void Draw(const std::vector<uint8_t>& left, const std::vector<uint8_t>& right) {
        TraceData traces;
        traces.left = left.data();
        traces.right = right.data();
        // The length comes from `left` alone, so `right` must hold at least as many bytes.
        traces.bytesPerChannel = left.size();
        view.DrawTraces(traces);
    }

    WaveformView view;
};

TEST_F(ViewTest, PanesAndCentreLineFollowTheClientHeight) {
    EXPECT_EQ(view.UpperPane().top, 0);
    // Bottom is exclusive: the panes cover rows 0 to 49 and 52 to 101, and the centre line lies on
    // row 51.
    EXPECT_EQ(view.UpperPane().bottom, 50);
    EXPECT_EQ(view.LowerPane().top, 52);
    EXPECT_EQ(view.LowerPane().bottom, kHeight);
    view.Invalidate();
    // The centre line runs between the panes.
    EXPECT_TRUE(IsBlack(100, kHeight / 2));
    EXPECT_FALSE(IsBlack(100, view.UpperPane().bottom - 1));
    EXPECT_FALSE(IsBlack(100, view.LowerPane().top));
}

TEST_F(ViewTest, AZeroBufferDrawsAFlatLineOnTheCentreOfEachPane) {
    const auto zeros = Samples16(512, 0);
    Draw(zeros, zeros);
    for (const ViewRect& pane : {view.UpperPane(), view.LowerPane()}) {
        // Row 25 in the upper pane, row 77 in the lower.
        const int centre = (pane.top + pane.bottom) / 2;
        for (int x : {10, 100, 190})
            EXPECT_EQ(BlackRows(x, pane), std::vector<int>{centre})
                << "x " << x << " pane " << pane.top;
    }
}

TEST_F(ViewTest, ExtremeSamplesReachThePanesTopAndBottomEdges) {
    Draw(Samples16(512, -32768), Samples16(512, 32767));
    const ViewRect upper = view.UpperPane(), lower = view.LowerPane();
    // Negative samples go up: -32768 lands on the pane's first row, 32767 on its last.
    EXPECT_EQ(BlackRows(100, upper), std::vector<int>{upper.top});
    EXPECT_EQ(BlackRows(100, lower), std::vector<int>{lower.bottom - 1});
    EXPECT_EQ(WaveformView::SampleY(upper, -32768, 16), upper.top);
    EXPECT_EQ(WaveformView::SampleY(upper, 32767, 16), upper.bottom - 1);
}

TEST_F(ViewTest, EightBitSamplesSpanThePaneFromZeroTo255) {
    const ViewRect pane = view.UpperPane();
    EXPECT_EQ(WaveformView::SampleY(pane, 0, 8), pane.top);
    // Unlike 16-bit full scale, 255 maps to bottom itself, one row past the pane; 128 gives 128 *
    // 50 / 255 = 25.
    EXPECT_EQ(WaveformView::SampleY(pane, 255, 8), pane.bottom);
    EXPECT_EQ(WaveformView::SampleY(pane, 128, 8), pane.top + 128 * pane.Height() / 255);
}

TEST_F(ViewTest, ALeftOutTraceAndAnEmptyBufferPaintOnlyTheBackground) {
    const auto zeros = Samples16(512, 0);
    TraceData traces;
    traces.left = traces.right = zeros.data();
    traces.bytesPerChannel = zeros.size();
    traces.drawUpper = false;
    view.DrawTraces(traces);
    const ViewRect upper = view.UpperPane(), lower = view.LowerPane();
    EXPECT_TRUE(BlackRows(100, upper).empty());
    EXPECT_EQ(BlackRows(100, lower).size(), 1u);

    traces.drawUpper = true;
    // The empty buffer must also wipe the lower trace left by the draw before.
    traces.bytesPerChannel = 0;
    view.DrawTraces(traces);
    EXPECT_TRUE(BlackRows(100, lower).empty());
    EXPECT_EQ(Pixel(100, 20), 0xFFFFFFu);
}

TEST(ViewWithoutAreaTest, AHiddenViewDrawsNothing) {
    WaveformView view;
    ASSERT_TRUE(view.Create(0, 0));
    const auto zeros = Samples16(2048, 0);
    TraceData traces;
    traces.left = traces.right = zeros.data();
    traces.bytesPerChannel = zeros.size();
    view.DrawTraces(traces); // must simply return
    EXPECT_EQ(view.ClientRect().Width(), 0);
}

} // namespace
} // namespace pelmo
