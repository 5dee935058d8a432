/*
 * Draws a failover record as an indexed-colour picture: a title, three rows of marker captions, a
 * left and a right waveform lane, a time axis and a legend. plotFailover paints the silence shade
 * first, then the lanes, the axis, the markers and the legend over it, so later strokes lie on top
 * of earlier ones. Frame turns samples into columns and columns back into samples over the whole
 * record, and every drawing step shares it. Colours are indices into kPalette, and each marker
 * gets its own caption row so that captions landing on the same column do not overlap.
 */
#include "WaveformPlot.h"

#include "PixelFont.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pendulum::demo
{

namespace
{
// Indices into kPalette: each name's position here must match the position of its colour in the
// palette.
enum Colour : std::uint8_t
{
    background,
    ink,
    grid,
    beforeWave,
    afterWave,
    crashMark,
    switchMark,
    silenceShade,
    quietInk,
    restartMark
};

// Ten entries, one per Colour value, in the enum's order.
const std::vector<Rgb> kPalette = {
    { 255, 255, 255 }, { 20, 20, 20 },   { 225, 225, 225 }, { 40, 100, 200 }, { 230, 120, 20 },
    { 210, 30, 30 },   { 20, 150, 60 },  { 252, 228, 228 }, { 120, 120, 120 },
    { 130, 50, 170 },
};

constexpr int kWidth = 1280;
// Every caption is drawn at twice the font's size: capitals 14 px high.
constexpr int kTextScale = 2;
constexpr int kTextHeight = kGlyphHeight * kTextScale;
constexpr int kMarginLeft = 110;
constexpr int kMarginRight = 20;
constexpr int kTitleHeight = 44;
constexpr int kMarkerRowHeight = kTextHeight + 8;
constexpr int kMarkerLabelHeight = 3 * kMarkerRowHeight + 4; // three rows of marker labels
constexpr int kLaneHeight = 170;
constexpr int kLaneGap = 16;
constexpr int kAxisHeight = 58;
constexpr int kLegendHeight = 2 * kMarkerRowHeight + 12; // up to two rows of entries
// The bands stacked from top to bottom; drawLegend is placed at kHeight - kLegendHeight, so the
// legend ends at the bottom edge.
constexpr int kHeight = kTitleHeight + kMarkerLabelHeight + 2 * kLaneHeight + kLaneGap + kAxisHeight + kLegendHeight;

// snprintf cuts the text at 31 characters; the format must take exactly one double.
std::string secondsLabel(double seconds, const char* format = "%.3f S")
{
    char text[32];
    std::snprintf(text, sizeof(text), format, seconds);
    return text;
}

// Returns what drawText returns, which drawLegend adds to x to place the next entry.
int caption(IndexedImage& image, int x, int y, const std::string& text, std::uint8_t colour)
{
    return drawText(image, x, y, text, colour, kTextScale);
}

int captionWidth(const std::string& text)
{
    return textWidth(text, kTextScale);
}

/** How a marker's line is drawn, so that markers differ by more than their colour. */
enum class Stroke
{
    solid,  // the crash
    dashed, // the switch the host saw
    dotted  // the slot back
};

class Frame
{
public:
    // At least one sample, so columnOf and sampleOf never divide by zero for an empty record.
    Frame(const FailoverRecord& record) : samples(std::max<long long>(1, record.renderedSamples())) {}

    int plotLeft() const { return kMarginLeft; }
    int plotWidth() const { return kWidth - kMarginLeft - kMarginRight; }
    int lanesTop() const { return kTitleHeight + kMarkerLabelHeight; }
    int laneTop(int lane) const { return lanesTop() + lane * (kLaneHeight + kLaneGap); }
    int lanesBottom() const { return laneTop(1) + kLaneHeight; }

    // A linear map that truncates. With plotWidth 1150 (1280 - 110 - 20) and 480000 samples,
    // sample 240000 lands on column 110 + 575 = 685.
    int columnOf(long long sample) const
    {
        return plotLeft() + static_cast<int>(static_cast<double>(sample) * plotWidth() / static_cast<double>(samples));
    }
    // The inverse of columnOf: column x covers the samples from sampleOf(x) up to sampleOf(x + 1).
    long long sampleOf(int column) const
    {
        return static_cast<long long>(static_cast<double>(column - plotLeft()) * static_cast<double>(samples) / plotWidth());
    }

private:
    long long samples;
};

void drawLane(IndexedImage& image, const Frame& frame, int lane, const std::vector<float>& channel,
              const FailoverTimeline& timeline, const char* name)
{
    const int top = frame.laneTop(lane);
    const int middle = top + kLaneHeight / 2;
    // Four pixels short of half the lane, so a full-scale peak stays inside the lane's border
    // lines.
    const int half = kLaneHeight / 2 - 4;

    image.horizontalLine(frame.plotLeft(), frame.plotLeft() + frame.plotWidth() - 1, top, grid);
    image.horizontalLine(frame.plotLeft(), frame.plotLeft() + frame.plotWidth() - 1, top + kLaneHeight - 1, grid);
    image.horizontalLine(frame.plotLeft(), frame.plotLeft() + frame.plotWidth() - 1, middle, grid);
    caption(image, 8, middle - kTextHeight / 2, name, ink);
    caption(image, kMarginLeft - 6 - captionWidth("+1"), top + 2, "+1", quietInk);
    caption(image, kMarginLeft - 6 - captionWidth("-1"), top + kLaneHeight - kTextHeight - 2, "-1", quietInk);

    const auto total = static_cast<long long>(channel.size());
    for (int x = frame.plotLeft(); x < frame.plotLeft() + frame.plotWidth(); ++x)
    {
        const auto from = frame.sampleOf(x);
        // Each column takes at least one sample, even when the record is shorter than the plot is
        // wide. The range never runs past the channel's end.
        const auto to = std::min(total, std::max(from + 1, frame.sampleOf(x + 1)));
        if (from >= total)
            break;

        // Starting both at zero makes every column's line touch the middle line, even where all
        // samples share one sign.
        float low = 0.0f, high = 0.0f;
        for (auto i = from; i < to; ++i)
        {
            low = std::min(low, channel[static_cast<size_t>(i)]);
            high = std::max(high, channel[static_cast<size_t>(i)]);
        }

        // A column is coloured by its first sample. Columns before the crash use beforeWave,
        // columns from the crash until audibleSample use quietInk, and columns after that use
        // afterWave.
        const bool afterCrash = timeline.crashed() && from >= timeline.crashSample;
        const auto colour = afterCrash && timeline.audibleAgain() && from >= timeline.audibleSample ? afterWave
                          : afterCrash                                                              ? quietInk
                                                                                                    : beforeWave;
        const auto toY = [&](float value) {
            return middle - static_cast<int>(std::lround(std::clamp(value, -1.0f, 1.0f) * static_cast<float>(half)));
        };
        image.verticalLine(x, toY(high), toY(low), colour);
    }
}

/**
    A vertical line through both lanes at the sample, drawn in its own stroke, and its caption in
    its own row above the lanes, joined to the line: crash and switch may fall on the same column.
*/
void drawMarker(IndexedImage& image, const Frame& frame, long long sample, int labelRow, std::uint8_t colour,
                Stroke stroke, const std::string& label)
{
    const int x = frame.columnOf(sample);
    const int labelY = kTitleHeight + labelRow * kMarkerRowHeight;
    // The line runs from just below its caption down to the time axis, 4 px below the lanes.
    for (int y = labelY + kTextHeight + 2; y <= frame.lanesBottom() + 4; ++y)
    {
        // For dashed lines, 6 rows are drawn and 6 skipped; dotted lines draw 2 rows out of every
        // 6. A solid line is 3 px wide and the others are 2 px.
        const bool drawn = stroke == Stroke::solid  ? true
                         : stroke == Stroke::dashed ? (y / 6) % 2 == 0
                                                    : (y / 2) % 3 == 0;
        if (drawn)
            image.fill(x - 1, y, stroke == Stroke::solid ? 3 : 2, 1, colour);
    }

    const int width = captionWidth(label);
    // Beside the line: to its right, or to its left near the right edge.
    const int labelX = x + 6 + width <= kWidth - 2 ? x + 6 : std::max(2, x - 6 - width);
    caption(image, labelX, labelY, label, colour);
}

void drawTimeAxis(IndexedImage& image, const Frame& frame, const FailoverRecord& record)
{
    const int y = frame.lanesBottom() + 4;
    image.horizontalLine(frame.plotLeft(), frame.plotLeft() + frame.plotWidth() - 1, y, ink);

    const double seconds = static_cast<double>(record.renderedSamples()) / record.sampleRate;
    // Tick spacing grows with length. A 10 s run gets 1 s ticks at 0 through 10, and a 4 s run
    // gets 0.5 s ticks labelled with one decimal.
    const double step = seconds > 12.0 ? 2.0 : seconds > 5.0 ? 1.0 : 0.5;
    // The small tolerance keeps the last tick, at exactly the run's length, from being lost to
    // rounding as steps add up.
    for (double t = 0.0; t <= seconds + 1e-9; t += step)
    {
        const int x = frame.columnOf(static_cast<long long>(t * record.sampleRate));
        image.verticalLine(x, y, y + 5, ink);
        const auto label = secondsLabel(t, step < 1.0 ? "%.1f" : "%.0f");
        // Each label is centred on its tick but clamped, so the first and last labels stay inside
        // the image.
        caption(image, std::clamp(x - captionWidth(label) / 2, 2, kWidth - captionWidth(label) - 2), y + 9, label, ink);
    }
    const std::string axis = "TIME (SECONDS)";
    caption(image, frame.plotLeft() + frame.plotWidth() - captionWidth(axis), y + 13 + kTextHeight, axis, quietInk);
}

/** One entry per thing the picture shows: what did not happen has none. */
void drawLegend(IndexedImage& image, int y, const PlotLabels& labels, const FailoverTimeline& timeline, bool silenceShown)
{
    int x = 8;
    // An entry is a 20x6 swatch, an 8 px gap, its caption and 30 px of space. An entry that would
    // overflow moves to the next row unless it is already first on its row.
    const auto entry = [&](std::uint8_t colour, const std::string& text) {
        if (x > 8 && x + 28 + captionWidth(text) > kWidth - 2) // on a row of its own
        {
            x = 8;
            y += kMarkerRowHeight;
        }
        image.fill(x, y + kTextHeight / 2 - 3, 20, 6, colour);
        x += 28 + caption(image, x + 28, y, text, ink) + 30;
    };
    entry(beforeWave, labels.before);
    // The afterWave entry appears only when drawLane coloured some columns afterWave.
    if (timeline.crashed() && timeline.audibleAgain())
        entry(afterWave, labels.after);
    if (silenceShown)
        entry(silenceShade, "SILENCE AFTER THE CRASH");
}
} // namespace

IndexedImage plotFailover(const FailoverRecord& record, const FailoverTimeline& timeline, const PlotLabels& labels)
{
    // The drawing order below matters: each step paints over what came before it.
    IndexedImage image(kWidth, kHeight, kPalette);
    const Frame frame(record);

    caption(image, 8, 14, labels.title, ink);

    // The silence is shaded only where there was some: a standby that sounded in the crash's own
    // block leaves none.
    const bool silenceShown = timeline.crashed() && (!timeline.audibleAgain() || timeline.silentBlocksAfterCrash > 0);
    if (silenceShown)
    {
        // Without any return of sound, the shade runs to the end of the record.
        const auto end = timeline.audibleAgain() ? timeline.audibleSample : record.renderedSamples();
        // The width is at least one column, so the shade shows even when the crash and its end map
        // to the same column.
        image.fill(frame.columnOf(timeline.crashSample), frame.lanesTop(),
                   std::max(1, frame.columnOf(end) - frame.columnOf(timeline.crashSample)),
                   frame.lanesBottom() - frame.lanesTop(), silenceShade);
    }

    drawLane(image, frame, 0, record.left, timeline, "LEFT");
    drawLane(image, frame, 1, record.right, timeline, "RIGHT");
    drawTimeAxis(image, frame, record);

    // Marker rows 0, 1 and 2 keep the crash, switch and recovery captions apart, whatever their
    // columns.
    if (timeline.crashed())
        drawMarker(image, frame, timeline.crashSample, 0, crashMark, Stroke::solid,
                   "CRASH (SLOT 1) " + secondsLabel(timeline.seconds(timeline.crashSample)));
    if (timeline.switched())
        drawMarker(image, frame, timeline.switchSeenSample, 1, switchMark, Stroke::dashed,
                   "SWITCH TO SLOT 2 SEEN BY THE HOST " + secondsLabel(timeline.seconds(timeline.switchSeenSample)));

    // The crashed slot reloaded with the state of the last save, ready again as the standby.
    if (timeline.recovered())
        drawMarker(image, frame, timeline.recoveredSample, 2, restartMark, Stroke::dotted,
                   "SLOT 1 BACK " + secondsLabel(timeline.seconds(timeline.recoveredSample)));

    // The legend starts 8 px into its band, and its possible second row falls within
    // kLegendHeight.
    drawLegend(image, kHeight - kLegendHeight + 8, labels, timeline, silenceShown);
    return image;
}

} // namespace pendulum::demo
