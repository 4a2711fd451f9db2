/*
 * Builds a rough vocal-processing plan from a free-text description by keyword tests alone; the
 * settings argument is ignored. Text that is too long returns an error, and text matching no rule
 * returns a question with no changes. Otherwise, staged set calls fill a map keyed by parameter
 * id, where a later stage overrides an earlier one. The explicit "no ..." requests are applied
 * last, and the map is copied into the plan in ascending id order before validateWrenlyPlan runs.
 */
#include "Wrenly.h"

#include <initializer_list>
#include <map>

namespace orv
{

namespace
{

// Longer descriptions get an error and no summary, question or changes; exactly 4000 characters is
// still accepted.
constexpr int maxDescriptionLength = 4000;

const char* const offlineSummary = "Offline suggestion - approximate vocal production, without AI or web research.";
const char* const offlineQuestion = "Would you like clean and natural, hard-tuned and aggressive, or airy and spacious?";

} // namespace

WrenlyPlan offlineWrenly (const juce::String& description, const juce::var& /*settings*/)
{
    WrenlyPlan plan;

    if (description.length() > maxDescriptionLength)
    {
        plan.error = "Keep the description under 4,000 characters.";
        return plan;
    }

    // Plain substring tests on lower-cased text: no word boundaries, so "piano reverb" reads as
    // a request for no reverb. The rules are approximate on purpose.
    const auto text = description.toLowerCase();
    plan.summary = offlineSummary;

    auto has = [&text] (const char* word) { return text.contains (word); };

    auto hasAny = [&has] (std::initializer_list<const char*> words)
    {
        for (auto* word : words)
            if (has (word))
                return true;
        return false;
    };

    // A keyword counts as negated only when one of these prefixes sits directly before it with one
    // space. "no reverb" matches, but "no more reverb" does not.
    auto negated = [&text] (std::initializer_list<const char*> keywords)
    {
        for (auto* keyword : keywords)
            for (auto* prefix : { "no ", "without ", "disable ", "remove ", "avoid " })
                if (text.contains (juce::String (prefix) + keyword))
                    return true;
        return false;
    };

    const bool noReverb = negated ({ "reverb", "ambience" });
    const bool noDelay = negated ({ "delay", "echo" });
    const bool noDistortion = negated ({ "distortion", "grit" });
    const bool noTuning = negated ({ "autotune", "auto-tune", "pitch correction", "hard tuning" });

    const bool zeph = has ("zeph");
    const bool tolvar = has ("tolvar ashe");
    const bool heavy = hasAny ({ "brantic", "velmo" });

    // Each refusal overrides every positive keyword for its effect; for example, "aggressive, no
    // distortion" leaves drive false.
    const bool tune = ! noTuning && (zeph || tolvar || hasAny ({ "robot", "hard tune", "autotun" }));
    const bool drive = ! noDistortion && (zeph || tolvar || heavy || hasAny ({ "distort", "grit", "aggressive" }));
    const bool warm = hasAny ({ "warm", "intimate", "natural", "clean" });
    const bool airy = hasAny ({ "airy", "bright" });
    // Only the plain word "reverb" depends on noReverb, so the name keywords or "wet" can still
    // set space. The last stage then turns reverb off anyway.
    const bool space = zeph || tolvar || hasAny ({ "space", "spacious", "dream", "wet" }) || (has ("reverb") && ! noReverb);
    const bool noise = hasAny ({ "noise", "gate", "hiss" });
    const bool level = hasAny ({ "compress", "consistent", "level" });
    const bool deEss = hasAny ({ "sibilan", "de-ess", "deess" });
    const bool dry = hasAny ({ "dry", "intimate" });
    const bool delay = ! noDelay && hasAny ({ "delay", "echo" });
    const bool telephone = has ("telephone");

    // Refusals count as matches, so "no reverb" alone still yields the base compressor and
    // de-esser plus verb.enabled = 0.
    const bool matched = noReverb || noDelay || noDistortion || noTuning || tune || drive || warm || airy
                      || space || noise || level || deEss || dry || delay || telephone;
    if (! matched)
    {
        plan.question = offlineQuestion;
        return plan;
    }

    // Ascending id order; a later stage replaces an earlier value and reason for the same id.
    std::map<juce::String, WrenlyChange> changes;
    auto set = [&changes] (const char* id, float value, const char* reason)
    {
        changes[id] = WrenlyChange { id, value, reason };
    };

    set ("comp.enabled", 1.0f, "Control vocal level.");
    set ("comp.threshold", -18.0f, "Starting threshold; adjust to your recording level.");
    // The ratio is 3 with drive and 1 otherwise, so the compressor is enabled but adds no ratio
    // for non-aggressive requests.
    set ("comp.ratio", drive ? 3.0f : 1.0f, "Stronger levelling for aggressive vocals.");
    set ("comp.attack", 5.0f, "Keep some consonant attack.");
    set ("comp.release", 110.0f, "Recover between phrases.");
    set ("deess.enabled", 1.0f, "Control sharp sibilants.");
    set ("deess.range", 6.0f, "Limit excessive high-frequency reduction.");

    if (noise)
    {
        set ("gate.enabled", 1.0f, "Reduce noise between vocal phrases.");
        set ("gate.threshold", -42.0f, "Conservative starting point; set relative to your recording noise floor.");
        set ("gate.hold", 80.0f, "Avoid chopping between syllables.");
        set ("gate.release", 160.0f, "Fade the gate naturally.");
        set ("gate.hysteresis", 6.0f, "Avoid rapid opening and closing.");
        set ("gate.range", 24.0f, "Reduce noise without an abrupt full mute.");
        plan.summary << " Gate threshold is a starting point: I have not measured your microphone noise.";
    }

    if (deEss)
    {
        set ("deess.threshold", -26.0f, "Starting threshold; adjust while listening to sibilants.");
        set ("deess.frequency", 6500.0f, "Focus on common upper vocal sibilance.");
    }

    if (tune)
    {
        set ("tune.enabled", 1.0f, "Enable pitch correction.");
        set ("tune.speed", 0.0f, "Immediate target-note snapping.");
        set ("tune.amount", 100.0f, "Full pitch correction strength.");
        set ("tune.humanize", 0.0f, "Keep the hard-tuned contour.");
        plan.summary << " Set your song key and scale manually for the intended hard-tune effect.";
    }

    if (drive)
    {
        set ("drive.enabled", 1.0f, "Add parallel vocal grit.");
        // heavy comes from its two name keywords; those keywords give amount 18, mix 32 and style
        // 2 instead of 12, 18 and 1.
        set ("drive.amount", heavy ? 18.0f : 12.0f, "Increase harmonic distortion.");
        set ("drive.mix", heavy ? 32.0f : 18.0f, "Blend distorted and dry vocal.");
        set ("drive.output", -9.0f, "Compensate added distortion level.");
        set ("drive.style", heavy ? 2.0f : 1.0f, "Choose an approximate aggressive texture.");
        set ("sat.enabled", 1.0f, "Add harmonic density.");
        set ("sat.drive", 4.0f, "Moderate master saturation.");
        set ("sat.mix", 35.0f, "Retain vocal definition.");
    }

    // Runs after drive, so "aggressive but warm" ends with saturation at 3 and 25 and drive
    // disabled, while the drive amount, mix and style values stay in the plan.
    if (warm)
    {
        set ("sat.enabled", 1.0f, "Add soft harmonic warmth.");
        set ("sat.drive", 3.0f, "Gentle saturation drive.");
        set ("sat.mix", 25.0f, "Subtle parallel colour.");
        set ("drive.enabled", 0.0f, "Keep the vocal clean.");
    }

    if (airy || telephone)
    {
        set ("eq.enabled", 1.0f, "Shape vocal tone.");
        set ("eq.b7.type", 2.0f, "Use a high shelf for brightness.");
        set ("eq.b7.freq", 8000.0f, "Shape upper vocal air.");
        // The gain stays -4 for telephone unless airy also matched. Telephone then overrides only
        // the band's type and frequency, so plain "telephone" ends with b7 at type 4, 3500 Hz and
        // -4 dB, and b1 at type 3 and 400 Hz.
        set ("eq.b7.gain", airy ? 3.0f : -4.0f, "Adjust upper brightness.");
    }

    if (telephone)
    {
        set ("eq.b1.type", 3.0f, "High-pass the telephone low end.");
        set ("eq.b1.freq", 400.0f, "Remove low vocal body.");
        set ("eq.b7.type", 4.0f, "Low-pass the telephone top end.");
        set ("eq.b7.freq", 3500.0f, "Narrow the voice bandwidth.");
    }

    // Either flag writes the whole reverb and delay group. Delay alone gives verb.enabled = 0, and
    // space alone still enables the delay.
    if (space || delay)
    {
        set ("verb.enabled", space ? 1.0f : 0.0f, "Enable atmosphere when requested.");
        set ("verb.decay", tolvar ? 3.2f : 2.4f, "Set ambience length.");
        set ("verb.mix", tolvar ? 23.0f : 15.0f, "Keep the lead vocal intelligible.");
        set ("verb.duck", 40.0f, "Reduce ambience during phrases.");
        set ("delay.enabled", 1.0f, "Add tempo-synced repeats.");
        set ("delay.sync", 1.0f, "Follow host tempo.");
        set ("delay.division", 2.0f, "Use dotted eighth-note repeats.");
        set ("delay.feedback", 30.0f, "Keep repeats controlled.");
        set ("delay.mix", 12.0f, "Blend subtle echoes.");
        set ("delay.duck", 45.0f, "Keep echoes behind the lead.");
    }

    // "intimate" sets both warm and dry. Dry turns reverb off, and turns delay off only when delay
    // was not asked for.
    if (dry)
    {
        set ("verb.enabled", 0.0f, "Keep ambience dry.");
        if (! delay)
            set ("delay.enabled", 0.0f, "Remove audible echo.");
    }

    // Refusals come last so they override every earlier stage, including a delay enabled by the
    // space stage.
    if (noReverb)
        set ("verb.enabled", 0.0f, "Respect the request for no reverb.");
    if (noDelay)
        set ("delay.enabled", 0.0f, "Respect the request for no echo or delay.");
    if (noDistortion)
        set ("drive.enabled", 0.0f, "Respect the request for no distortion.");
    if (noTuning)
        set ("tune.enabled", 0.0f, "Respect the request for no pitch correction.");

    plan.changes.reserve (changes.size());
    for (auto& entry : changes)
        plan.changes.push_back (entry.second);

    validateWrenlyPlan (plan);
    return plan;
}

} // namespace orv
