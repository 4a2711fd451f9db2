/*
 * Renders editor components into software images that also keep a list of the glyphs painted into
 * them, and gives tests ways to find, inspect, paint and drive those components. A
 * RecordingImageType makes RecordingPixelData. Each Graphics on such an image gets a
 * RecordingContext, which forwards every call to the software renderer and tracks the transform,
 * fill and layer opacity so that it can append each drawn glyph, in image pixels, to the image's
 * list. hasTextAt draws the expected text the same way into a second recording image and compares
 * the two glyph lists in reading order. A global test environment starts the GUI framework once
 * before any test, and the message pumps and mouse helpers work on that framework's queue.
 */
#include "EditorHarness.h"

#include "../../tools/HeadlessDisplay.h"
#include "EditorLook.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <tuple>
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
//==================================================================================================
// Images that record the glyphs painted into them. The pixels are those of a plain software image
// drawn by the framework's own renderer; beside them each image keeps a list of the glyphs that
// reached it, so that a test can check which text is painted where without reading text pixels.

/** One glyph as it landed in an image. */
struct PaintedGlyph
{
    // The glyph number in the font's typeface; it is compared with the expected number directly,
    // and characterOf maps it back to a character only for messages.
    int glyph = 0;
    juce::Font font;               // as selected when it was drawn, in the user space of toImage
    juce::Colour colour;           // fill colour times the opacity of the layers and images it went through
    juce::AffineTransform toImage; // from that user space, with the glyph's origin at (0, 0), to image pixels
    juce::Rectangle<float> box;    // the glyph's outline bounds in image pixels
};

// Declared ahead because RecordingContext keeps a counted pointer to the image it records into,
// and the methods that touch its glyph list are defined after both classes.
class RecordingPixelData;

/** Forwards every call to the software renderer of the recording image's pixels and records the
    glyphs it draws, with the glyphs of recording images it draws, where they are not clipped away.
    It tracks the transform and the fill itself, as the renderer does not tell them. */
class RecordingContext final : public juce::LowLevelGraphicsContext
{
public:
    // Owns the software context of the image's pixels; the counted pointer keeps the image and its
    // glyph list alive as long as this context.
    RecordingContext (std::unique_ptr<juce::LowLevelGraphicsContext> innerContext,
                      juce::ReferenceCountedObjectPtr<RecordingPixelData> target)
        : inner (std::move (innerContext)), image (std::move (target))
    {
    }

    bool isVectorDevice() const override { return inner->isVectorDevice(); }

    // The translation goes before the existing transform, so a user-space point is shifted first.
    // With a tracked scale of 2 and an origin of (10, 0), the point (0, 0) lands at (20, 0).
    void setOrigin (juce::Point<int> origin) override
    {
        state.transform = juce::AffineTransform::translation (origin.toFloat()).followedBy (state.transform);
        inner->setOrigin (origin);
    }

    // Prepended for the same reason as in setOrigin, so the tracked transform keeps pace with the
    // renderer's.
    void addTransform (const juce::AffineTransform& t) override
    {
        state.transform = t.followedBy (state.transform);
        inner->addTransform (t);
    }

    float getPhysicalPixelScaleFactor() override { return inner->getPhysicalPixelScaleFactor(); }
    // Clipping is left entirely to the inner context; record asks it whether a glyph survives.
    bool clipToRectangle (const juce::Rectangle<int>& r) override { return inner->clipToRectangle (r); }
    bool clipToRectangleList (const juce::RectangleList<int>& r) override { return inner->clipToRectangleList (r); }
    void excludeClipRectangle (const juce::Rectangle<int>& r) override { inner->excludeClipRectangle (r); }
    void clipToPath (const juce::Path& p, const juce::AffineTransform& t) override { inner->clipToPath (p, t); }
    void clipToImageAlpha (const juce::Image& i, const juce::AffineTransform& t) override { inner->clipToImageAlpha (i, t); }
    bool clipRegionIntersects (const juce::Rectangle<int>& r) override { return inner->clipRegionIntersects (r); }
    juce::Rectangle<int> getClipBounds() const override { return inner->getClipBounds(); }
    bool isClipEmpty() const override { return inner->isClipEmpty(); }

    // Pushed here and popped in restoreState, so the tracked transform and fill follow the
    // renderer's own state stack.
    void saveState() override
    {
        saved.push_back (state);
        inner->saveState();
    }

