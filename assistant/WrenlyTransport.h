#pragma once

// The assistant's one network exchange: an HTTPS POST of a JSON body to the provider's endpoint
// over libcurl, bounded in time and reply size and cancellable from another thread.

#include "Wrenly.h"

#include <atomic>

namespace orv
{

/** Posts body to the configuration's endpoint with the key in the provider's header and returns
    the reply text; on any failure returns an empty string with one user-facing sentence in error.
    The key must already be trimmed and free of line breaks and tabs. Runs on the request thread
    for at most about 30 s; setting cancelled from another thread ends it within one 20 ms poll. */
juce::String wrenlyHTTPS (const juce::String& body,
                          const juce::String& key,
                          const WrenlyProviderConfig& config,
                          std::atomic<bool>& cancelled,
                          juce::String& error);

/** Trust and routing overrides that let tests reach a local server under the providers' host
    names. The product never sets them: it trusts the system's store and connects where the URL
    points. */
struct WrenlyTransportTestOptions
{
    juce::String caFile;    // PEM file of the only authorities trusted; empty: the system's store
    juce::String connectTo; // libcurl connect-to rule "HOST:PORT:TO-HOST:TO-PORT"; empty: none
};

/** Replaces the test overrides for later exchanges. Call only while no exchange runs. */
void setWrenlyTransportTestOptions (const WrenlyTransportTestOptions& options);

} // namespace orv
