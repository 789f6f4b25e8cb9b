/*
 * Runs one convolution stage and converts spectra between interleaved and chunked layouts. The
 * constructor sizes one complex plan for windows of two blocks. transformKernel puts each
 * partition's spectrum at slot p of the kernel set. push writes each new window's spectrum into
 * the ring at a rotating newest_. sum hands the kernel and the ring to SumSpectrumProducts, and
 * inverse turns the result back into samples. Each output block needs push, then sum, then
 * inverse, in that order.
 */
#include "PartitionedConvolution.h"

#include <algorithm>
#include <bit>
#include <emmintrin.h>
#include <new>
#include <stdexcept>

namespace vantrel {

// Four points at a time: two registers of interleaved pairs, or of four real and four
// imaginary parts.
void StoreChunkedSpectrum(const float* z, std::size_t points, float* set, std::size_t spectra,
                          std::size_t index) {
    // Chunk c of every spectrum sits next to the others, at (c * spectra + index) chunks. Each
    // chunk holds SpectrumChunkBins real parts, then as many imaginary parts.
    for (std::size_t c = 0; c < points / SpectrumChunkBins; ++c) {
        float* chunk = set + (c * spectra + index) * SpectrumChunkFloats;
        const float* from = z + 2 * c * SpectrumChunkBins;
        for (std::size_t j = 0; j < SpectrumChunkBins; j += 4) {
            const __m128 a = _mm_loadu_ps(from + 2 * j), b = _mm_loadu_ps(from + 2 * j + 4);
            // With a = re0 im0 re1 im1 and b = re2 im2 re3 im3, the shuffle (2,0,2,0) gives re0
            // re1 re2 re3, and (3,1,3,1) gives the four imaginary parts.
            _mm_storeu_ps(chunk + j, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(chunk + SpectrumChunkBins + j,
                          _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    }
}

void LoadInterleavedSpectrum(const float* chunked, std::size_t points, float* z) {
    for (std::size_t c = 0; c < points / SpectrumChunkBins; ++c) {
        const float* chunk = chunked + c * SpectrumChunkFloats;
        float* to = z + 2 * c * SpectrumChunkBins;
        for (std::size_t j = 0; j < SpectrumChunkBins; j += 4) {
            const __m128 re = _mm_loadu_ps(chunk + j);
            const __m128 im = _mm_loadu_ps(chunk + SpectrumChunkBins + j);
            // unpacklo of re0..re3 and im0..im3 restores re0 im0 re1 im1, and unpackhi restores
            // re2 im2 re3 im3.
            _mm_storeu_ps(to + 2 * j, _mm_unpacklo_ps(re, im));
            _mm_storeu_ps(to + 2 * j + 4, _mm_unpackhi_ps(re, im));
        }
    }
}

PartitionedConvolution::PartitionedConvolution(std::size_t blockPoints, std::size_t partitions)
    : block_(blockPoints), partitions_(partitions) {
    if (!std::has_single_bit(blockPoints) || 2 * blockPoints < SpectrumChunkBins)
        throw std::invalid_argument("PartitionedConvolution: block size out of range");
    // The plan takes the log2 of the transform size. For example, a block of 256 gives 512 points,
    // bit_width 10, so 9 bits.
    plan_.reset(CreateComplexFFT(std::bit_width(2 * blockPoints) - 1));
    if (plan_ == nullptr)
        throw std::bad_alloc();
    history_.resize(kernelFloats());
    kernelScratch_.resize(2 * transformPoints());
}

void PartitionedConvolution::transformKernel(const float* taps, std::size_t count, float* kernel) {
    float* window = kernelScratch_.data();
    for (std::size_t p = 0; p < partitions_; ++p) {
        // The previous partition's in-place transform left its spectrum here. Zeroing it leaves
        // the second block and all imaginary parts at 0, so only the real taps are transformed.
        std::fill(kernelScratch_.begin(), kernelScratch_.end(), 0.0f);
        for (std::size_t j = 0; j < block_ && p * block_ + j < count; ++j)
            window[2 * j] = taps[p * block_ + j];
        DoComplexFFT(plan_.get(), window, 1);
        StoreChunkedSpectrum(window, transformPoints(), kernel, partitions_, p);
    }
}

void PartitionedConvolution::push(float* window) {
    DoComplexFFT(plan_.get(), window, 1);
    // newest_ steps backward, so later slots hold older spectra. With 4 partitions, newest_ goes 0
    // → 3, overwriting the oldest spectrum. After reset, the first push lands at partitions - 1.
    newest_ = (newest_ + partitions_ - 1) % partitions_;
    StoreChunkedSpectrum(window, transformPoints(), history_.data(), partitions_, newest_);
}

void PartitionedConvolution::sum(const float* kernel, float* sums) const {
    SpectrumProducts job;
    job.chunks = transformPoints() / SpectrumChunkBins;
    job.partitions = partitions_;
    job.kernel = kernel;
    job.inputs = history_.data();
    job.newest = newest_;
    job.sums = sums;
    SumSpectrumProducts(job);
}

void PartitionedConvolution::inverse(const float* sums, float* window) const {
    LoadInterleavedSpectrum(sums, transformPoints(), window);
    DoComplexFFT(plan_.get(), window, -1);
}

void PartitionedConvolution::reset() {
    std::fill(history_.begin(), history_.end(), 0.0f);
    newest_ = 0;
}

} // namespace vantrel
