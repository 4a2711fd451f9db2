#pragma once

// Shared by the tests of the assistant's request thread, its HTTPS exchange and its page: a steady
// clock, the bound on how long a cancelled request may take to end, and a JSON object builder.

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>

namespace testkit
{

inline double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// Cancelling ends the exchange at its next 20 ms poll and joins the request thread; waiting for any
// of the exchange's timeouts instead (10 s to connect, 30 s in all) would take 10 s or more. The
// bound between leaves a loaded machine seconds to schedule the thread.
constexpr double promptMs = 5000.0;

/** A JSON object with the members in the order given. */
inline juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* made = new juce::DynamicObject();
    for (const auto& [name, value] : members)
        made->setProperty (name, value);
    return juce::var (made);
}

} // namespace testkit
