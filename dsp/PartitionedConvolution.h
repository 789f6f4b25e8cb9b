// One stage of uniformly partitioned FFT convolution (overlap-save) of a complex signal: a real
// kernel cut into partitions of `blockPoints` taps, input windows of two blocks (the previous and
// the newest) transformed once each and kept in a delay line of spectra, and each output block
// the inverse transform of the sum of the delay line's spectra times the kernel's partitions.
// A stereo pair goes through as the complex signal left + i right: the kernel is real, so both
// channels come out of one product and one inverse transform.
//
// Spectra are held in the chunked layout of SpectrumProducts (FFTKernels.h). Threads: a kernel
// is transformed on one thread (the main thread) with the stage's own scratch, while another
// (the audio thread) pushes windows and forms sums; the stage keeps the two apart, its user
// keeps the kernels apart.
#pragma once

#include "MMFFT.h"

#include <cstddef>
#include <vector>

namespace vantrel {

class PartitionedConvolution {
public:
    // `blockPoints`: a power of two, at least SpectrumChunkBins / 2. Throws std::bad_alloc.
    PartitionedConvolution(std::size_t blockPoints, std::size_t partitions);
    PartitionedConvolution(const PartitionedConvolution&) = delete;
    PartitionedConvolution& operator=(const PartitionedConvolution&) = delete;

    std::size_t blockPoints() const { return block_; }
    std::size_t transformPoints() const { return 2 * block_; }
    std::size_t partitions() const { return partitions_; }
    // Singles of one spectrum, and of the spectra of a whole kernel.
    std::size_t spectrumFloats() const { return 4 * block_; }
    std::size_t kernelFloats() const { return partitions_ * spectrumFloats(); }

    // Writes the spectra of the partitions of the real kernel `taps` (`count` taps, at most
    // partitions() * blockPoints(); the rest is 0) into `kernel` (kernelFloats() singles).
    void transformKernel(const float* taps, std::size_t count, float* kernel);

    // Transforms `window` (transformPoints() complex points: the previous block, then the
    // newest) in place and adds its spectrum to the delay line as the newest.
    void push(float* window);
    // The spectrum of the output block of `kernel` for the delay line as it stands, chunked,
    // into `sums` (spectrumFloats() singles).
    void sum(const float* kernel, float* sums) const;
    // Transforms the chunked spectrum `sums` back into `window` (transformPoints() complex
    // points), whose second half is then the output block.
    void inverse(const float* sums, float* window) const;
    // Empties the delay line.
    void reset();

private:
    std::size_t block_;
    std::size_t partitions_;
    ComplexFFTPlanPtr plan_;
    std::vector<float> history_; // the delay line, a ring of `partitions_` spectra
    std::size_t newest_ = 0;
    std::vector<float> kernelScratch_; // transformKernel's window, its caller's thread only
};

// The interleaved spectrum `z` of `points` bins as spectrum `index` of a chunked set of
// `spectra`, and the chunked single spectrum back as interleaved points.
void StoreChunkedSpectrum(const float* z, std::size_t points, float* set, std::size_t spectra,
                          std::size_t index);
void LoadInterleavedSpectrum(const float* chunked, std::size_t points, float* z);

// Bin k of the chunked single spectrum: its real part at index re, its imaginary part at im.
struct ChunkedBin {
    std::size_t re;
    std::size_t im;
};
inline ChunkedBin chunkedBin(std::size_t k) {
    const std::size_t at = k / SpectrumChunkBins * SpectrumChunkFloats + k % SpectrumChunkBins;
    return {at, at + SpectrumChunkBins};
}

} // namespace vantrel
