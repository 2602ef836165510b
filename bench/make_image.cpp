// Writes the benchmark's images as raw PPM on standard output:
//   make_image photo WIDTH HEIGHT     smooth regions and repeated colours, like a photograph
//   make_image camera WIDTH HEIGHT    a lit still life with textures and sensor noise:
//                                     the many colours of a camera's photograph
//   make_image distinct               4096 x 4096, every pixel a colour of its own
//   make_image photo16 WIDTH HEIGHT   the photograph at 16 bits, grain in the low bits too
//   make_image widened WIDTH HEIGHT   the 8-bit photograph's samples widened to 16 bits
//                                     (times 257), as a converter writes them: its colours
//   make_image frames WIDTH HEIGHT N  N photograph frames one after another, the
//                                     scene panning, as a video frame pipe carries them
//   make_image stream WIDTH HEIGHT N MAXVAL[,MAXVAL...]
//                                     N small photographs, their maxvals taking the
//                                     listed values in turn
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imagelib/ppm.h"

using namespace hsvscale::imagelib;

namespace {

uint32_t noise(uint32_t &state) {
    state = state * 1664525u + 1013904223u;
    return state >> 24;
}

// Sky, hills and a sun: broad gradients with a little grain, the way a scene's
// colours cluster. deep is 1 for 8 bits, 257 for 16.
pixel scene(int x, int y, int w, int h, uint32_t &state, pixval deep) {
    int r, g, b;
    const int horizon = h / 2 + (h / 8) * ((x * 7 / w) % 3 - 1) / 2;
    const int dx = x - w * 3 / 4, dy = y - h / 4;
    if (static_cast<int64_t>(dx) * dx + static_cast<int64_t>(dy) * dy < static_cast<int64_t>(h / 12) * (h / 12)) {
        r = 250, g = 230, b = 170 + (y * 40 / h); // sun
    } else if (y < horizon) {
        r = 60 + y * 120 / h, g = 110 + y * 90 / h, b = 200 + y * 40 / h; // sky
    } else {
        const int band = ((x / 64 + y / 48) % 4);
        r = 40 + band * 18 + (y - horizon) * 60 / h; // fields
        g = 90 + band * 25 - (y - horizon) * 40 / h;
        b = 30 + band * 6;
    }
    auto clamp = [&](int v) {
        v += static_cast<int>(noise(state) % 5) - 2; // grain, per sample
        v = v < 0 ? 0 : v > 255 ? 255 : v;
        return static_cast<pixval>(v) * deep + (deep > 1 ? noise(state) % deep : 0);
    };
    return {clamp(r), clamp(g), clamp(b)};
}

// The camera's scene is rendered in linear light, 0..1 a channel, then noised
// and encoded the way a sensor and its processing would.
struct colour {
    float r, g, b;
};

colour operator*(colour a, float k) { return {a.r * k, a.g * k, a.b * k}; }
colour operator*(colour a, colour b) { return {a.r * b.r, a.g * b.g, a.b * b.b}; }
colour operator+(colour a, colour b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }

uint32_t hash(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    return h ^ (h >> 15);
}

float lattice(int x, int y, uint32_t seed) {
    return static_cast<float>(hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed) >> 8) / 16777216.0f;
}

// Smooth value noise, 0..1, features about one unit across.
float value_noise(float x, float y, uint32_t seed) {
    const float fx = std::floor(x), fy = std::floor(y);
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    const float tx = x - fx, ty = y - fy;
    const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const float top = lattice(ix, iy, seed) + (lattice(ix + 1, iy, seed) - lattice(ix, iy, seed)) * sx;
    const float bottom = lattice(ix, iy + 1, seed) + (lattice(ix + 1, iy + 1, seed) - lattice(ix, iy + 1, seed)) * sx;
    return top + (bottom - top) * sy;
}

// Four octaves of it: texture at several scales, 0..1.
float fbm(float x, float y, uint32_t seed) {
    float sum = 0, amplitude = 0.5f;
    for (int octave = 0; octave < 4; ++octave) {
        sum += amplitude * value_noise(x, y, seed + static_cast<uint32_t>(octave));
        x *= 2.03f, y *= 2.03f, amplitude *= 0.5f;
    }
    return sum / 0.9375f;
}

