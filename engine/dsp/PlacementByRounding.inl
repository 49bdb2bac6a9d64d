// The constant-step placement by rounding, written once over the lane width.
// PositionWalks.cpp includes this text once per instruction set, each time in
// a namespace of its own that defines `Lanes` (a lane set of doubles and its
// operations) and under that set's target, so that every function here takes
// the target of its vectors, also where nothing is inlined.
// No include guard: it is meant to be included more than once.

// The frames and fractions of Lanes::count positions p, given pc = p - c:
// pc plus the bias is rounded to floor(p) (roundingOffset), whose bits then
// less frameBase (the bias's bits, and a base where the frames are rebased)
// are the frames; p less that whole number is the fraction.
DRN_LANE_OP inline void placeLanes (typename Lanes::Doubles p, typename Lanes::Doubles pc, typename Lanes::Doubles bias,
                             typename Lanes::Words frameBase, std::int64_t* frames, float* fractions) noexcept
{
    const typename Lanes::Doubles t = Lanes::add (pc, bias);
    Lanes::storeFrames (frames, Lanes::subtractWords (Lanes::bits (t), frameBase));
    Lanes::storeFractions (fractions, Lanes::sub (p, Lanes::sub (t, bias)));
}

// The frames and fractions of samples i up to sure at a constant step, a lane
// set at a time, `first` being sample i's position and c its rounding offset:
// within `sure` every position is first + k x step exactly. Four strands of a
// lane set each, kept less c, each going 4 x Lanes::count steps a round (so
// that no strand waits on another). Returns the first sample not done.
template <bool rebased>
int placeRounded (double first, double step, double c, int i, int sure, std::int64_t* frames, float* fractions,
                  std::int64_t base) noexcept
{
    using Doubles = typename Lanes::Doubles;
    constexpr int n = Lanes::count;
    const Doubles offset = Lanes::broadcast (c), bias = Lanes::broadcast (roundingBias);
    const Doubles roundSteps = Lanes::broadcast ((double) (4 * n) * step);
    const typename Lanes::Words frameBase = Lanes::broadcastWord (roundingBiasBits + (rebased ? base : 0));
    // Named, not an array, so that they stay in registers.
    Doubles s0 = Lanes::sub (Lanes::progression (first, step), offset);
    Doubles s1 = Lanes::sub (Lanes::progression (first + (double) n * step, step), offset);
    Doubles s2 = Lanes::sub (Lanes::progression (first + (double) (2 * n) * step, step), offset);
    Doubles s3 = Lanes::sub (Lanes::progression (first + (double) (3 * n) * step, step), offset);
#define DRN_PLACE(pc, at) placeLanes (Lanes::add (pc, offset), pc, bias, frameBase, frames + (at), fractions + (at))
    for (; i + 4 * n <= sure; i += 4 * n)
    {
        DRN_PLACE (s0, i);
        DRN_PLACE (s1, i + n);
        DRN_PLACE (s2, i + 2 * n);
        DRN_PLACE (s3, i + 3 * n);
        s0 = Lanes::add (s0, roundSteps);
        s1 = Lanes::add (s1, roundSteps);
        s2 = Lanes::add (s2, roundSteps);
        s3 = Lanes::add (s3, roundSteps);
    }
    if (i + n <= sure)
    {
        DRN_PLACE (s0, i);
        i += n;
        if (i + n <= sure)
        {
            DRN_PLACE (s1, i);
            i += n;
            if (i + n <= sure)
            {
                DRN_PLACE (s2, i);
                i += n;
            }
        }
    }
#undef DRN_PLACE
    return i;
}
