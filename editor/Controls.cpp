/*
 * Supplies the editor's parameter controls: help text looked up by parameter id, a slider whose
 * drag slows while Shift is held, and a labelled Control that wraps one combo box, toggle button
 * or rotary slider attached to an AudioProcessorValueTreeState parameter. Control's constructor
 * picks the widget from its Kind, gives it the Control's own name, component ID and tooltip, and
 * attaches it to the parameter; the tooltip comes from parameterHelp, or from the caller's
 * fallback when no entry matches. For sliders the attachment's text function is replaced by
 * formatValue, so setDecimalPlaces alone decides the digits shown. paint draws the label in a
 * 24-pixel strip at the top, and resized places the widget below that strip.
 */
#include "Controls.h"

#include "EditorLook.h"

namespace orv::editor
{

// Returns the help sentence for a parameter id, or an empty string when none matches; the caller
// then falls back to its own text. Ids are matched exactly and case-sensitively, after per-band EQ
// and saturation ids and the crossover ids have been folded onto their shared entries.
juce::String parameterHelp (juce::String id)
{
    // Plain pointer pair so that the whole table can be a static array of string literals.
    struct Entry
    {
        const char* id;
        const char* text;
    };

    // Built once on first call; lookup is a linear scan, so each id must appear only once to be
    // reachable, and band-specific ids are written here only in their folded form.
    static const Entry entries[] = {
        { "inputGain", "Sets the level entering the chain, before OrvGate and every other module. Raise it to drive the modules harder; lower it when the input meter reaches the top." },
        { "outputGain", "Sets the final level after the global mix. Raise it to match the bypassed loudness; high settings can clip the host's input." },
        { "mix", "Blends the processed chain with the latency-aligned dry voice. Lower it for parallel processing; 100% passes only the processed signal." },
        { "chainOrder", "Reorders compression, de-essing and saturation. Gate, pitch correction and EQ stay before them; Drive, Delay and Reverb follow." },
        { "tune.enabled", "Enables OrvTune pitch correction, transposition and added vibrato. Bypass preserves the live pitch display without applying the effect." },
        { "tune.key", "Sets the song key that OrvTune's scale is built on. Choose the key of the song; a wrong key pulls notes towards foreign pitches." },
        { "tune.scale", "Chooses the notes OrvTune corrects towards: Chromatic, Major, Minor, Pentatonic, Dorian or Custom. Narrower scales give firmer correction; Custom uses the note buttons." },
        { "tune.customMask", "Holds the pitch classes that the Custom scale allows. Each enabled note is a correction target; fewer notes make correction snap to fewer pitches." },
        { "tune.midi", "Lets held MIDI notes set OrvTune's target pitch instead of the scale. Turn off to correct by key and scale alone; with no note held, the scale applies." },
        { "tune.speed", "Sets how quickly OrvTune moves the voice to its target, in milliseconds. Lower values snap hard for the robotic effect; higher values keep natural glides." },
        { "tune.amount", "Sets how much of each pitch error OrvTune removes. Lower values leave part of the error in place for a looser, more natural result." },
        { "tune.humanize", "Reduces correction when input is within 35 cents of its target. Higher values retain more small pitch variations; larger errors still receive correction." },
        { "tune.transpose", "Shifts the corrected voice by whole semitones, up to an octave either way. Larger shifts change the vocal character more noticeably." },
        { "tune.tracking", "Sets how readily OrvTune's pitch detector accepts sound as pitched. Higher values follow breathy and soft notes; lower values track only clear notes and ignore more noise." },
        { "tune.vibrato", "Adds vibrato of this depth in cents to the corrected voice. Higher values give a wider wobble; 0 adds none." },
        { "tune.vibratoRate", "Sets the speed of OrvTune's added vibrato in hertz. Around 5 Hz sounds natural; faster rates turn into a tremble." },
        { "comp.enabled", "Enables OrvComp dynamic compression. Bypass removes its gain reduction, makeup gain and parallel blend from the chain." },
        { "comp.threshold", "Sets the level above which OrvComp reduces gain. Lower it to compress more of the vocal; very low settings flatten the dynamics and raise breaths." },
        { "comp.ratio", "Sets compression strength above threshold. Higher ratios allow less level increase; Limit uses a strong 100:1 ratio." },
        { "comp.attack", "Sets how fast OrvComp responds once the level passes threshold. Shorter times catch transients; longer times let consonants through with more punch." },
        { "comp.release", "Sets how fast OrvComp recovers after the level falls. Shorter times sound louder and livelier; very short times can pump." },
        { "comp.knee", "Sets how gradually compression starts around the threshold: Hard, Medium or Soft. Softer knees sound smoother; Hard grips more precisely." },
        { "comp.makeup", "Adds gain after compression to restore the level. Raise it to match the bypassed loudness; too much pushes the following modules harder." },
        { "comp.mix", "Blends OrvComp's compressed signal with its own input for parallel compression. Lower values keep more of the natural dynamics and transients." },
        { "comp.type", "Chooses the detector topology: New reads the input, Old the compressed output. Old responds more smoothly and gently; New follows the level more precisely." },
        { "comp.thrust", "Tilts the detector towards high frequencies: Normal, Medium or Loud. Stronger emphasis compresses bright notes more and lets the low end through." },
        { "comp.link", "Sets how much both channels share one gain reduction. 100% keeps the stereo image steady; lower values let each side compress on its own." },
        { "deess.enabled", "Enables OrvDeEss sibilance control. Bypass removes its gain reduction from the chain." },
        { "deess.frequency", "Sets where OrvDeEss listens for sibilance. Lower it for darker voices; higher settings target thin, bright esses." },
        { "deess.threshold", "Sets the sibilance level at which OrvDeEss starts reducing. Lower it to catch softer esses; too low dulls consonants throughout." },
        { "deess.range", "Limits the most gain reduction OrvDeEss applies. Higher values tame harsh esses harder; too much can sound like a lisp." },
        { "deess.mode", "Split turns down only the sibilant band; Wide turns down the whole signal. Split is more transparent; Wide is firmer on very harsh esses." },
        { "deess.filter", "Shapes the detector: High-pass hears everything above the frequency, Band-pass only the range around it. Band-pass is more selective; High-pass catches more." },
        { "deess.listen", "Plays what OrvDeEss detects instead of the vocal. Use it to find the sibilance frequency; turn it off before mixing." },
        { "deess.ratio", "Sets how firmly OrvDeEss reduces sibilance above the threshold. Higher ratios clamp harder; lower ratios are gentler." },
        { "deess.attack", "Sets how fast OrvDeEss reacts to an ess. Shorter times catch the start of the sibilance; longer times let more of it through." },
        { "deess.release", "Sets how fast OrvDeEss lets go after an ess. Shorter times recover quickly; longer times avoid flutter but can dull the next syllable." },
        { "sat.enabled", "Enables OrvSat multiband saturation. Bypass removes its harmonics, drive and blend from the chain." },
        { "sat.bands", "Sets how many frequency bands OrvSat splits the voice into, from 1 to 6. More bands shape each range separately; fewer keep the sound cohesive." },
        { "sat.drive", "Drives every OrvSat band harder into its curve. Raise it for denser harmonics; high settings turn warmth into distortion." },
        { "sat.mix", "Blends OrvSat's saturated signal with its input. Lower values add the harmonics in parallel while keeping the clean voice." },
        { "sat.crossover", "Sets an active boundary between saturation bands. Raising it assigns more low-frequency content below that boundary; active crossovers are sorted by frequency." },
        { "sat.band.drive", "Drives the selected band into its saturation curve. Raise it for more harmonics in that range; too much becomes audible distortion." },
        { "sat.band.mix", "Blends the selected band's saturated and clean signal. Lower it to add that band's harmonics in parallel." },
        { "sat.band.level", "Sets the selected band's level after saturation. Use it to rebalance the bands; boosts push the following modules harder." },
        { "sat.band.style", "Chooses the selected band's nonlinear shaping curve. Tape, Tube, Transformer, Soft Clip, Fold, Bitcrush and Rectify create different harmonic textures." },
        { "verb.enabled", "Enables OrvVerb reverberation. Bypass removes the reverb tail and its blend from the chain." },
        { "verb.size", "Sets the apparent size of OrvVerb's space. Larger sizes spread the reflections further apart; small sizes sound closer and denser." },
        { "verb.decay", "Sets how long the reverb tail takes to die away, in seconds. Longer decays add space but can wash over the words." },
        { "verb.predelay", "Delays the start of the reverb after the dry voice. Longer predelay keeps the vocal upfront and clear; very long settings sound like an echo." },
        { "verb.damping", "Sets the frequency above which the reverb tail darkens. Lower it for a warmer tail that stays clear of the sibilance." },
        { "verb.lowcut", "Removes low frequencies from the reverb. Raise it to keep the tail from muddying the mix; too high makes the space thin." },
        { "verb.width", "Sets the stereo spread of the reverb tail. Values above 100% widen it further; lower values narrow it towards mono." },
        { "verb.duck", "Turns the reverb down while the voice is loud. Raise it to keep the words clear and let the tail bloom in the gaps." },
        { "verb.mix", "Blends OrvVerb's reverb with the dry voice. Higher values sound more distant; keep it low for a present vocal." },
        { "delay.enabled", "Enables OrvDelay echoes. Bypass removes the repeats and their blend from the chain." },
        { "delay.time", "Sets the spacing of the repeats in milliseconds while Tempo sync is off. Short times thicken the voice; long times give distinct echoes." },
        { "delay.feedback", "Sets how much of each repeat feeds the next. Higher values give longer trails; near the top they build up strongly." },
        { "delay.mix", "Blends OrvDelay's echoes with the dry voice. Higher values push the repeats forward in the mix." },
        { "delay.mode", "Stereo keeps each side's echoes on its side, Ping Pong bounces them between the sides, Tape adds wow and soft saturation. Ping Pong widens; Tape sounds worn and warm." },
        { "delay.division", "Sets the note value between repeats while Tempo sync is on. Longer divisions leave more space; dotted values give a rolling rhythm." },
        { "delay.lowcut", "Removes low frequencies from the repeats. Raise it to keep the echoes out of the vocal's body." },
        { "delay.highcut", "Removes high frequencies from the repeats. Lower it for darker echoes that sit behind the voice." },
        { "delay.duck", "Turns the echoes down while the voice is loud. Raise it to keep the words clear and let the repeats fill the gaps." },
        { "delay.sync", "Uses host tempo and Beat division for repeat spacing. Turn off to use Delay time in milliseconds; unavailable host tempo falls back to 120 BPM." },
        { "drive.enabled", "Enables OrvDrive distortion. Bypass removes its drive, tone and blend from the chain." },
        { "drive.amount", "Drives the voice into OrvDrive's curve. Raise it for more grit; high settings become heavy distortion." },
        { "drive.tone", "Sets the cutoff of the filter after the distortion. Lower it to smooth harsh harmonics; raise it for more bite." },
        { "drive.bias", "Offsets the signal before the curve to add even harmonics. Move it away from 0 for a rougher, asymmetric tone." },
        { "drive.output", "Sets OrvDrive's level after the distortion. Lower it to balance the louder distorted signal." },
        { "drive.mix", "Blends OrvDrive's distorted signal with its input. Lower values add the grit in parallel while keeping the clean voice." },
        { "drive.style", "Chooses the distortion curve: Soft Clip, Tube, Hard Clip, Wavefold, Bitcrush or Rectify. Each gives a different harmonic texture, from warm to harsh." },
        { "eq.enabled", "Enables OrvEQ's seven bands. Bypass removes every band's boost and cut from the chain." },
        { "eq.band.freq", "Sets the selected band's centre or corner frequency. Move it to the range you want to shape; shelves and passes act above or below it." },
        { "eq.band.gain", "Boosts with positive dB and cuts with negative dB. Applies to Bell, Low Shelf and High Shelf; pass, Notch and Off types ignore gain. Range is +/-24 dB." },
        { "eq.band.q", "Sets the selected band's bandwidth. Higher Q narrows it for surgical cuts; lower Q gives broad, gentle tone shaping." },
        { "eq.band.type", "Chooses Bell, Low Shelf, High Shelf, High-pass, Low-pass, Notch or Off. Pass and Notch use frequency and Q; gain applies only to Bell and shelves." },
        { "gate.enabled", "Enables OrvGate noise gating. Bypass passes the signal unchanged while the detector keeps measuring." },
        { "gate.threshold", "Sets the level at which OrvGate opens. Raise it to shut out more background noise; too high cuts soft words." },
        { "gate.hysteresis", "Sets how far below the threshold the level must fall before the gate closes. More hysteresis stops chattering on levels near the threshold." },
        { "gate.range", "Sets how far the closed gate turns the signal down. Lower values keep some of the room for a more natural result." },
        { "gate.ratio", "Sets how steeply OrvGate turns down signals below the threshold. High ratios act like a hard gate; low ratios fade noise gently." },
        { "gate.knee", "Softens the transition around the threshold. Wider knees sound smoother; 0 dB switches abruptly." },
        { "gate.attack", "Sets how fast OrvGate opens. Shorter times keep sharp onsets; very short times can click." },
        { "gate.hold", "Keeps the gate open for this long after the level falls. Longer holds avoid cutting word endings; shorter holds close sooner in pauses." },
        { "gate.release", "Sets how fast OrvGate closes after the hold. Longer releases keep natural tails; short releases cut noise quickly but can chop decays." },
        { "gate.lookahead", "Lets detection lead the delayed audio by up to 20 ms, helping preserve onsets. Higher values anticipate more; reported gate latency remains fixed." },
        { "gate.margin", "Sets how far above the measured noise floor the adaptive threshold sits. Larger margins reject more noise but may miss quiet words." },
        { "gate.adaptive", "Lets the threshold follow the measured noise floor plus the margin. Use it in changing rooms; turn it off for a fixed threshold." },
        { "gate.learn", "Measures the background noise floor while on. Turn it on during a pause in the performance, then off to keep the measurement." },
        { "gate.highpass", "Filters lows out of the detector key, so rumble and plosives do not open the gate. Raise it to ignore more low-frequency noise." },
        { "gate.lowpass", "Filters highs out of the detector key, so hiss and cymbals do not open the gate. Lower it to ignore more high-frequency noise." },
        { "gate.detector", "Peak follows brief level peaks; RMS averages energy over about 10 ms. Peak catches onsets readily; RMS is smoother on sustained sound." },
        { "gate.link", "Sets how much both channels share one gate. 100% opens both together; lower values let each side gate on its own." },
        { "gate.keyGain", "Adjusts the detector key's level before it meets the threshold. Raise it for quiet sidechains; it does not change the audio's level." },
        { "gate.external", "Uses the host's external sidechain as the gate detector. If no usable sidechain is supplied, the detector falls back to the vocal input." },
        { "gate.listen", "Plays the filtered detector key instead of the vocal. Use it to set the key filters; turn it off before mixing." },
        { "gate.mix", "Blends OrvGate's gated signal with its input. Lower values keep some of the ungated sound for a softer effect." },
        { "gate.output", "Sets OrvGate's level after gating. Use it to match levels; boosts push the following modules harder." },
    };

    // Rewrites the by-value id in place, keeping only the text after its last dot behind the given
    // prefix, so that every numbered band shares one entry.
    auto foldBand = [&id] (const char* prefix)
    {
        // A missing dot keeps the whole id after the prefix.
        const auto lastDot = id.lastIndexOfChar ('.');
        id = juce::String (prefix) + (lastDot >= 0 ? id.substring (lastDot + 1) : id);
    };

    // For example "eq.b3.gain" becomes "eq.band.gain"; an id already written as "eq.band.gain"
    // folds to itself.
    if (id.startsWith ("eq.b"))
        foldBand ("eq.band.");
    // "sat.bands" also begins with "sat.b" but is a real entry of its own, so it is excluded;
    // "sat.b2.drive" becomes "sat.band.drive". A folded EQ id no longer starts with "sat.", so
    // only one fold ever applies.
    if (id.startsWith ("sat.b") && id != "sat.bands")
        foldBand ("sat.band.");
    // Every id starting "sat.cross" shares the one crossover entry, whatever band number it
    // carries.
    if (id.startsWith ("sat.cross"))
        id = "sat.crossover";

    // The first entry with an equal id wins.
    for (const auto& entry : entries)
        if (id == entry.id)
            return entry.text;

    // Unknown ids give an empty string, which Control replaces with its fallback help.
    return {};
}

//==================================================================================================
void FineSlider::mouseDown (const juce::MouseEvent& e)
{
    // Both positions start at the press point, so each new drag begins from the real pointer
    // position and no offset is left over from an earlier drag.
    virtualPosition = lastPosition = e.position;
    juce::Slider::mouseDown (e);
}

void FineSlider::mouseDrag (const juce::MouseEvent& e)
{
    // Only the pointer's movement since the last event is used, so Shift can be pressed or
    // released mid-drag without the value jumping.
    const auto movement = e.position - lastPosition;
    lastPosition = e.position;
    // With Shift held each step is scaled by fineDragFraction; with a fraction of 0.25, a 40-pixel
    // drag moves the value as far as an unmodified 10-pixel drag would.
    virtualPosition += e.mods.isShiftDown() ? movement * fineDragFraction : movement;
    // The base slider is handed the accumulated virtual position instead of the real one, so its
    // own drag handling produces the scaled change.
    juce::Slider::mouseDrag (e.withNewPosition (virtualPosition));
}

//==================================================================================================
Control::Control (juce::AudioProcessorValueTreeState& state, juce::String id, juce::String labelText, Kind kindToShow,
                  juce::String suffix, juce::String fallbackHelp)
    : label (std::move (labelText)), kind (kindToShow)
{
    // The Control carries the label as its name and the parameter id as its component ID; the
    // child widget is given the same values below.
    setName (label);
    setComponentID (id);

    // An empty help string counts as missing, so the caller's fallback text is used for unknown
    // ids.
    const auto help = parameterHelp (id);
    const auto tooltip = help.isNotEmpty() ? help : fallbackHelp;
    setTooltip (tooltip);

    // May be null when the id names no parameter; each branch below checks it before using it.
    auto* parameter = state.getParameter (id);

    // Only one widget is created and shown per Control; a kind that matches none of the three
    // cases leaves the Control empty apart from its painted label.
    switch (kind)
    {
        case Kind::Choice:
        {
            addAndMakeVisible (box);
            box.setName (label);
            box.setComponentID (id);
            box.setTooltip (tooltip);
            box.setWantsKeyboardFocus (true);
            // Item IDs start at 1 because a combo box reserves 0 for no selection; the attachment
            // relies on ID being choice index plus one. A parameter that is not a choice leaves
            // the box without items.
            if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
                box.addItemList (choice->choices, 1);
            // Created after the items exist, so that it selects the current choice.
            boxAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, id, box);
            break;
        }

        case Kind::Toggle:
        {
            // The button shows the label as its own text, which is why paint draws no label for
            // toggles.
            addAndMakeVisible (toggle);
            toggle.setButtonText (label);
            toggle.setName (label);
            toggle.setComponentID (id);
            toggle.setTooltip (tooltip);
            toggle.setWantsKeyboardFocus (true);
            // The attachment keeps the button's state and the parameter in step in both
            // directions.
            toggleAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, id, toggle);
            break;
        }

