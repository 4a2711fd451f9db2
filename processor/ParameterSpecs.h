#pragma once

// The whole parameter vocabulary of the plug-in: one constant row per automatable host
// parameter, in host order. The processor builds its parameter tree from it, programs and state
// restores take their defaults from it, and the assistant reads ranges, steps and labels from it.
// Plain data, safe to read from any thread, including the audio thread.

#include <cstdint>
#include <string_view>

namespace orv
{

enum class ParameterKind : std::int32_t
{
    Float = 0,  // continuous, skewed range with a step
    Bool = 1,   // on/off switch
    Choice = 2, // index into the "|"-separated labels
    Int = 3     // integer from minimum to maximum
};

struct ParameterSpec
{
    const char* id;     // tree id, state key and assistant change id
    const char* name;   // display name shown by hosts
    ParameterKind kind;
    float minimum;      // plain units
    float maximum;
    float defaultValue; // label index for Choice rows; > 0.5 means on for Bool rows
    float interval;     // step of the range
    float skew;         // skew factor of a Float row (1 = linear)
    const char* unit;   // "" when none
    const char* choices; // Choice labels separated by "|", "" otherwise
};

constexpr int numParameters = 217;
/** Rows 0..146 drive the audio; rows 147..216 are the declared "midi." settings. */
constexpr int numLiveParameters = 147;

extern const ParameterSpec parameterSpecs[numParameters];

/** Row index of a parameter id, or -1 when no row has that id. */
int parameterIndex (std::string_view id) noexcept;

} // namespace orv
