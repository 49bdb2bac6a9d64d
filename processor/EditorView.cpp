/*
 * Copies what the editor shows out of the instrument: captureInstrumentTexts makes a new shared
 * record of names, skin and colour tagged with a serial, and fillEngineView overwrites a caller's
 * view with settings, group records, current group and pitch bend.
 */
#include "EditorView.h"

#include "instrument/MGroup.h"
#include "instrument/MInstrument.h"

#include <algorithm>

namespace drn
{
std::shared_ptr<const InstrumentTexts> captureInstrumentTexts (const MInstrument& instrument, std::uint64_t serial)
{
    auto texts = std::make_shared<InstrumentTexts>();
    texts->serial = serial;
    texts->name = instrument.name;
    texts->groupNames.reserve ((std::size_t) instrument.getNumGroups());
    for (std::int32_t i = 0; i < instrument.getNumGroups(); ++i)
    {
        const auto* group = instrument.getGroup (i);
        // A missing group still gets an empty name, so groupNames keeps one entry per group index.
        texts->groupNames.push_back (group != nullptr ? group->name : std::string());
    }
    texts->skinXml = instrument.skinXml;
    texts->skinImage = instrument.skinImage;
    texts->colour = instrument.settings.colour;
    return texts;
}

void fillEngineView (EngineView& view, const MInstrument& instrument, std::uint64_t serial) noexcept
{
    view.settings = instrument.settings;
    // No more groups than the view holds are copied, and a negative group count copies none.
    const std::size_t count = std::min (view.groups.size(), (std::size_t) std::max (0, instrument.getNumGroups()));
    for (std::size_t i = 0; i < count; ++i)
        if (const auto* group = instrument.getGroup ((std::int32_t) i))
            EngineView::copyGroup (view.groups[i], group->settings);
    const std::int32_t current = instrument.currentGroup.load (std::memory_order_relaxed);
    // A current group outside the copied groups shows as -1; with 4 groups copied, current group 6
    // gives -1.
    view.currentGroup = current >= 0 && (std::size_t) current < count ? current : -1;
    view.pitchBend = instrument.getPitchBend();
    view.instrumentSerial = serial;
}
} // namespace drn
