#include "MMFFTFilter.h"

#include "PartitionedConvolution.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <emmintrin.h>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace vantrel {

namespace {

constexpr std::size_t Block = FFTFilterBlockFrames;
constexpr std::size_t Points = 2 * Block; // the head's transform: the previous block and this one
// The head convolves the kernel's first HeadTaps taps at the full rate. From TailStart on the
// kernel holds only the ringing of low bands, which the tail convolves at a fraction of the
// rate; across [TailStart, HeadTaps) the head fades out and the tail in.
constexpr std::size_t TailStart = 1024;
constexpr std::size_t HeadTaps = 2048;
// The tail runs at the rate divided by a power of two from 2 to 16, near this rate or above.
constexpr double TailRateHz = 2750;
// The tail's lowpass: flat to two thirds of the tail's Nyquist frequency, this far down from
// four thirds of it on (where what it lets through would fold back below two thirds).
constexpr double LowpassStopbandDb = 100;
// The audio thread reads one kernel and, during a fade, a second; one may wait to be taken and
// the main thread fills the fourth.
constexpr int KernelSlots = 4;
constexpr int NoSlot = -1;

std::size_t decimationOf(std::uint32_t rate) {
    const auto factor = std::bit_floor(static_cast<std::uint32_t>(rate / TailRateHz));
    return std::clamp<std::size_t>(factor, 2, 16);
}

// The modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; term > 1e-12 * sum; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// A linear-phase lowpass for decimation by `factor` (Kaiser window, cutoff at the decimated
// Nyquist frequency), its taps summing to 1. Fits one head partition for factors up to 16.
std::vector<float> decimationLowpass(std::size_t factor) {
    const double transition = 2 * std::numbers::pi / (3.0 * static_cast<double>(factor));
    const auto taps =
        static_cast<std::size_t>(std::ceil((LowpassStopbandDb - 7.95) / (2.285 * transition))) | 1u;
    const double beta = 0.1102 * (LowpassStopbandDb - 8.7);
    const double centre = static_cast<double>(taps - 1) / 2;
    std::vector<double> lowpass(taps);
    double sum = 0;
    for (std::size_t n = 0; n < taps; ++n) {
        const double t = (static_cast<double>(n) - centre) / static_cast<double>(factor);
        const double sinc = t == 0 ? 1 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
        const double r = (static_cast<double>(n) - centre) / centre;
        lowpass[n] = sinc * besselI0(beta * std::sqrt(1 - r * r)) / besselI0(beta);
        sum += lowpass[n];
    }
    std::vector<float> normalised(taps);
    for (std::size_t n = 0; n < taps; ++n)
        normalised[n] = static_cast<float>(lowpass[n] / sum);
    return normalised;
}

// The share of tap n that the head convolves: all before TailStart, none from HeadTaps on, a
// raised cosine between; the tail convolves the rest.
float headShare(std::size_t n) {
    if (n < TailStart)
        return 1.0f;
    if (n >= HeadTaps)
        return 0.0f;
    const double t = (static_cast<double>(n - TailStart) + 0.5) / (HeadTaps - TailStart);
    return static_cast<float>(0.5 + 0.5 * std::cos(std::numbers::pi * t));
}

std::size_t partitionsFor(std::size_t taps, std::size_t block) {
    return (taps + block - 1) / block;
}

struct KernelSpectra {
    std::vector<float> front;
    std::vector<float> head;
    std::vector<float> tail;
};

// The decimated path of the kernel's tail. Its signal is decimated in the head's spectrum:
// the product with the lowpass, folded onto tail.transformPoints() bins, transforms back into
// every factor-th sample of the filtered window (the head's window of two blocks is as many
// decimated windows of two tail blocks). The tail's output block is interpolated the same way
// backwards: the spectrum of its window, zero-stuffed to the full rate, is that spectrum
// repeated; times the lowpass (scaled by the factor) it joins the head's sum before the head's
// one inverse transform. So the tail costs no transform of the full size, and the kernel it
// realises is lowpass * lowpass * the zero-stuffed decimated kernel: taps
// factor * tail[i * factor + lowpass taps - 1] stand in for the tail (see transformKernel).
struct TailPath {
    // For kernels of `kernelLength` taps (more than TailStart) at the rate divided by `factor`.
    TailPath(std::size_t factor, std::size_t kernelLength)
        : factor(factor), lowpassTaps(decimationLowpass(factor)),
          lowpassBins(Points * 2 / (3 * factor) + 1),
          taps((kernelLength - delay() + factor - 1) / factor),
          stage(Block / factor, partitionsFor(taps, Block / factor)),
          plan(CreateComplexFFT(std::bit_width(stage.transformPoints()) - 1)), lowpass(2 * Points),
          window(2 * stage.transformPoints()), decimatedPrevious(2 * stage.blockPoints()),
          outputPrevious(2 * stage.blockPoints()), outputActive(2 * stage.blockPoints()),
          outputFaded(2 * stage.blockPoints()), sums(stage.spectrumFloats()) {
        const ComplexFFTPlanPtr headPlan(CreateComplexFFT(std::bit_width(Points) - 1));
        if (plan == nullptr || headPlan == nullptr)
            throw std::bad_alloc();
        for (std::size_t n = 0; n < lowpassTaps.size(); ++n)
            lowpass[2 * n] = lowpassTaps[n];
        DoComplexFFT(headPlan.get(), lowpass.data(), 1);
    }