    void restoreState() override
    {
        popState();
        inner->restoreState();
    }

    // The state is saved so that endTransparencyLayer restores the earlier opacity. Opacities
    // multiply: two nested layers of 0.5 give glyphs a factor of 0.25.
    void beginTransparencyLayer (float opacity) override
    {
        saved.push_back (state);
        state.layerOpacity *= opacity;
        inner->beginTransparencyLayer (opacity);
    }

    void endTransparencyLayer() override
    {
        popState();
        inner->endTransparencyLayer();
    }

    // Kept so that glyph colours and image opacities can be read back, which the inner context
    // does not allow.
    void setFill (const juce::FillType& fill) override
    {
        state.fill = fill;
        inner->setFill (fill);
    }

    // This changes only the opacity of the tracked fill, which drawImage reads.
    void setOpacity (float opacity) override
    {
        state.fill.setOpacity (opacity);
        inner->setOpacity (opacity);
    }

    void setInterpolationQuality (juce::Graphics::ResamplingQuality q) override { inner->setInterpolationQuality (q); }
    void fillAll() override { inner->fillAll(); }
    void fillRect (const juce::Rectangle<int>& r, bool replace) override { inner->fillRect (r, replace); }
    void fillRect (const juce::Rectangle<float>& r) override { inner->fillRect (r); }
    void fillRectList (const juce::RectangleList<float>& r) override { inner->fillRectList (r); }
    void fillPath (const juce::Path& p, const juce::AffineTransform& t) override { inner->fillPath (p, t); }
    void drawLine (const juce::Line<float>& l) override { inner->drawLine (l); }
    // The font lives only in the inner context; drawGlyph reads it back from there.
    void setFont (const juce::Font& font) override { inner->setFont (font); }
    const juce::Font& getFont() override { return inner->getFont(); }

    // Text layouts come through as glyphs.
    bool drawTextLayout (const juce::AttributedString&, const juce::Rectangle<float>&) override { return false; }

    // Builds a record of the glyph before it is painted. Glyph outlines are in units of the font
    // height, so a glyph of height 10 whose outline spans x from 0 to 0.5 covers 0 to 5 in user
    // space before t is applied.
    void drawGlyph (int glyphNumber, const juce::AffineTransform& t) override
    {
        const auto& font = inner->getFont();
        juce::Path outline;
        if (auto typeface = font.getTypefacePtr())
            typeface->getOutlineForGlyph (glyphNumber, outline);

        const auto toUser =
            juce::AffineTransform::scale (font.getHeight() * font.getHorizontalScale(), font.getHeight()).followedBy (t);
        // Gradient and image fills are recorded as transparent black, so text drawn with them only
        // matches expected text of that colour.
        const auto colour = state.fill.isColour() ? state.fill.colour : juce::Colours::transparentBlack;
        record ({ glyphNumber, font, colour.withMultipliedAlpha (state.layerOpacity), t,
                  outline.getBounds().transformedBy (toUser) });
        inner->drawGlyph (glyphNumber, t);
    }

    // Defined after RecordingPixelData because it reads that class's glyph list.
    void drawImage (const juce::Image& source, const juce::AffineTransform& t) override;

private:
    /** Adds a glyph given in the current user space, unless the clip leaves nothing of it. */
    void record (PaintedGlyph glyph);

    // A restore or layer end with nothing saved leaves the tracked state as it is.
    void popState()
    {
        if (! saved.empty())
        {
            state = saved.back();
            saved.pop_back();
        }
    }

    // The part of the renderer's state that it does not report back, which is needed to place and
    // colour the recorded glyphs.
    struct State
    {
        juce::AffineTransform transform;
        juce::FillType fill;
        float layerOpacity = 1.0f;
    };

    std::unique_ptr<juce::LowLevelGraphicsContext> inner;
    juce::ReferenceCountedObjectPtr<RecordingPixelData> image;
    State state;
    std::vector<State> saved;
};

/** A plain software image and the glyphs painted into it. */
class RecordingPixelData final : public juce::ImagePixelData
{
public:
    // Takes the format and size of the wrapped software pixels. clone passes a copy of an existing
    // glyph list here.
    explicit RecordingPixelData (juce::ImagePixelData::Ptr pixels, std::vector<PaintedGlyph> painted = {})
        : juce::ImagePixelData (pixels->pixelFormat, pixels->width, pixels->height),
          glyphs (std::move (painted)),
          inner (std::move (pixels))
    {
    }

