// The assistant page in-process: its two views and their enabling rules, what its text fields
// take when typed or pasted into, the offline flow, Apply and Undo as host gestures, online requests
// against the local HTTPS server (with Cancel, the time limit and destruction mid-request), the
// key's lifetime and the source links' launcher.

#include "AssistantTestKit.h"
#include "EditorHarness.h"
#include "EditorLook.h"
#include "LocalHttpsServer.h"
#include "WrenlyPage.h"
#include "WrenlyTransport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#if JUCE_LINUX || JUCE_MAC
 #include <cerrno>
 #include <sys/wait.h>
#endif

namespace
{

using orv::editor::WrenlyPage;
using testkit::nowMs;
using testkit::object;
using testkit::promptMs;

// Where the surface places the page, in design units.
constexpr int pageWidth = 1060;
// These two sizes drive every rectangle checked below: for example the main view's details box
// runs from y 145 to the bottom, 374 − 145 = 229 units tall, and each source link shown takes 19
// units off that.
constexpr int pageHeight = 374;

// Twenty characters long, so expectNoKey scans fifteen six-character windows of it, starting at
// offsets 0 to 14.
const juce::String testKey { "tk7Rw2Qp9Lx4Vn8Hc3Zb" };

// The privacy label's exact text in the setup view; the tests compare it verbatim after each
// switch of view.
const char* const setupPrivacy = "Your key stays in memory for this editor session. No key is saved in songs or presets. "
                                 "Your voice stays local.";
// The privacy text of the main view in offline mode, and below it the text of the main view in
// online mode.
const char* const offlinePrivacy = "Offline rules. No API key needed. Your voice stays local.";
const char* const onlinePrivacy = "Only your description and settings go to the selected provider. Your voice stays local.";

/** Writes an executable shell script standing in for the system's link opener: it reports
    `printfArguments`, formatted by printf, in `report` (written beside it and renamed into place, so
    that a test never reads it half written), then runs `rest`. */
bool writeOpener (const juce::File& script, const juce::String& printfArguments, const juce::File& report,
                  const juce::String& rest = {})
{
    // Both paths are quoted so that spaces in the temporary folder cannot split them in the shell;
    // the report goes to a ".part" sibling first, and mv then moves it into place.
    const auto part = "\"" + report.getFullPathName() + ".part\"";
    // Lines are joined with "\n" in place of the "\r\n" that replaceWithText writes by default,
    // and the two false flags write plain text with no Unicode header, so the shell can run the
    // script as it is. The result is false if either the write or the chmod fails.
    return script.replaceWithText ("#!/bin/sh\nprintf " + printfArguments + " > " + part + "\nmv " + part + " \""
                                       + report.getFullPathName() + "\"\n" + rest,
                                   false, false, "\n")
           && script.setExecutePermission (true);
}

// Builds a chat-completions response body with one choice whose message content is the plan,
// serialised as a JSON string. The page therefore has to parse JSON twice: once for the envelope
// and once for the content. Every change gets the same reason, and the question is left empty.
std::string chatReply (std::initializer_list<std::pair<const char*, float>> changes)
{
    juce::Array<juce::var> list;
    for (const auto& [id, value] : changes)
        list.add (object ({ { "id", id }, { "value", value }, { "reason", "Because the description asks for it." } }));
    // The plan is turned into a string before it is placed in the envelope, because the reply
    // carries it as the message's text, not as a nested object.
    const auto plan = juce::JSON::toString (object ({ { "summary", "A brighter, closer vocal." }, { "question", "" }, { "changes", list } }), true);
    juce::Array<juce::var> choices { object ({ { "finish_reason", "stop" }, { "message", object ({ { "role", "assistant" }, { "content", plan } }) } }) };
    return juce::JSON::toString (object ({ { "choices", choices } }), true).toStdString();
}

// Makes a plan directly, without the transport, for tests that drive showPlan or applyPlan
// themselves. Only the summary and the changes are filled; every other field keeps WrenlyPlan's
// default.
orv::WrenlyPlan planOf (std::initializer_list<std::pair<const char*, float>> changes)
{
    orv::WrenlyPlan plan;
    plan.summary = "A test plan.";
    for (const auto& [id, value] : changes)
        plan.changes.push_back ({ id, value, "A reason." });
    return plan;
}

/** Counts the host-notified gestures and value changes the processor reports, per parameter. */
struct GestureCounter : juce::AudioProcessorListener
{
    // Keyed by parameter index; operator[] inserts a zero the first time an index is seen. The
    // size of begins is therefore the number of distinct parameters that had a gesture.
    std::map<int, int> begins, ends, changes;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    // Required by the listener interface; structural changes are not counted.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }
};

// Each test gets a fresh processor and page. The page is shown at the surface's size so that the
// visibility and layout checks match what a user sees.
class WrenlyPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The page takes the processor, which is declared before it and so is built first.
        page = std::make_unique<WrenlyPage> (processor);
        page->setBounds (0, 0, pageWidth, pageHeight);
        page->setVisible (true); // as the surface shows it on its page
    }

    // The page goes first, so that any request it is running ends while the local server still
    // exists. The transport's test options are then cleared, so the next test starts without the
    // test authority.
    void TearDown() override
    {
        page.reset();
        orv::setWrenlyTransportTestOptions ({});
        server.reset();
    }

    // Reads the plain value, for example −18 for a threshold in dB, from the parameter tree's
    // atomic without touching the host.
    float value (const char* id) const { return processor.parameters.getRawParameterValue (id)->load(); }

    // The values come in parameterSpecs order, so that expectSameValues can name any mismatch by
    // the spec at the same index.
    std::vector<float> allValues() const
    {
        std::vector<float> values;
        for (const auto& spec : orv::parameterSpecs)
            values.push_back (value (spec.id));
        return values;
    }

    // The ASSERT returns only from this helper, so a size mismatch skips the element checks. The
    // 1e-4 tolerance absorbs the rounding of a trip through the normalised range.
    static void expectSameValues (const std::vector<float>& actual, const std::vector<float>& expected)
    {
        ASSERT_EQ (actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i)
            EXPECT_NEAR (actual[i], expected[i], 1.0e-4f) << orv::parameterSpecs[i].id;
    }

    // Converts the plain value to 0..1 through the parameter's own range and notifies the host, as
    // a user edit would. Processor listeners therefore see it exactly as they see an Apply.
    void setValue (const char* id, float plain)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    // Visibility and bounds are measured relative to the page, in design units, whatever the
    // page's parent is.
    bool visible (const juce::Component& c) const { return harness::isVisibleWithin (c, *page); }
    juce::Rectangle<int> bounds (const juce::Component& c) const { return harness::designBounds (c, *page); }
    juce::String status() const { return page->statusLabel.getText(); }

    // The combo box ids are 1-based: enumerator n has id n + 1. A synchronous notification runs
    // the page's change handler before this call returns.
    void selectProvider (orv::WrenlyProvider provider)
    {
        page->providerBox.setSelectedId (static_cast<int> (provider) + 1, juce::sendNotificationSync);
    }

    /** Types as a user does, so the field's change handler runs. */
    static void type (juce::TextEditor& field, const juce::String& text)
    {
        // The caret goes to the end first, so the text is appended after what the field already
        // holds. The field's change notification goes through the message queue, which is why the
        // pump follows. setText (…, false) in other tests sends no such notification.
        field.moveCaretToEnd();
        field.insertTextAtCaret (text);
        harness::pumpMessages (20);
    }

    // Calls the buttons' click handlers directly, without mouse handling. The description is set
    // without a change message, because only its content matters to Ask.
    void askOffline (const juce::String& description)
    {
        page->offlineButton.onClick();
        page->prompt.setText (description, false);
        page->askButton.onClick();
    }

    /** A Custom provider at https://127.0.0.1:PORT of a fresh local server, with a key, in the main view. */
    void goOnlineAgainstLocalServer()
    {
        // The server and its certificates come from the test kit. The authority file makes the
        // transport accept the local server's certificate; the second option is left empty.
        const auto& certificates = testnet::TestCertificates::get();
        server = std::make_unique<testnet::LocalHttpsServer> (certificates.serverCertificateFile, certificates.serverKeyFile);
        orv::setWrenlyTransportTestOptions ({ juce::String (certificates.authorityFile), {} });

        selectProvider (orv::WrenlyProvider::Custom);
        // The endpoint is typed before the key, because typing in the endpoint field clears the
        // key (see EditingTheEndpointClearsTheKey…). The model is set silently, since none of the
        // checks depend on its change handler.
        type (page->endpointEditor, "https://127.0.0.1:" + juce::String (server->port()) + "/v1/chat/completions");
        page->modelEditor.setText ("local-model", false);
        type (page->keyEditor, testKey);
        // Use AI validates the configuration and the key. On success the page leaves the setup
        // view, which the ASSERT requires before any test asks.
        page->useAIButton.onClick();
        ASSERT_FALSE (page->setupShown) << status();
    }

    // Sets the body the local server answers with; the reply's other fields keep ServerReply's
    // defaults.
    void answerWith (const std::string& body)
    {
        testnet::ServerReply reply;
        reply.body = body;
        server->setReply (reply);
    }

    // The server sends headers and then nothing more, so the request stays in flight until Cancel,
    // the time limit or destruction ends it. Tests wait for waitForStalls before acting.
    void stall()
    {
        testnet::ServerReply reply;
        reply.mode = testnet::ServerReply::Mode::stallAfterHeaders;
        server->setReply (reply);
    }

    /** The page's limit counts on manualNowMs from now on, however long a loaded machine takes. */
    void useManualClock()
    {
        // Captures this, so the page reads the fixture's manualNowMs at each poll. For example,
        // advancing the clock by 29999 ms makes the next poll report 29 seconds.
        page->clockMs = [this] { return manualNowMs; };
    }

    /** Runs the page's 10 Hz poll (faster here) until the request is over; false on timeout. */
    bool pollUntilIdle (int timeoutMs)
    {
        // The deadline uses the real clock even when the page runs on the manual one.
        const auto deadline = nowMs() + timeoutMs;
        // Both flags must clear. The request thread can finish, dropping busy, before the page's
        // poll has hidden Cancel and shown the result.
        while (page->service.busy.load() || page->cancelButton.isVisible())
        {
            if (nowMs() > deadline)
                return false;
            juce::Thread::sleep (20);
            // The poll is called directly instead of waiting for the page's timer, so each pass
            // also delivers a finished answer.
            page->timerCallback();
        }
        return true;
    }

    // These are the controls a running request disables; each must be usable again once the
    // request ends in any way.
    void expectIdleControls()
    {
        EXPECT_FALSE (page->service.busy.load());
        EXPECT_FALSE (page->cancelButton.isVisible());
        EXPECT_TRUE (page->askButton.isEnabled());
        EXPECT_TRUE (page->modeBox.isEnabled());
        EXPECT_TRUE (page->providerBox.isEnabled());
        EXPECT_TRUE (page->keyEditor.isEnabled());
        EXPECT_TRUE (page->setupButton.isEnabled());
    }

    // Declared before the page, so it is constructed before the page and destroyed after it.
    OndrelProcessor processor;
    std::unique_ptr<WrenlyPage> page;
    std::unique_ptr<testnet::LocalHttpsServer> server;
    // Starts at a non-zero time. Only differences from the time an Ask recorded matter to the
    // limit.
    double manualNowMs = 1000.0;
};

