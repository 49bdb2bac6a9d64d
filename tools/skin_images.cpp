// Draws the editor's five built-in images as PNG files into a folder:
//   tool_skin_images <folder>
// writes background.png (593 x 242), lamp_button.png (34 x 17, off and on halves),
// fader_thumb.png (31 x 34), meter_bar.png (2 x 14) and vu_filmstrip.png (100 x 6000,
// 60 frames of 100 x 100 from top to bottom). The committed copies in resources/images
// were made with it; the build embeds those.
#include "PngCanvas.h"
#include "TinyFont.h"

#include <cmath>
#include <cstdio>
#include <string>

using namespace pngcanvas;

namespace
{
constexpr float kPi = 3.14159265f;

// A dark red-brown panel for the default skin: a grained surface with a bevel, a
// display window behind the two name labels, wells for the six knobs and a recess
// for the keyboard.
Canvas drawBackground()
{
    Canvas c (593, 242);
    const Rgba top = rgb (0x5a2418), bottom = rgb (0x2c0f0a);
    c.fill (0, 0, 593, 242, [] (float, float) { return true; },
            [&] (float x, float y)
            {
                auto base = mix (top, bottom, y / 242.0f);
                const float g = (grain ((int) x, (int) y) - 0.5f) * 0.035f
                              + (grain ((int) x / 3, (int) y, 7) - 0.5f) * 0.02f;   // fine horizontal brushing
                base.r += g; base.g += g * 0.6f; base.b += g * 0.5f;
                return base;
            });

    // Bevel: light top-left edge, dark bottom-right edge.
    for (int i = 0; i < 593; ++i)
    {
        c.blend (i, 0, rgb (0xc07050), 0.45f);
        c.blend (i, 1, rgb (0xc07050), 0.15f);
        c.blend (i, 241, rgb (0x000000), 0.6f);
        c.blend (i, 240, rgb (0x000000), 0.25f);
    }
    for (int i = 0; i < 242; ++i)
    {
        c.blend (0, i, rgb (0xc07050), 0.35f);
        c.blend (592, i, rgb (0x000000), 0.6f);
    }

    // Screws in the corners.
    for (auto [sx, sy] : { std::pair { 10.0f, 10.0f }, { 583.0f, 10.0f } })
    {
        c.fillCircle (sx, sy, 4.5f, rgb (0x1a0805, 0.8f));
        c.fillCircle (sx, sy, 3.5f, [&] (float x, float y) { return mix (rgb (0xb8a8a0), rgb (0x4a3c38), ((x - sx) + (y - sy)) / 7.0f + 0.5f); });
        c.line (sx - 2.5f, sy + 2.5f, sx + 2.5f, sy - 2.5f, 1.0f, rgb (0x20100c, 0.9f));
    }

    // Title strip engraving.
    drawTextCentred (c, 296, 20, "SAMPLE PLAYER", rgb (0xe8c0a0, 0.55f), 2);
    c.fill (150, 40, 443, 41, [] (float, float) { return true; }, rgb (0x000000, 0.35f));
    c.fill (150, 41, 443, 42, [] (float, float) { return true; }, rgb (0xd08060, 0.18f));

    // Display window behind the instrument and group names, with the lamp and meters.
    c.fillRoundedRect (139, 55, 505, 110, 6, rgb (0xd08060, 0.20f));            // lower-right highlight
    c.fillRoundedRect (138, 54, 504, 109, 6, rgb (0x000000, 0.55f));            // shadow edge
    c.fillRoundedRect (140, 56, 503, 108, 5,
                       [] (float, float y) { return mix (rgb (0x140604), rgb (0x241008), (y - 56) / 52.0f); });
    c.fill (143, 58, 500, 59, [] (float, float) { return true; }, rgb (0xffffff, 0.06f));   // glass glint

    // Knob wells with a ring of ticks and a caption under each.
    const float knobs[][2] = { { 95, 143 }, { 168, 144 }, { 242, 143 }, { 329, 144 }, { 413, 144 }, { 497, 144 } };
    const char* captions[] = { "ATTACK", "DECAY", "SUSTAIN", "RELEASE", "VOLUME", "PAN" };
    for (int k = 0; k < 6; ++k)
    {
        const float cx = knobs[k][0], cy = knobs[k][1];
        c.fillCircle (cx + 0.8f, cy + 0.8f, 25.0f, rgb (0xd08060, 0.18f));
        c.fillCircle (cx, cy, 25.0f, rgb (0x000000, 0.45f));
        c.fillCircle (cx, cy, 23.5f, [&] (float, float y) { return mix (rgb (0x1c0806), rgb (0x3a140e), (y - cy + 23) / 46.0f); });
        for (int t = 0; t <= 10; ++t)
        {
            const float a = -0.75f * kPi + 1.5f * kPi * (float) t / 10.0f;
            const float r0 = t % 5 == 0 ? 26.5f : 27.5f, r1 = 30.5f;
            c.line (cx + r0 * std::sin (a), cy - r0 * std::cos (a), cx + r1 * std::sin (a), cy - r1 * std::cos (a),
                    1.0f, rgb (0xe8c0a0, t % 5 == 0 ? 0.7f : 0.4f));
        }
        // Centred under the tick ring, above the keyboard recess.
        drawTextCentred (c, (int) cx, 168, captions[k], rgb (0xf0d0b8, 0.8f));
    }

    // Keyboard recess.
    c.fillRoundedRect (5, 176, 588, 244, 4, rgb (0x000000, 0.6f));
    c.fillRoundedRect (7, 178, 586, 244, 3, rgb (0x0e0403));
    c.fill (7, 178, 586, 179, [] (float, float) { return true; }, rgb (0x000000, 0.6f));
    return c;
}

// Two lamps side by side: left dim, right lit.
Canvas drawLampButton()
{
    Canvas c (34, 17);
    for (int half = 0; half < 2; ++half)
    {
        const float cx = 8.5f + 17.0f * (float) half, cy = 8.5f;
        const bool lit = half == 1;
        c.fillCircle (cx, cy, 7.5f, [&] (float x, float y) { return mix (rgb (0x0a0a0a), rgb (0x606060), ((x - cx) + (y - cy)) / 15.0f + 0.5f); });
        if (lit)
        {
            c.fillCircle (cx, cy, 5.6f, [&] (float x, float y)
            {
                const float d = std::sqrt ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / 5.6f;
                return mix (rgb (0xffd0a0), rgb (0xe01808), d * 1.2f);
            });
            c.fillRing (cx, cy, 5.6f, 7.0f, rgb (0xff4020, 0.35f));   // glow on the bezel
        }
        else
        {
            c.fillCircle (cx, cy, 5.6f, [&] (float x, float y)
            {
                const float d = std::sqrt ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / 5.6f;
                return mix (rgb (0x6a1a14), rgb (0x2a0806), d);
            });
        }
        c.fillCircle (cx - 2.0f, cy - 2.2f, 1.6f, rgb (0xffffff, lit ? 0.75f : 0.3f));   // highlight
    }
    return c;
}

// A grey fader cap with grip lines and a centre mark.
Canvas drawFaderThumb()
{
    Canvas c (31, 34);
    c.fillRoundedRect (1.5f, 2.0f, 30.5f, 33.5f, 3.0f, rgb (0x000000, 0.45f));   // drop shadow
    c.fillRoundedRect (0.5f, 0.5f, 29.5f, 32.0f, 3.0f,
                       [] (float, float y) { return mix (rgb (0xe4e4e4), rgb (0x7a7a7a), y / 32.0f); });
    c.fillRoundedRect (2.5f, 2.5f, 27.5f, 30.0f, 2.0f,
                       [] (float, float y) { return mix (rgb (0xbdbdbd), rgb (0x9a9a9a), y / 32.0f); });
    for (float y : { 7.5f, 10.5f, 22.5f, 25.5f })
    {
        c.line (5.0f, y, 25.0f, y, 1.0f, rgb (0x5a5a5a, 0.8f));
        c.line (5.0f, y + 1.0f, 25.0f, y + 1.0f, 1.0f, rgb (0xf0f0f0, 0.6f));
    }
    c.line (3.0f, 16.5f, 27.0f, 16.5f, 2.0f, rgb (0x202020));
    return c;
}

// Light grey segments of two rows, separated by one almost transparent row.
Canvas drawMeterBar()
{
    Canvas c (2, 14);
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 2; ++x)
            c.at (x, y) = (y % 3 == 2) ? rgb (0xd8d8d8, 0.06f) : rgb (0xdcdcdc);
    return c;
}

