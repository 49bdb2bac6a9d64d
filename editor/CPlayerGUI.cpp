/*
 * Builds and rebuilds the skin panel. parseLayout clears the old widgets and images, takes one
 * snapshot of the texts from the source, decodes the background and reads the layout; it then
 * either reports the failure and returns, or hands the document to buildFrom. buildFrom walks the
 * root's children in order, adding named images to the list and widgets made by createWidget. Once
 * all widgets exist, images that no widget names are dropped. Widgets find images by the number
 * stored as each image's "path" property, and image widgets record that number under
 * skin::key::image.
 */
#include "CPlayerGUI.h"

#include "BuiltInImages.h"
#include "CDRNGUI.h"
#include "ComboItems.h"
#include "RVUMeter.h"
#include "SkinAttributes.h"
#include "SkinImageDecoder.h"
#include "SkinMessages.h"
#include "SkinWidgetSteps.h"
#include "SkinKeys.h"

namespace
{
// Title of the box that reports a missing "Player" node.
const char* const messageTitle = "Trevo Sampler Player";
// The size of a "Player" root without "width" and "height".
constexpr int unsizedWidth = 600;
constexpr int unsizedHeight = 250;
} // namespace

// The source reads instrument 0's texts afresh at each parse through a captured reference, so the
// instrument must outlive the panel.
CPlayerGUI::CPlayerGUI (MInstrument& inst, CDRNGUI* ed)
    : CPlayerGUI ([&inst] { return drn::captureInstrumentTexts (inst, 0); }, ed)
{
}

CPlayerGUI::CPlayerGUI (SkinSource source, CDRNGUI* ed)
    : skinSource (std::move (source)), editor (ed), messages (*this)
{
    // The editor hears every note of the shared keyboard state until the destructor removes it.
    if (editor != nullptr)
        keyboardState.addListener (editor);
    setColour (juce::Slider::backgroundColourId, juce::Colour (0xffd3d3d3));
    setOpaque (true);
}

CPlayerGUI::~CPlayerGUI()
{
    // Children are detached before the owned arrays delete them.
    removeAllChildren();
    clearWidgets();
    backgroundImage = {};
    if (editor != nullptr)
        keyboardState.removeListener (editor);
}

void CPlayerGUI::clearWidgets()
{
    keyboards.clear();
    labels.clear();
    knobs.clear();
    combos.clear();
    buttons.clear();
    faders.clear();
    meters.clear();
    images.clear();
}

juce::Image CPlayerGUI::getImage (int number) const
{
    // Linear search in list order; an image without properties, or whose "path" reads as another
    // number, is passed over.
    for (const auto& image : images)
        if (auto* props = image.getProperties())
            if (skin::readInt (props->getWithDefault ("path", {}).toString()) == number)
                return image;
    return {};
}

void CPlayerGUI::parseLayout()
{
    // Removed from the last index down, so the indices still to visit stay valid.
    for (int i = getNumChildComponents(); --i >= 0;)
        removeChildComponent (i);
    clearWidgets();
    // The old skin's images go before the new ones are decoded: never both at once.
    backgroundImage = {};

    // One consistent copy of the skin, whatever a load does meanwhile.
    auto texts = skinSource ? skinSource() : nullptr;
    // A missing source, or one returning null, leaves an empty set of texts, so the rest of the
    // parse still runs.
    if (texts == nullptr)
        texts = std::make_shared<const drn::InstrumentTexts>();
    instrumentColour = juce::Colour ((juce::uint32) texts->colour);

    // The background: the instrument's own image bytes, or the built-in panel.
    if (texts->skinImage == nullptr || texts->skinImage->empty())
        backgroundImage = skin::defaultBackgroundImage();
    else
        backgroundImage = skin::decodeImage (texts->skinImage->data(), texts->skinImage->size());

    auto document = skin::readDocument (texts->skinXml, skin::imageBytes (backgroundImage));
    // Usage is kept before the status check, so a skin that fails still reports what it took.
    skinUsage = document.usage;
    if (document.status != skin::Document::Status::ok)
    {
        // Every parse says so, in a box that comes after the editor is built.
        if (document.status == skin::Document::Status::formatError)
            messages.post ("Layout XML Format Error", document.error);
        else
            messages.post (messageTitle, "No Player Node found");

        // The panel keeps its size; one that never had a size would leave the editor
        // 0 x 0, which hosts cannot show: it takes the size of a root without one.
        if (getWidth() <= 0 || getHeight() <= 0)
            setSize (unsizedWidth, unsizedHeight);
        repaint();
        return;
    }

    // Only an ok document reaches here.
    buildFrom (document);
}

