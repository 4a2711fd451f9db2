// The EQ graph: plot mapping, hit-testing, edits by drag, wheel and keys (each one host-notified
// gesture), when a drag is closed, when the curves are rebuilt, and what it looks like.

#include "EQInstrument.h"

#include "EditorHarness.h"
#include "EditorLook.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using orv::editor::EQInstrument;

namespace
{
constexpr float graphWidth = 790.0f; // the graph's size on the EQ page, in design units
constexpr float graphHeight = 235.0f;

/** Counts gesture begins and ends per parameter and the value writes, as a host would see them. */
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    // Registers on every parameter of the processor; the destructor removes it again, so no
    // parameter calls a log that has gone out of scope.
    explicit GestureLog (OndrelProcessor& p) : processor (p)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }

    ~GestureLog() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

    // Counts every value write per parameter ID, whatever the value.
    void parameterValueChanged (int index, float) override { ++writes[idOf (index)]; }

    // Keeps begins and ends apart and tracks the open count, which must stay 0 or 1 after every
    // event; an end without a begin drives it to −1 and fails here at once.
    void parameterGestureChanged (int index, bool starting) override
    {
        const auto id = idOf (index);
        ++(starting ? begins : ends)[id];
        open[id] += starting ? 1 : -1;
        // A host must never see an end without its begin, nor two begins in a row.
        EXPECT_TRUE (open[id] == 0 || open[id] == 1) << id << " has " << open[id] << " open gestures";
    }

    // Maps a parameter index to its ID, falling back to the index as text for a parameter without
    // an ID.
    juce::String idOf (int index) const
    {
        auto* parameter = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]);
        return parameter != nullptr ? parameter->paramID : juce::String (index);
    }

    // True when every parameter that ever had a gesture is back to zero open; parameters that
    // never had one are not in the map.
    bool allClosed() const
    {
        for (const auto& [id, count] : open)
            if (count != 0)
                return false;
        return true;
    }

    int totalBegins() const
    {
        int n = 0;
        for (const auto& [id, count] : begins)
            n += count;
        return n;
    }

    // Leaves open untouched on purpose, so a gesture left open before a clear is still caught by
    // allClosed.
    void clear() { begins.clear(), ends.clear(), writes.clear(); }

    OndrelProcessor& processor;
    // std::map::operator[] inserts 0 for a missing ID, so begins[f] reads 0 for a parameter never
    // touched.
    std::map<juce::String, int> begins, ends, open, writes;
};

class EQGraph : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The graph is held by pointer so a test can destroy it mid-drag with graph.reset().
        graph = std::make_unique<EQInstrument> (processor);
        graph->setSize ((int) graphWidth, (int) graphHeight);
        // Each band the graph reports through onBandSelected is recorded in order.
        graph->onBandSelected = [this] (int b) { selections.push_back (b); };
    }

    float plain (const juce::String& id) const
    {
        return processor.parameters.getRawParameterValue (id)->load();
    }

    void setPlain (const juce::String& id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Zero-based band to parameter ID, e.g. bandId (3, "gain") gives "eq.b4.gain".
    static juce::String bandId (int band, const char* field)
    {
        return "eq.b" + juce::String (band + 1) + "." + field;
    }

    juce::Point<float> node (int band) const { return graph->nodePosition (band); }

    // Only deltaY is set; every other field of the wheel details stays zero.
    void wheel (juce::Point<float> at, float dy, juce::ModifierKeys mods = {})
    {
        juce::MouseWheelDetails details {};
        details.deltaY = dy;
        graph->mouseWheelMove (harness::mouseEvent (*graph, at, mods), details);
    }

    // Returns whether the graph used the key.
    bool key (int code, juce::ModifierKeys mods = {}, juce::juce_wchar text = 0)
    {
        return graph->keyPressed (juce::KeyPress (code, mods, text));
    }

    OndrelProcessor processor;
    std::unique_ptr<EQInstrument> graph;
    std::vector<int> selections;
};