    // Frames by which the two lowpass filters delay the tail's signal.
    std::size_t delay() const { return lowpassTaps.size() - 1; }

    std::size_t factor;
    std::vector<float> lowpassTaps;
    // Bins 0 ... lowpassBins - 1 of the head's transform (and their mirror images) reach up to
    // the lowpass's stopband; what it lets through beyond them is below LowpassStopbandDb, and
    // the tail leaves it out.
    std::size_t lowpassBins;
    std::size_t taps; // of the decimated kernel
    PartitionedConvolution stage;
    ComplexFFTPlanPtr plan;               // stage.transformPoints() points
    std::vector<float> lowpass;           // its spectrum over the head's transform, interleaved
    std::vector<float> window;            // transform scratch
    std::vector<float> decimatedPrevious; // the last decimated block
    std::vector<float> outputPrevious;    // the last output block
    std::vector<float> outputActive;      // this block's output of the active kernel
    std::vector<float> outputFaded;       // and of the kernel faded out
    std::vector<float> sums;
};

// The front stage of a filter with less delay than a block: the kernel's first Block - frames
// taps convolved in blocks of `frames` (see MMFFTFilter.h). Its input is the newest frames of
// the block being filled.
struct FrontStage {
    explicit FrontStage(std::size_t frames)
        : stage(frames, Block / frames - 1), previous(2 * frames), window(2 * 2 * frames),
          fadeWindow(2 * 2 * frames), sums(stage.spectrumFloats()) {}

    std::size_t frames() const { return stage.blockPoints(); }

    PartitionedConvolution stage;
    std::vector<float> previous;   // the last front block's input, as complex points
    std::vector<float> window;     // the previous block and the newest; then the output block
    std::vector<float> fadeWindow; // what the old kernel makes of the newest block during a fade
    std::vector<float> sums;
};

} // namespace

// A stereo block is transformed as the complex signal left + i right: the kernel is real, so
// one product and one inverse transform serve both channels.
struct TFFTFilter {
    TFFTFilter(int channels, std::uint32_t rate, std::size_t kernelLength, std::size_t latency)
        : channels(channels), kernelLength(kernelLength), latency(latency),
          blockStageStart(latency < Block ? Block - latency : 0),
          head(Block, partitionsFor(std::min(blockStageLength(), HeadTaps), Block)) {
        if (blockStageLength() > TailStart)
            tail = std::make_unique<TailPath>(decimationOf(rate), blockStageLength());
        if (blockStageStart > 0)
            front = std::make_unique<FrontStage>(latency);
        for (auto& kernel : kernels) {
            kernel.front.assign(front != nullptr ? front->stage.kernelFloats() : 0, 0.0f);
            kernel.head.assign(head.kernelFloats(), 0.0f);
            kernel.tail.assign(tail != nullptr ? tail->stage.kernelFloats() : 0, 0.0f);
        }
        frontTaps.resize(blockStageStart);
        headTaps.resize(std::min(blockStageLength(), HeadTaps));
        tailTaps.resize(tail != nullptr ? tail->taps : 0);
        for (auto* block : {&previousBlock, &currentBlock})
            block->resize(2 * Block);
        for (auto* window : {&work, &fadeWork})
            window->resize(2 * Points);
        monoOutput.resize(Block);
        blockOutput = channels == 1 ? monoOutput.data() : work.data() + 2 * Block;
        if (front != nullptr)
            mixed.resize(Block * static_cast<std::size_t>(channels));
        output = front != nullptr ? mixed.data() : blockOutput;
        sums.resize(head.spectrumFloats());
        fadeIn.resize(Block);
        for (std::size_t i = 0; i < Block; ++i)
            fadeIn[i] = static_cast<float>(
                0.5 - 0.5 * std::cos(std::numbers::pi * (static_cast<double>(i) + 0.5) /
                                     static_cast<double>(Block)));
    }