        case Kind::Slider:
        {
            addAndMakeVisible (slider);
            // Rotary, changed by dragging either horizontally or vertically.
            slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
            slider.setColour (juce::Slider::textBoxTextColourId, ink);
            slider.setColour (juce::Slider::textBoxBackgroundColourId, chassis);
            slider.setColour (juce::Slider::textBoxOutlineColourId, shadow);
            slider.setColour (juce::Slider::textBoxHighlightColourId, accent.withAlpha (0.3f));
            // The value box sits below the knob at 110 by 23 pixels, and the false flag leaves it
            // editable, so values can be typed.
            slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 110, 23);
            slider.setTextValueSuffix (suffix);
            // decimalPlaces is applied here and again through formatValue, because the attachment
            // below installs its own text function.
            slider.setNumDecimalPlacesToDisplay (decimalPlaces);
            slider.setPopupMenuEnabled (true);
            slider.setWantsKeyboardFocus (true);
            slider.setName (label);
            slider.setComponentID (id);

            // The slider's tooltip appends sliderHint to the parameter help.
            const auto sliderTooltip = tooltip + sliderHint;
            slider.setTooltip (sliderTooltip);
            // The value box is a Label child of the slider, so it needs the tooltip set on it
            // separately; a text editor already open on it gets the tooltip as well.
            for (auto* child : slider.getChildren())
                if (auto* valueBox = dynamic_cast<juce::Label*> (child))
                {
                    valueBox->setTooltip (sliderTooltip);
                    if (auto* editor = valueBox->getCurrentTextEditor())
                        editor->setTooltip (sliderTooltip);
                }

