#include "EffectDelayLine.h"

#include <algorithm>

namespace orv
{

void EffectDelayLine::prepare (std::size_t numSamples)
{
    const auto size = std::max<std::size_t> (4, numSamples);

    // A new rate usually means a new size: hold exactly what this rate needs rather than
    // keeping the largest ring ever prepared.
    if (buffer.capacity() != size)
        std::vector<float> (size, 0.0f).swap (buffer);
    else
        buffer.assign (size, 0.0f);

    clear();
}

} // namespace orv
