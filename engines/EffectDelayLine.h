#pragma once

// The fractional ring buffer under every line of the reverb and the delay's echo lines.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "EngineMath.h"

namespace orv
{

/** A float ring with a write index and a count of the samples pushed since it was last emptied.
    Reads deeper than that count return 0, so emptying the line never has to touch its storage. */
class EffectDelayLine
{
public:
    /** A delay split into whole samples and a fraction, so that a caller reading many samples
        at one delay, or several lines at the same delay, does the split once. */
    struct Tap
    {
        std::int64_t whole = std::numeric_limits<std::int64_t>::max();   // beyond any fill: reads 0
        float fraction = 0.0f;
    };

    /** Allocates max(4, numSamples) zeroed samples and empties the line; the only allocating call. */
    void prepare (std::size_t numSamples);

    /** Empties the line in constant time: the old samples stay in memory but can no longer be read. */
    void clear() noexcept
    {
        writeIndex = 0;
        filled = 0;
    }

    /** Appends one sample (non-finite: 0, clamped to -32..32); does nothing before prepare. */
    void push (float x) noexcept
    {
        const auto size = (std::int64_t) buffer.size();
        if (size == 0)
            return;

        buffer[(std::size_t) writeIndex] = sanitiseSample (x, 32.0f);
        if (++writeIndex >= (std::uint64_t) size)
            writeIndex = 0;
        if (filled < (std::uint64_t) size)
            ++filled;
    }

    /** The sample pushed `delay` samples ago (1 = the latest), linearly interpolated, with the
        delay clamped to 1..size - 2; 0 for a non-finite delay, before prepare, or deeper than
        what was pushed since the line was last emptied. */
    float read (float delay) const noexcept
    {
        return readRing (buffer.data(), (std::int64_t) buffer.size(), (std::int64_t) writeIndex,
                         (std::int64_t) filled, delay);
    }

    /** Exactly read (delay) for the tap makeTap (delay, size()) gives. */
    float read (Tap tap) const noexcept
    {
        return readTap (buffer.data(), (std::int64_t) buffer.size(), (std::int64_t) writeIndex,
                        (std::int64_t) filled, tap);
    }

    /** Number of samples the ring holds (0 before prepare). */
    std::size_t size() const noexcept { return buffer.size(); }

    /** Samples pushed since the line was last emptied, at most size(). */
    std::uint64_t filledCount() const noexcept { return filled; }

    /** Bytes of sample storage held by the line. */
    std::size_t memoryBytes() const noexcept { return buffer.capacity() * sizeof (float); }

    // ---- lockstep access ------------------------------------------------------------------
    // An engine whose lines all have one size and are always pushed and emptied together keeps
    // a single write index and fill count for the group (LockstepPosition) and carries out push
    // and read itself, instead of repeating that bookkeeping for every line of the group.

    /** The ring storage (size() samples). */
    float* data() noexcept { return buffer.data(); }
    const float* data() const noexcept { return buffer.data(); }

    /** The next slot to be written. */
    std::uint64_t writePosition() const noexcept { return writeIndex; }

    /** Stores where a lockstep group has got to; both values are wrapped or capped to the size. */
    void setPosition (std::uint64_t newWriteIndex, std::uint64_t newFilled) noexcept
    {
        const auto size = (std::uint64_t) buffer.size();
        writeIndex = size == 0 ? 0 : newWriteIndex % size;
        filled = newFilled < size ? newFilled : size;
    }

    /** The read of `read`, on a ring given by its storage, size, write index and fill count.
        Sizes, indices and counts stay far below 2^63, so they go through signed integers, whose
        conversions to and from double are single instructions. */
    static float readRing (const float* ring, std::int64_t size, std::int64_t writeIndex, std::int64_t filled,
                           float delay) noexcept
    {
        if (! std::isfinite (delay) || size < 4)
            return 0.0f;

        float d = delay < 1.0f ? 1.0f : delay;
        const auto deepest = (float) (size - 2);
        d = d > deepest ? deepest : d;
        if ((double) d > (double) filled)
            return 0.0f;

        // In float, writeIndex - d can be a tiny negative number that rounds up to exactly the
        // size once the size is added back; double keeps it below, and the index wrap covers
        // anything that still lands on the size.
        double position = (double) writeIndex - (double) d;
        if (position < 0.0)
            position += (double) size;

        auto i = (std::int64_t) position;
        if (i >= size)
        {
            i -= size;
            position -= (double) size;
        }
        auto j = i + 1;
        if (j >= size)
            j -= size;

        const float a = ring[i];
        const float b = ring[j];
        return a + (b - a) * (float) (position - (double) i);
    }