struct ball {
    float x, y, radius; // in units of the image's height
    colour albedo;
};

// A plastered wall lit by a spot from the upper left, a wooden table, three
// glossy balls casting soft shadows, and the lens's vignetting. u and v run
// over 0..width/height and 0..1.
colour still_life(float u, float v, float aspect) {
    const colour light{1.0f, 0.93f, 0.82f}, sky{0.35f, 0.45f, 0.65f};
    const float table_top = 0.58f;
    static const ball balls[] = {{0.32f, 0.62f, 0.13f, {0.70f, 0.08f, 0.06f}},
                                 {0.62f, 0.68f, 0.10f, {0.10f, 0.35f, 0.55f}},
                                 {0.86f, 0.60f, 0.07f, {0.80f, 0.62f, 0.10f}}};
    const float lx = -0.5f, ly = -0.6f, lz = 0.62f; // towards the light, normalised
    colour c;
    bool hit = false;
    for (const ball &b : balls) {
        const float dx = (u - b.x * aspect) / b.radius, dy = (v - b.y) / b.radius;
        const float rr = dx * dx + dy * dy;
        if (rr < 1) {
            const float dz = std::sqrt(1 - rr);
            const float diffuse = std::fmax(0.0f, dx * lx + dy * ly + dz * lz);
            const float half = std::fmax(0.0f, (dx * lx + dy * ly + dz * (lz + 1)) / 1.8f);
            const float specular = std::pow(half, 60.0f) * 0.9f;
            const float grain = 0.9f + 0.1f * fbm(u * 40, v * 40, 7);
            c = b.albedo * grain * (light * (diffuse * 0.85f) + sky * 0.25f) + light * specular;
            hit = true;
            break;
        }
    }
    if (!hit && v < table_top) {
        const float dx = u - 0.2f * aspect, dy = v - 0.1f;
        const float spot = 0.25f + 0.75f * std::exp(-(dx * dx + dy * dy) * 2.2f);
        const float plaster = 0.82f + 0.18f * fbm(u * 9, v * 9, 1) + 0.05f * (fbm(u * 90, v * 90, 2) - 0.5f);
        // Old paint: its tint drifts across the wall.
        const colour paint{0.55f + 0.14f * fbm(u * 2, v * 2, 5), 0.55f, 0.40f + 0.14f * fbm(u * 2, v * 2, 6)};
        c = paint * plaster * (light * spot + sky * 0.15f);
    } else if (!hit) {
        // Wood: rings around a distorted far-off centre, stretched along the grain.
        const float depth = (v - table_top) / (1 - table_top);
        const float gu = u / (0.3f + depth), gv = (v - table_top) * 8 / (0.3f + depth);
        const float rings = std::sin((gv + 1.8f * fbm(gu * 2, gv * 0.5f, 3)) * 9.0f) * 0.5f + 0.5f;
        const float fibre = fbm(gu * 30, gv * 3, 4);
        const float tone = 0.55f + 0.3f * rings + 0.15f * fibre;
        colour wood = colour{0.55f, 0.32f, 0.16f} * tone;
        float shade = 0.35f + 0.65f * depth;
        for (const ball &b : balls) { // soft shadows, offset away from the light
            const float sx = (u - (b.x + 0.09f) * aspect) / (b.radius * 1.4f);
            const float sy = (v - (b.y + b.radius * 0.9f)) / (b.radius * 0.45f);
            shade *= 1 - 0.6f * std::exp(-(sx * sx + sy * sy));
        }
        c = wood * (light * shade + sky * 0.1f);
    }
    const float cx = u / aspect - 0.5f, cy = v - 0.5f;
    return c * (1 - 0.5f * (cx * cx + cy * cy));
}

