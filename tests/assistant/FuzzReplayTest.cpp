#include "FuzzReplay.h"

// Provider replies and provider configurations saved by the fuzz targets: the seeds (what the
// other tests feed the parser and the check) and every input that once broke a promise.

TEST (FuzzReplay, RepliesAndConfigurationsKeepEveryPromise)
{
    const std::pair<const char*, fuzzreplay::Check> folders[] {
        { "corpus/reply", fuzzcheck::checkProviderReply },
        { "regressions/reply", fuzzcheck::checkProviderReply },
        { "corpus/endpoint", fuzzcheck::checkProviderConfig },
        { "regressions/endpoint", fuzzcheck::checkProviderConfig },
    };

    int replayed = 0;
    for (const auto& [folder, check] : folders)
        replayed += fuzzreplay::replay (folder, check);

    EXPECT_GT (replayed, 0);
}
