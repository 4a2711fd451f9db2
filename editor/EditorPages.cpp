// Page building on first display, the basic/Advanced disclosure and the per-band controls of the
// saturation and EQ pages.

#include "EQGainBank.h"
#include "EQInstrument.h"
#include "EditorSurface.h"
#include "GatePage.h"
#include "PluginProcessor.h"
#include "WrenlyPage.h"

using namespace orv::editor;

namespace
{
using Kind = Control::Kind;

// One control of a page: the parameter id it binds, its label, its kind, the suffix appended to
// its value and the help text handed to the Control as its fallback (empty for most rows).
struct PageRow
{
    const char* id;
    const char* label;
    Kind kind;
    const char* suffix;
    const char* fallbackHelp;
};

// The position of a row in its page matters: the basic sets, the layout and the timer's greying
// of the crossovers and the delay time all go by it.
const std::vector<std::vector<PageRow>>& pageRows()
{
    // Indexed by page number, built on first call. Entry 0, the overview, is empty, and only pages
    // 1 to 7 have entries. The EQ, gate and assistant pages are built as their own components in
    // ensurePage.
    static const std::vector<std::vector<PageRow>> rows {
        {},
        { { "tune.key", "Key", Kind::Choice, "", "" },
          { "tune.scale", "Scale", Kind::Choice, "", "" },
          { "tune.speed", "Retune speed", Kind::Slider, " ms", "" },
          { "tune.amount", "Correction", Kind::Slider, " %", "" },
          { "tune.humanize", "Humanize", Kind::Slider, " %", "" },
          { "tune.transpose", "Transpose", Kind::Slider, " st", "" },
          { "tune.tracking", "Tracking", Kind::Slider, " %", "" },
          { "tune.vibrato", "Vibrato depth", Kind::Slider, " ct", "" },
          { "tune.vibratoRate", "Vibrato rate", Kind::Slider, " Hz", "" },
          { "tune.midi", "MIDI target", Kind::Toggle, "", "Use held MIDI notes as pitch-correction targets" } },
        { { "comp.threshold", "Threshold", Kind::Slider, " dB", "" },
          { "comp.ratio", "Ratio", Kind::Choice, "", "" },
          { "comp.attack", "Attack", Kind::Choice, "", "" },
          { "comp.release", "Release", Kind::Slider, " ms", "" },
          { "comp.knee", "Knee", Kind::Choice, "", "" },
          { "comp.makeup", "Makeup", Kind::Slider, " dB", "" },
          { "comp.mix", "Parallel mix", Kind::Slider, " %", "" },
          { "comp.type", "Detector", Kind::Choice, "", "" },
          { "comp.thrust", "Thrust", Kind::Choice, "", "" },
          { "comp.link", "Stereo link", Kind::Slider, " %", "" } },
        { { "deess.frequency", "Frequency", Kind::Slider, " Hz", "" },
          { "deess.threshold", "Threshold", Kind::Slider, " dB", "" },
          { "deess.range", "Max reduction", Kind::Slider, " dB", "" },
          { "deess.mode", "Processing", Kind::Choice, "", "" },
          { "deess.filter", "Detector filter", Kind::Choice, "", "" },
          { "deess.listen", "Listen", Kind::Toggle, "", "Monitor the sibilance detector signal" },
          { "deess.ratio", "Ratio", Kind::Slider, ":1", "" },
          { "deess.attack", "Attack", Kind::Slider, " ms", "" },
          { "deess.release", "Release", Kind::Slider, " ms", "" } },
        { { "sat.bands", "Band count", Kind::Choice, "", "" },
          { "sat.drive", "Global drive", Kind::Slider, " dB", "" },
          { "sat.mix", "Parallel mix", Kind::Slider, " %", "" },
          { "sat.cross1", "Split 1", Kind::Slider, " Hz", "" },
          { "sat.cross2", "Split 2", Kind::Slider, " Hz", "" },
          { "sat.cross3", "Split 3", Kind::Slider, " Hz", "" },
          { "sat.cross4", "Split 4", Kind::Slider, " Hz", "" },
          { "sat.cross5", "Split 5", Kind::Slider, " Hz", "" } },
        { { "verb.size", "Room size", Kind::Slider, " %", "" },
          { "verb.decay", "Decay", Kind::Slider, " s", "" },
          { "verb.predelay", "Pre-delay", Kind::Slider, " ms", "" },
          { "verb.mix", "Wet mix", Kind::Slider, " %", "" },
          { "verb.damping", "Damping", Kind::Slider, " Hz", "" },
          { "verb.lowcut", "Low cut", Kind::Slider, " Hz", "" },
          { "verb.width", "Stereo width", Kind::Slider, " %", "" },
          { "verb.duck", "Vocal ducking", Kind::Slider, " %", "" } },
        { { "delay.time", "Delay time", Kind::Slider, " ms", "" },
          { "delay.feedback", "Feedback", Kind::Slider, " %", "" },
          { "delay.mix", "Wet mix", Kind::Slider, " %", "" },
          { "delay.mode", "Character", Kind::Choice, "", "" },
          { "delay.division", "Beat division", Kind::Choice, "", "" },
          { "delay.lowcut", "Low cut", Kind::Slider, " Hz", "" },
          { "delay.highcut", "High cut", Kind::Slider, " Hz", "" },
          { "delay.duck", "Vocal ducking", Kind::Slider, " %", "" },
          { "delay.sync", "Host sync", Kind::Toggle, "", "" } },
        { { "drive.amount", "Drive", Kind::Slider, " dB", "" },
          { "drive.tone", "Tone", Kind::Slider, " Hz", "" },
          { "drive.bias", "Asymmetry", Kind::Slider, "", "" },
          { "drive.output", "Output trim", Kind::Slider, " dB", "" },
          { "drive.mix", "Parallel mix", Kind::Slider, " %", "" },
          { "drive.style", "Character", Kind::Choice, "", "" } },
    };
    return rows;
}

// One per-band control; `word` is appended to a band prefix such as "sat.b3." or "eq.b2." to form
// the parameter id.
struct BandRow
{
    const char* word;
    const char* label;
    Kind kind;
    const char* suffix;
    int decimals; // -1: the Control's own
};

// The order must match the `words` array in bindBand, because destroyBandControls finds a
// control's parameter as words[i] for the control at position i.
const BandRow satBandRows[] { { "drive", "Band drive", Kind::Slider, " dB", 1 },
                              { "mix", "Band mix", Kind::Slider, " %", 1 },
                              { "level", "Band level", Kind::Slider, " dB", 1 },
                              { "style", "Colour", Kind::Choice, "", -1 } };

// The order must match the `words` array in bindEQBand, for the same reason as satBandRows.
const BandRow eqBandRows[] { { "freq", "Frequency", Kind::Slider, " Hz", 0 },
                             { "gain", "Gain", Kind::Slider, " dB", 1 },
                             { "q", "Q / resonance", Kind::Slider, "", 2 },
                             { "type", "Filter type", Kind::Choice, "", -1 } };
} // namespace

