#include "EditorHarness.h"

#include "../../tools/HeadlessDisplay.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <typeinfo>
#include <memory>

namespace juce
{
#if JUCE_LINUX || JUCE_BSD || JUCE_WINDOWS
// The framework's own single-message dispatch (used by its plug-in message threads); the public
// dispatch loop is compiled out when modal loops are not permitted.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
#endif
} // namespace juce

namespace harness
{
namespace
{

class EditorEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
#if JUCE_LINUX || JUCE_BSD
        const auto* display = std::getenv ("DISPLAY");
        ASSERT_TRUE (display != nullptr && *display != 0)
            << "The editor tests need an X display: run them under Xvfb (scripts/test.sh starts one).";
        ondrel::installXErrorHandler();
#endif
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        if (gui == nullptr)
            return;
        // Let pending asynchronous deletions and updates run before the framework shuts down.
        pumpMessages (0);
        gui.reset();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment (new EditorEnvironment());

void collect (juce::Component& component, const std::function<bool (juce::Component&)>& matches,
              std::vector<juce::Component*>& found, bool firstOnly)
{
    if (matches (component))
    {
        found.push_back (&component);
        if (firstOnly)
            return;
    }

    for (auto* child : component.getChildren())
    {
        collect (*child, matches, found, firstOnly);
        if (firstOnly && ! found.empty())
            return;
    }
}

void describe (const juce::Component& component, const juce::Component& root, int depth, juce::String& out)
{
    out << juce::String::repeatedString ("  ", depth) << typeid (component).name() << " id=\""
        << component.getComponentID() << "\" name=\"" << component.getName() << "\" bounds="
        << designBounds (component, root).toString() << (component.isVisible() ? " visible" : " hidden")
        << (component.isEnabled() ? "" : " disabled");

    if (component.getAlpha() < 1.0f)
        out << " alpha=" << component.getAlpha();
    if (auto* button = dynamic_cast<const juce::Button*> (&component))
        out << " text=\"" << button->getButtonText() << "\" on=" << (button->getToggleState() ? 1 : 0);
    else if (auto* label = dynamic_cast<const juce::Label*> (&component))
        out << " text=\"" << label->getText() << "\"";
    else if (auto* box = dynamic_cast<const juce::ComboBox*> (&component))
        out << " text=\"" << box->getText() << "\"";
    else if (auto* editor = dynamic_cast<const juce::TextEditor*> (&component))
        out << " text=\"" << editor->getText().substring (0, 60) << "\"";
    out << "\n";

    for (auto* child : component.getChildren())
        describe (*child, root, depth + 1, out);
}

bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
           && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
           && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance
           && std::abs ((int) a.getAlpha() - (int) b.getAlpha()) <= tolerance;
}
} // namespace

//==================================================================================================
juce::Component* findById (juce::Component& root, const juce::String& id)
{
    std::vector<juce::Component*> found;
    collect (root, [&id] (juce::Component& c) { return c.getComponentID() == id; }, found, true);
    return found.empty() ? nullptr : found.front();
}

std::vector<juce::Component*> findAllById (juce::Component& root, const juce::String& id)
{
    std::vector<juce::Component*> found;
    collect (root, [&id] (juce::Component& c) { return c.getComponentID() == id; }, found, false);
    return found;
}

juce::Component* findByName (juce::Component& root, const juce::String& name)
{
    std::vector<juce::Component*> found;
    collect (root, [&name] (juce::Component& c) { return c.getName() == name; }, found, true);
    return found.empty() ? nullptr : found.front();
}

juce::Rectangle<int> designBounds (const juce::Component& component, const juce::Component& root)
{
    return root.getLocalArea (&component, component.getLocalBounds());
}

juce::Rectangle<float> designBoundsFloat (const juce::Component& component, const juce::Component& root)
{
    return root.getLocalArea (&component, component.getLocalBounds().toFloat());
}

bool isVisibleWithin (const juce::Component& component, const juce::Component& root)
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
    {
        if (! c->isVisible())
            return false;
        if (c == &root)
            return true;
    }
    return false;
}

juce::String tooltipOf (const juce::Component& component)
{
    if (auto* client = dynamic_cast<const juce::TooltipClient*> (&component))
        return const_cast<juce::TooltipClient*> (client)->getTooltip();
    return {};
}

juce::String describeTree (const juce::Component& root)
{
    juce::String out;
    describe (root, root, 0, out);
    return out;
}