    // Each Graphics on the image gets a recording context over the software context. The image's
    // listeners are told first that its pixels may change.
    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        sendDataChangeMessage();
        return std::make_unique<RecordingContext> (inner->createLowLevelContext(), this);
    }

    // The copy gets copied pixels and the same glyph records, so a copied image still carries its
    // text.
    Ptr clone() override { return *new RecordingPixelData (inner->clone(), glyphs); }

    std::unique_ptr<juce::ImageType> createType() const override;

    // Direct bitmap access goes to the software pixels. Writes made this way are flagged as a
    // change but add no glyphs.
    void initialiseBitmapData (juce::Image::BitmapData& data, int x, int y,
                               juce::Image::BitmapData::ReadWriteMode mode) override
    {
        inner->initialiseBitmapData (data, x, y, mode);
        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

    // Appended in drawing order and never pruned, so a glyph that is later filled over keeps its
    // record.
    std::vector<PaintedGlyph> glyphs;

private:
    juce::ImagePixelData::Ptr inner;
};

// Handed both to Image constructors here and to the editor code, so images made either way keep
// glyph records.
class RecordingImageType final : public juce::ImageType
{
public:
    static constexpr juce::uint32 unclearedColour = 0xffff00ff;

    juce::ImagePixelData::Ptr create (juce::Image::PixelFormat format, int width, int height,
                                      bool clearImage) const override
    {
        // The pixels are cleared whatever the caller asked for, so that an uncleared image can
        // then be filled with the marker colour.
        auto pixels = juce::SoftwareImageType().create (format, width, height, true);

        // An image that is not cleared shows whatever its memory held; here it shows a colour that
        // the editor never paints, so a picture that lets any of it through is seen every time.
        if (! clearImage)
            juce::Image (pixels).clear ({ width, height }, juce::Colour (unclearedColour));

        return *new RecordingPixelData (pixels);
    }

    // Any number that none of the framework's image types uses.
    int getTypeID() const override { return 0x676c7970; }
};

// Images created through this type, for example when one is rescaled or converted, are recording
// images too.
std::unique_ptr<juce::ImageType> RecordingPixelData::createType() const
{
    return std::make_unique<RecordingImageType>();
}

void RecordingContext::record (PaintedGlyph glyph)
{
    // Glyphs without an outline, such as spaces, have an empty box and are dropped. The box is
    // still in the current user space here, the space in which the inner context takes clip
    // queries.
    if (glyph.box.isEmpty() || ! inner->clipRegionIntersects (glyph.box.getSmallestIntegerContainer()))
        return;

    // Only now is the glyph carried into image pixels, through the transform that was current when
    // it was drawn.
    glyph.toImage = glyph.toImage.followedBy (state.transform);
    glyph.box = glyph.box.transformedBy (state.transform);
    image->glyphs.push_back (std::move (glyph));
}

// When the source is a recording image, its glyphs are re-recorded here: t takes source pixels
// into the current user space, and record takes them on into this image. A glyph of full alpha
// drawn with a fill opacity of 0.5 inside a 0.5 layer arrives with alpha 0.25.
void RecordingContext::drawImage (const juce::Image& source, const juce::AffineTransform& t)
{
    if (auto* drawn = dynamic_cast<RecordingPixelData*> (source.getPixelData()))
    {
        // Images are drawn with the opacity of the current fill.
        const auto opacity = state.fill.getOpacity() * state.layerOpacity;
        // Iterating the member itself would break when an image is drawn into itself, because
        // record appends to that same vector.
        const auto glyphs = drawn->glyphs; // the image may be drawn into itself
        for (auto glyph : glyphs)
        {
            glyph.toImage = glyph.toImage.followedBy (t);
            glyph.box = glyph.box.transformedBy (t);
            glyph.colour = glyph.colour.withMultipliedAlpha (opacity);
            record (std::move (glyph));
        }
    }
    inner->drawImage (source, t);
}