//==================================================================================================
TEST (EQGraphMapping, FrequencyAndGainMapToThePlotAndBack)
{
    // The plot spans x 28 to w − 28 on a log frequency scale over three decades. For w = 790 that
    // is 734 units, so 200 Hz, one decade above 20 Hz, lands at 28 + 734 / 3 = 272.67, and sqrt
    // (20 × 20000) = 632.5 Hz lands at 395. 5 Hz and 96 kHz clamp to the ends.
    const float w = graphWidth, h = graphHeight;
    struct Row
    {
        double freqHz;
        float x;
    };
    // 20 Hz and 20 kHz at the plot's edges, the geometric middle in the middle; beyond both ends clamped.
    const Row rows[] = { { 20.0, 28.0f }, { 20000.0, w - 28.0f }, { std::sqrt (20.0 * 20000.0), w / 2.0f },
                         { 200.0, 28.0f + (w - 56.0f) / 3.0f }, { 5.0, 28.0f }, { 96000.0, w - 28.0f } };

    for (const auto& row : rows)
    {
        EXPECT_NEAR (EQInstrument::frequencyToX (row.freqHz, w), row.x, 0.01f) << row.freqHz;
        // The inverse is checked against the clamped frequency, with a tolerance of 1e-4 of it.
        EXPECT_NEAR (EQInstrument::xToFrequency (row.x, w), juce::jlimit (20.0, 20000.0, row.freqHz),
                     juce::jlimit (20.0, 20000.0, row.freqHz) * 1e-4);
    }

    EXPECT_FLOAT_EQ (EQInstrument::xToFrequency (0.0f, w), 20.0f);
    EXPECT_FLOAT_EQ (EQInstrument::xToFrequency (w, w), 20000.0f);

    // +18 dB at the top of the plot (17), -18 dB at its bottom (h - 24), 0 dB in between.
    EXPECT_FLOAT_EQ (EQInstrument::gainToY (18.0, h), 17.0f);
    EXPECT_FLOAT_EQ (EQInstrument::gainToY (-18.0, h), h - 24.0f);
    // With h = 235, 0 dB sits at 17 + 194 / 2 = 114.
    EXPECT_FLOAT_EQ (EQInstrument::gainToY (0.0, h), 17.0f + (h - 41.0f) / 2.0f);
    EXPECT_FLOAT_EQ (EQInstrument::gainToY (24.0, h), 17.0f) << "nodes stay on the plot";
    // The third argument leaves gain unclamped, so +24 dB maps above the plot's top edge.
    EXPECT_LT (EQInstrument::gainToY (24.0, h, true), 17.0f) << "curves leave it and are clipped";

    for (const float g : { -18.0f, -7.5f, 0.0f, 3.25f, 18.0f })
        EXPECT_NEAR (EQInstrument::yToGain (EQInstrument::gainToY (g, h), h), g, 1e-4f);

    // yToGain clamps to ±18 dB for points above or below the plot.
    EXPECT_FLOAT_EQ (EQInstrument::yToGain (-50.0f, h), 18.0f);
    EXPECT_FLOAT_EQ (EQInstrument::yToGain (h + 50.0f, h), -18.0f);

    // A graph too small for its margins maps without dividing by zero.
    EXPECT_TRUE (std::isfinite (EQInstrument::xToFrequency (10.0f, 40.0f)));
    EXPECT_TRUE (std::isfinite (EQInstrument::yToGain (10.0f, 30.0f)));
}

TEST_F (EQGraph, DefaultNodesSitAtTheBandsDefaultFrequenciesOnTheZeroLine)
{
    const double defaults[] = { 80, 200, 500, 1200, 3000, 7000, 14000 };

    for (int b = 0; b < EQInstrument::numBands; ++b)
    {
        EXPECT_NEAR (node (b).x, EQInstrument::frequencyToX (defaults[b], graphWidth), 0.01f) << b;
        // Every default node sits at y 114, the 0 dB line.
        EXPECT_FLOAT_EQ (node (b).y, 17.0f + (graphHeight - 41.0f) / 2.0f) << b;
    }

    // Initial state: band 0 selected, no drag, keyboard focus wanted, and the timer not running.
    EXPECT_EQ (graph->selectedBand, 0);
    EXPECT_FALSE (graph->dragging);
    EXPECT_EQ (graph->getName(), "Equalizer response and live spectrum");
    EXPECT_TRUE (graph->getWantsKeyboardFocus());
    EXPECT_TRUE (graph->getTooltip().startsWith ("Drag frequency and gain."));
    EXPECT_FALSE (graph->isTimerRunning());
}

// A node is hit only when the distance is strictly below 20 units: 19.9 straight down hits, while
// 20 straight down and the 12-16-20 diagonal both miss.
TEST_F (EQGraph, HitTestingFindsTheNearestNodeStrictlyWithinTwentyUnits)
{
    const auto n3 = node (2);
    EXPECT_EQ (graph->bandAt (n3), 2);
    EXPECT_EQ (graph->bandAt (n3 + juce::Point<float> (0.0f, 19.9f)), 2);
    EXPECT_EQ (graph->bandAt (n3 + juce::Point<float> (0.0f, 20.0f)), -1) << "exactly 20 units misses";
    EXPECT_EQ (graph->bandAt (n3 + juce::Point<float> (12.0f, 16.0f)), -1) << "hypotenuse 20";
    EXPECT_EQ (graph->bandAt ({ 400.0f, 30.0f }), -1);

    // Two nodes on one spot: the lower band wins; otherwise the nearer one does.
    setPlain (bandId (4, "freq"), 500.0f);
    graph->readResponse();
    EXPECT_EQ (graph->bandAt (node (2)), 2);

    // At 560 Hz the nodes separate, and a point 2 units from each node toward the other picks the
    // nearer one.
    setPlain (bandId (4, "freq"), 560.0f);
    graph->readResponse();
    EXPECT_EQ (graph->bandAt (node (4) + juce::Point<float> (-2.0f, 0.0f)), 4);
    EXPECT_EQ (graph->bandAt (node (2) + juce::Point<float> (2.0f, 0.0f)), 2);
}