//==================================================================================================
juce::Image snapshot (juce::Component& component, float scale)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, scale);
}

juce::Colour pixelAt (const juce::Image& image, juce::Point<float> point, float scale)
{
    const auto x = (int) std::floor (point.x * scale), y = (int) std::floor (point.y * scale);
    if (! image.isValid() || x < 0 || y < 0 || x >= image.getWidth() || y >= image.getHeight())
        return juce::Colours::transparentBlack;
    return image.getPixelAt (x, y);
}

::testing::AssertionResult hasColourAt (const juce::Image& image, juce::Point<float> point, juce::Colour expected,
                                        float scale, int tolerance)
{
    const auto actual = pixelAt (image, point, scale);
    if (near (actual, expected, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel at " << point.toString() << " (scale " << scale << ") is "
                                         << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true);
}

bool containsColour (const juce::Image& image, juce::Rectangle<float> area, juce::Colour colour, float scale,
                     int tolerance)
{
    const auto pixels = (area * scale).getSmallestIntegerContainer().getIntersection (image.getBounds());
    for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
        for (int x = pixels.getX(); x < pixels.getRight(); ++x)
            if (near (image.getPixelAt (x, y), colour, tolerance))
                return true;
    return false;
}

namespace
{
/** Per pixel, how far it stands out from the background (0..1). Marks below 0.15 count as none:
    they are fringes, faint grid lines and dividers in the shadow colour, which the editor draws
    through some text rectangles (a card's divider runs under its tagline). */
std::vector<float> inkOf (const juce::Image& image, juce::Rectangle<int> pixels, juce::Colour background)
{
    std::vector<float> ink ((size_t) (pixels.getWidth() * pixels.getHeight()), 0.0f);
    for (int y = 0; y < pixels.getHeight(); ++y)
        for (int x = 0; x < pixels.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (pixels.getX() + x, pixels.getY() + y);
            const auto d = juce::jmax (std::abs ((int) c.getRed() - (int) background.getRed()),
                                       std::abs ((int) c.getGreen() - (int) background.getGreen()),
                                       std::abs ((int) c.getBlue() - (int) background.getBlue()))
                           / 255.0f;
            ink[(size_t) (y * pixels.getWidth() + x)] = d < 0.15f ? 0.0f : d;
        }
    return ink;
}

struct InkSummary
{
    float total = 0.0f;
    int left = -1, right = -1, top = -1, bottom = -1;
    std::vector<float> buckets;
};

InkSummary summarise (const std::vector<float>& ink, int width, int height, int bucketWidth)
{
    InkSummary s;
    s.buckets.assign ((size_t) ((width + bucketWidth - 1) / bucketWidth), 0.0f);
    std::vector<float> rows ((size_t) height, 0.0f);
    for (int x = 0; x < width; ++x)
    {
        float column = 0.0f;
        for (int y = 0; y < height; ++y)
        {
            const auto v = ink[(size_t) (y * width + x)];
            column += v;
            rows[(size_t) y] += v;
        }
        s.total += column;
        s.buckets[(size_t) (x / bucketWidth)] += column;
        if (column > 0.5f)
        {
            s.left = s.left < 0 ? x : s.left;
            s.right = x;
        }
    }
    for (int y = 0; y < height; ++y)
        if (rows[(size_t) y] > 0.5f)
        {
            s.top = s.top < 0 ? y : s.top;
            s.bottom = y;
        }
    return s;
}
} // namespace

::testing::AssertionResult hasTextAt (const juce::Image& image, juce::Rectangle<int> area, const juce::String& text,
                                      const juce::Font& font, juce::Colour colour,
                                      juce::Justification justification, juce::Colour background, float scale)
{
    const auto pixels = (area.toFloat() * scale).getSmallestIntegerContainer();
    if (! image.getBounds().contains (pixels))
        return ::testing::AssertionFailure() << "area " << area.toString() << " lies outside the image";

    juce::Image expected (juce::Image::ARGB, pixels.getWidth(), pixels.getHeight(), true);
    {
        juce::Graphics g (expected);
        g.fillAll (background);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.setFont (font);
        g.setColour (colour);
        g.drawText (text, juce::Rectangle<int> (area.getWidth(), area.getHeight()), justification, true);
    }

    const auto bucket = juce::jmax (1, juce::roundToInt (3.0f * scale));
    const auto want = summarise (inkOf (expected, expected.getBounds(), background), pixels.getWidth(),
                                 pixels.getHeight(), bucket);
    const auto got = summarise (inkOf (image, pixels, background), pixels.getWidth(), pixels.getHeight(), bucket);

    float distance = 0.0f;
    for (size_t i = 0; i < want.buckets.size(); ++i)
        distance += std::abs (want.buckets[i] - got.buckets[i]);
    distance /= juce::jmax (1.0f, want.total);

    // The same words in the same place come within about 1 % of the rendering; a sign changed
    // from minus to plus in "-100" is 10 % off, so 6 % tells them apart with room for the
    // resampling of a cached background.
    const auto slack = 2.0f * scale;
    const bool matches = want.total > 0.0f && std::abs (got.total - want.total) <= 0.06f * want.total
                         && distance <= 0.06f && std::abs (got.left - want.left) <= slack
                         && std::abs (got.right - want.right) <= slack && std::abs (got.top - want.top) <= slack
                         && std::abs (got.bottom - want.bottom) <= slack;
    if (matches)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure()
           << "\"" << text << "\" in " << area.toString() << ": ink " << got.total << " (expected " << want.total
           << "), columns " << got.left << ".." << got.right << " (expected " << want.left << ".." << want.right
           << "), rows " << got.top << ".." << got.bottom << " (expected " << want.top << ".." << want.bottom
           << "), profile distance " << distance;
}

juce::Image paintOnly (juce::Component& component, float scale, juce::Colour background)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) component.getWidth() * scale),
                       juce::roundToInt ((float) component.getHeight() * scale), true);
    juce::Graphics g (image);
    g.fillAll (background);
    g.addTransform (juce::AffineTransform::scale (scale));
    component.paint (g);
    return image;
}

