/*
 * Tests offlineWrenly, which turns a free-text description into a plan of parameter changes by
 * matching keywords, without any network. The helpers call it with void settings and reshape a
 * plan's changes into an id list or an id-keyed map. The tests check exact changes and reasons for
 * one phrase and the 4,000-character limit. They also check the compressor and de-esser baseline,
 * negations found by plain substring, the person keywords, and which keyword stage wins when two
 * set the same id. Finally they check that settings are ignored and that random keyword mixes stay
 * sorted and within a fixed id set that never includes key or MIDI parameters.
 */
#include "Wrenly.h"

#include "ParameterSpecs.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace
{

// Every summary in these tests starts with this sentence; the gate sentence and then the tuning
// sentence are appended when noise or hard-tune keywords match.
const juce::String baseSummary = "Offline suggestion - approximate vocal production, without AI or web research.";
const juce::String gateSentence = " Gate threshold is a starting point: I have not measured your microphone noise.";
const juce::String tuneSentence = " Set your song key and scale manually for the intended hard-tune effect.";
// Expected as the plan's question when no keyword matches; the matched descriptions in these tests
// leave the question empty.
const juce::String question = "Would you like clean and natural, hard-tuned and aggressive, or airy and spacious?";

// One expected change as id, value and reason, each compared exactly and by position.
struct Expected
{
    const char* id;
    float value;
    const char* reason;
};

// Passes void settings; SettingsHaveNoEffect shows that other settings give the same plan.
orv::WrenlyPlan offline (const juce::String& description)
{
    return orv::offlineWrenly (description, juce::var());
}

std::vector<juce::String> idsOf (const orv::WrenlyPlan& plan)
{
    std::vector<juce::String> ids;
    for (const auto& change : plan.changes)
        ids.push_back (change.id);
    return ids;
}

// Keys changes by id, so a later duplicate id would overwrite an earlier one; tests use at() where
// a missing id must fail the test.
std::map<juce::String, orv::WrenlyChange> byId (const orv::WrenlyPlan& plan)
{
    std::map<juce::String, orv::WrenlyChange> changes;
    for (const auto& change : plan.changes)
        changes[change.id] = change;
    return changes;
}

// The seven compressor and de-esser changes that each matched description in these tests includes,
// in sorted id order.
const std::vector<juce::String> baselineIds { "comp.attack", "comp.enabled", "comp.ratio", "comp.release",
                                              "comp.threshold", "deess.enabled", "deess.range" };

} // namespace

TEST (WrenlyOffline, WarmIntimateVocalsWithASoftEcho)
{
    // Listed in the sorted id order the plan uses, so changes are compared by index rather than
    // looked up.
    const Expected expected[] {
        { "comp.attack", 5.0f, "Keep some consonant attack." },
        { "comp.enabled", 1.0f, "Control vocal level." },
        { "comp.ratio", 1.0f, "Stronger levelling for aggressive vocals." },
        { "comp.release", 110.0f, "Recover between phrases." },
        { "comp.threshold", -18.0f, "Starting threshold; adjust to your recording level." },
        { "deess.enabled", 1.0f, "Control sharp sibilants." },
        { "deess.range", 6.0f, "Limit excessive high-frequency reduction." },
        { "delay.division", 2.0f, "Use dotted eighth-note repeats." },
        { "delay.duck", 45.0f, "Keep echoes behind the lead." },
        { "delay.enabled", 1.0f, "Add tempo-synced repeats." },
        { "delay.feedback", 30.0f, "Keep repeats controlled." },
        { "delay.mix", 12.0f, "Blend subtle echoes." },
        { "delay.sync", 1.0f, "Follow host tempo." },
        { "drive.enabled", 0.0f, "Keep the vocal clean." },
        { "sat.drive", 3.0f, "Gentle saturation drive." },
        { "sat.enabled", 1.0f, "Add soft harmonic warmth." },
        { "sat.mix", 25.0f, "Subtle parallel colour." },
        { "verb.decay", 2.4f, "Set ambience length." },
        { "verb.duck", 40.0f, "Reduce ambience during phrases." },
        { "verb.enabled", 0.0f, "Keep ambience dry." },
        { "verb.mix", 15.0f, "Keep the lead vocal intelligible." },
    };

    // The description hits warm, intimate and echo. Warm sets clean drive and gentle saturation.
    // Delay ends up enabled with tempo sync although intimate alone turns it off, and reverb stays
    // off with the dry reason.
    const auto plan = offline ("Warm, intimate vocals with a soft echo");

    EXPECT_TRUE (plan.error.isEmpty());
    EXPECT_EQ (plan.summary, baseSummary);
    EXPECT_TRUE (plan.question.isEmpty());
    EXPECT_TRUE (plan.sources.empty());
    EXPECT_FALSE (plan.researched);
    ASSERT_EQ (plan.changes.size(), std::size (expected));

    for (std::size_t i = 0; i < plan.changes.size(); ++i)
    {
        EXPECT_EQ (plan.changes[i].id, expected[i].id) << i;
        EXPECT_EQ (plan.changes[i].value, expected[i].value) << expected[i].id;
        EXPECT_EQ (plan.changes[i].reason, expected[i].reason) << expected[i].id;
    }
}

