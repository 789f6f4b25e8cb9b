/*
 * Checks the FFT layer against a double-precision DFT computed straight from its definition:
 * complex and real transforms, complex multiply and scaling, partitioned spectrum-product sums,
 * window values and their Q15 and bit-reverse tables. Errors are the worst point's distance from
 * the reference, divided by the reference's RMS, and must stay under a bound that grows with log2
 * N. Each kernel set the processor can run is called directly through its FFTKernels entries with
 * tables taken from a public plan. The public entries are checked separately for their direction
 * codes, their scaling and their handling of null arguments.
 */
#include "MMFFT.h"

#include "FFTKernels.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace vantrel {
namespace {

using Spectrum = std::vector<std::complex<double>>;

constexpr double Pi = 3.14159265358979323846;
constexpr double SingleEpsilon = 1.0 / (1 << 24); // half an ulp of 1.0f

// X[k] = sum x[n] e^(sign 2 pi i kn/N), in double precision, straight from the definition.
Spectrum directDFT(const std::vector<float>& interleaved, int sign) {
    // The input is interleaved real and imaginary pairs, so n counts complex points; integer
    // division drops an odd trailing float.
    const std::size_t n = interleaved.size() / 2;
    // All N roots are computed once and indexed by k*j mod N, which works because the roots repeat
    // every N: for N = 8, k = 3 and j = 5, the product 15 wraps to root 7. This saves N squared
    // calls to polar.
    std::vector<std::complex<double>> roots(n);
    for (std::size_t k = 0; k < n; ++k)
        roots[k] =
            std::polar(1.0, sign * 2.0 * Pi * static_cast<double>(k) / static_cast<double>(n));
    Spectrum out(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0;
        // Both the accumulation and the root table stay in double, so the reference's own rounding
        // is far below the single-precision bound it is compared to.
        for (std::size_t j = 0; j < n; ++j)
            sum +=
                std::complex<double>(interleaved[2 * j], interleaved[2 * j + 1]) * roots[k * j % n];
        out[k] = sum;
    }
    return out;
}

// A fixed seed makes every run draw the same signal. The count is in floats, so a complex signal
// of n points needs 2n.
std::vector<float> randomSignal(std::size_t singles, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> signal(singles);
    for (float& value : signal)
        value = uniform(generator);
    return signal;
}

double rms(const Spectrum& values) {
    double sum = 0;
    for (const auto& v : values)
        sum += std::norm(v);
    return std::sqrt(sum / static_cast<double>(values.size()));
}

// Largest deviation of `actual` (interleaved, `points` points) from `expected`, relative to the
// RMS of `expected`.
double relativeMaxError(const float* actual, const Spectrum& expected, std::size_t points) {
    // Only the first `points` entries are compared, so `expected` may hold more; the distance is
    // the complex magnitude, not a per-part difference.
    double worst = 0;
    for (std::size_t k = 0; k < points; ++k)
        worst = std::max(
            worst, std::abs(std::complex<double>(actual[2 * k], actual[2 * k + 1]) - expected[k]));
    // Dividing by the RMS makes the bound independent of scale. For uniform input in [-1, 1) each
    // complex point has mean square 2/3, so a forward transform of N points has an RMS near
    // sqrt(2N/3), about 3.27 for N = 16.
    return worst / rms(expected);
}

// The error bound of a single-precision FFT: each of the log2 N passes adds about one rounding
// of a value as large as the RMS of the result, so the largest error of any point stays below
// 2 log2(N) half-ulps of that RMS. Measured errors reach about 0.6 log2(N) of them.
double singlePrecisionBound(int bits) {
    // For bits = 11 this gives 2 * 11 / 2^24, about 1.31e-6. The max with 1 keeps the bound above
    // zero for a size of one point.
    return 2.0 * SingleEpsilon * std::max(bits, 1);
}

// The name goes into traces and failure messages, so a failure shows which instruction set
// produced it.
struct KernelSet {
    std::string name;
    FFTKernels kernels;
};

// Every kernel set this processor can run, so that the SSE2 path is checked on AVX2 machines.
std::vector<KernelSet> runnableKernelSets() {
    // SSE2 is always listed. AVX2 is added only when the GCC/Clang builtin reports both AVX2 and
    // FMA.
    std::vector<KernelSet> sets{{"sse2", sse2FFTKernels()}};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        sets.push_back({"avx2", avx2FFTKernels()});
    return sets;
}

TEST(ComplexFFT, EveryKernelSetMatchesDirectDFTBothWays) {
    for (const KernelSet& set : runnableKernelSets()) {
        for (int bits = 4; bits <= 11; ++bits) {
            SCOPED_TRACE(set.name + ", bits " + std::to_string(bits));
            // The plan only supplies twiddle tables here; the kernel set under test is chosen by
            // the loop, not by the plan.
            const ComplexFFTPlanPtr plan(CreateComplexFFT(bits));
            ASSERT_NE(plan, nullptr);
            const std::size_t n = std::size_t{1} << bits;
            const std::vector<float> input = randomSignal(2 * n, static_cast<unsigned>(bits));
            // The inverse kernel is compared with the sign +1 DFT and no division by N, so this
            // path is expected to be unscaled.
            for (const bool inverse : {false, true}) {
                // The transform works in place, so each direction starts again from a fresh copy
                // of the input.
                std::vector<float> data = input;
                set.kernels.complexTransform(plan->tables, data.data(), inverse);
                const Spectrum expected = directDFT(input, inverse ? +1 : -1);
                EXPECT_LT(relativeMaxError(data.data(), expected, n), singlePrecisionBound(bits))
                    << (inverse ? "inverse kernel" : "forward kernel");
            }
        }
    }
}

// The direction codes are 1 for forward, -1 for inverse divided by N, and -2 for forward divided
// by N. Starting at one bit also covers two-point plans.
TEST(ComplexFFT, DirectionSelectsKernelAndScaling) {
    for (int bits = 1; bits <= 11; ++bits) {
        SCOPED_TRACE("bits " + std::to_string(bits));
        const ComplexFFTPlanPtr plan(CreateComplexFFT(bits));
        ASSERT_NE(plan, nullptr);
        const std::size_t n = std::size_t{1} << bits;
        EXPECT_EQ(plan->N, static_cast<std::int32_t>(n));
        EXPECT_FLOAT_EQ(plan->InvN, 1.0f / static_cast<float>(n));
        const std::vector<float> input = randomSignal(2 * n, 100u + static_cast<unsigned>(bits));
        const Spectrum forward = directDFT(input, -1);

        std::vector<float> data = input;
        DoComplexFFT(plan.get(), data.data(), 1);
        EXPECT_LT(relativeMaxError(data.data(), forward, n), singlePrecisionBound(bits));

        // The round trip passes through two transforms whose errors add, hence twice the bound at
        // the next check.
        DoComplexFFT(plan.get(), data.data(), -1); // back to the input, divided by N
        Spectrum original(n);
        for (std::size_t k = 0; k < n; ++k)
            original[k] = {input[2 * k], input[2 * k + 1]};
        EXPECT_LT(relativeMaxError(data.data(), original, n), 2 * singlePrecisionBound(bits));

        data = input;
        DoComplexFFT(plan.get(), data.data(), -2); // forward, divided by N
        Spectrum scaled = forward;
        for (auto& value : scaled)
            value /= static_cast<double>(n);
        EXPECT_LT(relativeMaxError(data.data(), scaled, n), singlePrecisionBound(bits));
    }
}

TEST(ComplexFFT, ImpulseAndRotatingPhasorFixConventions) {
    const int bits = 9;
    const std::size_t n = 512;
    const ComplexFFTPlanPtr plan(CreateComplexFFT(bits));

    std::vector<float> impulse(2 * n, 0.0f);
    impulse[0] = 1.0f;
    std::vector<float> data = impulse;
    // A unit impulse at point 0 transforms to 1 in every point, which shows the forward code
    // applies no scaling.
    DoComplexFFT(plan.get(), data.data(), 1);
    for (std::size_t k = 0; k < n; ++k) {
        EXPECT_FLOAT_EQ(data[2 * k], 1.0f);
        EXPECT_FLOAT_EQ(data[2 * k + 1], 0.0f);
    }
    data = impulse;
    DoComplexFFT(plan.get(), data.data(), -2);
    for (std::size_t k = 0; k < n; ++k)
        EXPECT_FLOAT_EQ(data[2 * k], 1.0f / n);

    // e^(+2 pi i n/N) lands in point 1 with magnitude N.
    for (std::size_t j = 0; j < n; ++j) {
        // Every entry is overwritten, so the impulse's leftover contents do not matter here.
        data[2 * j] = static_cast<float>(std::cos(2 * Pi * j / n));
        data[2 * j + 1] = static_cast<float>(std::sin(2 * Pi * j / n));
    }
    // The forward transform uses e to the minus, so only a phasor rotating at +1 cycle per N
    // samples collapses into point 1; data[2] is that point's real part, 512 here.
    DoComplexFFT(plan.get(), data.data(), 1);
    EXPECT_NEAR(data[2], static_cast<float>(n), 1e-3);
    for (std::size_t k = 0; k < n; ++k) {
        if (k != 1) {
            EXPECT_NEAR(data[2 * k], 0.0f, 1e-3) << k;
            EXPECT_NEAR(data[2 * k + 1], 0.0f, 1e-3) << k;
        }
    }
}

// The free functions take the plan pointer by reference and set it to null, so a second free call
// sees an empty reference.
TEST(FFTPlans, RefuseBitsOutsideRangeAndMissingArgumentsAreIgnored) {
    for (const std::int32_t bits : {-1, 0, 31, 32}) {
        EXPECT_EQ(CreateComplexFFT(bits), nullptr) << bits;
        EXPECT_EQ(CreateRealFFT(bits), nullptr) << bits;
    }
    TComplexFFTPlan* complexPlan = CreateComplexFFT(3);
    ASSERT_NE(complexPlan, nullptr);
    std::vector<float> data(16, 7.0f);
    // Null plans and null buffers return without touching anything, which the comparison with the
    // unchanged sevens confirms.
    DoComplexFFT(nullptr, data.data(), 1);
    DoComplexFFT(complexPlan, nullptr, 1);
    EXPECT_EQ(data, std::vector<float>(16, 7.0f));
    FreeComplexFFT(complexPlan);
    EXPECT_EQ(complexPlan, nullptr);
    FreeComplexFFT(complexPlan); // an empty reference is ignored

    TRealFFTPlan* realPlan = CreateRealFFT(4);
    ASSERT_NE(realPlan, nullptr);
    DoRealFFT(nullptr, data.data(), 1);
    DoRealFFT(realPlan, nullptr, 1);
    DoRealFFT(realPlan, data.data(), -1); // only the forward transform exists
    EXPECT_EQ(data, std::vector<float>(16, 7.0f));
    FreeRealFFT(realPlan);
    EXPECT_EQ(realPlan, nullptr);
}

// The real transform's output against the direct DFT of the samples, in its packed layout.
void expectRealLayout(const std::vector<float>& samples, const std::vector<float>& packed, int bits,
                      const std::string& label) {
    // The samples become complex points with zero imaginary parts, so the complex reference can be
    // reused for the real transform.
    std::vector<float> asComplex(2 * samples.size(), 0.0f);
    for (std::size_t i = 0; i < samples.size(); ++i)
        asComplex[2 * i] = samples[i];
    Spectrum expected = directDFT(asComplex, -1);
    expected.resize(samples.size() / 2); // the Nyquist bin is not returned
    // A real signal's DC bin is real. Dropping the rounding-level imaginary part matches the exact
    // zero that packed[1] must hold.
    expected[0] = expected[0].real();
    EXPECT_EQ(packed[1], 0.0f) << label;
    EXPECT_LT(relativeMaxError(packed.data(), expected, expected.size()),
              2 * singlePrecisionBound(bits))
        << label;
}

// From n real samples the half transform works on n/2 complex points. Once that reaches
// MinVectorFFTPoints, the kernel set's complex transform and its real post-processing step run
// directly; smaller plans go through the public entry.
TEST(RealFFT, EveryKernelSetMatchesDirectDFTInPackedLayout) {
    for (const KernelSet& set : runnableKernelSets()) {
        for (int bits = 1; bits <= 11; ++bits) {
            const RealFFTPlanPtr plan(CreateRealFFT(bits));
            ASSERT_NE(plan, nullptr);
            const std::size_t n = std::size_t{1} << bits;
            const std::vector<float> samples = randomSignal(n, 200u + static_cast<unsigned>(bits));
            std::vector<float> data = samples;
            if (plan->half.N >= static_cast<std::int32_t>(MinVectorFFTPoints)) {
                set.kernels.complexTransform(plan->half.tables, data.data(), false);
                set.kernels.realPostProcess(data.data(), n, plan->postTable.data());
            } else { // the half transform is short enough for the scalar path
                DoRealFFT(plan.get(), data.data(), 1);
            }
            expectRealLayout(samples, data, bits, set.name + ", bits " + std::to_string(bits));
        }
    }
}

TEST(RealFFT, ConstantCosineAndNyquistLandInTheirBins) {
    const int bits = 10;
    const std::size_t n = 1024;
    const RealFFTPlanPtr plan(CreateRealFFT(bits));
    const float tolerance = 2e-3f;

    // A constant 0.25 over 1024 samples sums to 256 in data[0] and leaves every other float zero.
    std::vector<float> data(n, 0.25f);
    DoRealFFT(plan.get(), data.data(), 1);
    EXPECT_NEAR(data[0], 0.25f * n, tolerance);
    for (std::size_t i = 1; i < n; ++i)
        EXPECT_NEAR(data[i], 0.0f, tolerance) << i;

    const std::size_t bin = 37;
    const float amplitude = 0.8f;
    for (std::size_t i = 0; i < n; ++i)
        data[i] = amplitude * static_cast<float>(std::cos(2 * Pi * bin * i / n));
    DoRealFFT(plan.get(), data.data(), 1);
    for (std::size_t i = 0; i < n; ++i) {
        // Bin 37's real part sits at float 74, and a cosine of amplitude 0.8 puts 0.8 * 512 =
        // 409.6 there.
        const float expected = i == 2 * bin ? amplitude * n / 2 : 0.0f;
        EXPECT_NEAR(data[i], expected, tolerance) << i;
    }

    // Alternating signs are pure Nyquist, which the packed layout does not store, so every float,
    // data[1] included, must come out zero.
    for (std::size_t i = 0; i < n; ++i)
        data[i] = i % 2 == 0 ? 1.0f : -1.0f;
    DoRealFFT(plan.get(), data.data(), 1);
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_NEAR(data[i], 0.0f, tolerance) << i;
}

TEST(ComplexMultiply, EveryKernelSetMultipliesAndScalesIncludingTheOddRest) {
    // Thirteen points is an odd count, so vector loops leave a remainder that must take the scalar
    // tail.
    const std::size_t points = 13;
    const std::vector<float> original = randomSignal(2 * points, 1);
    const std::vector<float> b = randomSignal(2 * points, 2);
    for (const KernelSet& set : runnableKernelSets()) {
        std::vector<float> a = original;
        set.kernels.complexMultiply(a.data(), b.data(), points);
        for (std::size_t k = 0; k < points; ++k) {
            const std::complex<float> expected =
                std::complex<float>(original[2 * k], original[2 * k + 1]) *
                std::complex<float>(b[2 * k], b[2 * k + 1]);
            EXPECT_NEAR(a[2 * k], expected.real(), 1e-6) << set.name << " point " << k;
            EXPECT_NEAR(a[2 * k + 1], expected.imag(), 1e-6) << set.name << " point " << k;
        }
        a = original;
        // Scaling by 0.25 is exact in binary, which is why this check needs equality rather than a
        // tolerance.
        set.kernels.scale(a.data(), a.size(), 0.25f);
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_EQ(a[i], original[i] * 0.25f) << set.name << " single " << i;
    }
    std::vector<float> a = original; // the public entry takes the same path
    ComplexMultiply(a.data(), b.data(), static_cast<std::int32_t>(points));
    EXPECT_NEAR(a[2], original[2] * b[2] - original[3] * b[3], 1e-6);
}

// Three chunks of three partitions, the ring's newest spectrum in slot 1: partition p meets
// input slot (1 + p) mod 3, and every bin sums its three complex products.
TEST(SpectrumProducts, EveryKernelSetSumsThePartitionsProductsAroundTheRing) {
    // Each chunk holds SpectrumChunkBins bins, real parts first and then imaginary parts. Chunks
    // are grouped by bin range, with the partitions' spectra side by side within each range.
    const std::size_t chunks = 3, partitions = 3, newest = 1;
    const std::size_t floats = chunks * partitions * SpectrumChunkFloats;
    const std::vector<float> kernel = randomSignal(floats, 3);
    const std::vector<float> inputs = randomSignal(floats, 4);
    // For bin k the chunk index is k / SpectrumChunkBins * partitions + spectrum, and the bin's
    // place inside that chunk is k mod SpectrumChunkBins.
    const auto bin = [](const std::vector<float>& set, std::size_t spectrum, std::size_t k) {
        const float* chunk =
            set.data() + (k / SpectrumChunkBins * partitions + spectrum) * SpectrumChunkFloats;
        return std::complex<double>(chunk[k % SpectrumChunkBins],
                                    chunk[SpectrumChunkBins + k % SpectrumChunkBins]);
    };
    for (const KernelSet& set : runnableKernelSets()) {
        std::vector<float> sums(chunks * SpectrumChunkFloats);
        SpectrumProducts job;
        job.chunks = chunks;
        job.partitions = partitions;
        job.kernel = kernel.data();
        job.inputs = inputs.data();
        job.newest = newest;
        job.sums = sums.data();
        set.kernels.sumSpectrumProducts(job);
        for (std::size_t k = 0; k < chunks * SpectrumChunkBins; ++k) {
            std::complex<double> expected = 0;
            for (std::size_t p = 0; p < partitions; ++p)
                expected += bin(inputs, (newest + p) % partitions, k) * bin(kernel, p, k);
            const float* chunk = sums.data() + k / SpectrumChunkBins * SpectrumChunkFloats;
            EXPECT_NEAR(chunk[k % SpectrumChunkBins], expected.real(), 1e-5)
                << set.name << " bin " << k;
            EXPECT_NEAR(chunk[SpectrumChunkBins + k % SpectrumChunkBins], expected.imag(), 1e-5)
                << set.name << " bin " << k;
        }
    }
}

TEST(FFTWindows, ValuesAtChosenPoints) {
    struct Case {
        TMMFFTWindow kind;
        std::int32_t index, length;
        double expected;
    };
    // For length 8 the peak is at index 4, and the cases fit these curves: Hamming 0.54 - 0.46
    // cos(2πi/8), Gaussian exp(-0.3125 (i - 4)^2), Welch 1 - ((i - 4) / 4.5)^2 and Parzen 1 - |i -
    // 4| / 4.5. For example, Parzen at index 6 is 1 - 2/4.5. Kind 7 has no window of its own and
    // gives 1, as the rectangular window does.
    const Case cases[] = {
        {fwRectangular, 3, 8, 1.0},
        {fwHamming, 0, 8, 0.08},
        {fwHamming, 4, 8, 1.0},
        {fwHamming, 2, 8, 0.54},
        {fwHanning, 0, 8, 0.0},
        {fwHanning, 2, 8, 0.5},
        {fwHanning, 4, 8, 1.0},
        {fwBlackman, 0, 8, 0.0},
        {fwBlackman, 4, 8, 1.0},
        {fwBlackman, 2, 8, 0.34},
        {fwGaussian, 4, 8, 1.0},
        {fwGaussian, 0, 8, std::exp(-5.0)},
        {fwGaussian, 2, 8, std::exp(-1.25)},
        {fwWelch, 4, 8, 1.0},
        {fwWelch, 0, 8, 1.0 - (8.0 / 9.0) * (8.0 / 9.0)},
        {fwParzen, 0, 8, 1.0 - 8.0 / 9.0},
        {fwParzen, 6, 8, 1.0 - 4.0 / 9.0},
        {static_cast<TMMFFTWindow>(7), 0, 8, 1.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(FFTWindowValue(c.kind, c.index, c.length), c.expected, 1e-6)
            << "kind " << c.kind << " at " << c.index << " of " << c.length;
}

TEST(FFTWindows, TablesInQ15) {
    const int bits = 6;
    std::vector<std::int32_t> table(64);
    MakeWindowTable(table.data(), fwHanning, bits);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[32], 32767);
    EXPECT_EQ(table[16], 16384); // 0.5 * 32767 + 0.5 rounds down to 16384
    MakeWindowTable(table.data(), fwHamming, bits);
    // 0.08 * 32767 is 2621.36, which rounds to 2621.
    EXPECT_EQ(table[0], 2621);
    MakeWindowTable(table.data(), fwWelch, bits);
    // Welch's denominator exceeds half the length, so even the first entry stays above zero.
    EXPECT_GT(table[0], 0);
    MakeWindowTable(table.data(), fwRectangular, bits);
    EXPECT_EQ(table, std::vector<std::int32_t>(64, 32767));

    std::vector<std::int32_t> reversed(8);
    MakeBitReverseTable(reversed.data(), 3);
    // Each index's three bits are reversed: 1 (001) becomes 4 (100) and 3 (011) becomes 6 (110).
    EXPECT_EQ(reversed, (std::vector<std::int32_t>{0, 4, 2, 6, 1, 5, 3, 7}));
}

} // namespace
} // namespace vantrel
