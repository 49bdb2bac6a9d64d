#include "CSpinner.h"

namespace
{
constexpr float fullTurn = 6.2831855f;
}

CSpinner::CSpinner()
{
    // Angles in turns, one twelfth apart; the thirteenth (0.9996) stands in for the
    // upright petal when stepping round.
    for (float angle = 0.0f; angle <= 1.0f; angle += 0.0833f)
        angles.add (angle);
    setBufferedToImage (true);
    setInterceptsMouseClicks (false, false);
}

CSpinner::~CSpinner()
{
    stopTimer();
}

bool CSpinner::isVisibleWithParents() const
{
    for (const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;
    return true;
}

void CSpinner::updateTimer()
{
    if (isVisibleWithParents())
    {
        if (! isTimerRunning())
            startTimer (stepIntervalMs);
    }
    else
    {
        stopTimer();
    }
}

void CSpinner::visibilityChanged()
{
    updateTimer();
}

void CSpinner::parentHierarchyChanged()
{
    updateTimer();
}

juce::Point<float> CSpinner::getPivot() const noexcept
{
    return { petalX + petalWidth * 0.5f, petalY - petalHeight / 1.1f };
}

void CSpinner::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    petalWidth = width / 11.0f;
    petalHeight = height / 3.8f;
    petalX = width * 0.5f - petalWidth * 0.5f;
    petalY = height - petalHeight;
    petalPath.clear();

    if (roundPetals == 0)
    {
        const float corner = height / 40.0f;
        petalPath.addRoundedRectangle (petalX, petalY, petalWidth, petalHeight, corner, corner, true, true, true, true);
    }
    else
    {
        const float size = width * 0.02f + petalWidth;
        petalPath.addEllipse (petalX, petalY + petalHeight * 0.5f, size, size);
    }

    g.setColour (ringColour());
    if (g.isClipEmpty() || petalPath.isEmpty())
        return;
    const auto pivot = getPivot();
    for (int i = 0; i < angles.size() - 1; ++i)
        g.fillPath (petalPath, juce::AffineTransform::rotation (angles[i] * fullTurn, pivot.x, pivot.y));
}

void CSpinner::timerCallback()
{
    // A spinner hidden by a parent that did not tell it stops here, one step late.
    if (! isVisibleWithParents())
    {
        stopTimer();
        return;
    }

    currentPetal = currentPetal < angles.size() - 1 ? currentPetal + 1 : 1;
    const auto pivot = getPivot();
    auto petal = std::make_unique<ProgressPetal> (
        juce::AffineTransform::rotation (angles[currentPetal] * fullTurn, pivot.x, pivot.y), petalPath);
    addAndMakeVisible (*petal);
    petal->setBounds (0, 0, getWidth(), getHeight());
    // Deleted at once: its destructor hands the picture to the fade.
    petal.reset();
}

CSpinner::ProgressPetal::ProgressPetal (const juce::AffineTransform& t, const juce::Path& p)
    : transform (t), path (p)
{
    setInterceptsMouseClicks (false, false);
}

CSpinner::ProgressPetal::~ProgressPetal()
{
    // The animator's proxy, a child of the spinner, carries the fading picture; the
    // petal itself is hidden by the animator and goes now.
    if (isShowing())
        juce::Desktop::getInstance().getAnimator().animateComponent (this, getBounds(), 0.0f, CSpinner::fadeMs,
                                                                     true, 1.0, 1.0);
}

void CSpinner::ProgressPetal::paint (juce::Graphics& g)
{
    if (g.isClipEmpty() || path.isEmpty())
        return;
    g.setColour (CSpinner::petalColour());
    g.fillPath (path, transform);
}