TEST (WrenlyOffline, LengthLimitAndNoMatch)
{
    // Five letters plus 3995 spaces is exactly 4000 characters and still gives the baseline plus
    // six gate changes, 13 in all; one more space is refused.
    const auto atLimit = offline ("noise" + juce::String::repeatedString (" ", 3995));
    EXPECT_TRUE (atLimit.error.isEmpty());
    EXPECT_EQ (atLimit.changes.size(), 13u);

    const auto overLimit = offline ("noise" + juce::String::repeatedString (" ", 3996));
    // A refused description returns only the error, with no summary, question or changes.
    EXPECT_EQ (overLimit.error, "Keep the description under 4,000 characters.");
    EXPECT_TRUE (overLimit.summary.isEmpty());
    EXPECT_TRUE (overLimit.question.isEmpty());
    EXPECT_TRUE (overLimit.changes.empty());

    // Characters, not bytes.
    EXPECT_TRUE (offline (juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 4000)).error.isEmpty());

    // Empty text, whitespace, unrelated words and auto-tune without a negation, in any case, match
    // nothing, so the plan has the base summary, the question and no changes.
    for (auto* text : { "", "   \n", "something else entirely", "auto-tune", "AUTO-TUNE please" })
    {
        const auto plan = offline (text);
        EXPECT_TRUE (plan.error.isEmpty()) << text;
        EXPECT_EQ (plan.summary, baseSummary) << text;
        EXPECT_EQ (plan.question, question) << text;
        EXPECT_TRUE (plan.changes.empty()) << text;
    }
}

TEST (WrenlyOffline, BaselineNoiseAndSummarySentences)
{
    // Compression alone adds only the baseline, and comp.ratio stays at 1.
    const auto compression = offline ("add some compression");
    EXPECT_EQ (idsOf (compression), baselineIds);
    EXPECT_EQ (compression.summary, baseSummary);
    EXPECT_EQ (byId (compression)["comp.ratio"].value, 1.0f);

    auto withGate = baselineIds;
    // Noise, matched regardless of case, adds six gate changes after the baseline, because ids
    // stay sorted, and appends the gate sentence.
    withGate.insert (withGate.end(), { "gate.enabled", "gate.hold", "gate.hysteresis", "gate.range", "gate.release", "gate.threshold" });
    const auto noise = offline ("NOISE");
    EXPECT_EQ (idsOf (noise), withGate);
    EXPECT_EQ (noise.summary, baseSummary + gateSentence);
    EXPECT_EQ (byId (noise)["gate.threshold"].value, -42.0f);
    EXPECT_EQ (byId (noise)["gate.range"].value, 24.0f);

    // robot triggers the tuning sentence and hiss the gate sentence; the gate sentence still comes
    // first although robot is written first.
    EXPECT_EQ (offline ("robot voice with hiss").summary, baseSummary + gateSentence + tuneSentence);

    // These ids are not in the baseline, so at() also proves the sibilance stage added them.
    const auto sibilance = byId (offline ("harsh sibilance"));
    EXPECT_EQ (sibilance.at ("deess.threshold").value, -26.0f);
    EXPECT_EQ (sibilance.at ("deess.frequency").value, 6500.0f);
}

