/*
 * Checks the bank of per-band EQ gain faders: names, bindings to the eq.bN.gain parameters,
 * colours, value texts, how a band's filter type enables, dims and retitles its fader,
 * double-click reset, Shift fine drag, layout at several widths and the painted badges.
 * GainBankFixture builds a processor, a look and a bank at 260 by 235 and calls tick() once so the
 * starting types are read. Tests change parameters through setPlain and then call tick() again,
 * because type changes reach the faders on the next tick.
 */
#include "Controls.h"
#include "EQGainBank.h"
#include "EditorHarness.h"
#include "EditorLook.h"
#include "PluginProcessor.h"
#include "ValueBoxColours.h"

using namespace orv::editor;

namespace
{
// Tooltip endings: a fader whose band type uses gain ends with enabledEnding, one whose type
// ignores gain ends with disabledEnding. The leading space joins either one to the parameter help
// text.
const juce::String enabledEnding = " Double-click to reset; Shift for fine adjustment.";
const juce::String disabledEnding = " This fader is unavailable for the current filter type.";

// Converts a plain value, such as a type index from 0 to 6 or a gain in dB, to the parameter's
// normalised range and writes it notifying the host, so listeners see it as they would see a host
// edit.
void setPlain (OndrelProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Reads the raw value in plain units (dB, Hz or type index), not the normalised 0..1 value.
float plain (OndrelProcessor& processor, const juce::String& id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

struct GainBankFixture : ::testing::Test
{
    OndrelProcessor processor;
    OrvLook look;
    EQGainBank bank { processor.parameters };

    // The destructor detaches the look again before the members are destroyed, so the bank never
    // holds on to it.
    GainBankFixture()
    {
        bank.setLookAndFeel (&look);
        bank.setSize (260, 235); // as the surface places it
        // Reads the initial band types once; until a tick the faders' enabled state and tooltips
        // are not set from the types.
        bank.tick();
    }
    ~GainBankFixture() override { bank.setLookAndFeel (nullptr); }
};
} // namespace

TEST_F (GainBankFixture, FadersAreNamedBoundAndColoured)
{
    EXPECT_EQ (bank.getName(), "Equalizer band gain faders");
    for (int i = 0; i < EQGainBank::numBands; ++i)
    {
        auto& fader = bank.faders[(size_t) i];
        EXPECT_EQ (fader.getName(), "EQ band " + juce::String (i + 1) + " gain");
        // Each fader carries the eqGain component property set to true.
        EXPECT_TRUE ((bool) fader.getProperties()["eqGain"]);
        EXPECT_EQ (fader.getSliderStyle(), juce::Slider::LinearVertical);
        EXPECT_EQ (fader.findColour (juce::Slider::thumbColourId), eqBandColours[(size_t) i]);
        {
            SCOPED_TRACE (fader.getName().toStdString());
            // The trace adds the fader's name to any failure reported inside the shared value-box
            // check.
            valuebox::expectInkOnChassisInAShadowOutline (fader, bank);
        }
        // The fader spans the parameter's full ±24 dB, unlike the graph, which limits drags to ±18
        // dB.
        EXPECT_EQ (fader.getRange(), juce::Range<double> (-24.0, 24.0));
        EXPECT_TRUE (fader.isVisible());
        EXPECT_EQ (bank.shownTypes[(size_t) i], 0); // every band starts as a Bell

        // The fader moves its own band's gain.
        fader.setValue (6.0, juce::sendNotificationSync);
        EXPECT_NEAR (plain (processor, "eq.b" + juce::String (i + 1) + ".gain"), 6.0f, 0.05f);
    }
}

TEST_F (GainBankFixture, EnablingAndTooltipFollowTheFilterType)
{
    const auto help = parameterHelp ("eq.b1.gain");
    ASSERT_TRUE (help.isNotEmpty());

    for (int i = 0; i < EQGainBank::numBands; ++i)
    {
        auto& fader = bank.faders[(size_t) i];
        EXPECT_TRUE (fader.isEnabled());
        EXPECT_EQ (fader.getAlpha(), 1.0f);
        // Tooltip form: "Band N. " + the parameter help + ending, e.g. "Band 1. " + help +
        // enabledEnding for the first fader.
        EXPECT_EQ (fader.getTooltip(), "Band " + juce::String (i + 1) + ". " + help + enabledEnding);
    }

    // Every type on band 3: gain applies to Bell, Low Shelf and High Shelf only.
    auto& fader = bank.faders[2];
    const char* typeNames[] = { "Bell", "Low Shelf", "High Shelf", "High Pass", "Low Pass", "Notch", "Off" };
    // Type indices run 0 to 6 in the order of typeNames, so type < 3 covers Bell, Low Shelf and
    // High Shelf; e.g. type 3 (High Pass) must disable the fader, dim it to alpha 0.32 and switch
    // its tooltip to disabledEnding.
    for (int type = 0; type < 7; ++type)
    {
        SCOPED_TRACE (typeNames[type]);
        setPlain (processor, "eq.b3.type", (float) type);
        bank.tick();
        const bool usesGain = type < 3;
        EXPECT_EQ (fader.isEnabled(), usesGain);
        EXPECT_NEAR (fader.getAlpha(), usesGain ? 1.0f : 0.32f, 1.0f / 255.0f); // alpha is kept in 8 bits
        const auto tip = "Band 3. " + help + (usesGain ? enabledEnding : disabledEnding);
        EXPECT_EQ (fader.getTooltip(), tip);
        // The value box under the fader must carry the same tooltip as the fader itself.
        auto* box = valuebox::of (fader);
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getTooltip(), tip);
        EXPECT_TRUE (bank.faders[1].isEnabled()); // the neighbours keep theirs
        EXPECT_TRUE (bank.faders[3].isEnabled());
    }

    // Back to High Shelf: restored on the next tick.
    setPlain (processor, "eq.b3.type", 2.0f);
    bank.tick();
    EXPECT_TRUE (fader.isEnabled());
    EXPECT_EQ (fader.getAlpha(), 1.0f);
    EXPECT_TRUE (fader.getTooltip().endsWith (enabledEnding));
}

// A tick with no type change must not rewrite tooltip or alpha: values set by hand survive two
// idle ticks, and only a real type change (Off on band 5) rewrites them.
TEST_F (GainBankFixture, TickWithoutATypeChangeTouchesNothing)
{
    auto& fader = bank.faders[4];
    fader.setTooltip ("left alone");
    fader.setAlpha (0.5f);
    bank.tick();
    bank.tick();
    EXPECT_EQ (fader.getTooltip(), "left alone");
    EXPECT_NEAR (fader.getAlpha(), 0.5f, 1.0f / 255.0f);

    setPlain (processor, "eq.b5.type", 6.0f);
    bank.tick();
    EXPECT_TRUE (fader.getTooltip().endsWith (disabledEnding));
}

// An editor already open in the value box must also get the new tooltip; hideEditor (true) then
// discards its text.
TEST_F (GainBankFixture, OpenValueEditorGetsTheTooltip)
{
    auto& fader = bank.faders[0];
    auto* box = valuebox::of (fader);
    ASSERT_NE (box, nullptr);
    box->showEditor();
    ASSERT_NE (box->getCurrentTextEditor(), nullptr);
    setPlain (processor, "eq.b1.type", 5.0f);
    bank.tick();
    EXPECT_TRUE (box->getCurrentTextEditor()->getTooltip().endsWith (disabledEnding));
    box->hideEditor (true);
}

// One decimal and no unit; -0.04 rounds to "0.0", not "-0.0", and both range ends print in full.
TEST_F (GainBankFixture, ValueTextsHaveOneDecimalAndNoUnit)
{
    auto& fader = bank.faders[0];
    const std::pair<float, const char*> rows[] = { { 12.0f, "12.0" }, { -3.5f, "-3.5" }, { 0.0f, "0.0" },
                                                   { -0.04f, "0.0" }, { 24.0f, "24.0" }, { -24.0f, "-24.0" } };
    for (const auto& [gain, text] : rows)
    {
        setPlain (processor, "eq.b1.gain", gain);
        EXPECT_EQ (fader.getTextFromValue (fader.getValue()), text) << gain;
        auto* box = valuebox::of (fader);
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getText(), text) << gain;
    }
}