void CPlayerGUI::buildFrom (const skin::Document& document)
{
    if (document.root == nullptr)
        return;

    // Any side that clamps to 0 or less becomes 1.
    setSize (juce::jmax (1, skin::clampSide (document.width)), juce::jmax (1, skin::clampSide (document.height)));
    websiteLink = document.website;

    // The reader has decoded the images that widgets name; each joins the list where
    // its "Images" element stands, so a widget finds only the images before it.
    auto nextImage = document.images.begin();
    int position = 0;
    for (auto* child : document.root->getChildIterator())
    {
        // Counts text elements too, so image positions must use the same count. Example: children
        // [text, Images, Knob] put the images at 1 and the knob at 2, which therefore sees them.
        const int here = position++;
        if (child->isTextElement())
            continue;
        if (skin::isImagesTag (child->getTagName()))
        {
            for (; nextImage != document.images.end() && nextImage->position == here; ++nextImage)
            {
                auto image = nextImage->image;
                // The name becomes "path", which getImage and releaseUnusedImages read back as an
                // integer; an image without properties keeps no name and matches nothing.
                if (auto* props = image.getProperties())
                    props->set ("path", nextImage->name);
                images.add (image);
            }
            continue;
        }
        if (auto* widget = createWidget (*child))
        {
            // Attribute steps run before the widget is added to the panel.
            skin::applyAllSteps (*widget, *child);
            widget->setVisible (true);
            addChildComponent (widget);
        }
    }

    const auto colour = instrumentColour;
    // Child widgets that look up this colour id find the instrument colour here.
    setColour (juce::Slider::backgroundColourId, colour);
    if (colour.getAlpha() != 0)
    {
        // Changes the default look and feel itself, so every popup menu drawn with it takes the
        // instrument colour, not only this panel's.
        auto& defaultLook = juce::LookAndFeel::getDefaultLookAndFeel();
        defaultLook.setColour (juce::PopupMenu::highlightedBackgroundColourId, colour);
        defaultLook.setColour (juce::PopupMenu::highlightedTextColourId, colour.contrasting (1.0f));
    }

    // Must follow the whole walk, since only finished widgets carry their image numbers.
    releaseUnusedImages();
    repaint();
}