TEST (WrenlyOffline, NegationsAreSubstringTests)
{
    // 'piano reverb' contains the substring 'no reverb', so it is read as a negation: reverb is
    // added switched off with the negation reason instead of being enabled.
    const auto piano = offline ("piano reverb");
    auto ids = baselineIds;
    ids.push_back ("verb.enabled");
    EXPECT_EQ (idsOf (piano), ids);
    EXPECT_EQ (byId (piano)["verb.enabled"].value, 0.0f);
    EXPECT_EQ (byId (piano)["verb.enabled"].reason, "Respect the request for no reverb.");

    // The negation matches regardless of case and adds only tune.enabled to the seven baseline
    // changes, 8 in all.
    const auto noAutoTune = byId (offline ("No auto-tune"));
    EXPECT_EQ (noAutoTune.size(), 8u);
    EXPECT_EQ (noAutoTune.at ("tune.enabled").value, 0.0f);
    EXPECT_EQ (noAutoTune.at ("tune.enabled").reason, "Respect the request for no pitch correction.");

    // The negation beats the person keyword's tuning: tune.enabled carries the negation reason,
    // tune.speed is not added, and the tuning sentence is not appended.
    const auto zephWithout = offline ("zeph without autotune");
    EXPECT_EQ (byId (zephWithout).at ("tune.enabled").reason, "Respect the request for no pitch correction.");
    EXPECT_EQ (byId (zephWithout).count ("tune.speed"), 0u);
    EXPECT_EQ (zephWithout.summary, baseSummary);

    // Negating reverb does not cancel the other stage spacious triggers, so delay stays enabled.
    const auto spacious = byId (offline ("spacious but no reverb"));
    EXPECT_EQ (spacious.at ("verb.enabled").value, 0.0f);
    EXPECT_EQ (spacious.at ("verb.enabled").reason, "Respect the request for no reverb.");
    EXPECT_EQ (spacious.at ("delay.enabled").value, 1.0f);

    // Both negations apply in one text, reverb is not touched at all, and comp.ratio keeps the
    // baseline value of 1.
    const auto noEcho = byId (offline ("remove echo, avoid grit"));
    EXPECT_EQ (noEcho.at ("delay.enabled").reason, "Respect the request for no echo or delay.");
    EXPECT_EQ (noEcho.at ("drive.enabled").reason, "Respect the request for no distortion.");
    EXPECT_EQ (noEcho.count ("verb.enabled"), 0u);
    EXPECT_EQ (noEcho.at ("comp.ratio").value, 1.0f);
}

TEST (WrenlyOffline, PersonKeywords)
{
    // The first person keyword enables hard tuning with speed 0, amount 100 and humanize 0. It
    // adds drive style 1, denser saturation, reverb and a dotted delay, and appends the tuning
    // sentence.
    const auto zeph = offline ("Zeph");
    const auto z = byId (zeph);
    EXPECT_EQ (zeph.summary, baseSummary + tuneSentence);
    EXPECT_EQ (z.at ("comp.ratio").value, 3.0f);
    EXPECT_EQ (z.at ("tune.enabled").value, 1.0f);
    EXPECT_EQ (z.at ("tune.speed").value, 0.0f);
    EXPECT_EQ (z.at ("tune.amount").value, 100.0f);
    EXPECT_EQ (z.at ("tune.humanize").value, 0.0f);
    EXPECT_EQ (z.at ("drive.amount").value, 12.0f);
    EXPECT_EQ (z.at ("drive.mix").value, 18.0f);
    EXPECT_EQ (z.at ("drive.style").value, 1.0f);
    EXPECT_EQ (z.at ("sat.drive").value, 4.0f);
    EXPECT_EQ (z.at ("sat.mix").value, 35.0f);
    EXPECT_EQ (z.at ("sat.enabled").reason, "Add harmonic density.");
    EXPECT_EQ (z.at ("verb.enabled").value, 1.0f);
    EXPECT_EQ (z.at ("verb.decay").value, 2.4f);
    EXPECT_EQ (z.at ("verb.mix").value, 15.0f);
    EXPECT_EQ (z.at ("delay.enabled").value, 1.0f);
    EXPECT_EQ (z.at ("delay.division").value, 2.0f);
    // The plan holds 29 changes in total.
    EXPECT_EQ (zeph.changes.size(), 7u + 4u + 8u + 10u);

    // The second person keyword gives a longer and wetter reverb than the first, decay 3.2 and mix
    // 23 against 2.4 and 15, and also enables tuning.
    const auto tolvar = byId (offline ("like Tolvar Ashe"));
    EXPECT_EQ (tolvar.at ("verb.decay").value, 3.2f);
    EXPECT_EQ (tolvar.at ("verb.mix").value, 23.0f);
    EXPECT_EQ (tolvar.at ("tune.enabled").value, 1.0f);

    // Both heavy phrases give drive amount 18, mix 32, style 2 and ratio 3, and add neither tuning
    // nor reverb.
    for (auto* heavy : { "velmo", "brantic-era grit" })
    {
        const auto h = byId (offline (heavy));
        EXPECT_EQ (h.at ("drive.amount").value, 18.0f) << heavy;
        EXPECT_EQ (h.at ("drive.mix").value, 32.0f) << heavy;
        EXPECT_EQ (h.at ("drive.style").value, 2.0f) << heavy;
        EXPECT_EQ (h.at ("comp.ratio").value, 3.0f) << heavy;
        EXPECT_EQ (h.count ("tune.enabled"), 0u) << heavy;
        EXPECT_EQ (h.count ("verb.enabled"), 0u) << heavy;
    }
}