    // Taps of the kernel the block stage convolves (at least one, which may be 0).
    std::size_t blockStageLength() const {
        return std::max<std::size_t>(kernelLength - std::min(kernelLength, blockStageStart), 1);
    }
    // Frames after which the stream goes on a step: a front block, else a block.
    std::size_t step() const { return front != nullptr ? front->frames() : Block; }

    int channels;
    std::size_t kernelLength;
    std::size_t latency;         // frames
    std::size_t blockStageStart; // the kernel's first tap the block stage convolves
    PartitionedConvolution head;
    std::unique_ptr<TailPath> tail;    // none for kernels that end before TailStart
    std::unique_ptr<FrontStage> front; // none for a latency of a whole block

    // Kernel slots. Slot indices are guarded by handOver; the audio thread reads slots active
    // and fading, the main thread writes a slot that is none of active, fading and pending.
    std::array<KernelSpectra, KernelSlots> kernels;
    std::mutex handOver;
    int active = NoSlot;
    int fading = NoSlot;
    int pending = NoSlot;
    std::atomic<bool> kernelWaiting = false; // pending holds a slot: spares the lock per block
    std::vector<float> frontTaps;            // the main thread's kernel split
    std::vector<float> headTaps;
    std::vector<float> tailTaps;

    // Audio thread. Blocks of input frames as complex points, the previous one and the one
    // being filled; the head's window, whose second half holds the output block being
    // returned after the block's inverse transform.
    std::vector<float> previousBlock;
    std::vector<float> currentBlock;
    std::size_t position = 0; // frames of the current block received
    std::vector<float> work;
    std::vector<float> fadeWork;        // what the old kernel makes of a block during a fade
    std::vector<float> monoOutput;      // a mono stream's output block: the real parts of work's
    const float* blockOutput = nullptr; // the block stage's output block, frames of `channels`
    std::vector<float> mixed;           // with a front stage: its output and the block stage's
    const float* output = nullptr;      // the output block being returned, frames of `channels`
    std::vector<float> sums;            // the head's spectrum of one output block
    std::vector<float> fadeIn;          // per frame of a block, the new kernel's share, rising to 1
    int fadingOut = NoSlot; // the kernel the front stage fades out from until the block's end
};