TEST_F (EQGraph, AClickOnEmptyPlotSpaceChangesNothing)
{
    GestureLog log (processor);
    const juce::Point<float> empty { 400.0f, 40.0f };
    ASSERT_EQ (graph->bandAt (empty), -1);

    graph->mouseDown (harness::mouseEvent (*graph, empty));
    // The drag event carries the press position as its mouse-down point.
    graph->mouseDrag (harness::mouseEvent (*graph, { 420.0f, 60.0f }, juce::ModifierKeys::leftButtonModifier, empty));
    graph->mouseUp (harness::mouseEvent (*graph, { 420.0f, 60.0f }));

    EXPECT_EQ (graph->selectedBand, 0);
    EXPECT_FALSE (graph->dragging);
    EXPECT_TRUE (selections.empty());
    EXPECT_EQ (log.totalBegins(), 0);
    EXPECT_TRUE (log.writes.empty());
}

// Each row drags band 3 from 1200 Hz, 0 dB to a target and checks the stored frequency and gain;
// drags clamp to 20 Hz..20 kHz and ±18 dB.
TEST_F (EQGraph, DragMovesTheNodeWithinTheDragLimits)
{
    struct Row
    {
        const char* what;
        juce::Point<float> to;
        bool fine;
        float freqHz, gainDb;
    };

    const auto start = node (3); // band 4: 1200 Hz, 0 dB
    // Grab the node a little off centre: without Shift the node jumps to the pointer, with Shift it
    // moves by 0.15 of the pointer's movement from where the node was.
    const auto grab = start + juce::Point<float> (3.0f, 2.0f);
    const auto h = graphHeight, w = graphWidth;
    // Expected fine position: the pointer moves (97, −62) from the grab, so the node moves 0.15 of
    // that, (14.55, −9.3), from where it started.
    const auto fine = start + (start + juce::Point<float> (100.0f, -60.0f) - grab) * 0.15f;
    const Row rows[] = {
        { "to the top and beyond: +18, not the parameter's +24", { start.x, -40.0f }, false, 1200.0f, 18.0f },
        { "below the bottom", { start.x, h + 40.0f }, false, 1200.0f, -18.0f },
        { "past the left end", { -30.0f, start.y }, false, 20.0f, 0.0f },
        { "past the right end", { w + 30.0f, start.y }, false, 20000.0f, 0.0f },
        { "onto 200 Hz, -6 dB", { EQInstrument::frequencyToX (200.0, w), EQInstrument::gainToY (-6.0, h) }, false,
          200.0f, -6.0f },
        { "Shift: 0.15 of the movement from where the node was", start + juce::Point<float> (100.0f, -60.0f), true,
          EQInstrument::xToFrequency (fine.x, w), EQInstrument::yToGain (fine.y, h) },
    };

    for (const auto& row : rows)
    {
        // Each row starts from the same values, and readResponse moves the node back to start
        // before the grab.
        setPlain (bandId (3, "freq"), 1200.0f);
        setPlain (bandId (3, "gain"), 0.0f);
        graph->readResponse();

        const auto mods = row.fine ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys();
        // The last argument is the number of drag steps.
        harness::drag (*graph, grab, row.to, mods, 4);

        // Frequency tolerance is the larger of 1 Hz and 0.2 %, e.g. 2.4 Hz at 1200 Hz; the
        // parameter stores whole hertz.
        EXPECT_NEAR (plain (bandId (3, "freq")), row.freqHz, std::max (1.0f, row.freqHz * 0.002f)) << row.what;
        EXPECT_NEAR (plain (bandId (3, "gain")), row.gainDb, 0.011f) << row.what;
        EXPECT_FALSE (graph->dragging) << row.what;
        EXPECT_EQ (graph->selectedBand, 3) << row.what;
        // Node y must match the stored gain, showing the graph read its settings again after
        // writing them.
        EXPECT_NEAR (node (3).y, EQInstrument::gainToY (plain (bandId (3, "gain")), h), 1e-3f)
            << row.what << ": the graph re-read its settings after the write";
    }
}

TEST_F (EQGraph, WheelScalesTheSelectedBandsQ)
{
    struct Row
    {
        const char* what;
        float q0, dy;
        bool fine;
        float expected;
    };
    const Row rows[] = {
        { "0.5 up doubles Q", 1.0f, 0.5f, false, 2.0f },
        { "0.5 down halves it", 1.0f, -0.5f, false, 0.5f },
        { "Shift: 2^0.175", 1.0f, 0.5f, true, std::pow (2.0f, 0.175f) },
        { "never above 18", 12.0f, 1.0f, false, 18.0f },
        { "never below 0.1", 0.2f, -1.0f, false, 0.1f },
    };

    // Band 4 is selected first, because over empty space the wheel acts on the selected band.
    graph->selectBand (4);
    const juce::Point<float> empty { 400.0f, 40.0f };
    ASSERT_EQ (graph->bandAt (empty), -1);

    for (const auto& row : rows)
    {
        setPlain (bandId (4, "q"), row.q0);
        wheel (empty, row.dy, row.fine ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys());
        EXPECT_NEAR (plain (bandId (4, "q")), row.expected, 0.002f) << row.what;
        EXPECT_EQ (graph->selectedBand, 4) << "the wheel over empty space keeps the selection";
    }

    // Over a node the wheel selects it first, then changes its Q.
    setPlain (bandId (1, "q"), 1.0f);
    wheel (node (1), 0.5f);
    EXPECT_EQ (graph->selectedBand, 1);
    EXPECT_NEAR (plain (bandId (1, "q")), 2.0f, 0.002f);

    // Outside the plot rectangle the wheel still selects a node within reach but changes nothing.
    setPlain (bandId (0, "freq"), 20.0f);
    graph->readResponse();
    const juce::Point<float> margin { 14.0f, node (0).y };
    ASSERT_EQ (graph->bandAt (margin), 0);
    const auto q0 = plain (bandId (0, "q"));
    wheel (margin, 0.5f);
    EXPECT_EQ (graph->selectedBand, 0);
    EXPECT_FLOAT_EQ (plain (bandId (0, "q")), q0);

    // A zero vertical delta changes nothing.
    wheel (empty, 0.0f);
    EXPECT_FLOAT_EQ (plain (bandId (0, "q")), q0);
}

