// log2 and exp2 for the per-frame gain computer: polynomials that the compiler vectorises over a
// block of frames, where the library calls cost more than the rest of the signal path. Both are
// accurate to about the precision of a float (see FastMathTest), far below one 16-bit step.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace vantrel::dspenh {

// log2(x) for finite x > 0 (no denormals): the exponent plus log2 of the mantissa, brought into
// [sqrt(1/2), sqrt(2)) and expanded as 2/ln2 * atanh(t), t = (m - 1) / (m + 1), |t| <= 0.172.
// Exact for powers of two.
inline float fastLog2(float x) {
    constexpr std::int32_t mantissaBits = 0x007fffff;
    constexpr std::int32_t exponentOfOne = 0x3f800000;
    constexpr float sqrt2 = 1.41421356f;
    const auto bits = std::bit_cast<std::int32_t>(x);
    auto exponent = static_cast<float>((bits >> 23) - 127);
    float mantissa = std::bit_cast<float>((bits & mantissaBits) | exponentOfOne); // [1, 2)
    // selects between constants only, so that the compiler can vectorise without branches
    const bool upper = mantissa >= sqrt2;
    mantissa *= upper ? 0.5f : 1.0f;
    exponent += upper ? 1.0f : 0.0f;
    const float t = (mantissa - 1.0f) / (mantissa + 1.0f);
    const float t2 = t * t;
    // 2 / (k ln 2) for k = 1, 3, 5, 7: the next term is below 5e-8
    return exponent +
           t * (2.88539008f + t2 * (0.961796694f + t2 * (0.577078016f + t2 * 0.412198583f)));
}

// 2^y for -126 < y < 126: 2 to the nearest whole number times a Taylor polynomial of degree 7
// for the rest, |f| <= 1/2 (relative error below 6e-9 before rounding). Exactly 1 for y = 0.
inline float fastExp2(float y) {
    const auto whole = static_cast<std::int32_t>(y + std::copysign(0.5f, y));
    const float f = y - static_cast<float>(whole);
    // ln(2)^k / k! for k = 1 ... 7
    const float p =
        1.0f +
        f * (0.693147181f +
             f * (0.240226507f +
                  f * (0.0555041087f +
                       f * (0.00961812911f +
                            f * (0.00133335581f + f * (0.000154035304f + f * 1.52527338e-5f))))));
    return p * std::bit_cast<float>((whole + 127) << 23);
}

} // namespace vantrel::dspenh
