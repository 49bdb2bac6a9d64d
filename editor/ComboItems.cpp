/*
 * Returns the item texts of a skin combo box for its function ID, in item-ID order. Most IDs have
 * a fixed list. ID 102 builds the channel numbers "1" to "16". IDs 200 and 201 share one list of
 * note divisions. Any other ID gets an empty array.
 */
#include "ComboItems.h"

namespace skin
{
juce::StringArray comboItemsFor (int functionId)
{
    switch (functionId)
    {
        case 1:   return { "Low", "Mid", "High" };
        case 2:   return { "Normal", "Weak", "Strong" };
        case 3:   return { "Poly", "Mono", "Legato" };
        case 4:   return { "Triangle", "Sin", "Saw", "Square", "Exponent" };
        case 5:   return { "None", "Pitch", "Expression", "Pan" };
        case 6:   return { "None", "Mod Wheel", "After Touch", "Velocity" };
        case 7:   return { "None", "Low Pass", "High Pass" };
        case 100: return { "Always", "Channel", "Note", "Controller", "Program", "Manual" };
        case 101: return { "Stack", "Round Robin", "Random Robin", "Total Random" };
        case 102:
        {
            juce::StringArray channels;
            for (int i = 1; i <= 16; ++i)
                channels.add (juce::String (i));
            return channels;
        }
        case 200:
        case 201:
            return { "Use time", "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64",
                     "1/2 Triplet (1/3)", "1/4 Triplet (1/6)", "1/8 Triplet (1/12)",
                     "1/16 Triplet (1/24)", "1/32 Triplet (1/48)", "1/64 Triplet (1/96)" };
        default:
            return {};
    }
}
} // namespace skin