            // Alt-double-click resets to the parameter's default; the default is stored
            // normalised, so it is converted to the plain units the attached slider uses.
            if (parameter != nullptr)
                slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()),
                                                  juce::ModifierKeys::altModifier);

            // Created after the slider's appearance is set; the attachment sets the slider's range
            // and value from the parameter and keeps the two in step.
            sliderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, id, slider);

            // The attachment installs the parameter's own text function, which would ignore the
            // decimals chosen here.
            slider.textFromValueFunction = [this] (double value) { return formatValue (value); };
            // Redraws the value text at once with the replacement function, since the attachment
            // has already filled it using the parameter's own text.
            slider.updateText();
            break;
        }
    }
}

Control::~Control() = default;

// Zero or fewer places rounds to the nearest whole number, e.g. 2.6 shows as "3"; otherwise the
// value is written with exactly that many decimals, e.g. -2.5 at two places shows as "-2.50".
juce::String Control::formatValue (double plainValue) const
{
    if (decimalPlaces <= 0)
        return juce::String (juce::roundToInt (plainValue));
    return juce::String (plainValue, decimalPlaces);
}

// Same digits as the slider shows, plus its suffix; with a suffix " dB" and one place, -2.5 gives
// "-2.5 dB".
juce::String Control::valueText (double plainValue) const
{
    return formatValue (plainValue) + slider.getTextValueSuffix();
}

