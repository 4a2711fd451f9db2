/*
 * Checks `validateWrenlyPlan` against a table of plans, recording which change lists it accepts
 * and which error sentence a rejection leaves. Every case starts from `planWith`, so only the
 * changes differ. The loop then checks that summary, question and sources survive either way, and
 * that a rejection empties the changes and clears `researched`. Separate tests cover the summary
 * and question length limits, a plan that arrives already holding an error, `detail::numeric` on
 * JSON value kinds, and the bare plan built by `detail::failure`.
 */
#include "Wrenly.h"
#include "WrenlyInternal.h"

#include "ParameterSpecs.h"

#include <gtest/gtest.h>

#include <limits>

using orv::WrenlyChange;
using orv::WrenlyPlan;

namespace
{

// One sentence covers both too many changes and an over-long summary or question, so the table and
// the limits test compare against the same text.
const char* const oversized = "Wrenly returned an oversized plan.";

// Fills every field other than changes with fixed non-empty values and sets `researched` to true.
// This lets the loop tell which fields validation kept and which it cleared.
WrenlyPlan planWith (std::vector<WrenlyChange> changes)
{
    WrenlyPlan plan;
    plan.summary = "Summary.";
    plan.question = "Question?";
    plan.changes = std::move (changes);
    plan.sources = { { "Page", "https://example.com/a" } };
    plan.researched = true;
    return plan;
}

// Each change takes a live row's id and default value, cycling through the live rows by index
// modulo `numLiveParameters`. Only the count is under test here, since the "every live row at its
// default" case shows that defaults pass on their own.
std::vector<WrenlyChange> manyChanges (int count)
{
    std::vector<WrenlyChange> changes;
    for (int i = 0; i < count; ++i)
    {
        const auto& spec = orv::parameterSpecs[i % orv::numLiveParameters];
        changes.push_back ({ spec.id, spec.defaultValue, {} });
    }
    return changes;
}

} // namespace