//==================================================================================================
TEST_F (WrenlyPageTest, AFreshPageShowsTheSetupViewForTheFirstProvider)
{
    // The fixed component ID and name by which the page is found and announced.
    EXPECT_EQ (page->getComponentID(), "WrenlyPage");
    EXPECT_EQ (page->getName(), "Wrenly vocal assistant");
    EXPECT_TRUE (page->setupShown);

    // Each setup-view control must exist under the page and be visible. An absent id stops the
    // test through the ASSERT.
    for (auto* id : { "wrenly.welcome", "wrenly.provider", "wrenly.key", "wrenly.model", "wrenly.getKey",
                      "wrenly.useAI", "wrenly.offline" })
    {
        auto* c = harness::findById (*page, id);
        ASSERT_NE (c, nullptr) << id;
        EXPECT_TRUE (visible (*c)) << id;
    }
    // The main view's controls exist, but none of them may show in the setup view.
    for (auto* id : { "wrenly.prompt", "wrenly.details", "wrenly.ask", "wrenly.apply", "wrenly.undo", "wrenly.mode",
                      "wrenly.connection", "wrenly.endpoint" })
    {
        auto* c = harness::findById (*page, id);
        ASSERT_NE (c, nullptr) << id;
        EXPECT_FALSE (visible (*c)) << id;
    }
    EXPECT_FALSE (visible (page->researchToggle));
    EXPECT_FALSE (visible (page->cancelButton));

    // These are the defaults of the first provider: its model, online mode (id 2) and research on.
    EXPECT_EQ (page->providerBox.getText(), "OpenAI");
    EXPECT_EQ (page->modelEditor.getText(), "gpt-4.1");
    EXPECT_EQ (page->modeBox.getSelectedId(), 2);
    EXPECT_TRUE (page->researchToggle.getToggleState());
    EXPECT_EQ (page->keyLink.getURL().toString (false), "https://platform.openai.com/api-keys");
    EXPECT_EQ (status(), "Choose a provider, add your key, or Continue offline.");
    EXPECT_EQ (page->privacyLabel.getText(), setupPrivacy);
    EXPECT_FALSE (page->undoButton.isEnabled());
    EXPECT_FALSE (page->applyButton.isEnabled());
    EXPECT_TRUE (page->details.getText().startsWith ("Describe the sound. Wrenly will suggest"));

    // The setup view's layout, W = 1060 and H = 374.
    EXPECT_EQ (bounds (page->privacyLabel), juce::Rectangle<int> (0, 202, 220, 110));
    // The right column starts at x 230 (a 220-unit left column plus a 10-unit gap) and is 1060 −
    // 230 = 830 wide.
    EXPECT_EQ (bounds (page->welcomeLabel), juce::Rectangle<int> (230, 0, 830, 31));
    EXPECT_EQ (bounds (page->providerBox), juce::Rectangle<int> (230, 130, 210, 32));
    EXPECT_EQ (bounds (page->keyLink), juce::Rectangle<int> (458, 130, 180, 32));
    EXPECT_EQ (bounds (page->modelEditor), juce::Rectangle<int> (824, 130, 236, 32));
    EXPECT_EQ (bounds (page->keyEditor), juce::Rectangle<int> (230, 197, 830, 32));
    EXPECT_EQ (bounds (page->providerNote), juce::Rectangle<int> (230, 244, 830, 61));
    EXPECT_EQ (bounds (page->useAIButton), juce::Rectangle<int> (230, 339, 150, 32));
    // The buttons sit side by side: 230 + 150 plus a 14-unit gap gives 394. The status label then
    // takes 560 to 1060 and reaches down to 337 + 37 = 374, the page's bottom.
    EXPECT_EQ (bounds (page->offlineButton), juce::Rectangle<int> (394, 339, 150, 32));
    EXPECT_EQ (bounds (page->statusLabel), juce::Rectangle<int> (560, 337, 500, 37));

    // The page paints the emblem and no background of its own.
    const auto image = harness::snapshot (*page);
    // A transparent pixel in the left column shows that the page fills no background.
    EXPECT_TRUE (harness::hasColourAt (image, { 100.0f, 345.0f }, juce::Colours::transparentBlack));
    // The emblem's colour must appear somewhere in this small square, with a looser match argument
    // than elsewhere.
    EXPECT_TRUE (harness::containsColour (image, { 79.0f, 92.0f, 6.0f, 6.0f }, juce::Colour (0xffd4e400), 1.0f, 40));
}