TEST_F (EQGraph, KeysSelectBandsAndStepFrequencyAndGain)
{
    struct Row
    {
        const char* what;
        int keyCode;
        bool fine;
        const char* field;
        float before, after;
    };
    const float semitone = std::pow (2.0f, 1.0f / 12.0f), tenth = std::pow (2.0f, 1.0f / 120.0f);
    const Row rows[] = {
        { "right: a semitone up", juce::KeyPress::rightKey, false, "freq", 1000.0f, 1000.0f * semitone },
        { "left: a semitone down", juce::KeyPress::leftKey, false, "freq", 1000.0f, 1000.0f / semitone },
        { "Shift right: a tenth of a semitone", juce::KeyPress::rightKey, true, "freq", 5000.0f, 5000.0f * tenth },
        { "up: +0.5 dB", juce::KeyPress::upKey, false, "gain", 3.0f, 3.5f },
        { "down: -0.5 dB", juce::KeyPress::downKey, false, "gain", 3.0f, 2.5f },
        { "Shift up: +0.1 dB", juce::KeyPress::upKey, true, "gain", 3.0f, 3.1f },
        { "up from +23.8 asks +24.3 and ends at the range limit", juce::KeyPress::upKey, false, "gain", 23.8f, 24.0f },
        { "the keys may pass the drag limit of 18 dB", juce::KeyPress::downKey, false, "gain", -18.0f, -18.5f },
        { "frequency stops at 20 kHz", juce::KeyPress::rightKey, false, "freq", 19500.0f, 20000.0f },
    };

    graph->selectBand (2);

    for (const auto& row : rows)
    {
        setPlain (bandId (2, row.field), row.before);
        // Re-reads the settings so the step starts from the row's value and not the previous row's
        // result.
        graph->readResponse();
        const auto mods = row.fine ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys();
        EXPECT_TRUE (key (row.keyCode, mods)) << row.what;
        // Frequencies are stored on the parameter's 1 Hz grid.
        EXPECT_NEAR (plain (bandId (2, row.field)), row.after, juce::String (row.field) == "freq" ? 0.51f : 0.001f)
            << row.what;
    }

    selections.clear();
    // Digit keys 1 to 7 select bands 0 to 6. '3' names band 2, already selected, so it is used
    // without a callback. '8', '0' and Home are not used and return false.
    EXPECT_TRUE (key ('3', {}, '3')) << "already selected: used, but nothing happens";
    EXPECT_TRUE (selections.empty());
    EXPECT_TRUE (key ('6', {}, '6'));
    EXPECT_EQ (graph->selectedBand, 5);
    EXPECT_EQ (selections, std::vector<int> { 5 });

    EXPECT_FALSE (key ('8', {}, '8'));
    EXPECT_FALSE (key ('0', {}, '0'));
    EXPECT_FALSE (key (juce::KeyPress::homeKey));
    EXPECT_EQ (graph->selectedBand, 5);
}

TEST_F (EQGraph, EveryEditIsOneGesturePairOnTheParametersItTouches)
{
    GestureLog log (processor);
    const auto f = bandId (1, "freq"), g = bandId (1, "gain"), q = bandId (1, "q");

    // A 6-step drag on band 1 must make exactly one begin/end pair on its frequency and on its
    // gain, and nothing on other parameters.
    harness::drag (*graph, node (1), node (1) + juce::Point<float> (40.0f, -30.0f), {}, 6);
    EXPECT_EQ (log.begins[f], 1);
    EXPECT_EQ (log.begins[g], 1);
    EXPECT_EQ (log.ends[f], 1);
    EXPECT_EQ (log.ends[g], 1);
    EXPECT_GE (log.writes[f], 6) << "a write per drag step";
    EXPECT_EQ (log.totalBegins(), 2);

    log.clear();
    wheel (node (1), 0.25f);
    EXPECT_EQ (log.begins[q], 1);
    EXPECT_EQ (log.ends[q], 1);
    EXPECT_EQ (log.totalBegins(), 1);

    log.clear();
    // Each key makes its own pair: up on gain and right on frequency.
    key (juce::KeyPress::upKey);
    key (juce::KeyPress::rightKey);
    EXPECT_EQ (log.begins[g], 1);
    EXPECT_EQ (log.begins[f], 1);
    EXPECT_EQ (log.totalBegins(), 2);
    EXPECT_TRUE (log.allClosed());
}