// 60 frames of a round VU meter, the needle from the scale's left end (frame 0) to
// its right end (frame 59).
Canvas drawVuFilmstrip()
{
    constexpr int frames = 60, size = 100;
    Canvas face (size, size);
    const float cx = 50.0f, cy = 62.0f;
    face.fillCircle (50, 50, 49.5f, [] (float x, float y) { return mix (rgb (0x5a5a58), rgb (0x141414), (x + y) / 200.0f); });
    face.fillCircle (50, 50, 45.5f, [] (float, float y) { return mix (rgb (0xf4ead0), rgb (0xd8c8a0), y / 100.0f); });
    const float a0 = -0.28f * kPi, a1 = 0.28f * kPi, redFrom = 0.12f * kPi;
    face.arc (cx, cy, 33.0f, 35.0f, a0, redFrom, rgb (0x2a2018));
    face.arc (cx, cy, 32.0f, 36.0f, redFrom, a1, rgb (0xc02010));
    for (int t = 0; t <= 10; ++t)
    {
        const float a = a0 + (a1 - a0) * (float) t / 10.0f;
        const bool major = t % 5 == 0;
        face.line (cx + 35.0f * std::sin (a), cy - 35.0f * std::cos (a),
                   cx + (major ? 42.0f : 39.5f) * std::sin (a), cy - (major ? 42.0f : 39.5f) * std::cos (a),
                   major ? 1.6f : 1.0f, a > redFrom ? rgb (0xc02010) : rgb (0x2a2018));
    }
    drawTextCentred (face, 50, 70, "VU", rgb (0x2a2018, 0.85f), 1);

    Canvas c (size, size * frames);
    for (int f = 0; f < frames; ++f)
    {
        const int oy = f * size;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                c.at (x, oy + y) = face.at (x, y);
        const float a = a0 + (a1 - a0) * (float) f / (float) (frames - 1);
        const float tipX = cx + 40.0f * std::sin (a), tipY = (float) oy + cy - 40.0f * std::cos (a);
        c.line (cx + 1.0f, (float) oy + cy + 1.0f, tipX + 1.0f, tipY + 1.0f, 1.6f, rgb (0x000000, 0.25f));   // shadow
        c.line (cx, (float) oy + cy, tipX, tipY, 1.4f, rgb (0x101010));
        c.fillCircle (cx, (float) oy + cy, 4.0f, rgb (0x202020));
        c.fillCircle (cx - 1.0f, (float) oy + cy - 1.0f, 1.2f, rgb (0xffffff, 0.4f));
        // The bezel hides the needle's pivot below the face.
        c.fill (0, (float) oy + 80, 100, (float) oy + 100,
                [&] (float x, float y) { const float dy = y - (float) oy - 50; return (x - 50) * (x - 50) + dy * dy <= 45.5f * 45.5f; },
                [] (float, float y) { (void) y; return rgb (0x2a2622); });
    }
    return c;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const struct { const char* name; Canvas canvas; } images[] = {
        { "background.png", drawBackground() },
        { "lamp_button.png", drawLampButton() },
        { "fader_thumb.png", drawFaderThumb() },
        { "meter_bar.png", drawMeterBar() },
        { "vu_filmstrip.png", drawVuFilmstrip() },
    };
    for (const auto& image : images)
    {
        const auto path = folder + "/" + image.name;
        if (! writeFile (path, encodePng (image.canvas)))
        {
            std::fprintf (stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
