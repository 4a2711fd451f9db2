#pragma once

// Building blocks shared by the assistant's own sources (reply parsing, the request thread) and
// their tests; not part of the assistant's public interface.

#include "Wrenly.h"

namespace orv::detail
{

/** Longest model id, after trimming, that a configuration or a request may carry. */
constexpr int maxModelLength = 100;

/** Most changes one plan may carry: one for each live parameter. */
constexpr std::size_t maxPlanChanges = 147;

/** A failed plan: everything empty except error, which holds text. */
WrenlyPlan failure (const juce::String& text);

/** True for a JSON integer, 64-bit integer or double; false for booleans, strings, null,
    arrays and objects. */
bool numeric (const juce::var& value);

/** Whether a description names a note and a scale ("F# minor", "Bb major", "d dorian"), which
    alone allows song key, scale or custom-mask changes. */
bool songSupplied (const juce::String& description);

/** Strict JSON reader: the whole text must be one JSON value with nothing but white space
    around it; single quotes, bare words, invalid escapes, raw control characters in strings,
    integers beyond the 64-bit range and nesting deeper than 64 levels are refused. Objects keep
    their member order. False leaves result void. */
bool parseJson (const juce::String& text, juce::var& result);

/** One-line JSON text with ": " and ", " separators, members in insertion order, numbers with
    at most 15 decimal places, and every character outside printable ASCII written as a
    four-digit hex escape. Non-finite numbers and values JSON cannot hold are written as null. */
juce::String toJson (const juce::var& value);

} // namespace orv::detail