TEST_F (EQGraph, AnOpenDragIsClosedWheneverItsBandCanNoLongerBeDragged)
{
    GestureLog log (processor);
    // Presses on a node and drags it 5 units so a drag is open; an ASSERT failure here returns
    // only from the lambda.
    const auto pressOnBand = [this] (int b)
    {
        graph->mouseDown (harness::mouseEvent (*graph, node (b)));
        graph->mouseDrag (harness::mouseEvent (*graph, node (b) + juce::Point<float> (5.0f, 5.0f),
                                               juce::ModifierKeys::leftButtonModifier, node (b)));
        ASSERT_TRUE (graph->dragging);
    };

    struct Case
    {
        const char* what;
        std::function<void()> interrupt;
    };
    const Case cases[] = {
        { "page change (the surface calls endDrag)", [this] { graph->endDrag(); } },
        { "band change by number key", [this] { key ('5', {}, '5'); } },
        { "band change by the surface's band box", [this] { graph->selectBand (6); } },
        { "band change by the wheel over another node", [this] { wheel (node (4), 0.1f); } },
        { "arrow key", [this] { key (juce::KeyPress::leftKey); } },
        { "focus loss", [this] { graph->focusLost (juce::Component::focusChangedByMouseClick); } },
        { "a second press without a release", [this, pressOnBand] { pressOnBand (graph->selectedBand); } },
    };

    for (const auto& c : cases)
    {
        graph->selectBand (1);
        pressOnBand (1);
        c.interrupt();
        // The extra endDrag must not send a second end for a drag already closed; GestureLog would
        // flag the resulting −1.
        graph->endDrag(); // closes what a case opened itself (the second press)
        EXPECT_FALSE (graph->dragging) << c.what;
        EXPECT_TRUE (log.allClosed()) << c.what;
    }

    // Destroying the graph mid-drag closes the gestures too.
    pressOnBand (3);
    graph.reset();
    EXPECT_TRUE (log.allClosed());
    EXPECT_EQ (log.begins[bandId (3, "freq")], log.ends[bandId (3, "freq")]);
}

// readResponse returns true only when a value the curves show has changed since the last read: a
// band setting, the enabled switch or the sample rate.
TEST_F (EQGraph, CurvesAreRebuiltOnlyWhenSomethingTheyShowChanged)
{
    EXPECT_FALSE (graph->readResponse()) << "resized() already read everything";
    EXPECT_FALSE (graph->readResponse());

    setPlain (bandId (5, "q"), 3.0f);
    EXPECT_TRUE (graph->readResponse());
    EXPECT_FALSE (graph->readResponse());

    // Toggling eq.enabled counts as a change both ways and is mirrored in lastEnabled.
    setPlain ("eq.enabled", 1.0f);
    EXPECT_TRUE (graph->readResponse());
    EXPECT_TRUE (graph->lastEnabled);
    setPlain ("eq.enabled", 0.0f);
    EXPECT_TRUE (graph->readResponse());
    EXPECT_FALSE (graph->lastEnabled);

    processor.setRateAndBufferSizeDetails (44100.0, 512);
    EXPECT_TRUE (graph->readResponse());
    EXPECT_DOUBLE_EQ (graph->sampleRate, 44100.0);
    EXPECT_FALSE (graph->readResponse());

    // A rate that is not usable falls back to 48 kHz.
    processor.setRateAndBufferSizeDetails (0.0, 512);
    EXPECT_TRUE (graph->readResponse());
    EXPECT_DOUBLE_EQ (graph->sampleRate, 48000.0);

    // The type is truncated from its raw value; Off bands are kept as type 6.
    setPlain (bandId (0, "type"), 6.0f);
    graph->readResponse();
    EXPECT_EQ (graph->settings.bands[0].type, 6);
    EXPECT_TRUE (graph->settings.enabled) << "the copy always shows the bands' shape";
}

// Checks the built paths against the dB mapping and the Nyquist limit.
TEST_F (EQGraph, CurvesFollowTheEngineAndStopBelowHalfTheSampleRate)
{
    const auto h = graphHeight, w = graphWidth;
    const auto zeroY = EQInstrument::gainToY (0.0, h);

    // Flat: the total curve is the 0 dB line across the plot.
    auto flat = graph->responsePath.getBounds();
    EXPECT_NEAR (flat.getY(), zeroY, 1e-3f);
    EXPECT_NEAR (flat.getHeight(), 0.0f, 1e-3f);
    EXPECT_NEAR (flat.getX(), 28.0f, 1e-3f);
    EXPECT_NEAR (flat.getRight(), w - 28.0f, 1e-3f) << "at 48 kHz all 512 points are drawn";

    // A +12 dB bell at 1 kHz peaks at 12 dB on its own curve and on the total, a -24 dB cut
    // leaves the plot downwards (the paint clips it).
    setPlain ("eq.enabled", 1.0f);
    setPlain (bandId (3, "freq"), 1000.0f);
    setPlain (bandId (3, "gain"), 12.0f);
    setPlain (bandId (3, "q"), 1.0f);
    // Band 6 at −24 dB with Q 4 goes below the plot bottom at h − 24 = 211, because curves are
    // mapped with unclamped gain.
    setPlain (bandId (6, "gain"), -24.0f);
    setPlain (bandId (6, "q"), 4.0f);
    graph->readResponse();
    EXPECT_NEAR (graph->bandPaths[3].getBounds().getY(), EQInstrument::gainToY (12.0, h), 0.5f);
    EXPECT_NEAR (graph->responsePath.getBounds().getY(), EQInstrument::gainToY (12.0, h), 0.5f);
    EXPECT_GT (graph->bandPaths[6].getBounds().getBottom(), h - 24.0f);
    EXPECT_NEAR (graph->bandPaths[0].getBounds().getHeight(), 0.0f, 1e-3f) << "band 1 is flat";

    // At 44.1 kHz every point is still below half the rate; at 32 kHz the curves end at 16 kHz.
    processor.setRateAndBufferSizeDetails (44100.0, 512);
    graph->readResponse();
    EXPECT_NEAR (graph->responsePath.getBounds().getRight(), w - 28.0f, 1e-3f);

    processor.setRateAndBufferSizeDetails (32000.0, 512);
    graph->readResponse();
    const auto right = graph->responsePath.getBounds().getRight();
    EXPECT_LT (right, EQInstrument::frequencyToX (16000.0, w));
    EXPECT_GT (right, EQInstrument::frequencyToX (15800.0, w));
}