/** The glyphs an image rendered by snapshot or paintOnly carries; null for any other image. */
const std::vector<PaintedGlyph>* paintedGlyphs (const juce::Image& image)
{
    // Images made with RecordingImageType answer with their list; any other pixel data gives null,
    // which hasTextAt reports as a failure.
    auto* recording = dynamic_cast<RecordingPixelData*> (image.getPixelData());
    return recording != nullptr ? &recording->glyphs : nullptr;
}


// A global test environment, set up once before all tests and torn down after them.
class EditorEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
#if JUCE_LINUX || JUCE_BSD
        // If DISPLAY is unset or empty, the assertion ends SetUp early, so gui stays null.
        const auto* display = std::getenv ("DISPLAY");
        ASSERT_TRUE (display != nullptr && *display != 0)
            << "The editor tests need an X display: run them under Xvfb (scripts/test.sh starts one).";
        ondrel::installXErrorHandler();
#endif
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        // Hands the editor code a recording image type, so images it creates through that setting
        // carry glyph records too.
        orv::editor::setCacheImageType (std::make_unique<RecordingImageType>());
    }

    void TearDown() override
    {
        // Null when SetUp's assertion failed; there is then no framework to shut down.
        if (gui == nullptr)
            return;
        // Let pending asynchronous deletions and updates run before the framework shuts down.
        pumpMessages (0);
        gui.reset();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

// Registered during static initialisation; the test framework takes ownership of the environment.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment (new EditorEnvironment());

// A depth-first, pre-order walk: a parent comes before its children, and earlier children come
// before later ones. With firstOnly set, the walk stops at the first match.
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

// Writes one line per component, indented two spaces per level, with bounds in the root's
// coordinates. The type name comes from typeid and is whatever the compiler produces.
void describe (const juce::Component& component, const juce::Component& root, int depth, juce::String& out)
{
    out << juce::String::repeatedString ("  ", depth) << typeid (component).name() << " id=\""
        << component.getComponentID() << "\" name=\"" << component.getName() << "\" bounds="
        << designBounds (component, root).toString() << (component.isVisible() ? " visible" : " hidden")
        << (component.isEnabled() ? "" : " disabled");

    if (component.getAlpha() < 1.0f)
        out << " alpha=" << component.getAlpha();
    // Only the first matching kind adds its text, and a text editor's text is cut to 60 characters
    // to keep lines short.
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

// Each channel is compared with an inclusive tolerance: with 3, the values 200 and 203 match but
// 200 and 204 do not.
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
    // Finds the first match in pre-order, so an id repeated in the tree gives the outermost,
    // earliest copy.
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

// Maps the component's local bounds through every parent between it and the root, including any
// component transforms.
juce::Rectangle<int> designBounds (const juce::Component& component, const juce::Component& root)
{
    return root.getLocalArea (&component, component.getLocalBounds());
}

juce::Rectangle<float> designBoundsFloat (const juce::Component& component, const juce::Component& root)
{
    return root.getLocalArea (&component, component.getLocalBounds().toFloat());
}

// Walks up from the component. Any hidden component on the way, the root included, gives false,
// and so does reaching the top without meeting the root.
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

// The const_cast is needed because getTooltip is not a const method.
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
    // A component with no area gives an invalid image.
    const auto width = component.getWidth(), height = component.getHeight();
    if (width <= 0 || height <= 0)
        return {};

    // The pixel size is rounded, and the transform stretches the component to fill it exactly.
    // With a width of 101 at scale 1.25, the image is 126 pixels wide and the horizontal factor is
    // 126/101, about 1.2475.
    const auto w = juce::roundToInt (scale * (float) width), h = juce::roundToInt (scale * (float) height);
    // Opaque components are drawn into an image without alpha.
    juce::Image image (component.isOpaque() ? juce::Image::RGB : juce::Image::ARGB, w, h, true, RecordingImageType());
    juce::Graphics g (image);
    if (w != width || h != height)
        g.addTransform (juce::AffineTransform::scale ((float) w / (float) width, (float) h / (float) height));
    component.paintEntireComponent (g, true);
    return image;
}

juce::Colour pixelAt (const juce::Image& image, juce::Point<float> point, float scale)
{
    // The point is in component units and is floored after scaling: (10.6, 3) at scale 2 reads
    // pixel (21, 6). Points outside the image read as transparent black, so a check for that
    // colour passes there.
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
    // The area's pixel rectangle is clipped to the image; if nothing is left, the result is false.
    const auto pixels = (area * scale).getSmallestIntegerContainer().getIntersection (image.getBounds());
    for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
        for (int x = pixels.getX(); x < pixels.getRight(); ++x)
            if (near (image.getPixelAt (x, y), colour, tolerance))
                return true;
    return false;
}

namespace
{
/** The character a font draws with `glyph`, among printable ASCII and the few signs the editor
    uses besides; "#n" for any other glyph n. For messages. */
juce::String characterOf (const juce::Font& font, int glyph)
{
    // Built once. A glyph is found through its index in the glyph array, which names the right
    // character only while the font yields one glyph per character of this string.
    static const juce::String characters = []
    {
        juce::String s;
        for (juce::juce_wchar c = 0x21; c < 0x7f; ++c)
            s += juce::String::charToString (c);
        return s + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6\xe2\x88\x92\xe2\x80\x93\xc2\xb0\xc2\xb1\xc2\xb5"));
    }();

    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    font.getGlyphPositions (characters, glyphs, offsets);
    // An unknown glyph gives -1, and an index past the string's length also falls back to "#n".
    const auto index = glyphs.indexOf (glyph);
    return juce::isPositiveAndBelow (index, characters.length()) ? juce::String::charToString (characters[index])
                                                                  : "#" + juce::String (glyph);
}

juce::String typefaceOf (const juce::Font& font)
{
    return font.getTypefaceName() + " " + font.getTypefaceStyle();
}

/** A glyph's origin (the left end of its baseline), height and horizontal scale in image pixels. */
struct Placed
{
    const PaintedGlyph* glyph;
    juce::Point<float> origin;
    float height, horizontalScale;

    // The origin is the image of (0, 0). The height is the font height times the length of the
    // transformed vertical unit, and the horizontal scale also takes in the ratio of the
    // horizontal to the vertical length. Under a uniform scale of 2, a 12-unit font is 24 pixels
    // high and its horizontal scale is unchanged.
    explicit Placed (const PaintedGlyph& g)
        : glyph (&g), origin (juce::Point<float>().transformedBy (g.toImage)),
          height (g.font.getHeight() * std::hypot (g.toImage.mat01, g.toImage.mat11)),
          horizontalScale (g.font.getHorizontalScale() * std::hypot (g.toImage.mat00, g.toImage.mat10)
                           / std::hypot (g.toImage.mat01, g.toImage.mat11))
    {
    }

    juce::String character() const { return characterOf (glyph->font, glyph->glyph); }
};

/** The glyphs whose origin lies in `pixels`, in reading order: line by line (the glyphs of one
    line share their baseline), left to right. */
std::vector<Placed> glyphsIn (const std::vector<PaintedGlyph>& glyphs, juce::Rectangle<float> pixels)
{
    // A glyph is kept by its origin alone, under the rectangle's rule that includes the left and
    // top edges but not the right and bottom ones.
    std::vector<Placed> found;
    for (const auto& g : glyphs)
        if (Placed placed (g); pixels.contains (placed.origin))
            found.push_back (placed);
    // Glyphs count as one line only when their baselines have exactly the same y. The stable sort
    // keeps drawing order among glyphs at the same point.
    std::stable_sort (found.begin(), found.end(),
                      [] (const Placed& a, const Placed& b)
                      { return std::tie (a.origin.y, a.origin.x) < std::tie (b.origin.y, b.origin.x); });
    return found;
}

/** The characters of the glyphs, with a space where the gap between two of them is wider than
    a fifth of the height (a space is about a third of it in the editor's faces). */
juce::String textOf (const std::vector<Placed>& glyphs)
{
    juce::String text;
    for (size_t i = 0; i < glyphs.size(); ++i)
    {
        const auto character = glyphs[i].character();
        if (i > 0)
        {
            const auto& before = glyphs[i - 1];
            // The previous glyph's advance is estimated from its font's string width, scaled to
            // its pixel height. At a height of 20 pixels with an advance of 10, an origin 16
            // pixels further on leaves a gap of 6, which is more than 4, so a space is added.
            const auto advance = before.glyph->font.getStringWidthFloat (before.character())
                                 * (before.height / before.glyph->font.getHeight());
            if (glyphs[i].origin.x - before.origin.x - advance > before.height / 5.0f)
                text << " ";
        }
        text << character;
    }
    return text;
}

/** The first way in which the painted glyphs differ from the expected ones; empty when they
    match. Positions are compared in image pixels, reported in component units. */
juce::String firstDifference (const std::vector<Placed>& painted, const std::vector<Placed>& expected, float scale)
{
    // Glyphs are paired by their index in reading order, so one missing glyph early on shifts
    // every later pair. Checks run in a fixed order, and the first that fails is reported.
    const auto units = [scale] (juce::Point<float> p) { return (p / scale).toString(); };
    const auto colourSlack = 3;
    // Positions may differ by 2 component units, which is 2 × scale image pixels.
    const auto positionSlack = 2.0f * scale;

    for (size_t i = 0; i < juce::jmax (painted.size(), expected.size()); ++i)
    {
        const auto at = "glyph " + juce::String ((int) i + 1) + " ";
        if (i >= painted.size())
            return at + "'" + expected[i].character() + "' is missing";
        const auto& p = painted[i];
        if (i >= expected.size())
            return at + "'" + p.character() + "' at " + units (p.origin) + " is one too many";
        const auto& e = expected[i];
        const auto name = "'" + p.character() + "' ";

        if (typefaceOf (p.glyph->font) != typefaceOf (e.glyph->font))
            return at + name + "is in " + typefaceOf (p.glyph->font) + ", expected " + typefaceOf (e.glyph->font);
        if (p.glyph->glyph != e.glyph->glyph)
            return at + name + "where '" + e.character() + "' is expected";
        // Heights must agree within 2 percent of the expected height, and horizontal scales within
        // 0.02 absolute.
        if (std::abs (p.height - e.height) > 0.02f * e.height)
            return at + name + "is " + juce::String (p.height / scale) + " units high, expected "
                   + juce::String (e.height / scale);
        if (std::abs (p.horizontalScale - e.horizontalScale) > 0.02f)
            return at + name + "has horizontal scale " + juce::String (p.horizontalScale) + ", expected "
                   + juce::String (e.horizontalScale);
        if (! near (p.glyph->colour, e.glyph->colour, colourSlack))
            return at + name + "is " + p.glyph->colour.toDisplayString (true) + ", expected "
                   + e.glyph->colour.toDisplayString (true);
        if (std::abs (p.origin.x - e.origin.x) > positionSlack || std::abs (p.origin.y - e.origin.y) > positionSlack)
            return at + name + "sits at " + units (p.origin) + ", expected " + units (e.origin);
    }
    return {};
}
} // namespace

::testing::AssertionResult hasTextAt (const juce::Image& image, juce::Rectangle<int> area, const juce::String& text,
                                      const juce::Font& font, juce::Colour colour,
                                      juce::Justification justification, float scale)
{
    // Images drawn in any other way have no glyph record to compare.
    const auto* painted = paintedGlyphs (image);
    if (painted == nullptr)
        return ::testing::AssertionFailure()
               << "the image carries no record of the glyphs painted into it: render it with harness::snapshot "
                  "or harness::paintOnly";

    // The expected text goes through Graphics::drawText itself, into a recording image that holds
    // the area with room around it: the layout, glyphs and transforms are those of the product's
    // own text drawing.
    const auto pixels = area.toFloat() * scale;
    // The canvas adds two font heights on each side of the area. For an area of 100 by 20 units
    // with a 14-unit font at scale 2, the 200 by 40 pixel rectangle grows by 56 pixels on every
    // side, to 312 by 152.
    const auto canvas = pixels.expanded (2.0f * font.getHeight() * scale).getSmallestIntegerContainer();
    juce::Image expectedImage (juce::Image::ARGB, canvas.getWidth(), canvas.getHeight(), true, RecordingImageType());
    {
        juce::Graphics g (expectedImage);
        // Scaling first and then shifting by the canvas position puts the area at its own place
        // relative to the canvas.
        g.addTransform (juce::AffineTransform::scale (scale).translated (-canvas.getPosition().toFloat()));
        g.setFont (font);
        g.setColour (colour);
        g.drawText (text, area, justification, true);
    }
    // Non-null because the image was made with RecordingImageType. Only toImage is shifted back
    // into the tested image's coordinates, since Placed reads nothing else.
    auto drawn = *paintedGlyphs (expectedImage);
    for (auto& g : drawn)
        g.toImage = g.toImage.translated (canvas.getPosition().toFloat());

    const auto expected = glyphsIn (drawn, pixels);
    // Text that puts no glyph origin inside the area, such as an empty string or plain spaces,
    // fails here rather than passing vacuously.
    if (expected.empty())
        return ::testing::AssertionFailure() << "\"" << text << "\" puts no glyph inside " << area.toString()
                                             << ", so nothing could be compared";
    const auto found = glyphsIn (*painted, pixels);
    const auto difference = firstDifference (found, expected, scale);
    if (difference.isEmpty())
        return ::testing::AssertionSuccess();

    // The message shows the painted text as textOf reassembles it, with spaces guessed from the
    // gaps.
    return ::testing::AssertionFailure() << "\"" << textOf (found) << "\" is painted in " << area.toString()
                                         << " (scale " << scale << ") where \"" << text << "\" is expected: "
                                         << difference;
}

// Only the component's own paint runs, over an opaque background and without its children. Unlike
// snapshot, the scale is applied as given, so rounding can leave a part-pixel edge.
juce::Image paintOnly (juce::Component& component, float scale, juce::Colour background)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) component.getWidth() * scale),
                       juce::roundToInt ((float) component.getHeight() * scale), true, RecordingImageType());
    juce::Graphics g (image);
    g.fillAll (background);
    g.addTransform (juce::AffineTransform::scale (scale));
    component.paint (g);
    return image;
}