//==================================================================================================
const std::vector<int>& OndrelEditor::Interface::basicSet (int n)
{
    // For each page, the row positions shown while Advanced is off. For example, the drive page's
    // { 0, 1, 3, 4, 5 } shows Drive, Tone, Output trim, Parallel mix and Character, leaving out
    // Asymmetry (row 2). Pages 8 to 10 keep no rows here.
    static const std::vector<int> sets[numPages] { { 0, 1, 2 },          { 0, 1, 2, 3, 4, 5 }, { 0, 1, 2, 3, 5, 6 },
                                                   { 0, 1, 2, 3 },       { 0, 1, 2 },          { 0, 1, 2, 3 },
                                                   { 0, 1, 2, 3, 4, 8 }, { 0, 1, 3, 4, 5 },    {},
                                                   {},                   {} };
    // An out-of-range page is clamped rather than rejected: -1 reads page 0's set, and 12 reads
    // page 10's empty set.
    return sets[juce::jlimit (0, numPages - 1, n)];
}

// addChildComponent leaves the control invisible until updateDisclosure shows it. The page's list
// owns it, and its position in the list is the row index the basic sets refer to.
void OndrelEditor::Interface::add (int pageIndex, const juce::String& id, const juce::String& label,
                                   Control::Kind kind, const juce::String& suffix, const juce::String& fallbackHelp)
{
    auto control = std::make_unique<Control> (processor.parameters, id, label, kind, suffix, fallbackHelp);
    addChildComponent (*control);
    pages[(size_t) pageIndex].push_back (std::move (control));
}