/** Counts the repaints a component asks for, as they happen: the framework hands every repaint
    of a component with a cached image to that image first. */
struct RepaintCounter : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return ++repaints, true; }
    bool invalidate (const juce::Rectangle<int>&) override { return ++repaints, true; }
    void releaseResources() override {}
    int repaints = 0;
};

TEST_F (EQGraph, TheTimerTickRepaintsOnlyWhenSomethingChanged)
{
    auto* counter = new RepaintCounter();
    // The graph takes ownership; setting nullptr at the end deletes the counter.
    graph->setCachedComponentImage (counter); // the graph owns it
    // A repaint request on an invisible component is not passed on, so the graph must be visible
    // for the count to mean anything.
    graph->setVisible (true);

    const auto repaintsOf = [counter] (const std::function<void()>& action)
    {
        counter->repaints = 0;
        action();
        return counter->repaints;
    };

    // Idle tick: 0 repaints. A gain change made elsewhere: exactly one. Idle again: 0.
    EXPECT_EQ (repaintsOf ([&] { graph->timerCallback(); }), 0) << "idle tick";
    EXPECT_EQ (repaintsOf ([&] { setPlain (bandId (2, "gain"), 4.0f); graph->timerCallback(); }), 1);
    EXPECT_NEAR (node (2).y, EQInstrument::gainToY (4.0, graphHeight), 1e-3f)
        << "changes made elsewhere reach the graph on the next tick";
    EXPECT_EQ (repaintsOf ([&] { graph->timerCallback(); }), 0) << "idle again";

    // A fresh analyser block repaints once, covering a band change in the same tick.
    for (auto& x : processor.eqAnalyserInput)
        x = 0.5f;
    processor.eqAnalyserReady = true;
    EXPECT_EQ (repaintsOf ([&] { setPlain (bandId (2, "gain"), 5.0f); graph->timerCallback(); }), 1);

    graph->setCachedComponentImage (nullptr);
}

//==================================================================================================
// Rendering: solid fills at known points, and the snapshots a person looks at.

void setBand (OndrelProcessor& p, int band, float freq, float gain, float q, int type)
{
    auto set = [&p] (const juce::String& id, float v)
    {
        auto* parameter = p.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (v));
    };
    const auto prefix = "eq.b" + juce::String (band + 1) + ".";
    set (prefix + "freq", freq);
    set (prefix + "gain", gain);
    set (prefix + "q", q);
    set (prefix + "type", (float) type);
}

/** The largest brightness of the snapshot's pixels under an area of the component. */
float brightest (const juce::Image& image, juce::Rectangle<float> area, float scale)
{
    float result = 0.0f;
    for (auto y = area.getY(); y < area.getBottom(); y += 0.5f / scale)
        for (auto x = area.getX(); x < area.getRight(); x += 0.5f / scale)
            result = std::max (result, harness::pixelAt (image, { x, y }, scale).getBrightness());
    return result;
}

