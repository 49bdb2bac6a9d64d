/*
 * Supplies the built-in skin images by decoding PNG data compiled into the plug-in through the
 * framework's image cache, so calls after the first return the cached image instead of decoding
 * again.
 */
#include "BuiltInImages.h"

#include "SkinImageData.h"

namespace skin
{
namespace
{
// Decoded once and kept by the framework's image cache, shared by every panel.
juce::Image fromData (const char* data, int size)
{
    // Data that fails to decode gives an invalid (null) image, which is returned to callers
    // unchanged.
    return juce::ImageCache::getFromMemory (data, size);
}
} // namespace

juce::Image defaultBackgroundImage() { return fromData (SkinImageData::background_png, SkinImageData::background_pngSize); }
juce::Image defaultButtonImage()     { return fromData (SkinImageData::lamp_button_png, SkinImageData::lamp_button_pngSize); }
juce::Image defaultFaderThumb()      { return fromData (SkinImageData::fader_thumb_png, SkinImageData::fader_thumb_pngSize); }
juce::Image defaultMeterImage()      { return fromData (SkinImageData::meter_bar_png, SkinImageData::meter_bar_pngSize); }
juce::Image defaultVuFilmstrip()     { return fromData (SkinImageData::vu_filmstrip_png, SkinImageData::vu_filmstrip_pngSize); }
} // namespace skin