namespace {

// A kernel slot the audio thread neither reads nor may take: there is always one.
int claimFreeSlot(TFFTFilter& filter) {
    const std::lock_guard guard(filter.handOver);
    for (int slot = 0; slot < KernelSlots; ++slot)
        if (slot != filter.active && slot != filter.fading && slot != filter.pending)
            return slot;
    throw std::logic_error("FFT filter: no free kernel slot");
}

void publishSlot(TFFTFilter& filter, int slot) {
    const std::lock_guard guard(filter.handOver);
    filter.pending = slot;
    filter.kernelWaiting.store(true, std::memory_order_release);
}

// Audio thread: takes a kernel that waits. Returns the slot to fade out from, or NoSlot.
int takeWaitingKernel(TFFTFilter& filter) {
    if (!filter.kernelWaiting.load(std::memory_order_acquire))
        return NoSlot;
    const std::lock_guard guard(filter.handOver);
    filter.kernelWaiting.store(false, std::memory_order_relaxed);
    if (filter.pending == NoSlot)
        return NoSlot;
    filter.fading = filter.active;
    filter.active = filter.pending;
    filter.pending = NoSlot;
    return filter.fading;
}

void releaseFadedKernel(TFFTFilter& filter) {
    const std::lock_guard guard(filter.handOver);
    filter.fading = NoSlot;
}

// Splits `count` taps into the front stage's, the head's and the tail's share and transforms
// them into `slot`.
void transformKernel(TFFTFilter& filter, int slot, const float* taps, std::size_t count) {
    KernelSpectra& spectra = filter.kernels[static_cast<std::size_t>(slot)];
    if (FrontStage* front = filter.front.get()) {
        for (std::size_t n = 0; n < filter.frontTaps.size(); ++n)
            filter.frontTaps[n] = n < count ? taps[n] : 0.0f;
        front->stage.transformKernel(filter.frontTaps.data(), filter.frontTaps.size(),
                                     spectra.front.data());
    }
    const std::size_t skipped = std::min(count, filter.blockStageStart);
    taps += skipped;
    count -= skipped;
    for (std::size_t n = 0; n < filter.headTaps.size(); ++n)
        filter.headTaps[n] = n < count ? taps[n] * headShare(n) : 0.0f;
    filter.head.transformKernel(filter.headTaps.data(), filter.headTaps.size(),
                                spectra.head.data());
    if (filter.tail == nullptr)
        return;
    TailPath& tail = *filter.tail;
    for (std::size_t i = 0; i < filter.tailTaps.size(); ++i) {
        const std::size_t n = i * tail.factor + tail.delay();
        filter.tailTaps[i] =
            n < count ? static_cast<float>(tail.factor) * taps[n] * (1.0f - headShare(n)) : 0.0f;
    }
    tail.stage.transformKernel(filter.tailTaps.data(), filter.tailTaps.size(), spectra.tail.data());
}

// Runs `visit` for each bin of the head's transform that the lowpass passes.
template <typename Visit> void forLowpassBins(const TailPath& tail, Visit visit) {
    for (std::size_t k = 0; k < tail.lowpassBins; ++k)
        visit(k);
    for (std::size_t k = Points - tail.lowpassBins + 1; k < Points; ++k)
        visit(k);
}

// Adds the newest decimated block to the tail's delay line, from the spectrum `x` of the
// head's window (see TailPath).
void decimate(TailPath& tail, const float* x) {
    const std::size_t points = tail.stage.transformPoints();
    const std::size_t block = tail.stage.blockPoints();
    const float scale = 1.0f / static_cast<float>(tail.factor);
    float* folded = tail.window.data();
    std::fill(tail.window.begin(), tail.window.end(), 0.0f);
    forLowpassBins(tail, [&](std::size_t k) {
        const float xr = x[2 * k], xi = x[2 * k + 1];
        const float lr = tail.lowpass[2 * k], li = tail.lowpass[2 * k + 1];
        const std::size_t f = k % points;
        folded[2 * f] += scale * (xr * lr - xi * li);
        folded[2 * f + 1] += scale * (xr * li + xi * lr);
    });
    DoComplexFFT(tail.plan.get(), folded, -1);
    // The second half is the newest decimated block: the tail's window is the previous one
    // and it.
    std::copy_n(tail.decimatedPrevious.data(), 2 * block, folded);
    std::copy_n(folded + 2 * block, 2 * block, tail.decimatedPrevious.data());
    tail.stage.push(folded);
}

// Adds the tail's output block for kernel `spectra` to the head's sums and keeps the block in
// `output` (see TailPath).
void addTail(TailPath& tail, const std::vector<float>& spectra, float* sums,
             std::vector<float>& output) {
    const std::size_t points = tail.stage.transformPoints();
    const std::size_t block = tail.stage.blockPoints();
    float* window = tail.window.data();
    tail.stage.sum(spectra.data(), tail.sums.data());
    tail.stage.inverse(tail.sums.data(), window);
    std::copy_n(window + 2 * block, 2 * block, output.data());
    std::copy_n(tail.outputPrevious.data(), 2 * block, window);
    DoComplexFFT(tail.plan.get(), window, 1);
    const auto scale = static_cast<float>(tail.factor);
    forLowpassBins(tail, [&](std::size_t k) {
        const std::size_t f = k % points;
        const float wr = window[2 * f], wi = window[2 * f + 1];
        const float lr = scale * tail.lowpass[2 * k], li = scale * tail.lowpass[2 * k + 1];
        const ChunkedBin bin = chunkedBin(k);
        sums[bin.re] += wr * lr - wi * li;
        sums[bin.im] += wr * li + wi * lr;
    });
}

// The output block of kernel `slot` for the delay lines as they stand, into the second half of
// `target`; the tail's output block into `tailOutput`.
void convolveBlock(TFFTFilter& filter, int slot, float* target, std::vector<float>* tailOutput) {
    const KernelSpectra& spectra = filter.kernels[static_cast<std::size_t>(slot)];
    filter.head.sum(spectra.head.data(), filter.sums.data());
    if (filter.tail != nullptr)
        addTail(*filter.tail, spectra.tail, filter.sums.data(), *tailOutput);
    filter.head.inverse(filter.sums.data(), target);
}

// Filters the block just completed: transforms the previous and the current block into the
// delay lines and leaves the output block in the second half of `work`, faded from the old
// kernel's when a new one takes over. A front stage fades over the same block: it lets go of the
// old kernel at the block's end.
void filterBlock(TFFTFilter& filter) {
    float* work = filter.work.data();
    std::copy(filter.previousBlock.begin(), filter.previousBlock.end(), work);
    std::copy(filter.currentBlock.begin(), filter.currentBlock.end(), work + 2 * Block);
    std::swap(filter.previousBlock, filter.currentBlock);
    filter.head.push(work);
    TailPath* tail = filter.tail.get();
    if (tail != nullptr)
        decimate(*tail, work);

    const int faded = takeWaitingKernel(filter);
    convolveBlock(filter, filter.active, work, tail != nullptr ? &tail->outputActive : nullptr);
    if (faded != NoSlot) {
        float* old = filter.fadeWork.data();
        convolveBlock(filter, faded, old, tail != nullptr ? &tail->outputFaded : nullptr);
        if (filter.front != nullptr)
            filter.fadingOut = faded;
        else
            releaseFadedKernel(filter);
        for (std::size_t i = 0; i < 2 * Block; ++i) {
            const std::size_t j = 2 * Block + i;
            work[j] = old[j] + filter.fadeIn[i / 2] * (work[j] - old[j]);
        }
    }
    if (tail != nullptr)
        tail->outputPrevious.swap(tail->outputActive);
    if (filter.channels == 1)
        for (std::size_t i = 0; i < Block; ++i)
            filter.monoOutput[i] = work[2 * (Block + i)];
}

// The front stage's output block of kernel `slot` for its delay line as it stands, into the
// second half of `window`.
void convolveFront(TFFTFilter& filter, int slot, std::vector<float>& window) {
    FrontStage& front = *filter.front;
    const KernelSpectra& spectra = filter.kernels[static_cast<std::size_t>(slot)];
    front.stage.sum(spectra.front.data(), front.sums.data());
    front.stage.inverse(front.sums.data(), window.data());
}

// Transforms the front block just completed (the newest frames of the current block) into the
// front stage's delay line.
void pushFront(TFFTFilter& filter) {
    FrontStage& front = *filter.front;
    const std::size_t floats = 2 * front.frames();
    const float* newest = filter.currentBlock.data() + 2 * filter.position - floats;
    float* window = front.window.data();
    std::copy_n(front.previous.data(), floats, window);
    std::copy_n(newest, floats, window + floats);
    std::copy_n(newest, floats, front.previous.data());
    front.stage.push(window);
}

// The output frames from `position` on for as many frames as a front block: the front stage's
// output block, faded as the block stage's is, plus the block stage's frames.
void mixFront(TFFTFilter& filter) {
    FrontStage& front = *filter.front;
    const std::size_t frames = front.frames();
    const std::size_t at = filter.position;
    float* newest = front.window.data() + 2 * frames;
    convolveFront(filter, filter.active, front.window);
    if (filter.fadingOut != NoSlot) {
        convolveFront(filter, filter.fadingOut, front.fadeWindow);
        const float* old = front.fadeWindow.data() + 2 * frames;
        for (std::size_t i = 0; i < 2 * frames; ++i)
            newest[i] = old[i] + filter.fadeIn[at + i / 2] * (newest[i] - old[i]);
        if (at + frames == Block) {
            releaseFadedKernel(filter);
            filter.fadingOut = NoSlot;
        }
    }
    const auto channels = static_cast<std::size_t>(filter.channels);
    float* mixed = filter.mixed.data() + channels * at;
    const float* block = filter.blockOutput + channels * at;
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channels; ++c)
            mixed[channels * i + c] = block[channels * i + c] + newest[2 * i + c];
}