// Photon and read noise, then the sRGB-like curve, into 0..maxval.
pixel expose(colour c, uint64_t &state, pixval maxval) {
    auto uniform = [&] {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return static_cast<float>(state >> 40) / 16777216.0f;
    };
    auto sample = [&](float linear) {
        const float sigma = 0.005f + 0.016f * std::sqrt(std::fmax(linear, 0.0f));
        const float noisy = linear + sigma * (uniform() + uniform() + uniform() - 1.5f) * 2.0f;
        const float clipped = std::fmin(std::fmax(noisy, 0.0f), 1.0f);
        const float encoded = clipped <= 0.0031308f ? clipped * 12.92f : 1.055f * std::pow(clipped, 1 / 2.4f) - 0.055f;
        return static_cast<pixval>(std::lround(encoded * static_cast<float>(maxval)));
    };
    return {sample(c.r), sample(c.g), sample(c.b)};
}

std::vector<pixval> maxvals_listed(const char *list) {
    std::vector<pixval> out;
    for (const char *p = list; *p != '\0';) {
        char *end = nullptr;
        const unsigned long m = std::strtoul(p, &end, 10);
        if (end == p || m < 1 || m > ppm_max_maxval)
            pm_error("bad maxval list \"%s\"", list);
        out.push_back(static_cast<pixval>(m));
        p = *end == ',' ? end + 1 : end;
    }
    return out;
}

} // namespace

int main(int argc, char *argv[]) {
    ppm_init(&argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "photo" && mode != "photo16" && mode != "widened" && mode != "camera" && mode != "distinct" &&
        mode != "frames" && mode != "stream")
        pm_error("usage: make_image photo|photo16|widened|camera WIDTH HEIGHT | distinct | frames WIDTH HEIGHT N | "
                 "stream WIDTH HEIGHT N MAXVAL[,MAXVAL...]");
    const bool distinct = mode == "distinct", deep = mode == "photo16", camera = mode == "camera";
    const bool widened = mode == "widened";
    const bool many = mode == "frames" || mode == "stream";
    const int w = distinct ? 4096 : argc > 2 ? std::atoi(argv[2]) : 4096;
    const int h = distinct ? 4096 : argc > 3 ? std::atoi(argv[3]) : 4096;
    const int count = many && argc > 4 ? std::atoi(argv[4]) : 1;
    if (w < 1 || h < 1 || count < 1 || w > ppm_max_dimension || h > ppm_max_dimension)
        pm_error("bad size");
    const std::vector<pixval> maxvals = mode == "stream" ? maxvals_listed(argc > 5 ? argv[5] : "255")
                                                         : std::vector<pixval>{deep || widened ? 65535u : 255u};
    std::vector<pixel> row(static_cast<size_t>(w));
    uint32_t state = 12345;
    uint64_t camera_state = 0x9e3779b97f4a7c15u;
    for (int frame = 0; frame < count; ++frame) {
        const pixval maxval = maxvals[static_cast<size_t>(frame) % maxvals.size()];
        ppm_writeppminit(stdout, w, h, maxval, 0);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                pixel &p = row[static_cast<size_t>(x)];
                if (distinct) {
                    // An odd multiplier permutes the 2^24 colours: all distinct, no order to exploit.
                    const uint32_t c = (static_cast<uint32_t>(y * w + x) * 2654435761u) & 0xffffffu;
                    p = {c >> 16, (c >> 8) & 0xff, c & 0xff};
                } else if (camera) {
                    const float scale = 1.0f / static_cast<float>(h);
                    p = expose(still_life((static_cast<float>(x) + 0.5f) * scale, (static_cast<float>(y) + 0.5f) * scale,
                                          static_cast<float>(w) * scale),
                               camera_state, maxval);
                } else {
                    p = scene((x + 4 * frame) % w, y, w, h, state, deep ? 257 : 1);
                    if (maxval != 255 && !deep) // widened, or a stream's other maxvals: the same scene rescaled
                        p = {p.r * maxval / 255, p.g * maxval / 255, p.b * maxval / 255};
                }
            }
            ppm_writeppmrow(stdout, row.data(), w, maxval, 0);
        }
    }
    pm_flush(stdout);
    return 0;
}
