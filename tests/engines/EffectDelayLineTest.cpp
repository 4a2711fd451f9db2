#include "EffectDelayLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
using orv::EffectDelayLine;

/** A line of `size` samples into which 1, 2, 3, ..., count have been pushed (count below 32). */
EffectDelayLine rampLine (std::size_t size, int count)
{
    EffectDelayLine line;
    line.prepare (size);
    for (int i = 1; i <= count; ++i)
        line.push ((float) i);
    return line;
}

bool sameBits (float a, float b)
{
    std::uint32_t x, y;
    std::memcpy (&x, &a, 4);
    std::memcpy (&y, &b, 4);
    return x == y;
}
} // namespace

TEST (EffectDelayLine, ReadsBackWhatWasPushedWithLinearInterpolation)
{
    const auto line = rampLine (64, 10);   // the last sample pushed is 10

    struct Case { float delay, expected; };
    for (const auto& c : { Case { 1.0f, 10.0f }, Case { 2.0f, 9.0f }, Case { 1.5f, 9.5f }, Case { 3.25f, 7.75f },
                           Case { 10.0f, 1.0f }, Case { 0.2f, 10.0f } /* below 1 reads the latest */ })
        EXPECT_FLOAT_EQ (line.read (c.delay), c.expected) << "delay " << c.delay;
}

TEST (EffectDelayLine, ReadsBeyondWhatWasPushedSinceEmptyingGiveZero)
{
    auto line = rampLine (64, 10);
    EXPECT_EQ (line.read (10.5f), 0.0f);   // between the oldest sample and nothing
    EXPECT_EQ (line.read (11.0f), 0.0f);
    EXPECT_EQ (line.read (40.0f), 0.0f);

    line.clear();
    EXPECT_EQ (line.filledCount(), 0u);
    EXPECT_EQ (line.read (1.0f), 0.0f);   // the old samples are still in memory but unreadable

    line.push (5.0f);
    EXPECT_FLOAT_EQ (line.read (1.0f), 5.0f);
    EXPECT_EQ (line.read (2.0f), 0.0f);
}

TEST (EffectDelayLine, EmptyingLeavesTheStorageAlone)
{
    // Constant-time emptying: nothing is written, only the position and the fill are reset.
    auto line = rampLine (4096, 30);
    const float* storage = line.data();
    const std::vector<float> before (storage, storage + line.size());

    line.clear();

    EXPECT_EQ (line.data(), storage);
    EXPECT_EQ (std::vector<float> (line.data(), line.data() + line.size()), before);
    EXPECT_EQ (line.read (100.0f), 0.0f);
}

TEST (EffectDelayLine, DelaysAreClampedToTheRing)
{
    const auto line = rampLine (16, 30);   // full ring; the deepest readable delay is 14
    EXPECT_FLOAT_EQ (line.read (1.0e9f), line.read (14.0f));
    EXPECT_FLOAT_EQ (line.read (14.0f), 17.0f);
    EXPECT_FLOAT_EQ (line.read (-3.0f), 30.0f);
}

TEST (EffectDelayLine, GuardsAgainstNonFiniteValuesAndMissingStorage)
{
    EffectDelayLine unprepared;
    unprepared.push (1.0f);   // no storage yet: ignored
    EXPECT_EQ (unprepared.read (1.0f), 0.0f);
    EXPECT_EQ (unprepared.size(), 0u);

    EffectDelayLine tiny;
    tiny.prepare (1);
    EXPECT_EQ (tiny.size(), 4u);   // at least four samples

    auto line = rampLine (32, 8);
    for (float delay : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity() })
        EXPECT_EQ (line.read (delay), 0.0f);

    line.push (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (line.read (1.0f), 0.0f);
    line.push (std::numeric_limits<float>::infinity());
    EXPECT_EQ (line.read (1.0f), 0.0f);
    line.push (100.0f);
    EXPECT_EQ (line.read (1.0f), 32.0f);
    line.push (-100.0f);
    EXPECT_EQ (line.read (1.0f), -32.0f);
}

