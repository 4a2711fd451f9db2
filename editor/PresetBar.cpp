// The header's preset bar: the factory preset box, Reload, and the asynchronous Load and Save
// dialogs for user preset files.

#include "EditorSurface.h"
#include "PluginProcessor.h"

void OndrelEditor::Interface::presetPicked()
{
    const auto p = processor.currentProgram.load();
    if (p != shownProgram)
    {
        // The host (or a restored state) changed the program since the box last looked: its
        // change wins and the user's pick is dropped.
        shownProgram = p;
        presetBox.setSelectedId (p + 1, juce::dontSendNotification);
        return;
    }

    const auto id = presetBox.getSelectedId();
    if (id > 0 && id - 1 != shownProgram)
    {
        processor.setCurrentProgram (id - 1);
        shownProgram = processor.currentProgram.load();
    }
}

void OndrelEditor::Interface::reloadPreset()
{
    const auto id = presetBox.getSelectedId();
    if (id > 0)
        processor.setCurrentProgram (id - 1);
}

void OndrelEditor::Interface::choosePreset (bool save)
{
    if (fileChooser != nullptr)
        return;

    const auto folder = OndrelProcessor::userPresetFolder();
    if (! folder.isDirectory())
        folder.createDirectory();

    fileChooser = std::make_unique<juce::FileChooser> (save ? "Save Ondrel+ preset" : "Load Ondrel+ preset",
                                                       save ? folder.getChildFile ("My Vocal.ondrel") : folder,
                                                       "*.ondrel", true, false, nullptr);

    const auto browserFlags = save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting
                            : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    juce::Component::SafePointer<Interface> safe (this);
    fileChooser->launchAsync (browserFlags,
                              [safe, save] (const juce::FileChooser& chooser)
                              {
                                  if (auto* owner = safe.getComponent())
                                      owner->finishPresetDialog (save, chooser.getResult());
                              });
}

void OndrelEditor::Interface::finishPresetDialog (bool save, const juce::File& chosen)
{
    if (chosen != juce::File())
    {
        auto file = chosen;
        auto ok = false;
        if (save)
        {
            file = chosen.withFileExtension ("ondrel");
            // The dialog warned only about the file the user chose: a different file that the
            // extension rule lands on is never overwritten unasked.
            ok = (file == chosen || ! file.exists()) && processor.saveUserPreset (file);
        }
        else
        {
            ok = processor.loadUserPreset (file);
        }

        status = ok ? (save ? "Saved " : "Loaded ") + file.getFileName()
                    : juce::String ("Preset ") + (save ? "save" : "load")
                          + " failed. Choose a valid, writable preset file.";
        repaint();
    }

    // The chooser must not be destroyed from inside its own callback.
    juce::Component::SafePointer<Interface> safe (this);
    juce::MessageManager::callAsync (
        [safe]
        {
            if (auto* owner = safe.getComponent())
                owner->fileChooser.reset();
        });
}