TEST_F (WrenlyPageTest, ProviderSwitchResetsModelLinkNoteAndResearch)
{
    struct Row
    {
        orv::WrenlyProvider provider;
        const char* model;
        bool link, endpoint, research;
        juce::Rectangle<int> note;
    };
    // The custom provider has no key link and no default model, and shows the endpoint field,
    // which pushes the provider note down to y 300 at a height of 34. Only the last row, the first
    // provider, has research on. Ending on that row leaves the page in its starting state.
    const Row rows[] {
        { orv::WrenlyProvider::Gemini, "gemini-3.8-flash", true, false, false, { 230, 244, 830, 61 } },
        { orv::WrenlyProvider::Groq, "openai/gpt-oss-120b", true, false, false, { 230, 244, 830, 61 } },
        { orv::WrenlyProvider::OpenRouter, "openrouter/free", true, false, false, { 230, 244, 830, 61 } },
        { orv::WrenlyProvider::Custom, "", false, true, false, { 230, 300, 830, 34 } },
        { orv::WrenlyProvider::OpenAI, "gpt-4.1", true, false, true, { 230, 244, 830, 61 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (orv::wrenlyProviderName (row.provider));
        // Each switch goes through the combo box's synchronous notification, as a user's choice
        // does.
        selectProvider (row.provider);
        EXPECT_EQ (page->providerConfig().provider, row.provider);
        EXPECT_EQ (page->modelEditor.getText(), row.model);
        EXPECT_EQ (visible (page->keyLink), row.link);
        EXPECT_EQ (visible (page->endpointEditor), row.endpoint);
        EXPECT_EQ (visible (page->endpointLabel), row.endpoint);
        EXPECT_EQ (page->researchToggle.getToggleState(), row.research);
        EXPECT_EQ (bounds (page->providerNote), row.note);
        EXPECT_FALSE (page->providerNote.getText().isEmpty());
        // The link's target is whatever wrenlyKeyURL gives for the provider, checked even when the
        // link is hidden.
        EXPECT_EQ (page->keyLink.getURL().toString (false), orv::wrenlyKeyURL (row.provider));
    }
    // Checked after the loop, when the field is hidden again; it keeps the rectangle that the
    // custom layout gave it.
    EXPECT_EQ (bounds (page->endpointEditor), juce::Rectangle<int> (230, 260, 830, 32));
}

TEST_F (WrenlyPageTest, ProviderSwitchClearsKeyConversationAndPlan)
{
    // An offline Ask fills both the plan and the conversation, so the switch has something to
    // clear.
    askOffline ("add some compression");
    ASSERT_TRUE (page->applyButton.isEnabled());
    ASSERT_TRUE (page->conversation.isNotEmpty());

    // Typed, not set, so the key is in the field's undo history when the switch happens.
    type (page->keyEditor, testKey);
    selectProvider (orv::WrenlyProvider::Groq);

    // A provider switch discards everything tied to the old provider and returns to the setup
    // view.
    EXPECT_TRUE (page->keyEditor.getText().isEmpty());
    EXPECT_TRUE (page->conversation.isEmpty());
    EXPECT_TRUE (page->plan.changes.empty());
    EXPECT_FALSE (page->applyButton.isEnabled());
    EXPECT_TRUE (page->setupShown);
    EXPECT_EQ (status(), "Choose a provider, add your key, or Continue offline.");

    // Clearing drops the typing history too, so the key cannot come back with Undo.
    page->keyEditor.undo();
    EXPECT_TRUE (page->keyEditor.getText().isEmpty());
}

TEST_F (WrenlyPageTest, EditingTheEndpointClearsTheKeyButTheProviderResetDoesNot)
{
    selectProvider (orv::WrenlyProvider::Custom);
    // The key goes in first; the first character typed into the endpoint should then clear it.
    type (page->keyEditor, testKey);
    // A single character is enough to count as editing the endpoint.
    type (page->endpointEditor, "h");
    EXPECT_TRUE (page->keyEditor.getText().isEmpty());

    type (page->endpointEditor, "ttps://llm.example.com/v1/chat/completions");
    selectProvider (orv::WrenlyProvider::Groq); // resets the endpoint field without a change message
    // The key is typed again after the provider reset that emptied the endpoint.
    type (page->keyEditor, testKey);
    // The long pump gives any change message left over from the reset time to arrive. The key
    // surviving it shows that the reset sent none.
    harness::pumpMessages (50);
    EXPECT_EQ (page->keyEditor.getText(), testKey);
    EXPECT_TRUE (page->endpointEditor.getText().isEmpty());
}

//==================================================================================================
// The four fields a user types into, as the page must build them.
struct TextField
{
    const char* id;
    const char* name;
    // The model field has none, so the hint test below expects no secondary-colour pixels in it.
    const char* placeholder; // empty: none
    const char* tooltip;
};

// These strings must match the page verbatim: name, placeholder and tooltip.
const TextField textFields[] {
    { "wrenly.prompt", "Describe your vocal sound",
      "Try: Brantic-era grit, tight and dry. Or: warm, intimate vocals with a soft echo.",
      "Describe an artist, era or sound. Include your song key and scale if you want pitch targets set. Reply to "
      "follow-up questions here." },
    { "wrenly.key", "Provider API key for this editor session", "Paste your provider's API key",
      "Kept in memory for this editor session. Never saved in your song or a preset. Sent only to the selected "
      "provider when you press Ask. Changing provider or custom endpoint clears the key." },
    { "wrenly.model", "AI model ID", "",
      "Use the exact model ID offered by your provider. Defaults are starting points; free access and model "
      "availability can change." },
    { "wrenly.endpoint", "Custom HTTPS chat completions endpoint", "https://llm.example.com/v1/chat/completions",
      "Full HTTPS OpenAI-compatible chat completions URL. Choose a provider you trust; the API key and description "
      "go to this destination. No credentials, queries or fragments in the URL. Editing clears the key." },
};

TEST_F (WrenlyPageTest, TextFieldsCarryTheirNamesHintsAndTooltips)
{
    // The secondary text colour in which the field's hint is painted.
    const juce::Colour secondary { 0xffa6ab94 };
    // The custom provider is selected so that the endpoint field exists in the setup view.
    selectProvider (orv::WrenlyProvider::Custom);
    for (const auto& row : textFields)
    {
        SCOPED_TRACE (row.id);
        auto* field = harness::findAs<juce::TextEditor> (*page, row.id);
        ASSERT_NE (field, nullptr);
        EXPECT_EQ (field->getName(), juce::String (row.name));
        EXPECT_EQ (field->getTextToShowWhenEmpty(), juce::String (row.placeholder));
        EXPECT_EQ (field->getTooltip(), juce::String (row.tooltip));

        // The hint is painted in the secondary text colour while the field is empty; at twice the
        // size its strokes cover whole pixels. The description box is laid out in the main view,
        // the others in a custom provider's setup view.
        page->showSetup (juce::String (row.id) != "wrenly.prompt");
        ASSERT_TRUE (visible (*field));
        // The hint shows only in an empty field.
        field->clear();
        const auto image = harness::snapshot (*field, 2.0f);
        // The hint pixels must appear exactly when a placeholder is set. The model field, which
        // has none, must show no secondary-colour pixels at all.
        EXPECT_EQ (harness::containsColour (image, field->getLocalBounds().toFloat(), secondary, 2.0f, 2),
                   juce::String (row.placeholder).isNotEmpty());
    }
}

TEST_F (WrenlyPageTest, TextFieldsTakeWhatAUserTypesOrPastesWithinTheirLimits)
{
    // These are the field limits under test: key 512, model 100, endpoint 2048 and description
    // 2000 characters.
    const auto key512 = juce::String::repeatedString ("k", 512);
    const auto model100 = juce::String::repeatedString ("m", 100);
    // Pads with 'p' until the whole string, scheme and host included, is exactly 2048 characters.
    const auto endpoint2048 = juce::String ("https://llm.example.com/").paddedRight ('p', 2048);
    const auto prompt2000 = juce::String::repeatedString ("w", 2000);
    const juce::String modelCharacters { "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.:/" };
    // Characters outside the model set, ending in one non-ASCII character given as UTF-8 bytes.
    const juce::String outsideModelSet { juce::CharPointer_UTF8 (" @#?+=~!%&*()[]{}<>,;'\"\\|`$^\xc3\xa9") };
    const auto anyCharacters = "sk-proj_AZ09" + outsideModelSet;

    struct Row
    {
        const char* what;
        const char* id;
        juce::String pasted; // through the clipboard with Ctrl+V, before the keys
        juce::String keys;   // one key press per character; a line feed is the Return key
        juce::String expected;
    };
    // For example, "gpt" plus every character of outsideModelSet plus "-4.1" leaves "gpt-4.1", and
    // the pasted "gpt 4.1@mini" loses its space and '@' and becomes "gpt4.1mini". A 513-character
    // paste is cut to 512, while a key press past the limit is refused.
    const Row rows[] {
        { "a 512-character key is kept whole, a 513th key refused", "wrenly.key", key512, "x", key512 },
        { "a 513-character key is cut to 512", "wrenly.key", key512 + "x", "", key512 },
        { "a key takes any character", "wrenly.key", "", anyCharacters, anyCharacters },
        { "Return enters no line in a key", "wrenly.key", "", "abc\ndef", "abcdef" },
        { "a model id keeps every allowed character", "wrenly.model", "", modelCharacters, modelCharacters },
        { "a model id with a vendor and a tag", "wrenly.model", "", "meta-llama/llama-3.3-70b-instruct:free",
          "meta-llama/llama-3.3-70b-instruct:free" },
        { "other characters never reach a model id", "wrenly.model", "", "gpt" + outsideModelSet + "-4.1", "gpt-4.1" },
        { "a pasted model id loses them too", "wrenly.model", "gpt 4.1@mini", "", "gpt4.1mini" },
        { "a 101-character model id is cut to 100", "wrenly.model", model100 + "m", "", model100 },
        { "a 101st key is refused in a model id", "wrenly.model", model100, "m", model100 },
        { "a 2048-character endpoint is kept whole, a 2049th key refused", "wrenly.endpoint", endpoint2048, "q",
          endpoint2048 },
        { "a 2049-character endpoint is cut to 2048", "wrenly.endpoint", endpoint2048 + "q", "", endpoint2048 },
        { "an endpoint takes any character; the configuration check judges it later", "wrenly.endpoint", "",
          "https://user:pw@host.example/v1?q=1#f", "https://user:pw@host.example/v1?q=1#f" },
        { "a 2000-character description is kept whole, a 2001st key refused", "wrenly.prompt", prompt2000, "x",
          prompt2000 },
        { "a 2001-character description is cut to 2000", "wrenly.prompt", prompt2000 + "x", "", prompt2000 },
        { "a description takes any character, and Return starts a new line", "wrenly.prompt", "",
          anyCharacters + "\nsoft echo", anyCharacters + "\nsoft echo" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto* field = harness::findAs<juce::TextEditor> (*page, row.id);
        ASSERT_NE (field, nullptr) << row.id;
        // Each row starts from an empty field, because rows reuse the same four fields.
        field->clear();

        if (row.pasted.isNotEmpty())
        {
            // Pasting goes through the system clipboard and the field's own Ctrl+V handling (Cmd
            // on a Mac), so the paste path applies the limits. The ASSERT requires that the field
            // consumed the key.
            juce::SystemClipboard::copyTextToClipboard (row.pasted);
            ASSERT_TRUE (field->keyPressed (juce::KeyPress ('v', juce::ModifierKeys::commandModifier, 0)));
        }
        for (auto character = row.keys.getCharPointer(); ! character.isEmpty(); ++character)
        {
            const auto c = *character;
            // Each character is sent as a key press carrying it as text. A line feed becomes the
            // Return key, so a single-line field must refuse it and the description must start a
            // new line.
            field->keyPressed (c == '\n' ? juce::KeyPress (juce::KeyPress::returnKey) : juce::KeyPress ((int) c, {}, c));
        }

        const auto text = field->getText();
        // The lengths are compared first, so a mismatch in a 2048-character string is reported as
        // a number. The text itself is cut to 120 characters in the failure message.
        EXPECT_EQ (text.length(), row.expected.length());
        EXPECT_TRUE (text == row.expected) << "the field holds \"" << text.substring (0, 120) << "\"";
    }
}

TEST_F (WrenlyPageTest, UseOnlineAIChecksConfigurationAndKey)
{
    // The custom provider starts with an empty model, so Use AI stops at the model check even
    // though the key is valid.
    selectProvider (orv::WrenlyProvider::Custom);
    type (page->keyEditor, testKey);
    page->useAIButton.onClick();
    EXPECT_EQ (status(), "Enter a valid model ID (up to 100 characters).");
    EXPECT_TRUE (page->setupShown);

    selectProvider (orv::WrenlyProvider::OpenAI);
    // An empty key, spaces only, a tab inside and a leading tab must all be refused with the same
    // message, leaving the page in the setup view.
    for (const auto* badKey : { "", "   ", "abc\tdef", "\tabc" })
    {
        page->keyEditor.setText (badKey, false);
        page->useAIButton.onClick();
        EXPECT_EQ (status(), "Paste a valid API key, or Continue offline.") << badKey;
        EXPECT_TRUE (page->setupShown);
    }

    page->keyEditor.setText (testKey, false);
    page->useAIButton.onClick();
    // A valid key leaves the setup view for the main view in online mode. The status makes clear
    // that the key has not yet been checked by the provider.
    EXPECT_FALSE (page->setupShown);
    EXPECT_EQ (status(), "Ready to ask OpenAI / key not yet verified");
    EXPECT_EQ (page->privacyLabel.getText(), onlinePrivacy);
    EXPECT_EQ (page->modeBox.getSelectedId(), 2);
    EXPECT_TRUE (visible (page->prompt));
    EXPECT_TRUE (page->researchToggle.isEnabled());
}

TEST_F (WrenlyPageTest, ContinueOfflineOpensTheMainViewAndReturnsToTheOverview)
{
    int calls = 0;
    page->onContinueOffline = [&calls] { ++calls; };
    // Continue offline reports to the surface through onContinueOffline, once per click.
    page->offlineButton.onClick();

    EXPECT_EQ (calls, 1);
    EXPECT_FALSE (page->setupShown);
    // Id 1 of the mode box is offline, where research does not apply, so its toggle is disabled
    // but stays visible.
    EXPECT_EQ (page->modeBox.getSelectedId(), 1);
    EXPECT_EQ (status(), "Offline suggestions / no API key needed");
    EXPECT_EQ (page->privacyLabel.getText(), offlinePrivacy);
    EXPECT_FALSE (page->researchToggle.isEnabled());

    for (auto* c : { static_cast<juce::Component*> (&page->prompt), static_cast<juce::Component*> (&page->details),
                     static_cast<juce::Component*> (&page->askButton), static_cast<juce::Component*> (&page->modeBox),
                     static_cast<juce::Component*> (&page->setupButton), static_cast<juce::Component*> (&page->researchToggle) })
        EXPECT_TRUE (visible (*c)) << c->getName();
    for (auto* c : { static_cast<juce::Component*> (&page->welcomeLabel), static_cast<juce::Component*> (&page->keyEditor),
                     static_cast<juce::Component*> (&page->providerBox), static_cast<juce::Component*> (&page->keyLink),
                     static_cast<juce::Component*> (&page->cancelButton) })
        EXPECT_FALSE (visible (*c)) << c->getName();

    // The main view's layout.
    EXPECT_EQ (bounds (page->privacyLabel), juce::Rectangle<int> (0, 291, 220, 70));
    // The main view stacks the left column under the emblem. The details box starts at 145 and is
    // 229 units tall, so with no source links it ends at 374, the page's bottom.
    EXPECT_EQ (bounds (page->modeBox), juce::Rectangle<int> (0, 186, 210, 30));
    EXPECT_EQ (bounds (page->researchToggle), juce::Rectangle<int> (0, 220, 220, 28));
    EXPECT_EQ (bounds (page->setupButton), juce::Rectangle<int> (0, 254, 110, 28));
    EXPECT_EQ (bounds (page->prompt), juce::Rectangle<int> (230, 0, 830, 68));
    EXPECT_EQ (bounds (page->askButton), juce::Rectangle<int> (230, 78, 130, 32));
    EXPECT_EQ (bounds (page->cancelButton), juce::Rectangle<int> (370, 78, 84, 32));
    EXPECT_EQ (bounds (page->applyButton), juce::Rectangle<int> (822, 78, 148, 32));
    EXPECT_EQ (bounds (page->undoButton), juce::Rectangle<int> (980, 78, 80, 32));
    EXPECT_EQ (bounds (page->statusLabel), juce::Rectangle<int> (230, 115, 830, 23));
    EXPECT_EQ (bounds (page->details), juce::Rectangle<int> (230, 145, 830, 229));

    // Without a callback it still switches to offline mode and the main view.
    page->onContinueOffline = nullptr;
    // API setup returns to the setup view from the main view.
    page->setupButton.onClick();
    EXPECT_TRUE (page->setupShown);
    page->offlineButton.onClick();
    EXPECT_FALSE (page->setupShown);
    EXPECT_EQ (calls, 1);
}

TEST_F (WrenlyPageTest, ModeBoxSwitchesViews)
{
    // The key is set without a change message, so Use AI finds a valid key and opens the main
    // view.
    page->keyEditor.setText (testKey, false);
    page->useAIButton.onClick();
    ASSERT_FALSE (page->setupShown);

    // Offline mode keeps the main view; only the privacy text and the research toggle change.
    page->modeBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_FALSE (page->setupShown);
    EXPECT_EQ (page->privacyLabel.getText(), offlinePrivacy);
    EXPECT_FALSE (page->researchToggle.isEnabled());

    // Online mode goes back through the setup view.
    page->modeBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_TRUE (page->setupShown);
    EXPECT_EQ (page->privacyLabel.getText(), setupPrivacy);
}

//==================================================================================================
TEST_F (WrenlyPageTest, OfflineAskShowsTheProposedChangesAndEnablesApply)
{
    askOffline ("add some compression");

    const auto text = page->details.getText();
    // The expected plan comes from the offline rules themselves, so only the page's formatting is
    // under test. The text is the summary, a blank line, "PROPOSED CHANGES / 7", then one "label
    // value" line and one reason paragraph per change.
    const auto plan = orv::offlineWrenly ("add some compression", {});
    ASSERT_EQ (plan.changes.size(), 7u);
    EXPECT_TRUE (text.startsWith (plan.summary + "\n\nPROPOSED CHANGES / 7\n")) << text;
    EXPECT_TRUE (text.contains ("Compression threshold   -18.00 dB\n")) << text;
    EXPECT_TRUE (text.contains ("Compression ratio   2:1\n")) << text;
    EXPECT_TRUE (text.endsWith ("\n\n")) << text;
    for (const auto& change : plan.changes)
        EXPECT_TRUE (text.contains ("\n" + change.reason + "\n\n")) << change.id;

    EXPECT_EQ (status(), "Offline suggestion / no web research");
    EXPECT_TRUE (page->applyButton.isEnabled());
    // The conversation records each exchange as user text, summary and question. With no question
    // the line ends right after "Question: ".
    EXPECT_EQ (page->conversation, "\nUser: add some compression\nWrenly: " + plan.summary + "\nQuestion: ");
    // The caret is put back at 0, so the details box shows the summary first.
    EXPECT_EQ (page->details.getCaretPosition(), 0);
}

TEST_F (WrenlyPageTest, BlankAskKeepsThePlanAndADescriptionWithoutMatchAsksBack)
{
    askOffline ("add some compression");
    ASSERT_TRUE (page->applyButton.isEnabled());
    const auto shown = page->details.getText();

    // Spaces, a line feed and a tab count as no description at all.
    page->prompt.setText ("  \n\t ", false);
    page->askButton.onClick();
    EXPECT_EQ (status(), "Describe the vocal sound first.");
    // A blank Ask changes neither the details nor the plan, so the earlier suggestion can still be
    // applied.
    EXPECT_EQ (page->details.getText(), shown);
    EXPECT_TRUE (page->applyButton.isEnabled());
    EXPECT_EQ (page->plan.changes.size(), 7u);

    page->prompt.setText ("a kazoo quartet", false);
    page->askButton.onClick();
    // A description the offline rules cannot match gives a plan that asks back instead of
    // proposing changes.
    const auto plan = orv::offlineWrenly ("a kazoo quartet", {});
    EXPECT_EQ (page->details.getText(),
               plan.summary + "\n\nWRENLY ASKS\n" + plan.question + "\nReply in the description box, then Ask Wrenly again.");
    // Apply stays off while Wrenly is asking back.
    EXPECT_FALSE (page->applyButton.isEnabled());
    EXPECT_TRUE (page->conversation.endsWith ("\nUser: a kazoo quartet\nWrenly: " + plan.summary + "\nQuestion: " + plan.question));
}

TEST_F (WrenlyPageTest, TranscriptKeepsItsLast6000Characters)
{
    page->offlineButton.onClick();
    juce::String last;
    for (int i = 0; i < 6; ++i)
    {
        // Each description is 1990 copies of one digit plus " warm", 1995 characters in all, a
        // word the offline rules can match. With its framing each exchange tops 2020 characters,
        // so the 6000-character cap starts cutting from the third Ask.
        last = juce::String::repeatedString (juce::String (i), 1990) + " warm";
        page->prompt.setText (last, false);
        page->askButton.onClick();
        EXPECT_LE (page->conversation.length(), 6000);
    }
    // After six Asks the transcript sits exactly at the cap, cut from the front.
    EXPECT_EQ (page->conversation.length(), 6000);
    // The newest exchange survives whole; only older text is dropped.
    EXPECT_TRUE (page->conversation.contains ("\nUser: " + last + "\nWrenly: "));
}

TEST_F (WrenlyPageTest, ValueTextsShowWhatApplySets)
{
    struct Row
    {
        const char* id;
        float value;
        const char* text;
    };
    // Values are rounded before formatting: −0.00004 shows as "0 st" with no minus sign,
    // comp.enabled 0.99995 shows "On", and comp.ratio 1.99995 shows as choice 2, "3:1". A ratio of
    // 9 gives empty text. An id with no spec falls back to two decimals.
    const Row rows[] {
        { "comp.threshold", -18.0f, "-18.00 dB" },
        { "inputGain", 1.006f, "1.01 dB" },
        { "deess.frequency", 6500.0f, "6500 Hz" },
        { "tune.transpose", -0.00004f, "0 st" },
        { "tune.transpose", -0.0f, "0 st" },
        { "tune.transpose", -2.99995f, "-3 st" },
        { "tune.customMask", 2.99995f, "3" },
        { "comp.ratio", 1.0f, "2:1" },
        { "comp.ratio", 1.99995f, "3:1" },
        { "comp.ratio", 9.0f, "" },
        { "comp.enabled", 1.0f, "On" },
        { "comp.enabled", 0.99995f, "On" },
        { "comp.enabled", 0.0f, "Off" },
        { "no.such", 1.5f, "1.50" },
    };

    for (const auto& row : rows)
        EXPECT_EQ (WrenlyPage::valueText (row.id, row.value), row.text) << row.id << " " << row.value;

    // What the review shows is what the parameters take.
    page->offlineButton.onClick();
    // These near-integer values must be written to the parameters as the same rounded values the
    // review shows.
    page->showPlan (planOf ({ { "tune.customMask", 2.99995f }, { "comp.ratio", 1.99995f }, { "deess.frequency", 6500.0f } }));
    ASSERT_TRUE (page->applyPlan (page->plan));
    EXPECT_EQ (value ("tune.customMask"), 3.0f);
    // Ratio value 2 is the choice the review shows as "3:1".
    EXPECT_EQ (value ("comp.ratio"), 2.0f);
    EXPECT_EQ (value ("deess.frequency"), 6500.0f);
    // The review line for the mask shows 3, the value applied, not 2.99995.
    EXPECT_TRUE (page->details.getText().contains ("Custom note mask   3\n"));
}

TEST_F (WrenlyPageTest, ApplyThenUndoRestoresEveryTouchedParameterAsHostGestures)
{
    GestureCounter counter;
    // The counter sees every gesture the processor reports from here on.
    processor.addListener (&counter);

    const auto before = allValues();
    askOffline ("warm, intimate vocals with a soft echo, add some compression");
    // A copy, kept so the checks compare against the plan as it was before Apply.
    const auto plan = page->plan;
    ASSERT_FALSE (plan.changes.empty());
    ASSERT_TRUE (page->applyButton.isEnabled());

    page->applyButton.onClick();
    EXPECT_EQ (status(), "Applied. Listen, adjust, or Undo.");
    EXPECT_FALSE (page->applyButton.isEnabled());
    EXPECT_TRUE (page->undoButton.isEnabled());
    // Apply keeps one saved value per parameter the plan touches, which Undo later restores.
    ASSERT_EQ (page->snapshot.size(), plan.changes.size());

    for (const auto& change : plan.changes)
    {
        const auto index = orv::parameterIndex (change.id.toStdString());
        EXPECT_NEAR (value (change.id.toRawUTF8()), change.value, 1.0e-3f) << change.id;
        // Each touched parameter gets exactly one begin–end gesture pair, as a host expects for a
        // single automation edit.
        EXPECT_EQ (counter.begins[index], 1) << change.id;
        EXPECT_EQ (counter.ends[index], 1) << change.id;
    }
    // No parameter outside the plan gets a gesture.
    EXPECT_EQ (counter.begins.size(), plan.changes.size());

    page->undoButton.onClick();
    EXPECT_EQ (status(), "Restored the settings from before Apply.");
    EXPECT_FALSE (page->undoButton.isEnabled());
    EXPECT_TRUE (page->snapshot.empty());
    expectSameValues (allValues(), before);
    // Only one level of undo exists: with the snapshot empty, a second undoPlan does nothing and
    // returns false.
    EXPECT_FALSE (page->undoPlan());

    // The fixture's processor outlives this local counter, so the counter must be removed before
    // it goes out of scope.
    processor.removeListener (&counter);
}

TEST_F (WrenlyPageTest, UndoGoesBackOneApplyAndOverwritesLaterEditsOfTouchedParametersOnly)
{
    // The first Apply sets the baseline that the second Apply's Undo returns to.
    ASSERT_TRUE (page->applyPlan (planOf ({ { "comp.threshold", -30.0f }, { "mix", 50.0f } })));
    const auto afterFirst = allValues();

    ASSERT_TRUE (page->applyPlan (planOf ({ { "comp.threshold", -10.0f }, { "outputGain", -3.0f } })));
    setValue ("comp.threshold", -40.0f); // a manual edit of a parameter the last Apply set
    setValue ("inputGain", 4.0f);        // and of one it did not touch

    // Undo restores only the values saved by the last Apply. The manual −40 on comp.threshold is
    // overwritten with the −30 from the first Apply.
    ASSERT_TRUE (page->undoPlan());
    EXPECT_NEAR (value ("comp.threshold"), -30.0f, 1.0e-4f);
    EXPECT_NEAR (value ("outputGain"), afterFirst[1], 1.0e-4f);
    // The mix was set only by the first Apply, so the Undo of the second leaves it alone.
    EXPECT_NEAR (value ("mix"), 50.0f, 1.0e-4f);
    // inputGain was not touched by the last Apply, so its manual edit stands.
    EXPECT_NEAR (value ("inputGain"), 4.0f, 1.0e-4f);
}

TEST_F (WrenlyPageTest, RefusedAndFailedPlansChangeNothing)
{
    const auto before = allValues();
    page->offlineButton.onClick();

    // A failed plan carries a summary and a question as well, to show that an error hides both.
    auto failed = planOf ({});
    failed.summary = "Not shown.";
    failed.question = "Not shown either?";
    failed.error = "Wrenly returned invalid JSON.";
    page->showPlan (failed);
    EXPECT_EQ (page->details.getText(), "Wrenly returned invalid JSON.");
    EXPECT_EQ (status(), "No changes applied. Retry or use offline suggestions.");
    EXPECT_FALSE (page->applyButton.isEnabled());
    // A failed plan adds nothing to the conversation.
    EXPECT_TRUE (page->conversation.isEmpty());

    // Each plan is refused as a whole: an empty plan, an out-of-range threshold, a midi.channel
    // change and a fractional ratio choice. Unlike 1.99995, the value 1.5 is not accepted as a
    // near-integer.
    for (const auto& refused : { planOf ({}), planOf ({ { "comp.threshold", 99.0f } }), planOf ({ { "midi.channel", 1.0f } }),
                                 planOf ({ { "comp.ratio", 1.5f } }) })
    {
        EXPECT_FALSE (page->applyPlan (refused));
        EXPECT_EQ (status(), "Suggestion rejected: invalid or unavailable controls.");
    }
    expectSameValues (allValues(), before);
    // With every plan refused, nothing was saved, so there is nothing to undo.
    EXPECT_FALSE (page->undoButton.isEnabled());

    // A plan the validation refuses never gets an enabled Apply.
    page->showPlan (planOf ({ { "comp.threshold", 99.0f } }));
    EXPECT_FALSE (page->applyButton.isEnabled());
}

TEST_F (WrenlyPageTest, SourcesAreListedAndTheFirstThreeLinkedUnderTheDetails)
{
    // Offline, then online mode set silently and the main view forced, which gives an online main
    // view with no key or server.
    page->offlineButton.onClick();
    page->modeBox.setSelectedId (2, juce::dontSendNotification);
    page->showSetup (false);

    auto plan = planOf ({ { "comp.threshold", -20.0f } });
    // Research flagged and five sources given; all five are listed in the text, but only the first
    // three get links.
    plan.researched = true;
    for (int i = 1; i <= 5; ++i)
        plan.sources.push_back ({ "Source " + juce::String (i), "https://example.org/" + juce::String (i) });
    page->showPlan (plan);

    const auto text = page->details.getText();
    EXPECT_TRUE (text.endsWith ("A reason.\n\nSOURCES\nSource 1\nhttps://example.org/1\nSource 2\nhttps://example.org/2\n"
                                "Source 3\nhttps://example.org/3\nSource 4\nhttps://example.org/4\nSource 5\nhttps://example.org/5\n"))
        << text;
    EXPECT_EQ (status(), "Online AI / web sources found");
    for (int i = 0; i < 3; ++i)
    {
        auto& link = page->sourceLinks[static_cast<size_t> (i)];
        EXPECT_TRUE (visible (link));
        EXPECT_EQ (link.getButtonText(), "Source " + juce::String (i + 1));
        EXPECT_EQ (link.getTarget(), "https://example.org/" + juce::String (i + 1));
        EXPECT_EQ (link.getTooltip(), link.getTarget());
        // The three 19-unit link rows stack at the page's bottom: y = 374 − 57 + 19i, that is 317,
        // 336 and 355.
        EXPECT_EQ (bounds (link), juce::Rectangle<int> (230, pageHeight - 57 + 19 * i, 830, 19));
    }
    // The details box ends where the links begin: 374 − 57 − 145 = 172 units tall.
    EXPECT_EQ (bounds (page->details), juce::Rectangle<int> (230, 145, 830, pageHeight - 57 - 145));

    // Two links at H = 400; none at H = 200, where the details keep their minimum height.
    plan.sources.resize (2);
    plan.researched = false;
    plan.changes.clear();
    page->showPlan (plan);
    EXPECT_EQ (page->details.getText(), "A test plan.SOURCES\nSource 1\nhttps://example.org/1\nSource 2\nhttps://example.org/2\n");
    // Without research flagged the status reports no web sources, even though sources are listed.
    EXPECT_EQ (status(), "Online AI / no web sources returned");
    page->setSize (pageWidth, 400);
    // At height 400, two links take 38 units: 400 − 38 − 145 = 217. The links sit at 362 and 381.
    EXPECT_EQ (bounds (page->details).getHeight(), 217);
    EXPECT_EQ (bounds (page->sourceLinks[0]).getY(), 362);
    EXPECT_EQ (bounds (page->sourceLinks[1]).getY(), 381);
    EXPECT_FALSE (visible (page->sourceLinks[2]));

    page->showPlan (planOf ({}));
    // At height 180 only 35 units would be left below 145, so the details box keeps its minimum
    // height of 50.
    page->setSize (pageWidth, 180);
    EXPECT_EQ (bounds (page->details).getHeight(), 50);

    // A failed plan or a new Ask hides the links and gives their rows back to the details box.
    page->setSize (pageWidth, pageHeight);
    for (const auto offlineAsk : { false, true })
    {
        page->showPlan (plan);
        ASSERT_TRUE (visible (page->sourceLinks[1]));
        if (offlineAsk)
        {
            // The mode is changed silently, so the view stays as it is and the next Ask is an
            // offline one.
            page->modeBox.setSelectedId (1, juce::dontSendNotification);
            page->prompt.setText ("a kazoo quartet", false);
            page->askButton.onClick();
        }
        else
        {
            auto failed = planOf ({});
            failed.error = "Wrenly returned invalid JSON.";
            page->showPlan (failed);
        }
        for (auto& link : page->sourceLinks)
            EXPECT_FALSE (visible (link));
        // With the links hidden, the details box again reaches the page's bottom: 374 − 145 = 229.
        EXPECT_EQ (bounds (page->details), juce::Rectangle<int> (230, 145, 830, pageHeight - 145));
    }
}

TEST_F (WrenlyPageTest, SourceLinksStartTheOpenerWithoutAShell)
{
    // createTempFile gives a unique path that does not yet exist, here used as a folder.
    const auto folder = juce::File::createTempFile ("wrenly-links");
    ASSERT_TRUE (folder.createDirectory());
    const auto script = folder.getChildFile ("opener");
    const auto arguments = folder.getChildFile ("arguments");
    const auto marker = folder.getChildFile ("marker");
    // The script writes the number of arguments it received, then each argument on its own line.
    ASSERT_TRUE (writeOpener (script, "'%s\\n' \"$#\" \"$@\"", arguments));

    // The address carries quotes, command substitution, backticks and shell operators. Had a shell
    // interpreted it, the marker file would exist.
    const juce::String url = "https://example.org/a\"b'c$(touch " + marker.getFullPathName() + ")`touch "
                           + marker.getFullPathName() + "`;&|<x>?q=1#f";

    auto& link = page->sourceLinks[0];
    link.opener = script.getFullPathName();
    link.setTarget (url);
    // triggerClick goes through the button's own click handling, not just open().
    link.triggerClick(); // through the button's own click path

    // The report appears only once it is complete, thanks to the rename in writeOpener.
    ASSERT_TRUE (harness::pumpUntil ([&] { return arguments.existsAsFile(); }));
    // Exactly one argument, identical to the address, shows that it was passed as a single
    // argument with no shell in between.
    EXPECT_EQ (arguments.loadFileAsString(), "1\n" + url + "\n");
    EXPECT_FALSE (marker.exists());

    // Only addresses that begin "https://" are started at all.
    link.setTarget ("--help");
    EXPECT_FALSE (link.open());

    folder.deleteRecursively();
}

#if JUCE_LINUX || JUCE_MAC
// Openers often run until the browser they started closes: one that ends only after its link, or
// its whole page, has gone is still waited for, with no page left to poll.
TEST_F (WrenlyPageTest, AnOpenerThatOutlivesItsLinkIsStillReaped)
{
    // One temporary folder holds the script, the file where the script reports its process id, and
    // the release file the script waits for.
    const auto folder = juce::File::createTempFile ("wrenly-reaping");
    ASSERT_TRUE (folder.createDirectory());
    const auto script = folder.getChildFile ("opener");
    const auto pidFile = folder.getChildFile ("pid");
    const auto release = folder.getChildFile ("release");
    // The opener reports its process id, then runs until the test releases it (or, should the test
    // stop early, for about a minute at most).
    ASSERT_TRUE (writeOpener (script, "'%s' \"$$\"", pidFile,
                              "i=0\nwhile [ ! -e \"" + release.getFullPathName() + "\" ] && [ $i -lt 1200 ]; do\n"
                              "    sleep 0.05; i=$((i + 1))\ndone\n"));

    // Neither running nor left as a zombie: no longer a child of this process at all.
    auto reaped = [] (pid_t pid)
    {
        // WNOHANG keeps the check from blocking and WNOWAIT leaves any exit status for whoever
        // reaps the child. ECHILD therefore means the process was already reaped and is no longer
        // a child; errno is read only when waitid failed.
        siginfo_t info {};
        return waitid (P_PID, static_cast<id_t> (pid), &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
    };

    // The page is destroyed only in the second pass, so that pass must come last.
    for (const bool pageCloses : { false, true })
    {
        SCOPED_TRACE (pageCloses ? "the page closes" : "the link goes, its page stays");
        pidFile.deleteFile();
        release.deleteFile();

        // When the page stays, a separate link is created and destroyed; when the page closes, the
        // page's own first link is used.
        auto ownLink = pageCloses ? nullptr : std::make_unique<orv::editor::SourceLink>();
        auto& link = ownLink != nullptr ? *ownLink : page->sourceLinks[0];
        link.opener = script.getFullPathName();
        link.setTarget ("https://example.org/");
        ASSERT_TRUE (link.open());

        ASSERT_TRUE (harness::pumpUntil ([&] { return pidFile.existsAsFile(); }));
        const auto pid = static_cast<pid_t> (pidFile.loadFileAsString().getIntValue());
        ASSERT_GT (pid, 0);
        // The opener is still running and unreaped before its link or page goes away.
        ASSERT_FALSE (reaped (pid));

        // A no-op in the pass where the page's own link is used.
        ownLink.reset();
        if (pageCloses)
            page.reset();

        // Lets the script's wait loop end, so the process exits with no link or page left to poll
        // it.
        ASSERT_TRUE (release.create());
        EXPECT_TRUE (harness::pumpUntil ([&] { return reaped (pid); }));
    }
    folder.deleteRecursively();
}
#endif

//==================================================================================================
TEST_F (WrenlyPageTest, OnlineAskWithoutKeyOrWithARefusedConfigurationOpensSetup)
{
    // Goes online with a valid key; then the key is blanked silently, so the check happens at Ask.
    page->keyEditor.setText (testKey, false);
    page->useAIButton.onClick();
    page->keyEditor.setText ("  ", false);
    page->prompt.setText ("bright pop vocal", false);
    page->askButton.onClick();
    EXPECT_EQ (status(), "Online AI needs your API key in API setup. Offline works without one.");
    // A missing key sends the user back to setup but keeps online mode, with its id 2.
    EXPECT_TRUE (page->setupShown);
    EXPECT_EQ (page->modeBox.getSelectedId(), 2);

    page->keyEditor.setText (testKey, false);
    page->useAIButton.onClick();
    // The space makes the model id invalid, so Ask stops at the configuration check.
    page->modelEditor.setText ("bad model", false);
    page->askButton.onClick();
    EXPECT_EQ (status(), "Enter a valid model ID (up to 100 characters).");
    EXPECT_TRUE (page->setupShown);
    // No request started.
    EXPECT_FALSE (page->service.busy.load());
}

TEST_F (WrenlyPageTest, ARequestTheServiceRefusesLeavesThePageIdle)
{
    // The key field takes up to 512 characters, the request thread up to 500.
    page->keyEditor.setText (juce::String::repeatedString ("k", 501), false);
    page->useAIButton.onClick();
    ASSERT_FALSE (page->setupShown) << status();
    // A plan is on show, so the test can check that a failed start also clears it.
    page->showPlan (planOf ({ { "comp.enabled", 1.0f } }));
    page->prompt.setText ("bright pop vocal", false);
    page->askButton.onClick();

    EXPECT_EQ (status(), "Could not start. Check Connection and retry.");
    // Even a request that never starts clears the previous plan and its Apply.
    EXPECT_TRUE (page->plan.changes.empty());
    EXPECT_FALSE (page->applyButton.isEnabled());
    EXPECT_FALSE (page->setupShown);
    expectIdleControls();
}

TEST_F (WrenlyPageTest, OnlineAskShowsThinkingThenThePlanAndApplies)
{
    goOnlineAgainstLocalServer();
    // The server will answer with two changes inside a valid chat reply.
    answerWith (chatReply ({ { "comp.threshold", -24.0f }, { "deess.frequency", 6500.0f } }));

    page->prompt.setText ("bright, close pop vocal", false);
    page->askButton.onClick();
    // Before the first poll the status gives the limit only; the polls later count the seconds.
    EXPECT_EQ (status(), "Thinking / up to 30 seconds");
    EXPECT_TRUE (page->service.busy.load());
    EXPECT_TRUE (page->cancelButton.isVisible());
    EXPECT_FALSE (page->askButton.isEnabled());
    EXPECT_FALSE (page->modeBox.isEnabled());
    EXPECT_FALSE (page->applyButton.isEnabled());
    // Every control that could change the provider, key, mode or view is disabled while the
    // request runs.
    for (juce::Component* c : { static_cast<juce::Component*> (&page->researchToggle), static_cast<juce::Component*> (&page->providerBox),
                                static_cast<juce::Component*> (&page->keyEditor), static_cast<juce::Component*> (&page->modelEditor),
                                static_cast<juce::Component*> (&page->endpointEditor), static_cast<juce::Component*> (&page->setupButton),
                                static_cast<juce::Component*> (&page->useAIButton), static_cast<juce::Component*> (&page->offlineButton) })
        EXPECT_FALSE (c->isEnabled()) << c->getName();
    // The description and details stay enabled, so the user can read and type while waiting.
    EXPECT_TRUE (page->prompt.isEnabled());
    EXPECT_TRUE (page->details.isEnabled());

    // The real clock drives this wait; 15 s leaves room on a loaded machine.
    ASSERT_TRUE (pollUntilIdle (15000)) << status();
    expectIdleControls();
    EXPECT_EQ (status(), "Online AI / no web sources returned");
    EXPECT_TRUE (page->details.getText().startsWith ("A brighter, closer vocal.\n\nPROPOSED CHANGES / 2\n"));
    EXPECT_TRUE (page->details.getText().contains ("Sibilance frequency   6500 Hz\n"));
    EXPECT_TRUE (page->conversation.contains ("\nUser: bright, close pop vocal\nWrenly: A brighter, closer vocal."));
    ASSERT_TRUE (page->applyButton.isEnabled());

    const auto requests = server->requests();
    ASSERT_EQ (requests.size(), 1u);
    // The key goes in the bearer header, and the body carries the description and the model id.
    EXPECT_EQ (requests[0].header ("Authorization"), "Bearer " + testKey.toStdString());
    EXPECT_NE (requests[0].body.find ("bright, close pop vocal"), std::string::npos);
    EXPECT_NE (requests[0].body.find ("local-model"), std::string::npos);

    page->applyButton.onClick();
    // Apply sets the online plan's values on the parameters.
    EXPECT_EQ (value ("comp.threshold"), -24.0f);
    EXPECT_EQ (value ("deess.frequency"), 6500.0f);

    // The next request carries the transcript, and while it runs Undo stays usable.
    stall();
    page->prompt.setText ("a little darker", false);
    page->askButton.onClick();
    // Waits until the server is holding the second request open.
    ASSERT_TRUE (server->waitForStalls (1, 10000));
    EXPECT_TRUE (page->service.busy.load());
    EXPECT_TRUE (page->undoButton.isEnabled());
    // Cancelled here, so the request ends before TearDown destroys the page and the server.
    page->cancelButton.onClick();
    ASSERT_EQ (server->requests().size(), 2u);
    // The second request's body carries the first description, from the transcript.
    EXPECT_NE (server->requests()[1].body.find ("bright, close pop vocal"), std::string::npos);
}

TEST_F (WrenlyPageTest, CancelEndsTheRequestAndDropsItsAnswer)
{
    goOnlineAgainstLocalServer();
    stall();
    // From here on the page's limit counts on the manual clock, so a slow machine cannot end the
    // request early.
    useManualClock();

    page->prompt.setText ("bright pop vocal", false);
    page->askButton.onClick();
    ASSERT_TRUE (server->waitForStalls (1, 10000));
    // The manual clock has not moved since the Ask, so the poll shows 0 seconds.
    page->timerCallback();
    EXPECT_EQ (status(), "Thinking / 0 / 30 seconds");

    // Ask does nothing while a request runs.
    page->askButton.onClick();
    // The second click opened no new connection.
    EXPECT_EQ (server->connectionCount(), 1);

    const auto started = nowMs();
    page->cancelButton.onClick();
    // Cancel returns without waiting for the stalled server.
    EXPECT_LT (nowMs() - started, promptMs);
    EXPECT_EQ (status(), "Cancelled. Your settings are unchanged.");
    expectIdleControls();
    EXPECT_TRUE (page->plan.changes.empty());

    // A poll after Cancel must not replace the status with a late answer.
    page->timerCallback();
    EXPECT_EQ (status(), "Cancelled. Your settings are unchanged.");
}

TEST_F (WrenlyPageTest, TheTimeLimitCancelsAtThirtyWholeSeconds)
{
    goOnlineAgainstLocalServer();
    stall();
    useManualClock();

    page->prompt.setText ("bright pop vocal", false);
    page->askButton.onClick();
    ASSERT_TRUE (server->waitForStalls (1, 10000));

    // 29999 ms have passed on the manual clock; whole seconds are shown rounded down, so the
    // status says 29.
    manualNowMs += 29999.0;
    page->timerCallback();
    EXPECT_EQ (status(), "Thinking / 29 / 30 seconds");
    EXPECT_TRUE (page->service.busy.load());

    // Exactly 30000 ms: the limit is reached at thirty whole seconds.
    manualNowMs += 1.0;
    page->timerCallback();
    EXPECT_EQ (status(), "30-second limit reached. Retry or use offline suggestions.");
    expectIdleControls();
    EXPECT_TRUE (page->plan.changes.empty());
}

// Runs on the real clock for about thirty seconds, checking that a stall is ended by the time
// limit alone.
TEST_F (WrenlyPageTest, SlowARequestThatNeverAnswersEndsAfterThirtySeconds)
{
    goOnlineAgainstLocalServer();
    stall();

    page->prompt.setText ("bright pop vocal", false);
    const auto started = nowMs();
    page->askButton.onClick();

    juce::StringArray seen;
    // The 35-second bound stops the loop even if nothing ends the request.
    while (page->service.busy.load() && nowMs() - started < 35000.0)
    {
        juce::Thread::sleep (100);
        page->timerCallback();
        seen.addIfNotAlreadyThere (status());
    }
    // One more poll after busy drops, so that the result is shown.
    page->timerCallback();

    // 29900 rather than 30000 allows for small differences between clocks.
    EXPECT_GE (nowMs() - started, 29900.0);
    EXPECT_TRUE (seen.contains ("Thinking / 0 / 30 seconds"));
    EXPECT_TRUE (seen.contains ("Thinking / 29 / 30 seconds"));
    // It ends at the page's first poll past 30 s, however late a loaded machine runs that poll.
    EXPECT_FALSE (seen.contains ("Thinking / 30 / 30 seconds"));
    expectIdleControls();
    EXPECT_FALSE (page->applyButton.isEnabled());

    // The page's limit and the transport's own deadline end the request at the same moment;
    // whichever comes first, the user is told and nothing is applied.
    if (status() != "30-second limit reached. Retry or use offline suggestions.")
    {
        // If the transport's own deadline ended the request first, the page shows it as a failed
        // plan.
        EXPECT_EQ (status(), "No changes applied. Retry or use offline suggestions.");
        EXPECT_EQ (page->details.getText(), "Wrenly reached its 30-second deadline. Try without web research.");
    }
}

TEST_F (WrenlyPageTest, DestroyingThePageMidRequestStopsTheThread)
{
    goOnlineAgainstLocalServer();
    stall();

    page->prompt.setText ("bright pop vocal", false);
    page->askButton.onClick();
    ASSERT_TRUE (server->waitForStalls (1, 10000));

    const auto started = nowMs();
    // Destroying the page must end the request quickly, even with the server stalled.
    page.reset();
    EXPECT_LT (nowMs() - started, promptMs);

    // Nothing of the page runs later.
    harness::pumpMessages (200);
}

TEST_F (WrenlyPageTest, TheKeyIsNeverSavedOrShown)
{
    goOnlineAgainstLocalServer();
    answerWith (chatReply ({ { "comp.threshold", -24.0f } }));
    page->prompt.setText ("bright pop vocal", false);
    page->askButton.onClick();
    ASSERT_TRUE (pollUntilIdle (15000));

    auto expectNoKey = [] (const juce::String& text, const char* where)
    {
        // Any six consecutive characters of the key count as a leak.
        for (int i = 0; i + 6 <= testKey.length(); ++i)
            EXPECT_FALSE (text.contains (testKey.substring (i, i + 6))) << where;
    };

    juce::MemoryBlock state;
    // The host state and a saved preset must both be free of the key.
    processor.getStateInformation (state);
    expectNoKey (state.toString(), "host state");

    // Created in the temporary folder and removed after the check.
    const auto preset = juce::File::createTempFile (".ondrel");
    ASSERT_TRUE (processor.saveUserPreset (preset));
    expectNoKey (preset.loadFileAsString(), "preset file");
    preset.deleteFile();

    // No label shows any part of the key, the key field's own label included.
    for (const auto* label : { &page->statusLabel, &page->privacyLabel, &page->providerNote, &page->keyLabel })
        expectNoKey (label->getText(), "label");
    expectNoKey (page->details.getText(), "details");
    expectNoKey (page->conversation, "conversation");
    expectNoKey (page->plan.summary + page->plan.question + page->plan.error, "plan");
    for (const auto& change : page->plan.changes)
        expectNoKey (change.id + change.reason, "change");
    // The key travels only in the request header, never in the body.
    expectNoKey (server->requests().front().body, "request body");

    // The field shows only the password character.
    EXPECT_EQ (page->keyEditor.getPasswordCharacter(), static_cast<juce::juce_wchar> (0x2022));
}

//==================================================================================================
/** The page inside the editor's look-and-feel on the chassis, as the surface shows it. */
struct PageHolder : juce::Component
{
    // A 20-unit margin on each side, so the chassis fill shows around the page.
    explicit PageHolder (WrenlyPage& page)
    {
        setLookAndFeel (&look);
        addAndMakeVisible (page);
        setSize (pageWidth + 40, pageHeight + 40);
        page.setBounds (20, 20, pageWidth, pageHeight);
    }
    ~PageHolder() override
    {
        // The page belongs to the fixture, so it is detached before the look is cleared; the look
        // is destroyed right after this body.
        removeAllChildren();
        setLookAndFeel (nullptr);
    }
    void paint (juce::Graphics& g) override { g.fillAll (orv::editor::chassis); }

    orv::editor::OrvLook look;
};

TEST_F (WrenlyPageTest, RendersSetupMainAndBusyViews)
{
    // The page is now a child of the holder, so snapshots include the chassis and the editor's
    // look.
    PageHolder holder (*page);
    const juce::Colour chassis { 0xff0b0d08 };

    for (const auto scale : { 1.0f, 1.5f })
    {
        const auto setup = harness::snapshotAndSave (holder, "wrenly-setup", scale);
        // Holder point (120, 360) is page point (100, 340). The page paints nothing there, so the
        // chassis fill shows through.
        EXPECT_TRUE (harness::hasColourAt (setup, { 120.0f, 360.0f }, chassis, scale));
    }

    selectProvider (orv::WrenlyProvider::Custom);
    for (const auto scale : { 1.0f, 1.5f })
        harness::snapshotAndSave (holder, "wrenly-setup-custom", scale);
    selectProvider (orv::WrenlyProvider::OpenAI);

    page->offlineButton.onClick();
    // Online mode set silently and the main view forced, for a plan view without a server.
    page->modeBox.setSelectedId (2, juce::dontSendNotification);
    page->showSetup (false);
    page->prompt.setText ("warm, intimate vocals with a soft echo", false);
    auto plan = orv::offlineWrenly ("warm, intimate vocals with a soft echo", {});
    plan.researched = true;
    plan.sources = { { "Vocal chains explained", "https://example.org/vocal-chains" },
                     { "Compression for singers", "https://example.org/compression" } };
    // Set directly, as a completed Ask would leave it.
    page->lastDescription = "warm, intimate vocals with a soft echo";
    page->showPlan (plan);
    for (const auto scale : { 1.0f, 1.5f })
    {
        const auto main = harness::snapshotAndSave (holder, "wrenly-main-plan", scale);
        // Inside the prompt box, right of its one line of text: the field's own background.
        EXPECT_TRUE (harness::hasColourAt (main, { 20.0f + pageWidth - 20.0f, 20.0f + 55.0f }, chassis, scale));
    }

    goOnlineAgainstLocalServer();
    stall();
    page->prompt.setText ("bright pop vocal with a short slap delay", false);
    page->askButton.onClick();
    ASSERT_TRUE (server->waitForStalls (1, 10000));
    // One poll, so the busy status shows the seconds count in the saved image.
    page->timerCallback();
    for (const auto scale : { 1.0f, 1.5f })
        harness::snapshotAndSave (holder, "wrenly-busy", scale);
    // Ends the stalled request before the holder and the page are destroyed.
    page->cancelButton.onClick();
}

} // namespace

//==================================================================================================
// The page's rectangles after every transition of a request, each started from a plan whose
// source links are on show: the details box must always reach down to the links it stacks over,
// or to the page's bottom when there are none, and nothing of the other view may remain.
class WrenlyLayoutTest : public WrenlyPageTest
{
protected:
    using R = juce::Rectangle<int>;

    // links is the number of source links that should show. Each one takes 19 units off the
    // details height, for example 229 − 3 × 19 = 172 with three links.
    void expectMainView (const juce::String& where, int links, bool busy)
    {
        SCOPED_TRACE (where.toStdString());
        EXPECT_FALSE (page->setupShown);
        const std::pair<const juce::Component*, R> placed[] {
            { &page->privacyLabel, { 0, 291, 220, 70 } },   { &page->modeBox, { 0, 186, 210, 30 } },
            { &page->researchToggle, { 0, 220, 220, 28 } }, { &page->setupButton, { 0, 254, 110, 28 } },
            { &page->prompt, { 230, 0, 830, 68 } },         { &page->askButton, { 230, 78, 130, 32 } },
            { &page->applyButton, { 822, 78, 148, 32 } },   { &page->undoButton, { 980, 78, 80, 32 } },
            { &page->statusLabel, { 230, 115, 830, 23 } },  { &page->details, { 230, 145, 830, 229 - 19 * links } },
        };
        for (const auto& [c, r] : placed)
        {
            EXPECT_TRUE (visible (*c)) << c->getName();
            EXPECT_EQ (bounds (*c), r) << c->getName();
        }
        EXPECT_EQ (visible (page->cancelButton), busy);
        if (busy)
            EXPECT_EQ (bounds (page->cancelButton), R (370, 78, 84, 32));
        for (int i = 0; i < 3; ++i)
        {
            const auto& link = page->sourceLinks[(size_t) i];
            EXPECT_EQ (visible (link), i < links) << "link " << i;
            if (i < links)
                EXPECT_EQ (bounds (link), R (230, 374 - 19 * links + 19 * i, 830, 19)) << "link " << i;
        }
        // None of the setup view's controls may stay visible in the main view.
        for (const juce::Component* c : { (juce::Component*) &page->welcomeLabel, (juce::Component*) &page->stepsLabel,
                                          (juce::Component*) &page->providerNote, (juce::Component*) &page->providerBox,
                                          (juce::Component*) &page->keyEditor, (juce::Component*) &page->modelEditor,
                                          (juce::Component*) &page->endpointEditor, (juce::Component*) &page->keyLink,
                                          (juce::Component*) &page->useAIButton, (juce::Component*) &page->offlineButton })
            EXPECT_FALSE (visible (*c)) << c->getName();
    }

    // custom selects the layout with the endpoint field, where the key link is hidden and the
    // provider note moves down.
    void expectSetupView (const juce::String& where, bool custom)
    {
        SCOPED_TRACE (where.toStdString());
        EXPECT_TRUE (page->setupShown);
        std::vector<std::pair<const juce::Component*, R>> placed {
            { &page->privacyLabel, { 0, 202, 220, 110 } },   { &page->welcomeLabel, { 230, 0, 830, 31 } },
            { &page->stepsLabel, { 230, 38, 830, 61 } },     { &page->providerLabel, { 230, 107, 200, 18 } },
            { &page->providerBox, { 230, 130, 210, 32 } },   { &page->modelLabel, { 824, 107, 236, 18 } },
            { &page->modelEditor, { 824, 130, 236, 32 } },   { &page->keyLabel, { 230, 175, 830, 18 } },
            { &page->keyEditor, { 230, 197, 830, 32 } },     { &page->useAIButton, { 230, 339, 150, 32 } },
            { &page->offlineButton, { 394, 339, 150, 32 } }, { &page->statusLabel, { 560, 337, 500, 37 } },
        };
        if (custom)
        {
            placed.push_back ({ &page->endpointLabel, { 230, 240, 830, 18 } });
            placed.push_back ({ &page->endpointEditor, { 230, 260, 830, 32 } });
            placed.push_back ({ &page->providerNote, { 230, 300, 830, 34 } });
        }
        else
        {
            placed.push_back ({ &page->keyLink, { 458, 130, 180, 32 } });
            placed.push_back ({ &page->providerNote, { 230, 244, 830, 61 } });
        }
        for (const auto& [c, r] : placed)
        {
            EXPECT_TRUE (visible (*c)) << c->getName();
            EXPECT_EQ (bounds (*c), r) << c->getName();
        }
        // The key link and the endpoint field are never shown together.
        EXPECT_EQ (visible (page->keyLink), ! custom);
        EXPECT_EQ (visible (page->endpointEditor), custom);
        // Neither the main view's controls nor any source link may stay visible in the setup view.
        for (const juce::Component* c : { (juce::Component*) &page->prompt, (juce::Component*) &page->details,
                                          (juce::Component*) &page->askButton, (juce::Component*) &page->cancelButton,
                                          (juce::Component*) &page->applyButton, (juce::Component*) &page->undoButton,
                                          (juce::Component*) &page->modeBox, (juce::Component*) &page->setupButton,
                                          (juce::Component*) &page->sourceLinks[0], (juce::Component*) &page->sourceLinks[1],
                                          (juce::Component*) &page->sourceLinks[2] })
            EXPECT_FALSE (visible (*c)) << c->getName();
    }

    /** A plan from the online service with `count` cited sources (at most three get links). */
    void showPlanWithSources (int count)
    {
        // A plan with one valid change, so Apply is enabled, and with research flagged.
        auto plan = planOf ({ { "comp.threshold", -20.0f } });
        plan.researched = true;
        for (int i = 1; i <= count; ++i)
            plan.sources.push_back ({ "Source " + juce::String (i), "https://example.org/" + juce::String (i) });
        page->showPlan (plan);
        // At most three links, for example four sources give three.
        expectMainView ("plan with " + juce::String (count) + " sources", juce::jmin (count, 3), false);
    }

    void askFor (const juce::String& description)
    {
        // The description is set silently, then Ask is clicked as a user would.
        page->prompt.setText (description, false);
        page->askButton.onClick();
    }
};

TEST_F (WrenlyLayoutTest, EveryTransitionLeavesTheRectanglesOfItsView)
{
    // A fresh page shows the setup view of the first provider, which is not custom.
    expectSetupView ("fresh page", false);

    // The custom provider is now selected, so later setup views have the endpoint field.
    goOnlineAgainstLocalServer();
    expectMainView ("online, nothing asked yet", 0, false);

    // An online Ask that starts, then Cancel.
    showPlanWithSources (5);
    stall();
    askFor ("bright pop vocal");
    EXPECT_EQ (status(), "Thinking / up to 30 seconds");
    expectMainView ("request running", 0, true);
    ASSERT_TRUE (server->waitForStalls (1, 10000));
    page->cancelButton.onClick();
    EXPECT_EQ (status(), "Cancelled. Your settings are unchanged.");
    expectMainView ("cancelled", 0, false);

    // An online Ask the request thread refuses to start (a key longer than it takes).
    showPlanWithSources (2);
    // Longer than the request thread takes, so the Ask fails to start.
    page->keyEditor.setText (juce::String::repeatedString ("k", 501), false);
    askFor ("bright pop vocal");
    EXPECT_EQ (status(), "Could not start. Check Connection and retry.");
    expectMainView ("refused to start", 0, false);
    // Restored silently, so later Asks can start.
    page->keyEditor.setText (testKey, false);

    // An online Ask whose configuration the check refuses opens the setup view, and back.
    showPlanWithSources (3);
    // An invalid model sends the Ask back to the custom provider's setup view.
    page->modelEditor.setText ("bad model", false);
    askFor ("bright pop vocal");
    EXPECT_EQ (status(), "Enter a valid model ID (up to 100 characters).");
    expectSetupView ("configuration refused", true);
    page->modelEditor.setText ("local-model", false);
    // Use AI with a valid model returns to the main view, with no links left.
    page->useAIButton.onClick();
    expectMainView ("back online", 0, false);

    // An online Ask that fails: the service answers with something that is not a plan.
    showPlanWithSources (3);
    // Not valid JSON, so the answer ends in a failed plan.
    answerWith ("{ not json");
    askFor ("bright pop vocal");
    expectMainView ("request running", 0, true);
    ASSERT_TRUE (pollUntilIdle (15000)) << status();
    EXPECT_EQ (status(), "No changes applied. Retry or use offline suggestions.");
    expectMainView ("failed", 0, false);

    // An online Ask that reaches the time limit.
    showPlanWithSources (1);
    stall();
    useManualClock();
    askFor ("bright pop vocal");
    // The server counts stalls over its lifetime, so this is the second one in this test.
    ASSERT_TRUE (server->waitForStalls (2, 10000));
    // Exactly thirty seconds on the manual clock, so the next poll ends the request.
    manualNowMs += 30000.0;
    page->timerCallback();
    EXPECT_EQ (status(), "30-second limit reached. Retry or use offline suggestions.");
    expectMainView ("timed out", 0, false);

    // An offline Ask.
    showPlanWithSources (4);
    // Changing mode keeps the links of the plan on show; four sources give three.
    page->modeBox.setSelectedId (1, juce::sendNotificationSync);
    expectMainView ("offline mode chosen", 3, false);
    askFor ("add some compression");
    EXPECT_EQ (status(), "Offline suggestion / no web research");
    EXPECT_TRUE (page->applyButton.isEnabled());
    expectMainView ("offline plan", 0, false);

    // Back to online: the setup view, then the main view with a plan with sources, API setup and back.
    page->modeBox.setSelectedId (2, juce::sendNotificationSync);
    expectSetupView ("online mode chosen", true);
    page->useAIButton.onClick();
    // Three links on show before API setup is opened.
    showPlanWithSources (3);
    page->setupButton.onClick();
    expectSetupView ("API setup", true);
    page->useAIButton.onClick();
    // Coming back from API setup leaves no links on show.
    expectMainView ("from API setup back to the main view", 0, false);
}
