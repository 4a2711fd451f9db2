// All-or-nothing checking of a plan against the live parameter table.

#include "Wrenly.h"
#include "WrenlyInternal.h"

#include "ParameterSpecs.h"

#include <array>
#include <cmath>

namespace orv
{

namespace
{

using detail::maxPlanChanges;

// Limits on lengths in characters and on the number of changes; exceeding any of them refuses the
// whole plan rather than trimming it.
constexpr int maxSummaryLength = 4000;
constexpr int maxQuestionLength = 1500;
constexpr int maxReasonLength = 500;
// A discrete value passes when it lies within 1e-4 of an integer: 2.00005 passes, 2.001 is
// refused.
constexpr float discreteTolerance = 1.0e-4f;

// Row index of a parameter the assistant may change, or -1. The "midi." rows are declared for
// hosts and state only.
int liveRowOf (const juce::String& id)
{
    // The "midi." rows are refused before the lookup, so they are never live even though they are
    // in the table.
    if (id.startsWith ("midi."))
        return -1;
    const auto row = parameterIndex ({ id.toRawUTF8(), id.getNumBytesAsUTF8() });
    // Unknown ids (negative results) and rows at or past numLiveParameters both come back as -1.
    return row >= 0 && row < numLiveParameters ? row : -1;
}

} // namespace

//==============================================================================
bool validateWrenlyPlan (WrenlyPlan& plan)
{
    // A plan that already carries an error keeps that sentence, but its changes are dropped so
    // nothing partial can be applied.
    if (plan.error.isNotEmpty())
    {
        plan.changes.clear();
        plan.researched = false;
        return false;
    }

    // Every rejection goes through here, so each refused plan leaves with an error and no changes.
    auto refuse = [&plan] (const juce::String& sentence)
    {
        plan.error = sentence;
        plan.changes.clear();
        plan.researched = false;
        return false;
    };

    if (plan.summary.length() > maxSummaryLength || plan.question.length() > maxQuestionLength
        || plan.changes.size() > maxPlanChanges)
        return refuse ("Wrenly returned an oversized plan.");

    // Indexed by row, so a second change to the same parameter is caught whatever its position in
    // the list.
    std::array<bool, numParameters> seen {};

    for (const auto& change : plan.changes)
    {
        const auto row = liveRowOf (change.id);
        if (row < 0)
            return refuse ("Unknown or retired parameter: " + change.id);

        if (seen[static_cast<std::size_t> (row)])
            return refuse ("Duplicate parameter: " + change.id);
        seen[static_cast<std::size_t> (row)] = true;

        const auto& spec = parameterSpecs[row];
        // The isfinite test comes first because NaN fails both comparisons and would otherwise
        // pass the range check.
        if (! std::isfinite (change.value) || change.value < spec.minimum || change.value > spec.maximum)
            return refuse ("Out-of-range value: " + change.id);

        if (change.reason.length() > maxReasonLength)
            return refuse ("Parameter explanation too long.");

        // Non-Float kinds, and Float rows stepping by 1 or more, must hold whole numbers: 3.5 for
        // such a row is refused.
        const bool discrete = spec.kind != ParameterKind::Float || spec.interval >= 1.0f;
        if (discrete && std::abs (change.value - std::round (change.value)) > discreteTolerance)
            return refuse ("Invalid discrete value: " + change.id);
    }

    return true;
}

//==============================================================================
namespace detail
{

WrenlyPlan failure (const juce::String& text)
{
    WrenlyPlan plan;
    plan.error = text;
    return plan;
}

// Only int, int64 and double vars count, so a string such as "3" is not numeric.
bool numeric (const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble();
}

} // namespace detail

} // namespace orv
