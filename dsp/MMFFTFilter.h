// The FFT filter behind the equalizer: convolves 16-bit PCM, mono or stereo, with a long FIR
// kernel by uniformly partitioned FFT convolution (overlap-save) on our FFT.
//
// The kernel's first taps are cut into partitions of FFTFilterBlockFrames taps. Every block of
// as many input frames is transformed once, both channels of a stereo stream in one complex
// FFT of two blocks (left in the real, right in the imaginary part), and joins a delay line of
// spectra; each output block is the inverse transform of the delay line's spectra times the
// kernel's partitions. An equalizer's kernel is long only for its low bands, whose ringing is
// all that is left of it after a few hundred taps: the kernel from tap 1024 on is convolved at
// a sixteenth of the rate (at most), decimated and interpolated within the same transforms.
// So the work per frame hardly grows with the kernel, and the delay is one block whatever the
// kernel: every call returns as many frames as it is given, FFTFilterLatencyFrames behind the
// input (the stream starts with that much silence), however the buffers are cut.
//
// A filter created with a shorter latency (a live chain that must not be heard as an echo) adds
// a front stage: the kernel's first taps, up to the block's length less the latency, are
// convolved in blocks of the latency's length, which delay the stream by one such block; the
// block stage convolves the rest of the kernel one block late, which is exactly when it is due.
// The front stage costs about as much again as the block stage's first partitions.
//
// A new kernel takes over at the next block boundary, and that block's output fades from what the
// old kernel makes of it to what the new one makes of it, so a change of kernel never clicks.
//
// Threads: ProcessFFTFilter runs on the audio thread. SetFFTFilterKernel runs on one other
// thread (the main thread) at any moment: it transforms the kernel into a slot the audio thread
// does not read and hands it over under a lock held only for the hand-over, so neither thread
// waits for the other's work. ResetFFTFilter runs on that same thread while no buffer is being
// processed.
#pragma once

#include "MMFFT.h"
#include "MMUtils.h"

#include <cstdint>
#include <memory>

namespace vantrel {

inline constexpr std::int32_t FFTFilterBlockFrames = 512; // frames per block and taps per partition
inline constexpr std::int32_t FFTFilterLatencyFrames = FFTFilterBlockFrames;
inline constexpr std::int32_t FFTFilterMinLatencyFrames = 32; // the shortest a front stage takes

struct TFFTFilter;

// A new filter for `Format` (16-bit PCM, 1 or 2 channels) with room for a kernel of
// `KernelLength` taps, delaying the stream by `LatencyFrames` frames (a power of two from
// FFTFilterMinLatencyFrames to FFTFilterLatencyFrames), owned by the caller (free it with
// FreeFFTFilter). Null when memory runs out or KernelLength is below 1. The filter starts reset
// with a unit impulse as its kernel: it passes the signal, delayed. Throws std::invalid_argument
// for a missing format or one the filter cannot take (not 16 bits, not 1 or 2 channels, or a
// sample rate of 0), or for a latency it cannot have.
TFFTFilter* CreateFFTFilter(const TWaveFormatEx* Format, std::int32_t KernelLength,
                            std::int32_t LatencyFrames = FFTFilterLatencyFrames);

// Frees the filter, if any, and empties the reference.
void FreeFFTFilter(TFFTFilter*& filter) noexcept;

// The most taps a kernel of the filter may have.
std::int32_t FFTFilterKernelLength(const TFFTFilter* filter);
// Frames by which the filter delays the stream.
std::int32_t FFTFilterLatency(const TFFTFilter* filter);

// Makes `Count` taps the filter's kernel from the next block on (taps beyond Count are 0).
// From tap 1024 on, only what the kernel holds below a third of the reduced rate counts (1 kHz
// at 44.1 and 48 kHz, 2 kHz at 96 kHz): an equalizer's kernel has nothing above it there.
// Throws std::invalid_argument when Count is negative or above FFTFilterKernelLength.
void SetFFTFilterKernel(TFFTFilter* filter, const float* Taps, std::int32_t Count);

// Drops the buffered audio: the next buffer starts a new stream, behind silence again. A kernel
// handed over since the last block takes over at once, without a fade.
void ResetFFTFilter(TFFTFilter* filter);

// Filters `Length` bytes of interleaved 16-bit frames (2-byte aligned) in place: chBoth filters
// every channel, chLeft channel 0, chRight channel 1 (channel 0 in mono); other channels pass
// unchanged and undelayed. A trailing part of a frame is left as it is. Output is rounded to the
// nearest step; returns true when a sample of this call had to be clipped to the 16-bit range.
bool ProcessFFTFilter(TFFTFilter* filter, TMMChannel Channel, void* Buffer, std::int32_t Length);

struct FFTFilterDeleter {
    void operator()(TFFTFilter* filter) const noexcept { FreeFFTFilter(filter); }
};
using FFTFilterPtr = std::unique_ptr<TFFTFilter, FFTFilterDeleter>;

} // namespace vantrel
