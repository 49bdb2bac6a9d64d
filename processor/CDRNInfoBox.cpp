// The information box, opened by the editor's information button.
#include "CDRN.h"
#include "InfoBox.h"

void CDRN::showInfoBox()
{
    // The colour as the last load published it: a load may be writing the engine now.
    const auto content = drn::makeInfoBoxContent (productName, getVendorName(), getCurrentPath().isNotEmpty(),
                                                  (std::uint32_t) getInstrumentTexts()->colour);
    // One box at a time: a second request brings the open one to the front.
    if (infoBox != nullptr)
    {
        infoBox->toFront (true);
        return;
    }
    // Without a display (a headless host or test) there is nowhere to show it.
    if (! canShowDialogs())
        return;
    auto window = drn::makeInfoBox (content);
    infoBox = window.get();
    // Shown without a modal loop of its own: the host's message loop is never entered
    // again from here. The window deletes itself when answered (return answers OK,
    // escape Cancel).
    window.release()->enterModalState (true, nullptr, true);
}
