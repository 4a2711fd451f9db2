#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

class OndrelProcessor;

namespace orv::editor
{

class Control;

/** One gate control of the page's sheet, in display order. */
struct GateRow
{
    const char* idSuffix; // the parameter id without "gate."
    const char* label;
    int kind;             // a Control::Kind
    const char* suffix;
};

/** The 22 rows: row i belongs to section i / 6 and sits in column i % 6. */
extern const std::array<GateRow, 22> gateRows;

/** The section titles, by section. */
extern const std::array<const char*, 4> gateSectionTitles;

/** The rows shown in basic mode; a row's basic column is its position in this list. */
inline constexpr std::array<int, 6> gateBasicRows { 0, 2, 6, 7, 8, 19 };

/** The scrolling sheet of gate controls below the page's header. */
class PageSheet : public juce::Component
{
public:
    static constexpr int width = 1030;
    static constexpr int advancedHeight = 610;
    static constexpr int basicHeight = 230;

    PageSheet();
    ~PageSheet() override;

    void paint (juce::Graphics&) override;

    /** Sheet bounds of row `row` in the Advanced grid, and of basic column `column`. */
    static juce::Rectangle<int> advancedBounds (int row);
    static juce::Rectangle<int> basicBounds (int column);

    bool advanced = true;                          // section titles (true) or the basic hint
    std::vector<std::unique_ptr<Control>> controls; // in row order
    std::vector<std::pair<juce::String, int>> sections; // title and sheet y of its start
    std::vector<int> controlRows;                  // row of gateRows behind each control

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PageSheet)
};

/** Page 9: the gate's live detector readings above a scrolling sheet of its 22 controls, with
    its own basic/Advanced disclosure. Built by the surface on the first visit of the page;
    message thread only. */
class ExtendedGatePage : public juce::Component
{
public:
    static constexpr int headerHeight = 94;  // the viewport starts below it
    static constexpr int headerRepaintHeight = 91;

    explicit ExtendedGatePage (OndrelProcessor&);
    ~ExtendedGatePage() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Applies the page's Advanced flag: shows the basic rows or all rows, re-lays out and
        resizes the sheet, scrolls it to the top and repaints. The surface's disclosure calls it
        while the gate page is current. */
    void setAdvanced (bool adv);

    /** The header refresh of the surface's timer: quantises the five gate readings (to 0.1 dB,
        non-finite as -90, open as 1 or 0) and, when any differs from the shown values, stores
        them and repaints the header band. Returns true when it repainted. */
    bool refreshHeader();

    /** A reading rounded to the nearest tenth, or -90 when it is not finite. */
    static float quantiseReading (float db) noexcept;

    /** The header's four texts for the live readings, as paint draws them (non-finite readings
        as -90). */
    struct HeaderTexts
    {
        juce::String status, reduction, noise, threshold;
    };
    HeaderTexts headerTexts() const;
    static HeaderTexts headerTexts (bool open, float reductionDb, float noiseFloorDb, float thresholdDb);

    /** Fraction 0..1 of the level bar for a reading in dBFS (-90 at the left end, 0 at the
        right); non-finite readings count as -90. */
    static float barFraction (float db) noexcept;

    bool advanced = false;
    OndrelProcessor& processor;
    float shownKeyLevelDb = -999.0f;
    float shownThresholdDb = -999.0f;
    float shownNoiseFloorDb = -999.0f;
    float shownReductionDb = -999.0f;
    float shownOpen = -999.0f;
    PageSheet sheet;
    juce::Viewport viewport;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExtendedGatePage)
};

} // namespace orv::editor
