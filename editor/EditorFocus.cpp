// Keyboard focus on the surface: the Tab order, where the focus rests when nobody chose a control,
// and keeping a focused widget in view.

#include <algorithm>
#include <numeric>

#include "EditorSurface.h"

namespace
{
bool holdsFocusableWidget (const juce::Component& c)
{
    if (c.getWantsKeyboardFocus())
        return true;
    for (auto* child : c.getChildren())
        if (child->isVisible() && holdsFocusableWidget (*child))
            return true;
    return false;
}

class SurfaceTraverser : public juce::KeyboardFocusTraverser
{
public:
    explicit SurfaceTraverser (juce::Component& surfaceToTraverse) : surface (surfaceToTraverse) {}

    // The surface holds the focus itself when no control has it: Tab then starts at the first
    // control and Shift-Tab at the last, instead of at the surface's neighbours in the window.
    juce::Component* getNextComponent (juce::Component* current) override
    {
        if (current == &surface)
            return endOf (true);
        return juce::KeyboardFocusTraverser::getNextComponent (current);
    }

    juce::Component* getPreviousComponent (juce::Component* current) override
    {
        if (current == &surface)
            return endOf (false);
        return juce::KeyboardFocusTraverser::getPreviousComponent (current);
    }

    // The framework would hand the focus to the first control of the container, where an arrow
    // key or Return acts at once without the user having chosen it (the preset box, Load). A
    // parameter control still passes it to its own widget, so a click on its caption focuses it.
    juce::Component* getDefaultComponent (juce::Component* parent) override
    {
        if (dynamic_cast<orv::editor::Control*> (parent) != nullptr)
            return juce::KeyboardFocusTraverser::getDefaultComponent (parent);
        return nullptr;
    }

private:
    juce::Component* endOf (bool first)
    {
        const auto all = getAllComponents (&surface);
        if (all.empty())
            return nullptr;
        return first ? all.front() : all.back();
    }

    juce::Component& surface;
};
} // namespace

std::unique_ptr<juce::ComponentTraverser> OndrelEditor::Interface::createKeyboardFocusTraverser()
{
    return std::make_unique<SurfaceTraverser> (*this);
}

std::vector<size_t> OndrelEditor::Interface::readingOrder (const std::vector<juce::Rectangle<int>>& areas)
{
    std::vector<size_t> order (areas.size());
    std::iota (order.begin(), order.end(), size_t { 0 });
    const auto byTop = [&areas] (size_t a, size_t b)
    {
        return std::make_pair (areas[a].getY(), areas[a].getX()) < std::make_pair (areas[b].getY(), areas[b].getX());
    };
    const auto byLeft = [&areas] (size_t a, size_t b)
    {
        return std::make_pair (areas[a].getX(), areas[a].getY()) < std::make_pair (areas[b].getX(), areas[b].getY());
    };
    std::stable_sort (order.begin(), order.end(), byTop);

    for (auto rowStart = order.begin(); rowStart != order.end();)
    {
        const auto centre = areas[*rowStart].getCentreY();
        const auto rowEnd = std::find_if (rowStart, order.end(), [&] (size_t i) { return areas[i].getY() >= centre; });
        // The first area always belongs to its own row, even when it has no height.
        const auto end = rowEnd == rowStart ? std::next (rowStart) : rowEnd;
        std::stable_sort (rowStart, end, byLeft);
        rowStart = end;
    }
    return order;
}

void OndrelEditor::Interface::orderFocus()
{
    std::vector<juce::Component*> holders;
    std::vector<juce::Rectangle<int>> areas;
    for (auto* child : getChildren())
    {
        // Hidden children keep bounds of another page, which must not bend the rows.
        child->setExplicitFocusOrder (0);
        if (child->isVisible() && holdsFocusableWidget (*child))
        {
            holders.push_back (child);
            areas.push_back (child->getBounds());
        }
    }

    const auto order = readingOrder (areas);
    for (size_t rank = 0; rank < order.size(); ++rank)
        holders[order[rank]]->setExplicitFocusOrder ((int) rank + 1);
}

void OndrelEditor::Interface::ScrollToFocus::globalFocusChanged (juce::Component* focused)
{
    if (focused == nullptr || ! owner.isParentOf (focused))
        return;
    auto* viewport = focused->findParentComponentOfClass<juce::Viewport>();
    if (viewport == nullptr || ! owner.isParentOf (viewport) || viewport->getViewedComponent() == nullptr)
        return;

    // The viewed component's child that holds the focused widget is shown whole.
    auto* item = focused;
    while (item->getParentComponent() != nullptr && item->getParentComponent() != viewport->getViewedComponent())
        item = item->getParentComponent();
    if (item->getParentComponent() == nullptr)
        return;

    const auto area = item->getBounds();
    const auto view = viewport->getViewArea();
    auto position = view.getPosition();
    if (area.getBottom() > view.getBottom())
        position.y = area.getBottom() - view.getHeight();
    if (area.getY() < position.y)
        position.y = area.getY();
    if (area.getRight() > view.getRight())
        position.x = area.getRight() - view.getWidth();
    if (area.getX() < position.x)
        position.x = area.getX();
    viewport->setViewPosition (position);
}
