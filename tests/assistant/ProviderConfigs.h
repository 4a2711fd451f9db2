#pragma once

// Provider settings for the tests that talk to the local HTTPS server, whose routing answers for
// every provider's host name.

#include "Wrenly.h"

namespace testnet
{

/** Each provider with a model it offers; Custom with a local model at a test endpoint. */
inline orv::WrenlyProviderConfig configFor (orv::WrenlyProvider provider)
{
    switch (provider)
    {
        case orv::WrenlyProvider::OpenAI: return { provider, "gpt-4.1", {} };
        case orv::WrenlyProvider::Gemini: return { provider, "gemini-3.8-flash", {} };
        case orv::WrenlyProvider::Groq: return { provider, "openai/gpt-oss-120b", {} };
        case orv::WrenlyProvider::OpenRouter: return { provider, "openrouter/free", {} };
        case orv::WrenlyProvider::Custom: break;
    }
    return { orv::WrenlyProvider::Custom, "local-model", "https://wrenly.test/v1/chat/completions" };
}

} // namespace testnet