    /** Splits a delay as readRing does for a ring of `size` samples. With d the clamped delay
        (at least 1), readRing's position - i is ceil(d) - d, exact in double and in float
        (d and ceil(d) lie within a factor of 2), so the split reproduces readRing bit for bit. */
    static Tap makeTap (float delay, std::int64_t size) noexcept
    {
        Tap tap;
        if (! std::isfinite (delay) || size < 4)
            return tap;

        float d = delay < 1.0f ? 1.0f : delay;
        const auto deepest = (float) (size - 2);
        d = d > deepest ? deepest : d;

        auto whole = (std::int64_t) d;   // d >= 1: truncation is floor
        if ((float) whole < d)
            ++whole;
        tap.whole = whole;
        tap.fraction = (float) whole - d;
        return tap;
    }

    /** Where a tap falls in a ring at one write index: the two slots to interpolate between. */
    struct Position
    {
        std::int64_t first = 0, second = 0;
        float fraction = 0.0f;
        bool isReadable = false;   // false: the tap lies beyond the fill, the read gives 0
    };

    /** Locates a tap made by makeTap in a ring with the given size, write index and fill count.
        A fractional delay d lies beyond the fill count exactly when ceil(d) does. */
    static Position locate (std::int64_t size, std::int64_t writeIndex, std::int64_t filled, Tap tap) noexcept
    {
        Position p;
        p.isReadable = tap.whole <= filled;
        if (! p.isReadable)
            return p;

        auto i = writeIndex - tap.whole;
        if (i < 0)
            i += size;
        p.first = i;
        p.second = i + 1 >= size ? i + 1 - size : i + 1;
        p.fraction = tap.fraction;
        return p;
    }

    /** The interpolated read at a located position. */
    static float readAt (const float* ring, const Position& p) noexcept
    {
        if (! p.isReadable)
            return 0.0f;
        const float a = ring[p.first];
        return a + (ring[p.second] - a) * p.fraction;
    }

    /** readRing for a delay split by makeTap. */
    static float readTap (const float* ring, std::int64_t size, std::int64_t writeIndex, std::int64_t filled,
                          Tap tap) noexcept
    {
        return readAt (ring, locate (size, writeIndex, filled, tap));
    }

private:
    std::vector<float> buffer;
    std::uint64_t writeIndex = 0;   // the next slot to write; the oldest sample once the ring is full
    std::uint64_t filled = 0;       // samples pushed since the line was last emptied, at most the size
};

/** The shared write index and fill count of a group of lines that have one size and are always
    pushed and emptied together. Taken from the group's first line at the start of a block,
    stored back into every line at its end. */
struct LockstepPosition
{
    std::int64_t size = 0, writeIndex = 0, filled = 0;

    explicit LockstepPosition (const EffectDelayLine& first) noexcept
        : size ((std::int64_t) first.size()),
          writeIndex ((std::int64_t) first.writePosition()),
          filled ((std::int64_t) first.filledCount())
    {
    }

    float read (const float* ring, float delay) const noexcept
    {
        return EffectDelayLine::readRing (ring, size, writeIndex, filled, delay);
    }

    float read (const float* ring, EffectDelayLine::Tap tap) const noexcept
    {
        return EffectDelayLine::readTap (ring, size, writeIndex, filled, tap);
    }

    EffectDelayLine::Tap makeTap (float delay) const noexcept { return EffectDelayLine::makeTap (delay, size); }

    /** Where a tap falls at the current write index, the same for every line of the group. */
    EffectDelayLine::Position locate (EffectDelayLine::Tap tap) const noexcept
    {
        return EffectDelayLine::locate (size, writeIndex, filled, tap);
    }

    /** The push of one line of the group, without advancing: every line of the group is written
        at the same slot, then advance() moves them all on. */
    void write (float* ring, float x) const noexcept
    {
        if (size > 0)
            ring[writeIndex] = sanitiseSample (x, 32.0f);
    }

    void advance() noexcept
    {
        if (size == 0)
            return;
        writeIndex = writeIndex + 1 >= size ? 0 : writeIndex + 1;
        filled += filled < size ? 1 : 0;
    }

    void storeTo (EffectDelayLine& line) const noexcept
    {
        line.setPosition ((std::uint64_t) writeIndex, (std::uint64_t) filled);
    }
};

} // namespace orv