// Each branch returns early once its page exists, so calling this on every tab change builds a
// page only once and never duplicates its controls.
void OndrelEditor::Interface::ensurePage (int n)
{
    if (n >= 1 && n <= 7)
    {
        // A built module page always holds its rows, so a non-empty list means pages 1 to 7 are
        // already built.
        if (! pages[(size_t) n].empty())
            return;
        for (const auto& row : pageRows()[(size_t) n])
            add (n, row.id, row.label, row.kind, row.suffix, row.fallbackHelp);
        // The saturation page also gets the per-band controls of the band currently selected in
        // satBandBox.
        if (n == 4)
            bindBand();
    }
    else if (n == 8)
    {
        // The instrument's existence marks the EQ page as built.
        if (eqInstrument != nullptr)
            return;
        eqInstrument = std::make_unique<EQInstrument> (processor);
        // Band ids are one-based, so instrument band 0 selects id 1. The notification is
        // synchronous, so the box's listeners run before this callback returns.
        eqInstrument->onBandSelected = [this] (int b) { eqBandBox.setSelectedId (b + 1, juce::sendNotificationSync); };
        addChildComponent (*eqInstrument);
        auto bank = std::make_unique<EQGainBank> (processor.parameters);
        bank->tick();
        gainBank = std::move (bank);
        addChildComponent (*gainBank);
        // This runs after eqInstrument is set, so bindEQBand's selectBand call reaches the new
        // instrument.
        bindEQBand();
    }
    else if (n == 9)
    {
        if (gatePage != nullptr)
            return;
        gatePage = std::make_unique<ExtendedGatePage> (processor);
        addChildComponent (*gatePage);
    }
    else if (n == 10)
    {
        if (wrenlyPage != nullptr)
            return;
        wrenlyPage = std::make_unique<WrenlyPage> (processor);
        // Continuing offline returns the editor to the overview, page 0.
        wrenlyPage->onContinueOffline = [this] { selectTab (0); };
        addChildComponent (*wrenlyPage);
    }
}

void OndrelEditor::Interface::updateDisclosure()
{
    // The flag is kept per page, so each page remembers its own disclosure state.
    const auto adv = advanced[(size_t) page];

    // The EQ page (8) has no basic/Advanced split, so the button is hidden there, as it is on the
    // overview and the assistant.
    advancedButton.setVisible ((page >= 1 && page <= 7) || page == 9);
    advancedButton.setToggleState (adv, juce::dontSendNotification);

    auto& list = pages[(size_t) page];
    // The list is empty for pages not yet built and for pages 8 to 10, which keep no rows here.
    if (! list.empty())
    {
        const auto& basic = basicSet (page);
        // Row i shows when Advanced is on or when i is in the page's basic set.
        for (size_t i = 0; i < list.size(); ++i)
            list[i]->setVisible (adv || std::find (basic.begin(), basic.end(), (int) i) != basic.end());
    }

    // Band controls appear only on the saturation page with Advanced on, and are hidden on every
    // other page.
    const auto bandsShown = page == 4 && adv;
    satBandBox.setVisible (bandsShown);
    for (auto& control : satBandControls)
        control->setVisible (bandsShown);

    // The gate page applies the disclosure inside its own component.
    if (page == 9 && gatePage != nullptr)
        gatePage->setAdvanced (adv);
}