// A step of the stream is complete: the front stage takes its block; at a block's end the block
// stage filters it; the front stage then gives the output of the next step.
void completeStep(TFFTFilter& filter) {
    if (filter.front != nullptr)
        pushFront(filter);
    if (filter.position == Block) {
        filterBlock(filter);
        filter.position = 0;
    }
    if (filter.front != nullptr)
        mixFront(filter);
}

// Which channels a call filters, as a bit mask.
unsigned channelMask(const TFFTFilter& filter, TMMChannel channel) {
    switch (channel) {
    case chLeft:
        return 1u;
    case chRight:
        return filter.channels == 2 ? 2u : 1u;
    case chBoth:
        break;
    }
    return (1u << filter.channels) - 1u;
}

// `value` as a 16-bit sample: rounded to the nearest step (halves to even, as the vector
// conversion does) and clipped to the range, NaN to the bottom. `clipped` becomes true when the
// value had to be clipped.
std::int16_t toSample(float value, bool& clipped) {
    if (!(value >= -32768.5f)) {
        clipped = true;
        return INT16_MIN;
    }
    if (!(value < 32767.5f)) {
        clipped = true;
        return INT16_MAX;
    }
    return static_cast<std::int16_t>(std::lrint(value));
}

// toSample for `count` consecutive values, eight at a time: the conversion rounds, the packing
// clips. Returns true when a value had to be clipped.
bool toSamples(const float* from, std::int16_t* to, std::size_t count) {
    const __m128 top = _mm_set1_ps(32767.5f);
    const __m128 bottom = _mm_set1_ps(-32768.5f);
    __m128 outOfRange = _mm_setzero_ps();
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128 a = _mm_loadu_ps(from + i), b = _mm_loadu_ps(from + i + 4);
        outOfRange =
            _mm_or_ps(outOfRange, _mm_or_ps(_mm_cmpnlt_ps(a, top), _mm_cmplt_ps(a, bottom)));
        outOfRange =
            _mm_or_ps(outOfRange, _mm_or_ps(_mm_cmpnlt_ps(b, top), _mm_cmplt_ps(b, bottom)));
        const __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), packed);
    }
    bool clipped = _mm_movemask_ps(outOfRange) != 0;
    for (; i < count; ++i)
        to[i] = toSample(from[i], clipped);
    return clipped;
}

