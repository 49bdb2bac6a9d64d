// A small RGBA canvas with anti-aliased shape filling and a PNG writer, for the
// tools that draw the plug-in's built-in images and the demo library's skin art.
// Shapes are given as inside tests and filled with 4 x 4 supersampling.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace pngcanvas
{
// A colour with straight (non-premultiplied) alpha; a new Canvas holds all-zero pixels,
// transparent black.
struct Rgba
{
    float r = 0, g = 0, b = 0, a = 0;   // 0..1, not premultiplied
};

// Only the low 24 bits are read, as 0xRRGGBB; alpha comes from the argument. E.g. 0x336699 gives
// (0.2, 0.4, 0.6, 1).
inline Rgba rgb (std::uint32_t argb, float alpha = 1.0f)
{
    return { ((argb >> 16) & 0xff) / 255.0f, ((argb >> 8) & 0xff) / 255.0f, (argb & 0xff) / 255.0f, alpha };
}

// Interpolates every channel, alpha included, with t clamped to 0..1; t = 0.25 from opaque black
// to opaque white gives 0.25 grey.
inline Rgba mix (Rgba a, Rgba b, float t)
{
    t = std::clamp (t, 0.0f, 1.0f);
    return { a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t };
}

class Canvas
{
public:
    Canvas (int w, int h) : width (w), height (h), pixels ((size_t) w * (size_t) h) {}

    int width, height;
    std::vector<Rgba> pixels;

    // No bounds check: callers keep 0 <= x < width and 0 <= y < height, as blend does.
    Rgba& at (int x, int y) { return pixels[(size_t) y * (size_t) width + (size_t) x]; }

    // Source-over blend of colour with the given coverage (0..1).
    void blend (int x, int y, Rgba c, float coverage)
    {
        if (x < 0 || y < 0 || x >= width || y >= height || coverage <= 0.0f)
            return;
        auto& d = at (x, y);
        // Straight-alpha source-over: da is the part of the destination alpha left showing, oa the
        // result, and each colour is weighted by its share. Half coverage of opaque red over
        // opaque blue: sa 0.5, da 0.5, oa 1, giving r 0.5, b 0.5.
        const float sa = std::clamp (c.a * coverage, 0.0f, 1.0f);
        const float da = d.a * (1.0f - sa);
        const float oa = sa + da;
        // Both sides transparent: the pixel is reset to zero, avoiding a division by zero.
        if (oa <= 0.0f)
        {
            d = {};
            return;
        }
        d.r = (c.r * sa + d.r * da) / oa;
        d.g = (c.g * sa + d.g * da) / oa;
        d.b = (c.b * sa + d.b * da) / oa;
        d.a = oa;
    }

    // Fills where inside(x, y) holds (pixel centres at +0.5), within the box, with a
    // colour that may depend on the position.
    void fill (float x0, float y0, float x1, float y1,
               const std::function<bool (float, float)>& inside,
               const std::function<Rgba (float, float)>& colour)
    {
        // The box is rounded outward and clamped to the canvas, so shapes running off an edge are
        // clipped there.
        const int ix0 = std::max (0, (int) std::floor (x0)), iy0 = std::max (0, (int) std::floor (y0));
        const int ix1 = std::min (width, (int) std::ceil (x1)), iy1 = std::min (height, (int) std::ceil (y1));
        for (int y = iy0; y < iy1; ++y)
            for (int x = ix0; x < ix1; ++x)
            {
                int hits = 0;
                // Sixteen points on a 4 x 4 grid at quarter-pixel offsets; coverage is hits / 16,
                // so 8 hits blend at half strength. The colour is taken once, at the pixel centre.
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx)
                        if (inside ((float) x + (sx + 0.5f) / 4.0f, (float) y + (sy + 0.5f) / 4.0f))
                            ++hits;
                if (hits > 0)
                    blend (x, y, colour ((float) x + 0.5f, (float) y + 0.5f), (float) hits / 16.0f);
            }
    }

    void fill (float x0, float y0, float x1, float y1, const std::function<bool (float, float)>& inside, Rgba c)
    {
        fill (x0, y0, x1, y1, inside, [c] (float, float) { return c; });
    }

    void fillCircle (float cx, float cy, float radius, const std::function<Rgba (float, float)>& colour)
    {
        // The box is widened by a pixel on every side so edge pixels with partial coverage are
        // still visited.
        fill (cx - radius - 1, cy - radius - 1, cx + radius + 1, cy + radius + 1,
              [=] (float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius; }, colour);
    }
    void fillCircle (float cx, float cy, float radius, Rgba c)
    {
        fillCircle (cx, cy, radius, [c] (float, float) { return c; });
    }

    void fillRing (float cx, float cy, float inner, float outer, Rgba c)
    {
        fill (cx - outer - 1, cy - outer - 1, cx + outer + 1, cy + outer + 1,
              [=] (float x, float y)
              {
                  const float d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                  // A point counts when its squared distance lies between the two squared radii;
                  // an inner radius above the outer one covers nothing.
                  return d2 <= outer * outer && d2 >= inner * inner;
              }, c);
    }

    static bool inRoundedRect (float x, float y, float x0, float y0, float x1, float y1, float r)
    {
        if (x < x0 || x > x1 || y < y0 || y > y1)
            return false;
        // Clamping into the rectangle shrunk by r finds the nearest point of that inner rectangle.
        // Being within r of it rounds the corners and is exact along straight edges; r = 0 gives a
        // plain rectangle.
        const float cx = std::clamp (x, x0 + r, x1 - r), cy = std::clamp (y, y0 + r, y1 - r);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
    }

    void fillRoundedRect (float x0, float y0, float x1, float y1, float r, const std::function<Rgba (float, float)>& colour)
    {
        fill (x0 - 1, y0 - 1, x1 + 1, y1 + 1,
              [=] (float x, float y) { return inRoundedRect (x, y, x0, y0, x1, y1, r); }, colour);
    }
    void fillRoundedRect (float x0, float y0, float x1, float y1, float r, Rgba c)
    {
        fillRoundedRect (x0, y0, x1, y1, r, [c] (float, float) { return c; });
    }

    // A line of the given thickness with round ends.
    void line (float ax, float ay, float bx, float by, float thickness, Rgba c)
    {
        const float half = thickness * 0.5f;
        const float dx = bx - ax, dy = by - ay;
        // The floor on len2 avoids a division by zero when both ends coincide, which then draws a
        // dot of the given thickness.
        const float len2 = std::max (dx * dx + dy * dy, 1.0e-6f);
        fill (std::min (ax, bx) - half - 1, std::min (ay, by) - half - 1,
              std::max (ax, bx) + half + 1, std::max (ay, by) + half + 1,
              [=] (float x, float y)
              {
                  // t projects the point onto the segment, clamped to its ends. Measuring the
                  // distance to that nearest point against half gives the round caps.
                  const float t = std::clamp (((x - ax) * dx + (y - ay) * dy) / len2, 0.0f, 1.0f);
                  const float px = ax + t * dx - x, py = ay + t * dy - y;
                  return px * px + py * py <= half * half;
              }, c);
    }

    // An arc band between two radii from angle a0 to a1 (radians, 0 = up, clockwise).
    void arc (float cx, float cy, float inner, float outer, float a0, float a1, Rgba c)
    {
        fill (cx - outer - 1, cy - outer - 1, cx + outer + 1, cy + outer + 1,
              [=] (float x, float y)
              {
                  const float dx = x - cx, dy = y - cy;
                  const float d2 = dx * dx + dy * dy;
                  if (d2 > outer * outer || d2 < inner * inner)
                      return false;
                  // atan2(dx, -dy) is 0 straight up and grows clockwise in y-down pixels, within
                  // -pi..pi. So -pi/2..pi/2 is the upper half, and a band crossing straight down
                  // needs two calls.
                  const float a = std::atan2 (dx, -dy);
                  return a >= a0 && a <= a1;
              }, c);
    }
};