TEST_F (GainBankFixture, DoubleClickResetsToZero)
{
    auto& fader = bank.faders[5];
    setPlain (processor, "eq.b6.gain", 9.5f);
    ASSERT_NEAR (fader.getValue(), 9.5, 0.05);

    // The last argument is the click count, 2, which makes this a double-click at the fader's
    // centre.
    fader.mouseDoubleClick (harness::mouseEvent (fader, fader.getLocalBounds().getCentre().toFloat(),
                                                 juce::ModifierKeys::leftButtonModifier, {}, 2));
    EXPECT_EQ (plain (processor, "eq.b6.gain"), 0.0f);
    EXPECT_EQ (fader.getValue(), 0.0);
}

// The same 40-unit upward drag is made twice from 0 dB: the plain drag must pass 1 dB, the Shift
// drag must move up but by less than half as much.
TEST_F (GainBankFixture, ShiftDragIsFine)
{
    auto& fader = bank.faders[6];
    setPlain (processor, "eq.b7.gain", 0.0f);
    const auto centre = fader.getLocalBounds().getCentre().toFloat();
    harness::drag (fader, centre, centre.translated (0.0f, -40.0f));
    const float coarse = plain (processor, "eq.b7.gain");

    setPlain (processor, "eq.b7.gain", 0.0f);
    harness::drag (fader, centre, centre.translated (0.0f, -40.0f), juce::ModifierKeys::shiftModifier);
    const float fine = plain (processor, "eq.b7.gain");

    EXPECT_GT (coarse, 1.0f);
    EXPECT_GT (fine, 0.0f);
    EXPECT_LT (fine, coarse * 0.5f);
}