// The scales' numbers and the legend, each on its own line and end: "20" at the left of the
// frequency scale and "20k" at its right, "+18" at the top of the gain scale and "-18" at its
// bottom, the spectrum's "0" to "-90" down the right-hand side.
TEST_F (EQGraph, ScaleNumbersAndLegendSitOnTheirLinesAndEnds)
{
    // Snapshot at scale 2; every text box below is given in component units and checked at that
    // scale.
    const auto image = harness::snapshot (*graph, 2.0f);
    const juce::Colour muted { 0xffa6ab94 }, accent { 0xffd4e400 };
    const auto centred = juce::Justification::centred;
    const auto numbers = orv::editor::measurementFace (9.0f), small = orv::editor::measurementFace (8.0f);
    const auto legend = orv::editor::face (8.0f, true);
    const int w = (int) graphWidth, h = (int) graphHeight;

    struct Label
    {
        juce::Rectangle<int> area;
        juce::String text;
        juce::Font font;
        juce::Colour colour;
        juce::Justification justification;
    };
    std::vector<Label> labels {
        { { 34, 2, 65, 13 }, "EQ dB", legend, muted, juce::Justification::centredLeft },
        { { 118, 2, 47, 13 }, "INPUT", legend, accent, juce::Justification::centredLeft },
        { { 177, 2, 58, 13 }, "OUTPUT", legend, accent, juce::Justification::centredLeft },
        { { w - 66, 2, 40, 13 }, "dBFS", legend, muted, juce::Justification::centredRight },
    };
    const std::pair<double, const char*> frequencies[] { { 20, "20" },   { 50, "50" }, { 100, "100" }, { 200, "200" },
                                                         { 500, "500" }, { 1000, "1k" }, { 2000, "2k" }, { 5000, "5k" },
                                                         { 10000, "10k" }, { 20000, "20k" } };
    for (const auto& [f, text] : frequencies)
    {
        // Frequency labels are 36 wide, centred on their grid x and placed 5 units below the
        // plot's bottom at h − 24.
        const auto x = juce::roundToInt (EQInstrument::frequencyToX (f, graphWidth));
        labels.push_back ({ { x - 18, h - 24 + 5, 36, 15 }, text, numbers, muted, centred });
    }
    const std::pair<int, const char*> gains[] { { -18, "-18" }, { -12, "-12" }, { -6, "-6" }, { 0, "0" },
                                                { 6, "+6" },    { 12, "+12" },  { 18, "+18" } };
    for (const auto& [g, text] : gains)
    {
        // Gain labels sit in the left margin from x 1, 25 wide, centred on their line's y.
        const auto y = juce::roundToInt (EQInstrument::gainToY (g, graphHeight));
        labels.push_back ({ { 1, y - 7, 25, 14 }, text, small, muted, centred });
    }
    const char* spectrum[] { "0", "-30", "-60", "-90" };
    for (int k = 0; k < 4; ++k)
    {
        // Spectrum labels are spaced evenly from 17 to h − 24 in steps of 194 / 3 = 64.67, giving
        // rounded y values 17, 82, 146 and 211.
        const auto y = juce::roundToInt (17.0f + (float) k * (graphHeight - 17.0f - 24.0f) / 3.0f);
        labels.push_back ({ { w - 26, y - 7, 25, 14 }, spectrum[k], small, muted, centred });
    }

    for (const auto& l : labels)
        EXPECT_TRUE (harness::hasTextAt (image, l.area, l.text, l.font, l.colour, l.justification, 2.0f));
}

TEST_F (EQGraph, RendersBackgroundNodesAndSelection)
{
    setPlain ("eq.enabled", 1.0f);
    // A timer tick picks up the enabled switch before the first snapshot.
    graph->timerCallback();

    for (const float scale : { 1.0f, 1.5f })
    {
        auto image = harness::snapshotAndSave (*graph, "eqgraph-flat", scale);

        // The background gradient away from grid lines and labels.
        const juce::Point<float> ground { 300.0f, 45.0f };
        // The background colour is checked with a tolerance of 4.
        EXPECT_TRUE (harness::hasColourAt (image, ground, juce::Colour (0xff121619), scale, 4));
        // Node 5's centre shows its colour around the label.
        EXPECT_TRUE (harness::containsColour (image, juce::Rectangle<float> (12.0f, 12.0f).withCentre (node (4)),
                                              orv::editor::eqBandColours[4], scale, 6));
        // The selected band 1 has a white ring 11 units out; the others have none.
        const auto ringTop = [&] (int b)
        {
            // Samples a 3 by 3 area 11 units above a node's centre, where the selection ring
            // passes.
            return brightest (image, juce::Rectangle<float> (3.0f, 3.0f).withCentre (node (b) + juce::Point<float> (0.0f, -11.0f)), scale);
        };
        EXPECT_GT (ringTop (0), 0.75f);
        EXPECT_LT (ringTop (4), 0.3f);
    }

    setPlain ("eq.enabled", 1.0f);
    setBand (processor, 0, 90.0f, 0.0f, 0.8f, 3);    // high pass
    setBand (processor, 1, 220.0f, 5.0f, 0.7f, 1);   // low shelf
    setBand (processor, 2, 450.0f, -6.0f, 2.0f, 0);  // cut
    setBand (processor, 3, 1500.0f, 9.0f, 1.2f, 0);  // boost
    setBand (processor, 4, 3800.0f, 0.0f, 8.0f, 5);  // notch
    setBand (processor, 5, 8000.0f, 4.0f, 0.7f, 2);  // high shelf
    setBand (processor, 6, 14000.0f, 0.0f, 0.7f, 6); // off
    // Band 3 becomes the selection; the tick reads all seven band changes at once.
    graph->selectBand (3);
    graph->timerCallback();

    for (const float scale : { 1.0f, 1.5f })
    {
        auto image = harness::snapshotAndSave (*graph, "eqgraph-edited", scale);
        EXPECT_TRUE (harness::containsColour (image, juce::Rectangle<float> (12.0f, 12.0f).withCentre (node (3)),
                                              orv::editor::eqBandColours[3], scale, 6));
        // The Off band keeps a dimmed node.
        EXPECT_FALSE (harness::containsColour (image, juce::Rectangle<float> (12.0f, 12.0f).withCentre (node (6)),
                                               orv::editor::eqBandColours[6], scale, 6));
    }

    // Switched off: everything dimmed, the shapes stay.
    setPlain ("eq.enabled", 0.0f);
    // With the EQ off no node shows its band colour, yet the total curve keeps its shape, taller
    // than 20 units.
    graph->timerCallback();
    auto dimmed = harness::snapshotAndSave (*graph, "eqgraph-disabled", 1.0f);
    EXPECT_FALSE (harness::containsColour (dimmed, juce::Rectangle<float> (12.0f, 12.0f).withCentre (node (3)),
                                           orv::editor::eqBandColours[3], 1.0f, 6));
    EXPECT_GT (graph->responsePath.getBounds().getHeight(), 20.0f);
}

