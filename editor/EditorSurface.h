#pragma once

// The editor's surface: internal to the editor (and its tests); nothing outside editor/ includes it.

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "Controls.h"
#include "EditorLook.h"
#include "PitchInstrument.h"
#include "PluginEditor.h"

class OndrelProcessor;

namespace orv::editor
{
class EQInstrument;
class EQGainBank;
class ExtendedGatePage;
class WrenlyPage;
} // namespace orv::editor

/** Everything the user sees, drawn at 1120 by 740 design units: header and preset bar, page tabs,
    the eleven pages, the footer meters and global controls. Runs its 20 Hz telemetry timer from
    the end of its constructor to the start of its destructor. Message thread only. */
class OndrelEditor::Interface : public juce::Component, private juce::Timer
{
public:
    using Control = orv::editor::Control;

    static constexpr int numPages = 11;
    static constexpr int numModules = 9;

    explicit Interface (OndrelProcessor& processor);
    ~Interface() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    /** Tab moves in the explicit order that orderFocus sets; a container asked for a default child
        (after its focused child went away, or on a click on its empty space) gives none, so the
        surface itself takes the focus rather than a control the user never chose. */
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    /** Shows page n (clamped to 0..10), building it on first use. */
    void selectTab (int n);
    void setupButton (juce::TextButton& button, const juce::String& text, std::function<void()> action);

    /** Creates a hidden Control for a parameter and files it in page's list. */
    void add (int pageIndex, const juce::String& id, const juce::String& label, Control::Kind kind,
              const juce::String& suffix, const juce::String& fallbackHelp);
    void ensurePage (int n);
    void updateDisclosure();
    void bindBand();
    void bindEQBand();

    void rebuildSurface();
    void paintOverview (juce::Graphics& g);
    void paintModule (juce::Graphics& g);
    void paintRack (juce::Graphics& g);
    void meter (juce::Graphics& g, juce::Rectangle<int> area, juce::String label, float value, float maximum,
                juce::Colour colour, juce::String text);

    /** Opens the save or load dialog without blocking; ignored while one is open. */
    void choosePreset (bool save);
    /** The dialog's completion: acts on the chosen file (empty when cancelled), then releases the
        chooser from a later message, never from inside its own callback. */
    void finishPresetDialog (bool save, const juce::File& chosen);
    /** The preset box's change handler: applies the user's pick unless the program changed
        elsewhere since the box last looked. */
    void presetPicked();
    /** Applies the named factory program again over manual edits. */
    void reloadPreset();
    /** The Advanced button's action on the current page. */
    void toggleAdvanced();
    /** Toggles bit j of the custom scale mask as one host-notified gesture. */
    void toggleCustomNote (int j);

    /** Card slot (0..8) of module k on the overview. */
    static int cardSlot (int module);
    /** The footer meters' value texts. */
    static juce::String levelText (float linear);
    static juce::String reductionText (float db);
    /** Quantises one meter reading the way the timer stores it. */
    static float quantiseMeter (float v);
    /** The page's basic set, by position in its control list (empty for pages without one). */
    static const std::vector<int>& basicSet (int n);
    /** Indices of `areas` in reading order: rows from top to bottom, each left to right. An area
        joins the row of the topmost area not yet placed when it starts above that area's vertical
        centre, so widgets of different heights or a few units apart share a row. */
    static std::vector<size_t> readingOrder (const std::vector<juce::Rectangle<int>>& areas);
    /** Numbers the shown children that hold a focusable widget in reading order, so that Tab
        walks the header, the tabs, the page's header and then its rows. Called by resized, which
        runs after every change of what is shown. */
    void orderFocus();
    /** The current footer line. */
    juce::String footerText() const;

    //==============================================================================================
    OndrelProcessor& processor;
    juce::Image surface;
    orv::editor::PitchInstrument pitchInstrument;
    orv::editor::OrvLook look;
    juce::TooltipWindow tooltipWindow;
    juce::ComboBox presetBox, satBandBox, eqBandBox, chainOrderBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> chainOrderAttachment;
    std::array<juce::TextButton, 12> noteButtons;
    std::unique_ptr<juce::ParameterAttachment> customMaskAttachment;
    juce::TextButton loadButton, saveButton, reloadButton, advancedButton;
    std::array<bool, numPages> advanced {};
    std::array<juce::TextButton, numPages> tabs;
    std::array<juce::TextButton, numModules> openButtons;
    std::array<std::unique_ptr<Control>, numModules> enableToggles;
    /** Ends the change gesture that a band slider's drag holds open before the slider goes away,
        so that a host never sees a gesture begin without its end. */
    struct BandDragWatch : juce::Slider::Listener
    {
        void sliderValueChanged (juce::Slider*) override {}
        void sliderDragStarted (juce::Slider* s) override { dragged = s; }
        void sliderDragEnded (juce::Slider* s) override
        {
            if (dragged == s)
                dragged = nullptr;
        }
        juce::Slider* dragged = nullptr;
    };

    BandDragWatch bandDragWatch;
    std::array<std::vector<std::unique_ptr<Control>>, numPages> pages;
    std::vector<std::unique_ptr<Control>> satBandControls;
    std::vector<std::unique_ptr<Control>> eqBandControls;
    std::unique_ptr<orv::editor::EQInstrument> eqInstrument;
    std::unique_ptr<orv::editor::EQGainBank> gainBank;
    std::unique_ptr<orv::editor::ExtendedGatePage> gatePage;
    std::unique_ptr<orv::editor::WrenlyPage> wrenlyPage;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::String status;
    int page = 0;
    int shownBandCount = -1;
    int shownProgram = -1;
    std::array<float, 4> meters {};

private:
    /** Scrolls a widget that takes the keyboard focus inside a viewport (the gate page's sheet)
        into view, since Tab can reach widgets scrolled out of sight. */
    struct ScrollToFocus : juce::FocusChangeListener
    {
        explicit ScrollToFocus (Interface& surfaceToWatch) : owner (surfaceToWatch) {}
        void globalFocusChanged (juce::Component* focused) override;
        Interface& owner;
    };

    ScrollToFocus scrollToFocus { *this };

    /** The background resampled to the screen's resolution, and what it was made from. */
    orv::editor::ScreenCopy surfaceCopy;

    void destroyBandControls (std::vector<std::unique_ptr<Control>>& controls, const juce::String& prefix,
                              const char* const* words);
    void endEQDrag();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Interface)
};