TEST (WrenlyOffline, LaterStagesOverwriteEarlierOnes)
{
    // Warm's clean drive and gentle saturation win over the aggressive values, while the drive
    // amount, style and ratio that warm does not set remain. Drive is therefore configured but
    // switched off.
    const auto warmAggressive = byId (offline ("warm aggressive"));
    EXPECT_EQ (warmAggressive.at ("drive.enabled").value, 0.0f);
    EXPECT_EQ (warmAggressive.at ("drive.enabled").reason, "Keep the vocal clean.");
    EXPECT_EQ (warmAggressive.at ("sat.drive").value, 3.0f);
    EXPECT_EQ (warmAggressive.at ("sat.mix").value, 25.0f);
    EXPECT_EQ (warmAggressive.at ("drive.amount").value, 12.0f);
    EXPECT_EQ (warmAggressive.at ("drive.style").value, 1.0f);
    EXPECT_EQ (warmAggressive.at ("comp.ratio").value, 3.0f);

    // Intimate alone switches reverb and delay off, giving 13 changes.
    const auto intimate = byId (offline ("intimate"));
    EXPECT_EQ (intimate.at ("verb.enabled").reason, "Keep ambience dry.");
    EXPECT_EQ (intimate.at ("delay.enabled").value, 0.0f);
    EXPECT_EQ (intimate.at ("delay.enabled").reason, "Remove audible echo.");
    EXPECT_EQ (intimate.size(), 7u + 4u + 2u);

    // The echo keyword turns the delay back on after dry, while reverb keeps the dry reason.
    const auto dryEcho = byId (offline ("dry vocal with echo"));
    EXPECT_EQ (dryEcho.at ("delay.enabled").value, 1.0f);
    EXPECT_EQ (dryEcho.at ("verb.enabled").reason, "Keep ambience dry.");

    const auto echo = byId (offline ("echo"));
    EXPECT_EQ (echo.at ("verb.enabled").value, 0.0f);
    EXPECT_EQ (echo.at ("verb.enabled").reason, "Enable atmosphere when requested.");
    EXPECT_EQ (echo.at ("delay.enabled").value, 1.0f);

    // Telephone adds six EQ changes to the seven baseline ones: band 1 type 3 at 400, and band 7
    // type 4 at 3500 with gain -4.
    const auto telephone = byId (offline ("telephone"));
    EXPECT_EQ (telephone.size(), 7u + 6u);
    EXPECT_EQ (telephone.at ("eq.enabled").value, 1.0f);
    EXPECT_EQ (telephone.at ("eq.b1.type").value, 3.0f);
    EXPECT_EQ (telephone.at ("eq.b1.freq").value, 400.0f);
    EXPECT_EQ (telephone.at ("eq.b7.type").value, 4.0f);
    EXPECT_EQ (telephone.at ("eq.b7.type").reason, "Low-pass the telephone top end.");
    EXPECT_EQ (telephone.at ("eq.b7.freq").value, 3500.0f);
    EXPECT_EQ (telephone.at ("eq.b7.gain").value, -4.0f);

    // Airy changes only the band 7 gain to 3, keeping the telephone type 4 and frequency 3500.
    const auto airyTelephone = byId (offline ("airy telephone"));
    EXPECT_EQ (airyTelephone.at ("eq.b7.gain").value, 3.0f);
    EXPECT_EQ (airyTelephone.at ("eq.b7.type").value, 4.0f);
    EXPECT_EQ (airyTelephone.at ("eq.b7.freq").value, 3500.0f);

    // Without telephone, bright sets band 7 to type 2 at 8000 with gain 3.
    const auto bright = byId (offline ("bright"));
    EXPECT_EQ (bright.at ("eq.b7.type").value, 2.0f);
    EXPECT_EQ (bright.at ("eq.b7.freq").value, 8000.0f);
    EXPECT_EQ (bright.at ("eq.b7.gain").value, 3.0f);
}