// PNG stores integers big-endian.
inline void putBig32 (std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back ((std::uint8_t) (v >> 24));
    out.push_back ((std::uint8_t) (v >> 16));
    out.push_back ((std::uint8_t) (v >> 8));
    out.push_back ((std::uint8_t) v);
}

// A PNG chunk: the data length, then type, data and a CRC over type and data only (start marks
// where the type begins).
inline void putChunk (std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data)
{
    putBig32 (out, (std::uint32_t) data.size());
    const size_t start = out.size();
    out.insert (out.end(), type, type + 4);
    out.insert (out.end(), data.begin(), data.end());
    const auto crc = crc32 (0L, out.data() + start, (uInt) (out.size() - start));
    putBig32 (out, (std::uint32_t) crc);
}

// The canvas as an 8-bit RGBA PNG file.
inline std::vector<std::uint8_t> encodePng (const Canvas& canvas)
{
    std::vector<std::uint8_t> raw;
    // Each row is one filter-type byte plus 4 bytes per pixel.
    raw.reserve ((size_t) canvas.height * ((size_t) canvas.width * 4 + 1));
    // Clamps and rounds, e.g. 0.5 becomes 128.
    auto to8 = [] (float v) { return (std::uint8_t) std::lround (std::clamp (v, 0.0f, 1.0f) * 255.0f); };
    for (int y = 0; y < canvas.height; ++y)
    {
        raw.push_back (0);   // no filter
        for (int x = 0; x < canvas.width; ++x)
        {
            const auto& p = canvas.pixels[(size_t) y * (size_t) canvas.width + (size_t) x];
            raw.push_back (to8 (p.r));
            raw.push_back (to8 (p.g));
            raw.push_back (to8 (p.b));
            raw.push_back (to8 (p.a));
        }
    }

    // compressBound gives the worst-case size; compress2 at level 9 overwrites packedSize with the
    // real size. On failure the empty result is what writeFile refuses.
    uLongf packedSize = compressBound ((uLong) raw.size());
    std::vector<std::uint8_t> packed (packedSize);
    if (compress2 (packed.data(), &packedSize, raw.data(), (uLong) raw.size(), 9) != Z_OK)
        return {};
    packed.resize (packedSize);

    // The fixed 8-byte PNG signature.
    std::vector<std::uint8_t> out { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    std::vector<std::uint8_t> header;
    putBig32 (header, (std::uint32_t) canvas.width);
    putBig32 (header, (std::uint32_t) canvas.height);
    header.insert (header.end(), { 8, 6, 0, 0, 0 });   // 8 bits, RGBA, deflate, no filter, no interlace
    putChunk (out, "IHDR", header);
    putChunk (out, "IDAT", packed);
    putChunk (out, "IEND", {});
    return out;
}

inline bool writeFile (const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    // An empty vector, as a failed encodePng returns, is never written.
    if (bytes.empty())
        return false;
    std::FILE* f = std::fopen (path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite (bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose (f) == 0 && ok;
}

// A repeatable pseudo-random value in 0..1 for a pixel, for grain in surfaces.
inline float grain (int x, int y, std::uint32_t seed = 0)
{
    // An integer hash of position and seed: multiplications and xor-shifts mix the bits, wrapping
    // modulo 2^32. The same x, y and seed always give the same value, and the low 16 bits scale to
    // 0..1.
    std::uint32_t h = (std::uint32_t) x * 374761393u + (std::uint32_t) y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (float) (h & 0xffff) / 65535.0f;
}
} // namespace pngcanvas