juce::File snapshotFolder()
{
    const auto* folder = std::getenv ("ONDREL_EDITOR_SNAPSHOTS");
    if (folder == nullptr || *folder == 0)
        return {};
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (folder));
}

juce::File saveSnapshot (const juce::Image& image, const juce::String& name)
{
    const auto folder = snapshotFolder();
    if (folder == juce::File() || ! image.isValid() || ! folder.createDirectory())
        return {};

    juce::String fileName;
    for (auto c : name)
        fileName << (juce::CharacterFunctions::isLetterOrDigit (c) || c == '.' || c == '-' || c == '_' || c == '@'
                         ? juce::String::charToString (c)
                         : juce::String ("_"));

    auto file = folder.getChildFile (fileName + ".png");
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
        return {};
    return file;
}

juce::Image snapshotAndSave (juce::Component& component, const juce::String& name, float scale)
{
    auto image = snapshot (component, scale);
    saveSnapshot (image, name + "@" + juce::String (scale, 1) + "x");
    return image;
}

//==================================================================================================
void pumpMessages (int milliseconds)
{
#if JUCE_LINUX || JUCE_BSD || JUCE_WINDOWS
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, milliseconds);
    do
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        if (milliseconds > 0)
            juce::Thread::sleep (2);
    } while (juce::Time::getMillisecondCounter() < end);
#else
    juce::ignoreUnused (milliseconds);
#endif
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, timeoutMs);
    for (;;)
    {
        if (condition())
            return true;
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
#if JUCE_LINUX || JUCE_BSD || JUCE_WINDOWS
        if (! juce::dispatchNextMessageOnSystemQueue (true))
#endif
            juce::Thread::sleep (2);
    }
}

juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> position, juce::ModifierKeys modifiers,
                             std::optional<juce::Point<float>> downPosition, int numberOfClicks)
{
    const auto now = juce::Time::getCurrentTime();
    const auto down = downPosition.value_or (position);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &target, &target, now, down, now, numberOfClicks,
                             position != down);
}

void drag (juce::Component& target, juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys modifiers,
           int steps)
{
    if (! modifiers.isLeftButtonDown())
        modifiers = modifiers.withFlags (juce::ModifierKeys::leftButtonModifier);

    target.mouseDown (mouseEvent (target, from, modifiers, from));
    for (int i = 1; i <= juce::jmax (1, steps); ++i)
    {
        const auto t = (float) i / (float) juce::jmax (1, steps);
        target.mouseDrag (mouseEvent (target, from + (to - from) * t, modifiers, from));
    }
    target.mouseUp (mouseEvent (target, to, modifiers.withoutMouseButtons(), from));
}

} // namespace harness