TEST (WrenlyOffline, SettingsHaveNoEffect)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("mix", 12.0);
    // Void, undefined, an object with a mix member and a plain string must each give the same
    // summary, ids and values as the void reference.
    const juce::var settings[] { juce::var(), juce::var::undefined(), juce::var (object), juce::var ("text") };

    const auto reference = orv::offlineWrenly ("warm noise with echo", settings[0]);
    for (const auto& s : settings)
    {
        const auto plan = orv::offlineWrenly ("warm noise with echo", s);
        EXPECT_EQ (plan.summary, reference.summary);
        ASSERT_EQ (plan.changes.size(), reference.changes.size());
        for (std::size_t i = 0; i < plan.changes.size(); ++i)
        {
            EXPECT_EQ (plan.changes[i].id, reference.changes[i].id);
            EXPECT_EQ (plan.changes[i].value, reference.changes[i].value);
        }
    }
}

TEST (WrenlyOffline, RandomKeywordMixesStayValidAndNeverTouchKeyOrMidi)
{
    // The phrases cover every keyword family plus key and MIDI words; the ids any single phrase
    // produces become the allowed set for the random mixes.
    const char* const phrases[] {
        "no reverb", "without ambience", "disable delay", "remove echo", "avoid distortion", "no grit",
        "no autotune", "without auto-tune", "no pitch correction", "avoid hard tuning", "zeph", "tolvar ashe",
        "brantic", "velmo", "robot", "hard tune", "autotuned", "distorted", "grit", "aggressive", "warm",
        "intimate", "natural", "clean", "airy", "bright", "space", "spacious", "dreamy", "reverb", "wet",
        "noise", "gate", "hiss", "compressed", "consistent", "level", "sibilance", "de-ess", "deess", "dry",
        "delay", "echo", "telephone", "F# minor", "C major key", "midi",
    };

    std::set<juce::String> allowed;
    for (auto* text : phrases)
        for (const auto& change : offline (text).changes)
            allowed.insert (change.id);

    // Seed 1234 makes the 400 trials repeatable; each joins 1 to 8 random phrases with a space or
    // a comma.
    std::mt19937 random (1234);
    std::uniform_int_distribution<std::size_t> pick (0, std::size (phrases) - 1);
    std::uniform_int_distribution<int> count (1, 8);

    for (int trial = 0; trial < 400; ++trial)
    {
        juce::String text;
        for (int n = count (random); --n >= 0;)
            text << phrases[pick (random)] << (random() % 2 == 0 ? " " : ", ");

        const auto plan = offline (text);
        EXPECT_TRUE (plan.error.isEmpty()) << text << ": " << plan.error;
        // 43 bounds both the changes in one plan and the allowed set built from the single
        // phrases.
        EXPECT_LE (plan.changes.size(), 43u) << text;

        for (std::size_t i = 0; i < plan.changes.size(); ++i)
        {
            const auto& id = plan.changes[i].id;
            // Key, scale, custom mask and MIDI parameters must never change, even with a key,
            // scale or MIDI phrase in the text.
            EXPECT_FALSE (id.startsWith ("midi.")) << text;
            EXPECT_NE (id, "tune.key") << text;
            EXPECT_NE (id, "tune.scale") << text;
            EXPECT_NE (id, "tune.customMask") << text;
            EXPECT_EQ (allowed.count (id), 1u) << id;
            if (i > 0)
            {
                // Strictly increasing ids prove each id appears once and the list stays sorted.
                EXPECT_LT (plan.changes[i - 1].id, id) << text;
            }
        }
    }

    EXPECT_LE (allowed.size(), 43u);
}
