// Keyboard focus on the surface: which widget holds it after clicks, Tab and page changes, the
// order Tab walks, and the ring a focused widget shows.

#include "GatePage.h"
#include "SurfaceFixture.h"
#include "WrenlyPage.h"

#include <functional>
#include <set>

using namespace surface_test;
using namespace orv::editor;
using Interface = OndrelEditor::Interface;

namespace
{
/** Waits until the window holds the display's input focus, taking it back when another program on
    the same display took it; the framework then hands the keyboard focus back to the widget that
    had it. */
bool holdWindowFocus (juce::Component& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return false;
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (! peer->isFocused())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        peer->grabFocus();
        harness::pumpMessages (20);
    }
    harness::pumpMessages (0);
    return true;
}

/** Gives `target` the keyboard focus, retrying while the window's input focus comes and goes. */
bool focusOn (juce::Component& window, juce::Component& target)
{
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        if (! holdWindowFocus (window))
            return false;
        target.grabKeyboardFocus();
        if (target.hasKeyboardFocus (false))
            return true;
    }
    return false;
}

/** Pixels of a snapshot near the focus ring's colour. */
int ringPixels (const juce::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            const auto distance = std::abs ((int) c.getRed() - (int) phosphor.getRed())
                                  + std::abs ((int) c.getGreen() - (int) phosphor.getGreen())
                                  + std::abs ((int) c.getBlue() - (int) phosphor.getBlue());
            if (distance < 60)
                ++count;
        }
    return count;
}

/** The editor in a window of its own on the test display. */
class FocusTest : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        show (*editor);
        if (! holdWindowFocus (*editor))
            GTEST_SKIP() << "the test window cannot get the display's input focus";
    }

    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
        EditorTest::TearDown();
    }

    static void show (juce::Component& window)
    {
        window.addToDesktop (0);
        window.setVisible (true);
    }

    /** A readable name for a widget: its component id, else its name; the surface, the overview's
        "Open controls" buttons and a knob's value box (or the text field it opens) by what they
        are. */
    juce::String nameOf (const juce::Component* c)
    {
        if (c == nullptr)
            return "nothing";
        if (c == &ui())
            return "surface";
        for (size_t k = 0; k < ui().openButtons.size(); ++k)
            if (c == &ui().openButtons[k])
                return "Open " + pageNames[k + 1];
        for (auto* box = c; box != nullptr && box != &ui(); box = box->getParentComponent())
            if (auto* knob = dynamic_cast<const juce::Slider*> (box->getParentComponent());
                knob != nullptr && dynamic_cast<const juce::Label*> (box) != nullptr)
                return nameOf (knob) + " value";
        return c->getComponentID().isNotEmpty() ? c->getComponentID() : c->getName();
    }

    juce::String focusName()
    {
        EXPECT_TRUE (holdWindowFocus (*editor));
        return nameOf (juce::Component::getCurrentlyFocusedComponent());
    }

    void press (const juce::KeyPress& key)
    {
        ASSERT_TRUE (holdWindowFocus (*editor));
        editor->getPeer()->handleKeyPress (key);
        // A button clicked by Return acts from a posted message.
        harness::pumpMessages (0);
    }

    void tab (bool forwards = true)
    {
        const auto modifiers = forwards ? juce::ModifierKeys() : juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
        press (juce::KeyPress (juce::KeyPress::tabKey, modifiers, 0));
    }

    void pressReturn() { press (juce::KeyPress (juce::KeyPress::returnKey)); }

    /** A press and release through the window, as the display delivers them. */
    void click (juce::Point<float> inEditor)
    {
        ASSERT_TRUE (holdWindowFocus (*editor));
        auto* peer = editor->getPeer();
        const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
        peer->handleMouseEvent (mouse, inEditor, juce::ModifierKeys::leftButtonModifier,
                                juce::MouseInputSource::defaultPressure, 0.0f, clickTime += 600);
        peer->handleMouseEvent (mouse, inEditor, {}, juce::MouseInputSource::defaultPressure, 0.0f, clickTime += 60);
        harness::pumpMessages (0);
    }

    void click (juce::Component& target)
    {
        click (editor->getLocalPoint (&target, target.getLocalBounds().getCentre().toFloat()));
    }

    bool focus (juce::Component& target) { return focusOn (*editor, target); }

    /** The widget of the parameter control `id` on the surface. */
    juce::Component& widgetOf (const juce::String& id)
    {
        auto* control = dynamic_cast<Control*> (find (id));
        if (control == nullptr)
        {
            ADD_FAILURE() << "no control " << id;
            return ui();
        }
        switch (control->kind)
        {
            case Control::Kind::Slider: return control->slider;
            case Control::Kind::Choice: return control->box;
            case Control::Kind::Toggle: break;
        }
        return control->toggle;
    }

    /** The widgets Tab visits on the surface as shown, in order, by name. */
    std::vector<juce::String> tabOrder()
    {
        std::vector<juce::String> names;
        for (auto* c : ui().createKeyboardFocusTraverser()->getAllComponents (&ui()))
            names.push_back (nameOf (c));
        return names;
    }

    void showAdvanced (int n)
    {
        ui().selectTab (n);
        if (! ui().advanced[(size_t) n])
            ui().toggleAdvanced();
    }

    juce::int64 clickTime = juce::Time::currentTimeMillis();
};

