#pragma once

// Editor test harness: every editor test runs in-process against the X display of the test
// command (Xvfb). Linking EditorHarness.cpp installs a GoogleTest environment that sets an X error
// handler, starts the framework's GUI subsystem once for the whole executable and makes the
// editor's background caches record the glyphs painted into them.
//
// Tests find components by component id, compare bounds in design units (the coordinates of a
// root component such as the editor's 1120 x 740 surface), check visibility, texts and tooltips,
// and render snapshots to check solid fills at known points (never text pixels) and, from the
// glyphs a snapshot records, which text is painted where. When ONDREL_EDITOR_SNAPSHOTS names a
// folder, saveSnapshot writes PNG files into it so that a person can look at them.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace harness
{

//==================================================================================================
// Component tree.

/** The first component, depth-first from `root` (included), whose component id is `id`. */
juce::Component* findById (juce::Component& root, const juce::String& id);

/** Every component under `root` (included) whose component id is `id`, depth-first. */
std::vector<juce::Component*> findAllById (juce::Component& root, const juce::String& id);

/** The first component, depth-first from `root` (included), whose name is `name`. */
juce::Component* findByName (juce::Component& root, const juce::String& name);

/** findById, cast to a type; null when missing or of another type. */
template <typename ComponentType>
ComponentType* findAs (juce::Component& root, const juce::String& id)
{
    return dynamic_cast<ComponentType*> (findById (root, id));
}

/** The component's bounds in `root`'s coordinates (design units when `root` is the scaled
    surface), through every transform between them. */
juce::Rectangle<int> designBounds (const juce::Component& component, const juce::Component& root);
juce::Rectangle<float> designBoundsFloat (const juce::Component& component, const juce::Component& root);

/** True when the component and all its parents up to `root` are visible (Component::isShowing
    also needs a desktop window). */
bool isVisibleWithin (const juce::Component& component, const juce::Component& root);

/** The tooltip of a component that carries one; empty otherwise. */
juce::String tooltipOf (const juce::Component& component);

/** One line per component under `root`: depth, type, id, name, bounds in root units, visible,
    enabled, alpha, text or toggle state. For failure messages. */
juce::String describeTree (const juce::Component& root);

//==================================================================================================
// Snapshots.

/** Renders the component (and its children) at `scale` as createComponentSnapshot does, into an
    image that also records the glyphs painted into it (see hasTextAt). */
juce::Image snapshot (juce::Component& component, float scale = 1.0f);

/** The pixel of a snapshot taken at `scale` under the point `point` of the component's own
    coordinates. Transparent black outside the image. */
juce::Colour pixelAt (const juce::Image& image, juce::Point<float> point, float scale = 1.0f);

/** Checks that the snapshot's pixel at `point` (component coordinates) is `expected`, each
    channel within `tolerance`. */
::testing::AssertionResult hasColourAt (const juce::Image& image, juce::Point<float> point, juce::Colour expected,
                                        float scale = 1.0f, int tolerance = 3);

/** Whether any pixel inside `area` (component coordinates) is within `tolerance` of `colour`. */
bool containsColour (const juce::Image& image, juce::Rectangle<float> area, juce::Colour colour,
                     float scale = 1.0f, int tolerance = 3);

/** Checks that `text` is what is painted in `area` (component coordinates) of an image that
    snapshot or paintOnly rendered at `scale`. Such an image carries every glyph painted into it,
    also those painted into a cached image (see orv::editor::cacheImage) that was then drawn into
    it, and so does every image drawn from it in turn. The expected text is drawn as
    Graphics::drawText draws it into `area` (with an ellipsis when too wide) and compared glyph by
    glyph with the painted glyphs whose origin (the left end of the baseline) lies inside `area`,
    read left to right: the same glyphs of the same typeface and style in the same order (spaces
    are never painted) and none extra or missing, each with a font height within 2 %, its colour
    (with alpha) within 3 levels per channel and its origin within 2 units of where `text` puts
    it. Pixels are not compared: a glyph that later painting covers still counts. */
::testing::AssertionResult hasTextAt (const juce::Image& image, juce::Rectangle<int> area, const juce::String& text,
                                      const juce::Font& font, juce::Colour colour,
                                      juce::Justification justification, float scale = 1.0f);

/** Renders only the component's own paint() (no children) at `scale` over `background`: what
    it draws itself, with the glyphs recorded as by snapshot. */
juce::Image paintOnly (juce::Component& component, float scale = 1.0f,
                       juce::Colour background = juce::Colours::transparentBlack);

/** The folder named by ONDREL_EDITOR_SNAPSHOTS, or a non-existent File when it is not set. */
juce::File snapshotFolder();

/** Writes the image as `name`.png into the snapshot folder when ONDREL_EDITOR_SNAPSHOTS is set
    (characters other than letters, digits, '.', '-', '_' and '@' become '_'). Returns the file written,
    or a non-existent File. */
juce::File saveSnapshot (const juce::Image& image, const juce::String& name);

/** snapshot + saveSnapshot, the name suffixed with the scale ("knob@1.5x"). */
juce::Image snapshotAndSave (juce::Component& component, const juce::String& name, float scale = 1.0f);

//==================================================================================================
// Events.

/** Runs the message loop for about `milliseconds`, dispatching timers and async updates. */
void pumpMessages (int milliseconds);

/** Runs the message loop until `condition` holds (checked between messages) or `timeoutMs` has
    passed; returns whether it holds. For what a timer, an asynchronous update, a thread, a child
    process or a file brings about: a loaded machine can take far longer than an idle one, so the
    deadline is generous and a passing test waits only as long as it must. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 20000);

/** A mouse event aimed at `target` at `position` (its own coordinates), pressed at `downPosition`
    (default: `position`). Feed it to the component's mouseDown/mouseDrag/mouseUp directly. */
juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> position,
                             juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier,
                             std::optional<juce::Point<float>> downPosition = {}, int numberOfClicks = 1);

/** Sends a press at `from`, drags in `steps` equal moves to `to`, releases there; `modifiers` are
    held throughout (add leftButtonModifier yourself if needed; it is added when missing). */
void drag (juce::Component& target, juce::Point<float> from, juce::Point<float> to,
           juce::ModifierKeys modifiers = {}, int steps = 10);

} // namespace harness