// The band controls are destroyed from last to first, so position i still matches words[i]. A
// slider that is mid-drag first has its parameter's change gesture ended, so the host never sees a
// gesture begin without an end. Its listener is removed before the control is freed. `words` needs
// at least controls.size() entries.
void OndrelEditor::Interface::destroyBandControls (std::vector<std::unique_ptr<Control>>& controls,
                                                   const juce::String& prefix, const char* const* words)
{
    // The `i-- > 0` form runs zero times for an empty vector and visits size-1 down to 0. pop_back
    // then always removes element i.
    for (size_t i = controls.size(); i-- > 0;)
    {
        auto& control = controls[i];
        if (bandDragWatch.dragged == &control->slider)
        {
            bandDragWatch.dragged = nullptr;
            // If no parameter has that id, the drag is cleared without ending a gesture.
            if (auto* parameter = processor.parameters.getParameter (prefix + words[i]))
                parameter->endChangeGesture();
        }
        control->slider.removeListener (&bandDragWatch);
        controls.pop_back();
    }
}

void OndrelEditor::Interface::bindBand()
{
    // This must list the same words, in the same order, as satBandRows.
    static const char* const words[] { "drive", "mix", "level", "style" };
    // The prefix of the controls being destroyed is read from their ids, which still name the old band.
    const auto oldPrefix = satBandControls.empty() ? juce::String()
                                                   : satBandControls.front()->getComponentID().upToLastOccurrenceOf (
                                                       ".", true, false);
    destroyBandControls (satBandControls, oldPrefix, words);

    // The selected id is the band number: id 3 gives the prefix "sat.b3." and parameter ids such
    // as "sat.b3.drive".
    const auto prefix = "sat.b" + juce::String (satBandBox.getSelectedId()) + ".";
    // Shown only with the saturation page's Advanced disclosure on: a band change forced by the
    // timer must not lay band controls over the basic row.
    const auto shown = page == 4 && advanced[4];
    for (const auto& row : satBandRows)
    {
        auto control = std::make_unique<Control> (processor.parameters, prefix + row.word, row.label, row.kind,
                                                  row.suffix, juce::String());
        if (row.decimals >= 0)
            control->setDecimalPlaces (row.decimals);
        // Every band slider reports to bandDragWatch, which is how destroyBandControls knows a
        // drag is in progress.
        control->slider.addListener (&bandDragWatch);
        addChildComponent (*control);
        control->setVisible (shown);
        satBandControls.push_back (std::move (control));
    }
    // The new controls have no bounds until the layout runs again.
    resized();
}

void OndrelEditor::Interface::bindEQBand()
{
    // This must list the same words, in the same order, as eqBandRows.
    static const char* const words[] { "freq", "gain", "q", "type" };
    const auto oldPrefix = eqBandControls.empty() ? juce::String()
                                                  : eqBandControls.front()->getComponentID().upToLastOccurrenceOf (
                                                      ".", true, false);
    destroyBandControls (eqBandControls, oldPrefix, words);

    // The band id is one-based: id 2 gives the prefix "eq.b2.".
    const auto n = eqBandBox.getSelectedId();
    const auto prefix = "eq.b" + juce::String (n) + ".";
    for (const auto& row : eqBandRows)
    {
        auto control = std::make_unique<Control> (processor.parameters, prefix + row.word, row.label, row.kind,
                                                  row.suffix, juce::String());
        if (row.decimals >= 0)
            control->setDecimalPlaces (row.decimals);
        control->slider.addListener (&bandDragWatch);
        addChildComponent (*control);
        // On the EQ page the band controls follow the page alone, with no disclosure.
        control->setVisible (page == 8);
        eqBandControls.push_back (std::move (control));
    }

    if (eqInstrument != nullptr)
        eqInstrument->selectBand (juce::jlimit (0, 6, n - 1));
    resized();
}
