// One libFuzzer target: ONDREL_FUZZ_CHECK names the check of FuzzChecks.h it runs.

#include "FuzzChecks.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto findings = ONDREL_FUZZ_CHECK (data, size);

    if (! findings.empty())
    {
        std::fprintf (stderr, "Broken promise:\n%s", findings.c_str());
        std::abort();
    }
    return 0;
}