void Control::setDecimalPlaces (int places)
{
    // Negative requests are clamped to 0, which formatValue treats as whole numbers.
    decimalPlaces = juce::jmax (0, places);
    slider.setNumDecimalPlacesToDisplay (decimalPlaces);
    // Refreshes the shown text so the new precision appears without waiting for the value to
    // change.
    slider.updateText();
}

void Control::paint (juce::Graphics& g)
{
    // A toggle's label is already drawn as its button text.
    if (kind == Kind::Toggle)
        return;

    g.setColour (muted);
    g.setFont (face (12.0f, true));
    // The label fills the top 24 pixels, a strip that resized leaves clear for every kind except
    // toggles.
    g.drawText (label, juce::Rectangle<int> (0, 0, getWidth(), 24), juce::Justification::centred, true);
}

void Control::resized()
{
    // jmax keeps widths and heights from going negative when the Control is smaller than the label
    // strip or the insets.
    const auto w = getWidth(), h = getHeight();
    switch (kind)
    {
        // The slider takes everything below the 24-pixel label strip and a 1-pixel gap; at 120 by
        // 200 it gets 0, 25, 120, 175.
        case Kind::Slider: slider.setBounds (0, 25, w, juce::jmax (0, h - 25)); break;
        // The box is inset 12 pixels on each side at a fixed 35-pixel height; a Control 100 pixels
        // wide gives a box 76 pixels wide.
        case Kind::Choice: box.setBounds (12, 39, juce::jmax (0, w - 24), 35); break;
        // The toggle is centred vertically at 36 pixels high and inset 7 pixels each side; at a
        // height of 100 it sits at y 32.
        case Kind::Toggle: toggle.setBounds (7, (h - 36) / 2, juce::jmax (0, w - 14), 36); break;
    }
}

} // namespace orv::editor