TEST (WrenlyValidation, TableOfPlans)
{
    // NaN and both infinities are expected to fail as out of range, not to pass because every
    // comparison against them is false.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    // `label` is streamed into each failing expectation so the broken row can be named.
    struct Case
    {
        const char* label;
        std::vector<WrenlyChange> changes;
        juce::String expected; // empty: accepted
    };

    // Rows are grouped by concern: ids, range, explanation length, discreteness, check order and
    // change count. For example, 500 copies of a multi-byte character pass while 501 ASCII
    // characters fail. Likewise 3.00005 passes and 3.0002 fails for the same integer row, so the
    // whole-number tolerance lies between those deviations. A step-1 row rejects 2.5 while a
    // step-0.01 row accepts it.
    const Case cases[] {
        { "no changes", {}, {} },
        { "legal edits", { { "comp.threshold", -20.5f, "Lower." }, { "comp.ratio", 3.0f, {} }, { "inputGain", 0.0f, {} } }, {} },
        { "every live row at its default",
          [] { std::vector<WrenlyChange> all;
               // Builds one change per live row at its default. This proves no default is
               // rejected, and that `numLiveParameters` changes fit under the count limit.
               for (int i = 0; i < orv::numLiveParameters; ++i)
                   all.push_back ({ orv::parameterSpecs[i].id, orv::parameterSpecs[i].defaultValue, {} });
               return all; }(), {} },

        { "unknown id", { { "comp.threshold", -20.0f, {} }, { "comp.nothing", 1.0f, {} } }, "Unknown or retired parameter: comp.nothing" },
        { "midi row", { { "midi.enabled", 1.0f, {} } }, "Unknown or retired parameter: midi.enabled" },
        { "letter case", { { "Comp.Threshold", -20.0f, {} } }, "Unknown or retired parameter: Comp.Threshold" },
        { "empty id", { { "", 0.0f, {} } }, "Unknown or retired parameter: " },
        { "duplicate", { { "mix", 50.0f, {} }, { "comp.ratio", 1.0f, {} }, { "mix", 60.0f, {} } }, "Duplicate parameter: mix" },

        { "minimum", { { "comp.threshold", -60.0f, {} } }, {} },
        { "maximum", { { "comp.threshold", 20.0f, {} } }, {} },
        { "below minimum", { { "comp.threshold", -60.01f, {} } }, "Out-of-range value: comp.threshold" },
        { "above maximum", { { "outputGain", 12.01f, {} } }, "Out-of-range value: outputGain" },
        { "NaN", { { "mix", nan, {} } }, "Out-of-range value: mix" },
        { "infinity", { { "mix", inf, {} } }, "Out-of-range value: mix" },
        { "minus infinity", { { "mix", -inf, {} } }, "Out-of-range value: mix" },
        { "choice above its labels", { { "comp.ratio", 7.0f, {} } }, "Out-of-range value: comp.ratio" },

        { "reason of 500", { { "mix", 50.0f, juce::String::repeatedString ("r", 500) } }, {} },
        { "reason of 501", { { "mix", 50.0f, juce::String::repeatedString ("r", 501) } }, "Parameter explanation too long." },
        { "reason counted in characters", { { "mix", 50.0f, juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 500) } }, {} },

        { "switch at 0.5", { { "comp.enabled", 0.5f, {} } }, "Invalid discrete value: comp.enabled" },
        { "choice at 1.5", { { "comp.ratio", 1.5f, {} } }, "Invalid discrete value: comp.ratio" },
        { "int near whole", { { "tune.customMask", 3.00005f, {} } }, {} },
        { "int off whole", { { "tune.customMask", 3.0002f, {} } }, "Invalid discrete value: tune.customMask" },
        { "float step 1 at 2.5", { { "tune.transpose", 2.5f, {} } }, "Invalid discrete value: tune.transpose" },
        { "float step 1 Hz", { { "deess.frequency", 6000.5f, {} } }, "Invalid discrete value: deess.frequency" },
        { "float step 0.01 at 2.5", { { "comp.makeup", 2.5f, {} } }, {} },
        { "float step 0.001", { { "drive.bias", 0.1234f, {} } }, {} },

        // Checks run per change in order: the first faulty change decides the sentence, and for
        // one change the range is checked before the reason, the reason before discreteness.
        { "order across changes", { { "comp.enabled", 0.5f, {} }, { "nope", 1.0f, {} } }, "Invalid discrete value: comp.enabled" },
        { "range before reason", { { "comp.ratio", 9.5f, juce::String::repeatedString ("r", 501) } }, "Out-of-range value: comp.ratio" },
        { "reason before discreteness", { { "comp.ratio", 1.5f, juce::String::repeatedString ("r", 501) } }, "Parameter explanation too long." },
        { "duplicate before range", { { "mix", 50.0f, {} }, { "mix", 500.0f, {} } }, "Duplicate parameter: mix" },

        { "147 changes", manyChanges (147), {} },
        { "148 changes", manyChanges (148), oversized },
    };

    // Each case gets a fresh plan, so nothing carries over from an earlier row.
    for (const auto& c : cases)
    {
        auto plan = planWith (c.changes);
        const bool ok = orv::validateWrenlyPlan (plan);

        // An accepted plan must leave `error` empty, because the error is compared with the empty
        // expectation too.
        EXPECT_EQ (ok, c.expected.isEmpty()) << c.label;
        EXPECT_EQ (plan.error, c.expected) << c.label;
        // Validation must leave summary, question and sources alone whatever the outcome. The
        // `ASSERT` on sources ends the whole test, not just this row.
        EXPECT_EQ (plan.summary, "Summary.") << c.label;
        EXPECT_EQ (plan.question, "Question?") << c.label;
        ASSERT_EQ (plan.sources.size(), 1u) << c.label;

        if (ok)
        {
            // Acceptance keeps every change; none are merged or dropped.
            EXPECT_EQ (plan.changes.size(), c.changes.size()) << c.label;
            EXPECT_TRUE (plan.researched) << c.label;
        }
        else
        {
            // A rejection leaves no changes at all, not even the valid ones ahead of the faulty
            // one.
            EXPECT_TRUE (plan.changes.empty()) << c.label;
            EXPECT_FALSE (plan.researched) << c.label;
        }
    }
}

