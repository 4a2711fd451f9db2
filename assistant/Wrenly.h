#pragma once

// The vocal assistant's back end: plan records, the provider table and its configuration check,
// plan validation against the live parameter table, the offline keyword rules, request bodies
// and reply parsing. Plain functions and value records, free of any user interface; every
// function here may be called from the message thread and the request thread at once. Last, the
// request thread itself, which runs one online request at a time.

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace orv
{

/** Which language-model service answers; any other value is unsupported. */
enum class WrenlyProvider : std::int32_t
{
    OpenAI = 0,     // Responses API, the only one with web research
    Gemini = 1,     // generateContent API
    Groq = 2,       // chat completions
    OpenRouter = 3, // chat completions
    Custom = 4      // any user-named chat completions endpoint
};

/** The provider choice made on the assistant page. */
struct WrenlyProviderConfig
{
    WrenlyProvider provider = WrenlyProvider::OpenAI;
    juce::String model;    // as typed; every user trims it first
    juce::String endpoint; // as typed; empty after trimming means the official endpoint
};

/** One proposed parameter edit. */
struct WrenlyChange
{
    juce::String id;    // a live id of orv::parameterSpecs
    float value = 0.0f; // plain units; a choice index, or 0/1 for switches
    juce::String reason;
};

/** One cited web page. */
struct WrenlySource
{
    juce::String title;
    juce::String url; // always begins "https://"
};

/** The result of one assistant request. A non-empty error marks a failed plan, which carries no
    changes and is never marked researched. */
struct WrenlyPlan
{
    juce::String summary;
    juce::String question; // follow-up question, empty when none
    std::vector<WrenlyChange> changes;
    std::vector<WrenlySource> sources; // at most 12
    juce::String error;                // one complete user-facing sentence
    bool researched = false;           // a completed web search produced at least one source
};

//==============================================================================
/** Display name of a provider; empty for an unsupported value. */
juce::String wrenlyProviderName (WrenlyProvider provider);

/** Default model id; empty for Custom and unsupported values. */
juce::String wrenlyDefaultModel (WrenlyProvider provider);

/** Official endpoint URL, with "{model}" still in it for Gemini; empty for Custom. */
juce::String wrenlyDefaultEndpoint (WrenlyProvider provider);

/** Link to the provider's API-key page; empty for Custom and unsupported values. */
juce::String wrenlyKeyURL (WrenlyProvider provider);

/** True for OpenAI only: the one provider whose requests may use web search. */
bool wrenlySupportsResearch (WrenlyProvider provider);

/** The URL that is called: the trimmed endpoint (or the official one when it is empty) with
    every "{model}" replaced by the trimmed model id. */
juce::String wrenlyResolvedEndpoint (const WrenlyProviderConfig& config);

/** True when the configuration may be used to send a request; otherwise false with one
    user-facing sentence in error. Runs before anything is sent, on any thread. */
bool validateWrenlyConfig (const WrenlyProviderConfig& config, juce::String& error);

/** The user-facing sentence for an HTTP status outside 200..299. */
juce::String wrenlyHTTPError (int status);

//==============================================================================
/** All-or-nothing check of a plan against the live parameter table. True leaves the plan
    untouched; false turns it into a failed plan (error set, no changes, not researched) and
    keeps its summary, question and sources. */
bool validateWrenlyPlan (WrenlyPlan& plan);

/** The offline keyword rules: a validated plan, a follow-up question when nothing matched, or
    a length error for descriptions over 4000 characters. Pure; settings are not read. */
WrenlyPlan offlineWrenly (const juce::String& description, const juce::var& settings);

//==============================================================================
/** Responses-style request body: the description (at most 4000 characters, not blank), the
    conversation (at most 8000 characters), the live parameters with their ranges and the
    current values from settings (an object keyed by parameter id), and web search when
    research is set. Empty when an input is refused or the body exceeds 100000 bytes. */
juce::String wrenlyRequest (const juce::String& description, const juce::String& conversation,
                            const juce::var& settings, bool research, const juce::String& model);

/** The request body in the API style of the configured provider; empty when the configuration
    or an input is refused or the body exceeds 100000 bytes. Research is kept for OpenAI only. */
juce::String wrenlyRequest (const juce::String& description, const juce::String& conversation,
                            const juce::var& settings, bool research, const WrenlyProviderConfig& config);

/** Turns a provider's reply (Responses, chat completions, Gemini, or a bare plan) into a
    validated plan, or a failed plan with one sentence. Never throws. */
WrenlyPlan parseWrenlyResponse (const juce::String& reply);

//==============================================================================
/** Runs one online assistant request at a time on its own thread, so the editor never waits for
    the network. The page starts a request, collects the plan from its timer and cancels on
    Cancel, on its time limit and when it goes away. */
class WrenlyService : public juce::Thread
{
public:
    WrenlyService();
    /** Cancels and joins any running request. */
    ~WrenlyService() override;

    /** Starts a request with a finished body, the API key and the provider configuration; false
        when it refuses (invalid configuration, a request already running, an empty or oversized
        body, an empty, oversized or multi-line key). Message thread. */
    bool startRequest (const juce::String& body, const juce::String& key, const WrenlyProviderConfig& config);

    /** The same with the initial configuration (OpenAI, "gpt-4.1", official endpoint). */
    bool startRequest (const juce::String& body, const juce::String& key);

    /** Moves a finished plan into plan once; false (plan untouched) while none is waiting. */
    bool takeResult (WrenlyPlan& plan);

    /** Stops and joins any running request and drops everything pending. Blocks for at most
        about one 20 ms poll of the transport. */
    void cancel();

    /** The thread body: exchange, parsing, provider and song-key checks, hand-off. */
    void run() override;

private:
    juce::CriticalSection lock; // guards body, key, result, hasResult and the writes to config
    juce::String body;          // waiting for the thread; emptied as soon as it is taken
    juce::String key;           // trimmed; in memory only, emptied as soon as it is taken
    WrenlyPlan result;
    WrenlyProviderConfig config; // written only while no thread runs

    bool hasResult = false;

public:
    /** True from a successful start until the thread has handed its plan over. */
    std::atomic<bool> busy { false };

private:
    std::atomic<bool> cancelled { false }; // watched by the transport and its callbacks

    JUCE_DECLARE_NON_COPYABLE (WrenlyService)
};

} // namespace orv