// Layout runs without a look. At width 260 the column is (260 − 14) / 7 = 35.14, so the first
// fader starts at 7 and the last at 7 + 6 × 35.14 = 217.86, rounded to 218, each 35 wide. At 420
// the column is exactly 58, giving 355. A 14 by 40 bank leaves no room, and the sizes stop at zero
// instead of going negative.
TEST (EQGainBank, LayoutAtSeveralWidths)
{
    OndrelProcessor processor;
    EQGainBank bank { processor.parameters };

    struct Row
    {
        int width, height;
        juce::Rectangle<int> first, last;
    };
    const Row rows[] = {
        { 420, 235, { 7, 48, 58, 177 }, { 355, 48, 58, 177 } },
        { 260, 235, { 7, 48, 35, 177 }, { 218, 48, 35, 177 } }, // c = 35.14
        { 14, 40, { 7, 48, 0, 0 }, { 7, 48, 0, 0 } },           // too small: no negative sizes
    };
    for (const auto& row : rows)
    {
        bank.setSize (row.width, row.height);
        EXPECT_EQ (bank.faders[0].getBounds(), row.first) << row.width;
        EXPECT_EQ (bank.faders[6].getBounds(), row.last) << row.width;
        // The cached background is twice the bank's width and opaque.
        EXPECT_EQ (bank.background.getWidth(), 2 * row.width);
        EXPECT_FALSE (bank.background.hasAlphaChannel());
    }
}

TEST_F (GainBankFixture, PaintsBadgesInBandColours)
{
    for (float scale : { 1.0f, 1.5f })
    {
        auto image = harness::snapshotAndSave (bank, "eq-gain-bank", scale);
        // Same column as the layout; the badge is sampled 5.5 units left of each column's centre
        // at y 37, clear of the band number.
        const float column = (260.0f - 14.0f) / 7.0f;
        for (int i = 0; i < 7; ++i)
        {
            const float mid = 7.0f + (float) i * column + column / 2.0f;
            // Left part of the badge, clear of its number.
            EXPECT_TRUE (harness::hasColourAt (image, { mid - 5.5f, 37.0f }, eqBandColours[(size_t) i], scale)) << i;
        }
    }

    // Mixed state for a visual snapshot only: band 2 High Pass, band 4 at +12 dB and band 6 at −9
    // dB; nothing is asserted on these images.
    setPlain (processor, "eq.b2.type", 3.0f);
    setPlain (processor, "eq.b4.gain", 12.0f);
    setPlain (processor, "eq.b6.gain", -9.0f);
    bank.tick();
    for (float scale : { 1.0f, 1.5f })
        harness::snapshotAndSave (bank, "eq-gain-bank-mixed", scale);
}