// The path is resolved against the working directory. When the variable is unset or empty, the
// default File is returned, which saveSnapshot takes to mean "do not save".
juce::File snapshotFolder()
{
    const auto* folder = std::getenv ("ONDREL_EDITOR_SNAPSHOTS");
    if (folder == nullptr || *folder == 0)
        return {};
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (folder));
}

// Saving is skipped, and the default File returned, when no folder is set, the image is invalid or
// the folder cannot be made.
juce::File saveSnapshot (const juce::Image& image, const juce::String& name)
{
    const auto folder = snapshotFolder();
    if (folder == juce::File() || ! image.isValid() || ! folder.createDirectory())
        return {};

    juce::String fileName;
    // Every character other than a letter, a digit or one of the characters . - _ @ becomes an
    // underscore, so "knob 1/2" is saved as "knob_1_2.png".
    for (auto c : name)
        fileName << (juce::CharacterFunctions::isLetterOrDigit (c) || c == '.' || c == '-' || c == '_' || c == '@'
                         ? juce::String::charToString (c)
                         : juce::String ("_"));

    auto file = folder.getChildFile (fileName + ".png");
    // The old file is removed first because FileOutputStream writes after any existing content.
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
    // With 0 milliseconds the loop runs once, draining the queue, including any messages posted
    // during the drain. Otherwise it drains and sleeps 2 ms in turn until the deadline. On other
    // platforms it does nothing.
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

// The condition is checked before every message, so the wait ends as soon as it holds. It is
// checked at least once even with a timeout of 0. The thread sleeps only when the queue is empty,
// or always on platforms without the dispatch call.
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

// The target is both the event component and the originator, and the press and the event share one
// timestamp. The event counts as a drag whenever its position differs from the press position,
// which defaults to the event position itself.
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

// The handlers are called directly, so only the target's own methods run, with no hit testing.
void drag (juce::Component& target, juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys modifiers,
           int steps)
{
    // A drag needs a pressed button, so the left button is added when the caller gave none.
    if (! modifiers.isLeftButtonDown())
        modifiers = modifiers.withFlags (juce::ModifierKeys::leftButtonModifier);

    target.mouseDown (mouseEvent (target, from, modifiers, from));
    // A steps value below 1 counts as 1. Positions are evenly spaced: from (0, 0) to (10, 0) in 4
    // steps gives 2.5, 5, 7.5 and 10, and the last one equals the release point.
    for (int i = 1; i <= juce::jmax (1, steps); ++i)
    {
        const auto t = (float) i / (float) juce::jmax (1, steps);
        target.mouseDrag (mouseEvent (target, from + (to - from) * t, modifiers, from));
    }
    target.mouseUp (mouseEvent (target, to, modifiers.withoutMouseButtons(), from));
}

} // namespace harness