// Stores `frames` frames from `samples` into the current block at `position`, and returns the
// output block's frames at the same position into `samples`, in the channels of `mask`.
bool exchangeFrames(TFFTFilter& filter, unsigned mask, std::int16_t* samples, std::size_t frames) {
    const auto channels = static_cast<std::size_t>(filter.channels);
    float* in = filter.currentBlock.data() + 2 * filter.position;
    const float* out = filter.output + channels * filter.position;
    if (channels == 1) {
        for (std::size_t i = 0; i < frames; ++i)
            in[2 * i] = samples[i];
    } else {
        for (std::size_t i = 0; i < 2 * frames; ++i)
            in[i] = samples[i];
    }
    if (mask == (1u << channels) - 1u)
        return toSamples(out, samples, channels * frames);
    const std::size_t channel = mask == 1u ? 0 : 1;
    bool clipped = false;
    for (std::size_t i = 0; i < frames; ++i)
        samples[2 * i + channel] = toSample(out[2 * i + channel], clipped);
    return clipped;
}

} // namespace

TFFTFilter* CreateFFTFilter(const TWaveFormatEx* Format, std::int32_t KernelLength,
                            std::int32_t LatencyFrames) {
    if (Format == nullptr)
        throw std::invalid_argument("CreateFFTFilter: no format given");
    if (Format->wBitsPerSample != 16 || (Format->nChannels != 1 && Format->nChannels != 2))
        throw std::invalid_argument("CreateFFTFilter: the filter takes 16-bit mono or stereo");
    if (Format->nSamplesPerSec == 0 || Format->nSamplesPerSec > INT32_MAX)
        throw std::invalid_argument("CreateFFTFilter: the sample rate is out of range");
    if (LatencyFrames < FFTFilterMinLatencyFrames || LatencyFrames > FFTFilterLatencyFrames ||
        !std::has_single_bit(static_cast<std::uint32_t>(LatencyFrames)))
        throw std::invalid_argument("CreateFFTFilter: the filter cannot have this latency");
    if (KernelLength < 1)
        return nullptr;
    try {
        FFTFilterPtr filter(new TFFTFilter(Format->nChannels, Format->nSamplesPerSec,
                                           static_cast<std::size_t>(KernelLength),
                                           static_cast<std::size_t>(LatencyFrames)));
        const float impulse = 1.0f;
        SetFFTFilterKernel(filter.get(), &impulse, 1);
        ResetFFTFilter(filter.get());
        return filter.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void FreeFFTFilter(TFFTFilter*& filter) noexcept {
    delete filter;
    filter = nullptr;
}

std::int32_t FFTFilterKernelLength(const TFFTFilter* filter) {
    return filter == nullptr ? 0 : static_cast<std::int32_t>(filter->kernelLength);
}

std::int32_t FFTFilterLatency(const TFFTFilter* filter) {
    return filter == nullptr ? 0 : static_cast<std::int32_t>(filter->latency);
}

void SetFFTFilterKernel(TFFTFilter* filter, const float* Taps, std::int32_t Count) {
    if (filter == nullptr)
        return;
    if (Count < 0 || Count > FFTFilterKernelLength(filter) || (Count > 0 && Taps == nullptr))
        throw std::invalid_argument("SetFFTFilterKernel: the kernel does not fit the filter");
    const int slot = claimFreeSlot(*filter);
    transformKernel(*filter, slot, Taps, static_cast<std::size_t>(Count));
    publishSlot(*filter, slot);
}

void ResetFFTFilter(TFFTFilter* filter) {
    if (filter == nullptr)
        return;
    {
        const std::lock_guard guard(filter->handOver);
        if (filter->pending != NoSlot)
            filter->active = filter->pending;
        filter->pending = NoSlot;
        filter->fading = NoSlot;
        filter->kernelWaiting.store(false, std::memory_order_relaxed);
    }
    filter->fadingOut = NoSlot;
    for (auto* values : {&filter->previousBlock, &filter->currentBlock, &filter->work,
                         &filter->monoOutput, &filter->mixed})
        std::fill(values->begin(), values->end(), 0.0f);
    if (FrontStage* front = filter->front.get()) {
        front->stage.reset();
        std::fill(front->previous.begin(), front->previous.end(), 0.0f);
    }
    filter->head.reset();
    if (TailPath* tail = filter->tail.get()) {
        tail->stage.reset();
        std::fill(tail->decimatedPrevious.begin(), tail->decimatedPrevious.end(), 0.0f);
        std::fill(tail->outputPrevious.begin(), tail->outputPrevious.end(), 0.0f);
    }
    filter->position = 0;
}

bool ProcessFFTFilter(TFFTFilter* filter, TMMChannel Channel, void* Buffer, std::int32_t Length) {
    if (filter == nullptr || Buffer == nullptr || Length <= 0)
        return false;
    const auto channels = static_cast<std::size_t>(filter->channels);
    const unsigned mask = channelMask(*filter, Channel);
    auto* samples = static_cast<std::int16_t*>(Buffer);
    bool clipped = false;
    const std::size_t step = filter->step();
    for (std::size_t frames = static_cast<std::size_t>(Length) / (2 * channels); frames > 0;) {
        const std::size_t piece = std::min(frames, step - filter->position % step);
        clipped |= exchangeFrames(*filter, mask, samples, piece);
        filter->position += piece;
        samples += piece * channels;
        frames -= piece;
        if (filter->position % step == 0)
            completeStep(*filter);
    }
    return clipped;
}

} // namespace vantrel