TEST_F (EQGraph, ShadesTheRegionAboveHalfTheSampleRate)
{
    // At 32 kHz, half the rate is 16 kHz; a pixel at 18 kHz must be darker than one left of 12
    // kHz.
    processor.setRateAndBufferSizeDetails (32000.0, 512);
    graph->timerCallback();
    auto image = harness::snapshotAndSave (*graph, "eqgraph-32k", 1.0f);

    const auto shaded = harness::pixelAt (image, { EQInstrument::frequencyToX (18000.0, graphWidth), 45.0f });
    const auto open = harness::pixelAt (image, { EQInstrument::frequencyToX (12000.0, graphWidth) - 6.0f, 45.0f });
    EXPECT_LT (shaded.getBrightness(), open.getBrightness());
}

TEST_F (EQGraph, OnlyAClickOnANodeTakesTheFocusAndShowsTheOutline)
{
    // Clicks go through the window's peer, as the framework delivers them.
    juce::Component window;
    // The window takes the focus itself when it is activated, so the graph has it only from a click.
    window.setWantsKeyboardFocus (true);
    // The window leaves a 10-unit border around the graph, which the click helper adds to its
    // positions.
    window.setSize ((int) graphWidth + 20, (int) graphHeight + 20);
    window.addAndMakeVisible (*graph);
    graph->setTopLeftPosition (10, 10);
    window.addToDesktop (0);
    window.setVisible (true);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);

    // Keyboard focus needs the window to hold the display's input focus, which other test
    // programs on the same display may take for a moment.
    auto focusAsked = juce::Time::getMillisecondCounterHiRes() - 25.0;
    harness::pumpUntil ([&]
    {
        if (juce::Time::getMillisecondCounterHiRes() - focusAsked >= 25.0)
        {
            peer->grabFocus();
            focusAsked = juce::Time::getMillisecondCounterHiRes();
        }
        return peer->isFocused();
    });
    if (! peer->isFocused())
        GTEST_SKIP() << "the test window cannot get the display's input focus";
    // Activating the window gives focus to the window itself, not to the graph.
    ASSERT_FALSE (graph->hasKeyboardFocus (true));

    // Each press is stamped 500 ms after the previous release, and each release 50 ms after its
    // press, so successive clicks do not count as a double-click.
    juce::int64 time = juce::Time::currentTimeMillis();
    const auto click = [&] (juce::Point<float> inGraph)
    {
        const auto at = inGraph + juce::Point<float> (10.0f, 10.0f);
        const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
        peer->handleMouseEvent (mouse, at, juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                                0.0f, time += 500);
        // Records the drag state between press and release, the only moment an open drag can be
        // seen.
        const bool wasDragging = graph->dragging;
        peer->handleMouseEvent (mouse, at, {}, juce::MouseInputSource::defaultPressure, 0.0f, time += 50);
        return wasDragging;
    };
    // The 1-unit outline sits across two pixel rows at the top edge.
    const auto outline = [] (const juce::Image& im)
    {
        // Takes the brighter green of the two pixel rows at x 310 that the outline crosses; below
        // 0x30 counts as no outline, above 0x60 as shown.
        return std::max (harness::pixelAt (im, { 310.0f, 0.5f }).getGreen(), harness::pixelAt (im, { 310.0f, 1.5f }).getGreen());
    };

    // A click on empty plot space opens no drag, takes no focus, keeps band 0 and draws no
    // outline.
    EXPECT_FALSE (click ({ 400.0f, 40.0f }));
    EXPECT_FALSE (graph->hasKeyboardFocus (true)) << "empty plot space takes no focus";
    EXPECT_EQ (graph->selectedBand, 0);
    EXPECT_LT (outline (harness::snapshot (*graph, 1.0f)), 0x30);

    EXPECT_TRUE (click (node (2))) << "the press opened a drag";
    EXPECT_FALSE (graph->dragging) << "the release closed it";
    EXPECT_TRUE (graph->hasKeyboardFocus (true));
    EXPECT_EQ (graph->selectedBand, 2);
    auto image = harness::snapshotAndSave (*graph, "eqgraph-focused", 1.0f);
    EXPECT_GT (outline (image), 0x60);

    // Giving the focus away must remove the outline again.
    graph->giveAwayKeyboardFocus();
    EXPECT_LT (outline (harness::snapshot (*graph, 1.0f)), 0x30) << "once unfocused, no outline";

    // Takes the window off the desktop and detaches the fixture-owned graph before the window on
    // the stack is destroyed.
    window.removeFromDesktop();
    window.removeChildComponent (graph.get());
}
} // namespace