const std::vector<juce::String> header { "Factory preset", "Reload", "Load", "Save" };
const std::vector<juce::String> tabNames (pageNames.begin(), pageNames.end());
const std::vector<juce::String> footer { "inputGain+", "outputGain+", "mix+" };

/** The names joined; a name ending in "+" is a knob, which Tab visits twice: the knob, then its
    value box (the framework makes the box editable on a single click, which makes it a Tab stop
    that opens its text field). */
std::vector<juce::String> joined (std::initializer_list<std::vector<juce::String>> parts)
{
    std::vector<juce::String> all;
    for (const auto& part : parts)
        for (const auto& name : part)
        {
            if (! name.endsWith ("+"))
            {
                all.push_back (name);
                continue;
            }
            all.push_back (name.dropLastCharacters (1));
            all.push_back (name.dropLastCharacters (1) + " value");
        }
    return all;
}

juce::String joinedText (const std::vector<juce::String>& names)
{
    juce::StringArray a;
    for (const auto& n : names)
        a.add (n);
    return a.joinIntoString (", ");
}
} // namespace

//==================================================================================================
TEST (FocusOrder, ReadingOrderGroupsRowsByTheFirstWidgetsCentre)
{
    using R = juce::Rectangle<int>;
    const struct
    {
        const char* name;
        std::vector<R> areas;
        std::vector<size_t> expected;
    } cases[] = {
        { "empty", {}, {} },
        // Load and Save sit two units above the preset box and Reload: still one row.
        { "header",
          { { 822, 34, 116, 39 }, { 952, 34, 116, 39 }, { 436, 36, 294, 35 }, { 738, 36, 70, 35 } },
          { 2, 3, 0, 1 } },
        // A taller widget that starts lower but above the centre of the row's first widget joins it.
        { "page header", { { 932, 153, 144, 61 }, { 788, 160, 126, 34 } }, { 1, 0 } },
        // Starting at or below that centre opens the next row, however far left it lies.
        { "two rows", { { 500, 0, 100, 40 }, { 0, 20, 100, 40 }, { 300, 19, 100, 40 } }, { 2, 0, 1 } },
        // Widgets of one column keep their top-to-bottom order when they share a row.
        { "column in a row", { { 0, 30, 100, 20 }, { 200, 0, 100, 200 }, { 0, 60, 100, 20 } }, { 0, 2, 1 } },
        { "flat areas", { { 50, 10, 10, 0 }, { 10, 10, 10, 0 } }, { 1, 0 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Interface::readingOrder (c.areas), c.expected) << c.name;
}

//==================================================================================================
TEST_F (FocusTest, AClickOnTheHeaderRestsTheFocusAndTabWalksTheHeaderInReadingOrder)
{
    const auto program = processor->currentProgram.load();
    ASSERT_GT (processor->getNumPrograms(), program + 1);

    // An empty spot of the header: no control takes the focus, so no key acts on one unseen.
    click ({ 1000.0f, 12.0f });
    EXPECT_EQ (focusName(), "surface");
    press (juce::KeyPress (juce::KeyPress::downKey));
    pressReturn();
    EXPECT_EQ (processor->currentProgram.load(), program);
    EXPECT_EQ (ui().fileChooser, nullptr);

    std::vector<juce::String> visited;
    for (size_t i = 0; i < header.size() + tabNames.size() + 1; ++i)
    {
        tab();
        visited.push_back (focusName());
    }
    EXPECT_EQ (joinedText (visited), joinedText (joined ({ header, tabNames, { "wrenly.provider" } })));

    // Down on Reload (where the second Tab now lands) does nothing; back on the preset box it still
    // steps to the next program, as the framework's box does.
    click ({ 1000.0f, 12.0f });
    tab();
    tab();
    EXPECT_EQ (focusName(), "Reload");
    press (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (processor->currentProgram.load(), program);
    tab (false);
    EXPECT_EQ (focusName(), "Factory preset");
    press (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (processor->currentProgram.load(), program + 1);

    // Shift-Tab from the first widget wraps to the last, Tab from the last back to the first:
    // the focus never leaves the surface.
    tab (false);
    EXPECT_EQ (focusName(), "mix value");
    tab();
    EXPECT_EQ (focusName(), "Factory preset");
}

TEST_F (FocusTest, AClickOnEmptySpaceTakesTheFocusFromAControlAndGivesItToNone)
{
    const struct
    {
        const char* where;
        int page;
        juce::Point<float> at;
        const char* expected;
    } rows[] = {
        { "the header", 10, { 1000.0f, 12.0f }, "surface" },
        { "the assistant's emblem", 10, { 130.0f, 250.0f }, "surface" },
        { "the gate page's readings", 9, { 530.0f, 240.0f }, "surface" },
        { "the page title", 2, { 150.0f, 176.0f }, "surface" },
        // A control's caption belongs to its widget.
        { "a knob's caption", 2, { 128.0f, 290.0f }, "comp.threshold" },
    };

    for (const auto& row : rows)
    {
        ui().selectTab (row.page);
        ASSERT_TRUE (focus (ui().loadButton));
        click (row.at);
        EXPECT_EQ (focusName(), row.expected) << row.where;
    }
}

TEST_F (FocusTest, TabOrderFollowsTheHeaderTheTabsThePageHeaderAndThenThePagesRows)
{
    setPlain ("sat.bands", 5.0f); // six bands: all five splits enabled
    const auto gate = [] (std::initializer_list<int> rows)
    {
        std::vector<juce::String> ids;
        for (auto r : rows)
        {
            const auto& row = gateRows[(size_t) r];
            const auto knob = row.kind == (int) Control::Kind::Slider;
            ids.push_back (juce::String ("gate.") + row.idSuffix + (knob ? "+" : ""));
        }
        return ids;
    };

    const struct
    {
        const char* name;
        std::function<void()> show;
        std::vector<juce::String> page;
    } cases[] = {
        { "overview", [this] { ui().selectTab (0); },
          { "gate.enabled", "tune.enabled", "eq.enabled", "comp.enabled", "deess.enabled", "Open OrvGate",
            "Open OrvTune", "Open OrvEQ", "Open OrvComp", "Open OrvDeEss", "sat.enabled", "verb.enabled",
            "delay.enabled", "drive.enabled", "Open OrvSat", "Open OrvVerb", "Open OrvDelay", "Open OrvDrive",
            "Signal chain order" } },
        { "tune basic", [this] { ui().selectTab (1); },
          { "advanced.controls", "tune.enabled", "tune.key", "tune.scale", "tune.speed+", "tune.amount+",
            "tune.humanize+", "tune.transpose+", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" } },
        { "tune advanced", [this] { showAdvanced (1); },
          { "advanced.controls", "tune.enabled", "tune.key", "tune.scale", "tune.humanize+", "tune.tracking+",
            "tune.speed+", "tune.amount+", "tune.vibrato+", "tune.vibratoRate+", "tune.transpose+", "tune.midi",
            "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" } },
        { "comp basic", [this] { ui().selectTab (2); },
          { "advanced.controls", "comp.enabled", "comp.threshold+", "comp.ratio", "comp.attack", "comp.release+",
            "comp.makeup+", "comp.mix+" } },
        { "comp advanced", [this] { showAdvanced (2); },
          { "advanced.controls", "comp.enabled", "comp.threshold+", "comp.ratio", "comp.attack", "comp.release+",
            "comp.knee", "comp.makeup+", "comp.mix+", "comp.type", "comp.thrust", "comp.link+" } },
        { "sat advanced", [this] { showAdvanced (4); ui().timerCallback(); },
          { "advanced.controls", "sat.enabled", "sat.bands", "sat.drive+", "sat.mix+", "sat.cross1+", "sat.cross2+",
            "sat.cross3+", "sat.cross4+", "sat.cross5+", "Saturation band to edit", "sat.b1.drive+", "sat.b1.mix+",
            "sat.b1.level+", "sat.b1.style" } },
        { "eq", [this] { ui().selectTab (8); },
          { "eq.enabled", "Equalizer response and live spectrum", "EQ band 1 gain+", "EQ band 2 gain+",
            "EQ band 3 gain+", "EQ band 4 gain+", "EQ band 5 gain+", "EQ band 6 gain+", "EQ band 7 gain+",
            "Equalizer band to edit", "eq.b1.freq+", "eq.b1.gain+", "eq.b1.q+", "eq.b1.type" } },
        { "gate basic", [this] { ui().selectTab (9); },
          joined ({ { "advanced.controls", "gate.enabled" }, gate ({ 0, 2, 6, 7, 8, 19 }) }) },
        { "assistant setup", [this] { ui().selectTab (10); },
          { "wrenly.provider", "wrenly.getKey", "wrenly.model", "wrenly.key", "wrenly.useAI", "wrenly.offline" } },
        { "assistant main", [this] { ui().selectTab (10); ui().wrenlyPage->showSetup (false); },
          { "wrenly.prompt", "wrenly.ask", "wrenly.details", "wrenly.mode", "Research artist reference online",
            "wrenly.connection" } },
    };

    for (const auto& c : cases)
    {
        c.show();
        EXPECT_EQ (joinedText (tabOrder()), joinedText (joined ({ header, tabNames, c.page, footer }))) << c.name;
    }
}

TEST_F (FocusTest, TabKeyWalksTheGateSheetAndScrollsEachControlIntoView)
{
    showAdvanced (9);
    ASSERT_NE (ui().gatePage, nullptr);
    auto& viewport = ui().gatePage->viewport;
    ASSERT_LT (viewport.getHeight(), PageSheet::advancedHeight) << "the sheet must scroll for this test";

    const auto expected = ui().createKeyboardFocusTraverser()->getAllComponents (&ui());
    ASSERT_TRUE (focus (ui().presetBox));
    std::set<Control*> sheetControls;
    for (size_t i = 1; i <= expected.size(); ++i)
    {
        tab();
        ASSERT_TRUE (holdWindowFocus (*editor));
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        // After the last widget, Tab comes round to the first.
        ASSERT_EQ (nameOf (focused), nameOf (expected[i % expected.size()])) << "step " << i;
        if (! ui().gatePage->sheet.isParentOf (focused))
            continue;

        auto* control = focused->findParentComponentOfClass<Control>();
        ASSERT_NE (control, nullptr);
        sheetControls.insert (control);
        EXPECT_TRUE (viewport.getViewArea().contains (control->getBounds()))
            << nameOf (focused) << " at " << control->getBounds().toString() << " outside the view "
            << viewport.getViewArea().toString();
    }
    EXPECT_EQ (sheetControls.size(), ui().gatePage->sheet.controls.size());
}

TEST_F (FocusTest, APageChangeHandsTheFocusToTheSelectedTabAndReturnThenOpensNothing)
{
    struct Step
    {
        const char* what;
        std::function<void()> act;
        int page;
    };

    const Step steps[] = {
        { "Return on a tab", [this] { ASSERT_TRUE (focus (ui().tabs[3])); pressReturn(); }, 3 },
        { "a click on a tab", [this] { click (ui().tabs[8]); }, 8 },
        { "a click on a tab while a knob has the focus",
          [this]
          {
              ui().selectTab (2);
              ASSERT_TRUE (focus (widgetOf ("comp.threshold")));
              click (ui().tabs[9]);
          },
          9 },
        { "Return on Open controls",
          [this]
          {
              click (ui().tabs[0]);
              ASSERT_TRUE (focus (ui().openButtons[4]));
              pressReturn();
          },
          5 },
        { "a click on Open controls",
          [this]
          {
              click (ui().tabs[0]);
              click (ui().openButtons[1]);
          },
          2 },
        { "Return on Continue offline",
          [this]
          {
              click (ui().tabs[10]);
              ASSERT_TRUE (ui().wrenlyPage->setupShown);
              ASSERT_TRUE (focus (ui().wrenlyPage->offlineButton));
              pressReturn();
          },
          0 },
        { "a click on Continue offline",
          [this]
          {
              click (ui().tabs[10]);
              ui().wrenlyPage->showSetup (true);
              click (ui().wrenlyPage->offlineButton);
          },
          0 },
        { "a knob's page changed while it has the focus",
          [this]
          {
              ui().selectTab (3);
              ASSERT_TRUE (focus (widgetOf ("deess.frequency")));
              ui().selectTab (6);
          },
          6 },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.act();
        EXPECT_EQ (ui().page, step.page);
        EXPECT_EQ (focusName(), pageNames[(size_t) step.page]);

        pressReturn();
        EXPECT_EQ (ui().fileChooser, nullptr) << "Return opened a preset dialog";
        EXPECT_EQ (ui().page, step.page);
        EXPECT_EQ (focusName(), pageNames[(size_t) step.page]);
    }
}

TEST_F (FocusTest, TheEditorLeavesAFocusItDoesNotHoldAlone)
{
    // Stands in for the host: a text field in a window of its own holds the focus.
    juce::Component hostWindow;
    juce::TextEditor hostField;
    hostWindow.setSize (300, 60);
    hostField.setBounds (10, 10, 280, 40);
    hostWindow.addAndMakeVisible (hostField);
    show (hostWindow);
    ASSERT_TRUE (focusOn (hostWindow, hostField));

    // Nothing is pumped between the steps and the checks: only the editor itself could have
    // moved the focus, not another program on the display.
    ui().selectTab (3);
    ui().selectTab (10);
    ui().wrenlyPage->onContinueOffline();
    EXPECT_EQ (ui().page, 0);
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &hostField) << "a page change took the focus";

    // A new editor, built and shown, takes nothing either.
    editor->removeFromDesktop();
    open();
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &hostField) << "building an editor took the focus";
    show (*editor);
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &hostField) << "showing an editor took the focus";

    hostWindow.removeFromDesktop();
}

//==================================================================================================
TEST_F (FocusTest, AFocusedChoiceBoxShowsTheRingAtEveryScale)
{
    const struct
    {
        const char* name;
        int page;
        std::function<juce::ComboBox&()> box;
    } rows[] = {
        { "preset", 10, [this] () -> juce::ComboBox& { return ui().presetBox; } },
        { "choice-control", 2,
          [this] () -> juce::ComboBox& { return dynamic_cast<Control&> (*find ("comp.ratio")).box; } },
        { "eq-band", 8, [this] () -> juce::ComboBox& { return ui().eqBandBox; } },
        { "assistant-provider", 10, [this] () -> juce::ComboBox& { return ui().wrenlyPage->providerBox; } },
        { "assistant-mode", 10,
          [this] () -> juce::ComboBox&
          {
              ui().wrenlyPage->showSetup (false);
              return ui().wrenlyPage->modeBox;
          } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ui().selectTab (row.page);
        auto& box = row.box();
        ASSERT_TRUE (harness::isVisibleWithin (box, ui()));
        const auto w = (float) box.getWidth(), h = (float) box.getHeight();
        // Points on the panel's outline, clear of the text and the chevron.
        const juce::Point<float> ring[] { { w - 28.0f, 2.5f }, { w - 28.0f, h - 2.5f }, { 1.5f, h / 2 },
                                          { w - 1.5f, h / 2 } };
        // The box with the surface around it, for a person to look at.
        const auto around = harness::designBounds (box, ui()).expanded (24, 16);

        for (auto scale : { 1.0f, 1.5f })
        {
            ASSERT_TRUE (focus (ui()));
            const auto plain = harness::snapshot (box, scale);
            ASSERT_TRUE (focus (box));
            const auto focused = harness::snapshot (box, scale);
            harness::saveSnapshot (ui().createComponentSnapshot (around, true, scale),
                                   juce::String ("focus-") + row.name + "@" + juce::String (scale, 1) + "x");

            for (auto p : ring)
            {
                // A unit around the point: the snapshot's pixel grid need not match the scale exactly.
                const auto near = juce::Rectangle<float> (p.x - 1.0f, p.y - 1.0f, 2.0f, 2.0f);
                const auto where = "scale " + juce::String (scale) + " at " + p.toString();
                EXPECT_TRUE (harness::containsColour (plain, near, shadow, scale, 12)) << "unfocused, " << where;
                EXPECT_FALSE (harness::containsColour (plain, near, phosphor, scale, 60)) << "unfocused, " << where;
                EXPECT_TRUE (harness::containsColour (focused, near, phosphor, scale, 12)) << "focused, " << where;
            }
        }
    }
}

TEST_F (FocusTest, EveryWidgetTabReachesShowsThatItHasTheFocus)
{
    setPlain ("sat.bands", 5.0f);
    std::vector<std::pair<juce::String, std::function<void()>>> views;
    views.emplace_back ("overview", [this] { ui().selectTab (0); });
    for (int n = 1; n <= 9; ++n)
        views.emplace_back (pageNames[(size_t) n],
                            [this, n]
                            {
                                if (n == 8)
                                    ui().selectTab (n);
                                else
                                    showAdvanced (n);
                                ui().timerCallback();
                            });
    views.emplace_back ("assistant setup", [this] { ui().selectTab (10); });
    views.emplace_back ("assistant main",
                        [this]
                        {
                            ui().selectTab (10);
                            ui().wrenlyPage->showSetup (false);
                        });

    for (const auto& [view, showView] : views)
    {
        showView();
        const auto widgets = ui().createKeyboardFocusTraverser()->getAllComponents (&ui());
        ASSERT_TRUE (focus (ui()));
        std::vector<int> plain;
        for (auto* widget : widgets)
            plain.push_back (ringPixels (harness::snapshot (*widget)));

        // Reached by Tab, as a keyboard user reaches them: a knob's value box opens its text field
        // only then.
        for (size_t i = 0; i < widgets.size(); ++i)
        {
            tab();
            ASSERT_TRUE (holdWindowFocus (*editor));
            auto* focused = juce::Component::getCurrentlyFocusedComponent();
            ASSERT_TRUE (focused == widgets[i] || widgets[i]->isParentOf (focused))
                << view << ": " << nameOf (focused) << " instead of " << nameOf (widgets[i]);
            EXPECT_GE (ringPixels (harness::snapshot (*widgets[i])), plain[i] + 20)
                << view << ": " << nameOf (widgets[i]) << " shows no focus";
        }
    }
}
