// The container's editor as a host opens it: the editor's size, effEditOpen into a native window
// of the host's, idle calls, and the control panel drawn into that window; effEditClose takes it
// out again.
#include "NativeParentWindow.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using pendulum::rawhost::NativeParentWindow;
using pendulum::rawhost::WindowPixels;

constexpr int panelWidth = 368;
constexpr int panelHeight = 384 + 28; // the fixed layout and the strip below it
constexpr std::uint32_t panelGrey = 0xFF333333u;
constexpr std::uint32_t white = 0xFFFFFFFFu;

int countPixels(const WindowPixels& pixels, std::uint32_t colour)
{
    int count = 0;
    for (auto pixel : pixels.argb)
        count += pixel == colour ? 1 : 0;
    return count;
}

TEST(PluginEditor, HostWindowShowsTheControlPanelUntilTheEditorCloses)
{
    auto host = loadContainer();
    ASSERT_TRUE(host->isLoaded());

    Vst2::ERect rect{};
    ASSERT_TRUE(host->editorRect(rect));
    EXPECT_EQ(rect.right - rect.left, panelWidth);
    EXPECT_EQ(rect.bottom - rect.top, panelHeight);

    // Larger than the editor, so a wrong size would show.
    NativeParentWindow window(panelWidth + 100, panelHeight + 100);
    ASSERT_TRUE(window.isOpen());

    EXPECT_EQ(host->dispatch(Vst2::effEditOpen, 0, 0, window.handle()), 1);

    std::optional<WindowPixels> shown;
    const auto drawn = runHostEventLoopUntil([&] {
        host->dispatch(Vst2::effEditIdle);
        window.dispatchEvents();
        shown = window.captureChild();
        return shown.has_value() && shown->width == panelWidth && shown->height == panelHeight
            && shown->at(4, 51) == panelGrey && countPixels(*shown, white) > 1000;
    }, 10000);

    ASSERT_TRUE(shown.has_value()) << "no editor window inside the host's window";
    EXPECT_TRUE(drawn);
    EXPECT_EQ(shown->width, panelWidth);
    EXPECT_EQ(shown->height, panelHeight);
    // The panel's dark grey between the instance-name frame and the columns, edge to edge.
    for (int x : { 0, 4, 183, 367 })
        EXPECT_EQ(shown->at(x, 51), panelGrey) << "x " << x;
    // Most of the panel is its fill; the white buttons and texts are drawn on it.
    EXPECT_GT(countPixels(*shown, panelGrey), panelWidth * panelHeight / 3);
    EXPECT_GT(countPixels(*shown, white), 1000);

    host->dispatch(Vst2::effEditClose);
    EXPECT_TRUE(runHostEventLoopUntil([&] {
        host->dispatch(Vst2::effEditIdle);
        window.dispatchEvents();
        return window.numChildren() == 0;
    })) << "the editor's window stays in the host's window after effEditClose";

    host->close();
}
// A host tells the editor its display scale (the vendor-specific 'PreS' 'AeCs' call with the scale
// in opt, as hosts do for per-monitor DPI): the panel keeps its layout and grows with the scale;
// back at 100 % it is 368 x 412 again.
TEST(PluginEditor, PanelGrowsWithTheHostsDisplayScaleAndKeepsItsLayout)
{
#if defined(_WIN32)
    // On Windows the wrapper takes the scale from the DPI of the host window's monitor instead,
    // checked twice a second, and so goes back to that monitor's 100 % (Wine's screen is 96 DPI).
    GTEST_SKIP() << "the wrapper follows the monitor's DPI on Windows";
#endif
    auto host = loadContainer();
    ASSERT_TRUE(host->isLoaded());
    constexpr Vst2::VstInt32 preS = ('P' << 24) | ('r' << 16) | ('e' << 8) | 'S';
    constexpr Vst2::VstIntPtr aeCs = ('A' << 24) | ('e' << 16) | ('C' << 8) | 's';

    NativeParentWindow window(panelWidth * 2 + 100, panelHeight * 2 + 100);
    ASSERT_TRUE(window.isOpen());
    EXPECT_EQ(host->dispatch(Vst2::effEditOpen, 0, 0, window.handle()), 1);

    // Shown at 100 % first, as a host opens it; the scale comes with the monitor it is on.
    ASSERT_TRUE(runHostEventLoopUntil([&] {
        host->dispatch(Vst2::effEditIdle);
        window.dispatchEvents();
        const auto shown = window.captureChild();
        return shown.has_value() && shown->width == panelWidth && shown->at(4, 51) == panelGrey
            && countPixels(*shown, white) > 1000;
    }, 10000));

    for (const float scale : { 2.0f, 1.5f, 1.0f })
    {
        SCOPED_TRACE(scale);
        EXPECT_EQ(host->dispatch(Vst2::effVendorSpecific, preS, aeCs, nullptr, scale), 1);

        const int width = (int) std::lround(panelWidth * scale), height = (int) std::lround(panelHeight * scale);
        Vst2::ERect rect{};
        ASSERT_TRUE(host->editorRect(rect));
        EXPECT_EQ(rect.right - rect.left, width);
        EXPECT_EQ(rect.bottom - rect.top, height);

        // The window the host sees has the scaled size, and the panel is drawn scaled into it: its
        // grey band between the name's frame and the columns lies at the scaled height, edge to edge.
        // (The window shows the old picture until the panel has been painted at the new scale.)
        const auto band = [&](const WindowPixels& pixels) {
            for (int x : { 0, 4, 183, 367 })
                if (pixels.at((int) (x * scale), (int) (51 * scale)) != panelGrey)
                    return false;
            return true;
        };
        std::optional<WindowPixels> shown;
        const auto drawn = runHostEventLoopUntil([&] {
            host->dispatch(Vst2::effEditIdle);
            window.dispatchEvents();
            shown = window.captureChild();
            return shown.has_value() && shown->width == width && shown->height == height && band(*shown)
                && countPixels(*shown, white) > (int) (1000 * scale * scale);
        }, 10000);
        ASSERT_TRUE(shown.has_value());
        EXPECT_TRUE(drawn) << shown->width << " x " << shown->height;
        EXPECT_TRUE(band(*shown));
        // Most of it is the panel's fill, at any scale.
        EXPECT_GT(countPixels(*shown, panelGrey), width * height / 3);
    }

    host->dispatch(Vst2::effEditClose);
    host->close();
}

} // namespace