TEST (EffectDelayLine, ReadJustBelowTheEndOfTheRingWrapsToTheStart)
{
    // Write index 5 and a delay a hair above 5: the position is a hair below 0, i.e. a hair
    // below the size once wrapped. In float that sum rounds to exactly the size, one past the
    // last slot.
    constexpr std::size_t size = 4096;
    const float delay = std::nextafter (5.0f, 6.0f);
    ASSERT_EQ (5.0f - delay + (float) size, (float) size);

    EffectDelayLine line;
    line.prepare (size);
    for (std::size_t i = 0; i < size + 5; ++i)
        line.push ((float) (i % 1000) * 0.01f);
    ASSERT_EQ (line.writePosition(), 5u);

    // Slot 0 holds the sample pushed 5 ago, the last slot the one pushed 6 ago; the read lies a
    // hair from slot 0 towards the last slot.
    const float fiveAgo = (float) ((size + 5 - 5) % 1000) * 0.01f;
    const float sixAgo = (float) ((size + 5 - 6) % 1000) * 0.01f;
    EXPECT_FLOAT_EQ (line.read (5.0f), fiveAgo);
    EXPECT_NEAR (line.read (delay), fiveAgo, 1.0e-5f);
    EXPECT_NEAR (line.read (delay), fiveAgo + (sixAgo - fiveAgo) * (delay - 5.0f), 1.0e-6f);
}

TEST (EffectDelayLine, SplitTapsReadExactlyLikeDelays)
{
    // The engines split a delay once (whole samples and a fraction) and read many lines or
    // samples with it; that must give bit for bit what read(delay) gives.
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    for (std::size_t size : { std::size_t (4), std::size_t (7), std::size_t (100), std::size_t (4099) })
    {
        EffectDelayLine line;
        line.prepare (size);
        std::vector<float> delays { 0.0f, 1.0f, 1.5f, 2.0f, std::nextafter (2.0f, 3.0f), std::nextafter (2.0f, 1.0f),
                                    (float) size - 2.0f, (float) size - 2.5f, (float) size, 1.0e9f,
                                    std::numeric_limits<float>::quiet_NaN() };
        for (int i = 0; i < 40; ++i)
            delays.push_back (1.0f + unit (rng) * (float) size);

        for (std::size_t pushes : { size / 3, size + 2, 3 * size + 1 })
        {
            line.clear();
            for (std::size_t i = 0; i < pushes; ++i)
                line.push (unit (rng) * 2.0f - 1.0f);

            for (float delay : delays)
            {
                const auto tap = EffectDelayLine::makeTap (delay, (std::int64_t) line.size());
                EXPECT_TRUE (sameBits (line.read (tap), line.read (delay)))
                    << "size " << size << ", pushes " << pushes << ", delay " << delay;
            }
        }
    }
}

TEST (EffectDelayLine, LockstepGroupMatchesPushingEachLine)
{
    // Two lines pushed one by one, and two lines written through one shared position: the
    // same reads and the same stored position afterwards.
    EffectDelayLine single[2], grouped[2];
    for (auto* lines : { single, grouped })
        for (int c = 0; c < 2; ++c)
            lines[c].prepare (37);

    orv::LockstepPosition position (grouped[0]);
    float* rings[2] { grouped[0].data(), grouped[1].data() };
    for (int i = 0; i < 100; ++i)
    {
        const float x = std::sin (0.1f * (float) i);
        single[0].push (x);
        single[1].push (-2.0f * x);
        position.write (rings[0], x);
        position.write (rings[1], -2.0f * x);
        position.advance();
        if (i == 60)
        {
            for (auto* lines : { single, grouped })
                for (int c = 0; c < 2; ++c)
                    lines[c].clear();
            position = orv::LockstepPosition (grouped[0]);
        }
    }
    for (auto& line : grouped)
        position.storeTo (line);

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (grouped[c].writePosition(), single[c].writePosition());
        EXPECT_EQ (grouped[c].filledCount(), single[c].filledCount());
        for (float delay : { 1.0f, 2.5f, 30.0f, 39.0f, 40.0f })
            EXPECT_TRUE (sameBits (grouped[c].read (delay), single[c].read (delay))) << "delay " << delay;
    }
}
