#pragma once

// The four entry points that take bytes from outside the plug-in, each called the way the
// product calls it and followed by a check of everything the product promises about the result.
// The libFuzzer targets and the replay tests call the same functions, so a saved input is held
// to exactly the promises it broke while fuzzing.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzcheck
{

/** One line per broken promise, naming what was expected and what was found; empty when every
    promise held. */
using Findings = std::string;

/** The bytes are a host state blob handed to setStateInformation of a prepared processor that
    holds a fixed state away from every default. */
Findings checkHostState (const std::uint8_t* data, std::size_t size);

/** The bytes are the contents of a preset file that the processor loads. */
Findings checkPresetFile (const std::uint8_t* data, std::size_t size);

/** The first byte picks what the rest is ('0' to '4', counted modulo 5): '0' a provider's whole
    reply, '1' to '3' the text a model wrote, wrapped in a Responses, a chat completions or a
    Gemini reply, '4' a plan given straight to plan validation, one line per field:
    summary, question, error, then "id<TAB>value<TAB>reason" per change, "@url<TAB>title" per
    source and "!" for the research mark. Bytes that are not UTF-8 are skipped, as the transport
    refuses them before parsing. */
Findings checkProviderReply (const std::uint8_t* data, std::size_t size);

/** The first byte minus '0' is the provider number (as a signed byte); the rest holds the model,
    the endpoint and the API key separated by zero bytes. Bytes that are not UTF-8 are skipped, as
    no text field can hold them. */
Findings checkProviderConfig (const std::uint8_t* data, std::size_t size);

/** mix after the last checkHostState or checkPresetFile call, and whether that call restored a
    state at all (anything changed); for replay tests that expect a particular value. */
struct LastRestore
{
    bool changedAnything = false;
    float mix = 0.0f;
};

LastRestore lastRestore();

} // namespace fuzzcheck
