#include "MinimumPhase.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <stdexcept>

namespace vantrel {

namespace {

constexpr float NepersPerDb = static_cast<float>(std::numbers::ln10 / 20.0);

// sum of values[n] * (-1)^n: a transform's value at half the sample rate, which the real
// transform does not return.
double alternatingSum(std::span<const float> values) {
    double sum = 0;
    for (std::size_t n = 0; n < values.size(); ++n)
        sum += (n % 2 == 0) ? values[n] : -values[n];
    return sum;
}

// Gain of tap n of `count` taps: 1, falling to 0 along a raised cosine over the last sixteenth.
float fadeOutGain(std::size_t n, std::size_t count) {
    const std::size_t fade = count / 16;
    const std::size_t start = count - fade;
    if (n < start)
        return 1.0f;
    const double t = static_cast<double>(n - start + 1) / static_cast<double>(fade + 1);
    return static_cast<float>(0.5 + 0.5 * std::cos(std::numbers::pi * t));
}

} // namespace

MinimumPhaseDesigner::MinimumPhaseDesigner(int gridBits) {
    if (gridBits < 2 || gridBits > 30)
        throw std::invalid_argument("MinimumPhaseDesigner: grid out of range");
    points_ = std::size_t{1} << gridBits;
    realPlan_.reset(CreateRealFFT(gridBits));
    complexPlan_.reset(CreateComplexFFT(gridBits));
    if (realPlan_ == nullptr || complexPlan_ == nullptr)
        throw std::bad_alloc();
    cepstrum_.resize(points_);
    folded_.resize(points_);
    spectrum_.resize(2 * points_);
}

// cepstrum_: the log magnitude in nepers, even around bin 0, then its real cepstrum times the
// grid size (a real transform of an even sequence is real). folded_: the cepstrum folded onto
// quefrencies 0 ... half, then its transform, whose exponential is the minimum-phase spectrum.
void MinimumPhaseDesigner::design(std::span<const float> magnitudeDb, std::span<float> taps) {
    const std::size_t half = points_ / 2;
    if (magnitudeDb.size() != half + 1 || taps.size() > half)
        throw std::invalid_argument("MinimumPhaseDesigner: sizes do not fit the grid");
    const float invPoints = 1.0f / static_cast<float>(points_);

    for (std::size_t k = 0; k <= half; ++k) {
        const float nepers = NepersPerDb * magnitudeDb[k];
        cepstrum_[k] = nepers;
        if (k > 0 && k < half)
            cepstrum_[points_ - k] = nepers;
    }
    const auto halfQuefrency = static_cast<float>(alternatingSum(cepstrum_)) * invPoints;
    DoRealFFT(realPlan_.get(), cepstrum_.data(), 1);

    folded_[0] = cepstrum_[0] * invPoints;
    for (std::size_t n = 1; n < half; ++n)
        folded_[n] = 2.0f * cepstrum_[2 * n] * invPoints;
    folded_[half] = halfQuefrency;
    std::fill(folded_.begin() + static_cast<std::ptrdiff_t>(half) + 1, folded_.end(), 0.0f);
    const auto nyquistLog =
        static_cast<float>(alternatingSum(std::span<const float>(folded_).first(half + 1)));
    DoRealFFT(realPlan_.get(), folded_.data(), 1);

    for (std::size_t k = 0; k < half; ++k) {
        const float magnitude = std::exp(folded_[2 * k]);
        const float phase = folded_[2 * k + 1];
        spectrum_[2 * k] = magnitude * std::cos(phase);
        spectrum_[2 * k + 1] = magnitude * std::sin(phase);
        if (k > 0) {
            spectrum_[2 * (points_ - k)] = spectrum_[2 * k];
            spectrum_[2 * (points_ - k) + 1] = -spectrum_[2 * k + 1];
        }
    }
    spectrum_[2 * half] = std::exp(nyquistLog);
    spectrum_[2 * half + 1] = 0.0f;
    DoComplexFFT(complexPlan_.get(), spectrum_.data(), -1);

    for (std::size_t n = 0; n < taps.size(); ++n)
        taps[n] = spectrum_[2 * n] * fadeOutGain(n, taps.size());
}

} // namespace vantrel