TEST (WrenlyValidation, SummaryAndQuestionLimits)
{
    // Uses one legal change so that only the summary and question lengths can cause a rejection.
    auto check = [] (int summaryLength, int questionLength) -> juce::String
    {
        auto plan = planWith ({ { "mix", 50.0f, {} } });
        plan.summary = juce::String::repeatedString ("s", summaryLength);
        plan.question = juce::String::repeatedString ("q", questionLength);
        orv::validateWrenlyPlan (plan);
        return plan.error;
    };

    // Both limits are inclusive: 4000 and 1500 pass, and one more character in either field gives
    // the oversized sentence.
    EXPECT_EQ (check (4000, 1500), "");
    EXPECT_EQ (check (4001, 0), oversized);
    EXPECT_EQ (check (0, 1501), oversized);

    // Lengths are characters, not bytes.
    auto plan = planWith ({});
    // The UTF-8 size of this summary is several times 4000 bytes, so passing shows the limit is
    // not applied to bytes.
    plan.summary = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe2\x82\xac"), 4000);
    EXPECT_TRUE (orv::validateWrenlyPlan (plan));
}

TEST (WrenlyValidation, PlanThatAlreadyFailedKeepsItsErrorAndLosesItsChanges)
{
    // Every change here is legal, so the only reason to fail is the error already set.
    auto plan = planWith ({ { "mix", 50.0f, {} }, { "comp.ratio", 1.0f, {} }, { "comp.enabled", 1.0f, {} } });
    plan.error = "Earlier failure.";

    // An existing error is neither overwritten nor cleared. The plan still loses its changes and
    // `researched`, while its summary and sources stay.
    EXPECT_FALSE (orv::validateWrenlyPlan (plan));
    EXPECT_EQ (plan.error, "Earlier failure.");
    EXPECT_TRUE (plan.changes.empty());
    EXPECT_FALSE (plan.researched);
    EXPECT_EQ (plan.summary, "Summary.");
    EXPECT_EQ (plan.sources.size(), 1u);
}

TEST (WrenlyValidation, NumericAcceptsOnlyJsonNumbers)
{
    juce::Array<juce::var> array;
    array.add (1);

    EXPECT_TRUE (orv::detail::numeric (juce::var (3)));
    EXPECT_TRUE (orv::detail::numeric (juce::var (3.0)));
    // 5000000000 is beyond 32-bit int range, so this checks the int64 kind of var as well as int
    // and double.
    EXPECT_TRUE (orv::detail::numeric (juce::var ((juce::int64) 5000000000)));
    EXPECT_TRUE (orv::detail::numeric (juce::var (-0.5)));

    // A bool var is rejected even though a var can convert it to a number, and so is a numeric
    // string.
    EXPECT_FALSE (orv::detail::numeric (juce::var (true)));
    EXPECT_FALSE (orv::detail::numeric (juce::var ("3")));
    EXPECT_FALSE (orv::detail::numeric (juce::var()));
    EXPECT_FALSE (orv::detail::numeric (juce::var::undefined()));
    EXPECT_FALSE (orv::detail::numeric (juce::var (array)));
    EXPECT_FALSE (orv::detail::numeric (juce::var (new juce::DynamicObject())));
}

TEST (WrenlyValidation, FailureIsAnEmptyPlanWithOnlyTheSentence)
{
    // `failure` returns a plan holding nothing but the given sentence.
    const auto plan = orv::detail::failure ("Broken.");
    EXPECT_EQ (plan.error, "Broken.");
    EXPECT_TRUE (plan.summary.isEmpty());
    EXPECT_TRUE (plan.question.isEmpty());
    EXPECT_TRUE (plan.changes.empty());
    EXPECT_TRUE (plan.sources.empty());
    EXPECT_FALSE (plan.researched);
}