juce::Component* CPlayerGUI::createWidget (const juce::XmlElement& element)
{
    // -1 when the element names no image; it picks the plain widget over the image widget.
    const int n = skin::integer (element, skin::key::image, -1);

    switch (skin::widgetKindForTag (element.getTagName()))
    {
        case skin::WidgetKind::label:
        {
            auto* label = labels.add (new juce::Label ({}, {}));
            // false: the editor hears the label's own mouse events, not its children's.
            if (editor != nullptr)
                label->addMouseListener (editor, false);
            return label;
        }
        case skin::WidgetKind::keyboard:
        {
            auto* keyboard = keyboards.add (new CPlayerKeyboard (keyboardState));
            keyboard->setShowNoteNames (true);
            return keyboard;
        }
        case skin::WidgetKind::knob:
        {
            juce::Slider* knob = nullptr;
            if (n == -1)
            {
                knob = new juce::Slider();
                knob->setSliderStyle (juce::Slider::RotaryVerticalDrag);
                knob->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
                knob->setRange (0.0, 1.0, 0.0);
                // A plain knob carries no image number, so it keeps no image alive.
                knob->getProperties().remove (skin::key::image);
            }
            else
            {
                auto* imageKnob = new CKnob();
                // A number with no image gives a null image, and the knob then paints its plain
                // rectangle.
                imageKnob->setImage (getImage (n));
                imageKnob->getProperties().set (skin::key::image, n);
                knob = imageKnob;
            }
            if (editor != nullptr)
                knob->addListener (editor);
            return knobs.add (knob);
        }
        case skin::WidgetKind::combo:
        {
            auto* combo = combos.add (new juce::ComboBox (juce::String()));
            fillComboItems (*combo, element);
            if (editor != nullptr)
                combo->addListener (editor);
            return combo;
        }
        case skin::WidgetKind::button:
        {
            juce::Button* button = nullptr;
            if (n == -1)
            {
                button = new juce::TextButton (juce::String());
                button->getProperties().remove (skin::key::image);
            }
            else
            {
                auto image = getImage (n);
                if (! image.isValid())
                    image = skin::defaultButtonImage();
                auto* imageButton = new juce::ImageButton ("button");
                // Left half is the normal state, right half the pressed one; an 80-wide image
                // gives two 40-wide halves, and a 1-wide image uses the whole image for both.
                const int half = image.getWidth() / 2;
                const auto normal = half > 0 ? image.getClippedImage ({ 0, 0, half, image.getHeight() }) : image;
                const auto down = half > 0 ? image.getClippedImage ({ half, 0, half, image.getHeight() }) : image;
                // Resized to fit the normal image with proportions kept; no hover image is given.
                imageButton->setImages (true, false, true,
                                        normal, 1.0f, juce::Colours::transparentBlack,
                                        juce::Image(), 1.0f, juce::Colours::transparentBlack,
                                        down, 1.0f, juce::Colours::transparentBlack,
                                        0.0f);
                imageButton->getProperties().set (skin::key::image, n);
                button = imageButton;
            }
            if (editor != nullptr)
                button->addListener (editor);
            return buttons.add (button);
        }
        case skin::WidgetKind::fader:
        {
            auto image = getImage (n);
            auto* fader = faders.add (new RFader());
            fader->setThumbImage (image.isValid() ? image : skin::defaultFaderThumb());
            if (editor != nullptr)
                fader->delegate = editor;
            fader->getProperties().set (skin::key::image, n);
            return fader;
        }
        case skin::WidgetKind::meter:
        {
            auto image = getImage (n);
            auto* meter = meters.add (new RLevelMeter (image.isValid() ? image : skin::defaultMeterImage()));
            meter->getProperties().set (skin::key::image, n);
            return meter;
        }
        case skin::WidgetKind::vu:
        {
            auto image = getImage (n);
            // VU meters share the meters list with level meters.
            auto* meter = meters.add (new RVUMeter (image.isValid() ? image : skin::defaultVuFilmstrip()));
            meter->getProperties().set (skin::key::image, n);
            return meter;
        }
        case skin::WidgetKind::none:
            break;
    }
    // Unknown tags make no widget, and buildFrom skips them.
    return nullptr;
}

void CPlayerGUI::fillComboItems (juce::ComboBox& combo, const juce::XmlElement& element)
{
    skin::applyFunction (combo, element);
    // applyFunction leaves the number under skin::key::function; without an integer there, the box
    // stays empty.
    const auto& property = combo.getProperties()[skin::key::function];
    if (! property.isInt())
        return;
    const auto items = skin::comboItemsFor ((int) property);
    for (int i = 0; i < items.size(); ++i)
        combo.addItem (items[i], i + 1);
}

void CPlayerGUI::releaseUnusedImages()
{
    // Only knobs, buttons, meters and faders are searched; labels, combos and keyboards hold no
    // image number.
    auto inUse = [this] (int number)
    {
        auto usedBy = [number] (const juce::Component* widget)
        {
            const auto& property = widget->getProperties()[skin::key::image];
            // A widget without the property never matches, so a plain widget keeps no image.
            return ! property.isVoid() && skin::readInt (property.toString()) == number;
        };
        for (auto* w : knobs)   if (usedBy (w)) return true;
        for (auto* w : buttons) if (usedBy (w)) return true;
        for (auto* w : meters)  if (usedBy (w)) return true;
        for (auto* w : faders)  if (usedBy (w)) return true;
        return false;
    };

    // Backwards, so a removal does not shift the entries still to check.
    for (int i = images.size(); --i >= 0;)
    {
        const auto* props = images.getReference (i).getProperties();
        // An image without properties counts as number 0.
        const int number = props != nullptr ? skin::readInt (props->getWithDefault ("path", {}).toString()) : 0;
        if (! inUse (number))
            images.remove (i);
    }
}

void CPlayerGUI::paint (juce::Graphics& g)
{
    // Grey first, so an instrument colour with alpha below 0xff blends over grey, and one with
    // alpha 0 leaves plain grey.
    g.fillAll (juce::Colour (0xffd3d3d3));
    g.fillAll (instrumentColour);
    if (backgroundImage.isValid())
        g.drawImage (backgroundImage, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}
