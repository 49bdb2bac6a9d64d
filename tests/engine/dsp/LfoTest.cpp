// The LFO alone (rates, tables, stepping) and how the instrument takes its rate.
#include "dsp/MLFO.h"

#include "../instrument/MidiHarness.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace midiharness;

TEST (Lfo, IncrementAndShapes)
{
    EXPECT_EQ (MLFO::incrementFor (3.0f, 44100.0f), 292174u);
    EXPECT_EQ (MLFO::incrementFor (-5.0f, 44100.0f), 0u);
    EXPECT_EQ (MLFO::incrementFor (NAN, 44100.0f), 0u);
    EXPECT_EQ (MLFO::incrementFor (1e30f, 44100.0f), 4294967040u);
    EXPECT_EQ (MLFO::incrementFor (INFINITY, 44100.0f), 4294967040u);

    MLFO lfo;
    EXPECT_EQ (lfo.getIncrement(), 292174u);
    // A 3 Hz cycle takes a third of a second.
    const double cycle = 4294967296.0 / 292174.0 / 44100.0;
    EXPECT_NEAR (cycle, 1.0 / 3.0, 1e-4);

    const float* tri = MLFO::tableFor (0);
    EXPECT_EQ (tri[0], 0.0f);
    EXPECT_EQ (tri[64], 1.0f);
    EXPECT_EQ (tri[192], -1.0f);
    EXPECT_EQ (tri[256], 0.0f);
    const float* sine = MLFO::tableFor (1);
    EXPECT_NEAR (sine[64], 1.0f, 1e-7);
    EXPECT_NEAR (sine[256], 0.0f, 1e-6);
    const float* saw = MLFO::tableFor (2);
    EXPECT_EQ (saw[0], -1.0f);
    EXPECT_EQ (saw[255], 1.0f);
    EXPECT_EQ (saw[256], -1.0f);
    const float* square = MLFO::tableFor (3);
    EXPECT_EQ (square[127], 1.0f);
    EXPECT_EQ (square[128], -1.0f);
    EXPECT_EQ (square[256], 1.0f);
    const float* expo = MLFO::tableFor (4);
    EXPECT_EQ (expo[0], -1.0f);
    EXPECT_GT (expo[127], 0.95f);
    EXPECT_LT (expo[64], 0.0f);
    EXPECT_EQ (expo[256], -1.0f);
    EXPECT_EQ (MLFO::tableFor (5), nullptr);

    lfo.setShape (2);
    lfo.setShape (5);   // unknown: keeps the saw
    EXPECT_EQ (lfo.getShape(), 2);

    // Interpolation between entries, the value of the phase before the step.
    MLFO stepper;
    stepper.setShape (0);
    stepper.increment = 1u << 23;   // half an entry per step
    EXPECT_EQ (stepper.nextValue(), 0.0f);
    EXPECT_FLOAT_EQ (stepper.nextValue(), 0.5f / 64.0f);
    EXPECT_FLOAT_EQ (stepper.nextValue(), 1.0f / 64.0f);
    stepper.phase = 0xFFFFFFFFu;     // wraps through the guard entry
    stepper.nextValue();
    EXPECT_LT (stepper.phase, 1u << 24);

    // The instrument takes the rate at the next updateParameters, at its LFO's rate.
    Harness h;
    h.instrument.setSampleRate (48000.0f);
    h.instrument.settings.lfoRate = 3.0f;
    EXPECT_EQ (h.instrument.lfo.getIncrement(), 292174u);
    h.instrument.updateParameters();
    EXPECT_EQ (h.instrument.lfo.getIncrement(), MLFO::incrementFor (3.0f, 48000.0f));
}
