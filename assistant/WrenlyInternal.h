#pragma once

// Building blocks shared by the assistant's own sources (reply parsing, the request thread) and
// their tests; not part of the assistant's public interface.

#include "Wrenly.h"

namespace orv::detail
{

/** A failed plan: everything empty except error, which holds text. */
WrenlyPlan failure (const juce::String& text);

/** True for a JSON integer, 64-bit integer or double; false for booleans, strings, null,
    arrays and objects. */
bool numeric (const juce::var& value);

} // namespace orv::detail
