/*
 * Implements the equalizer's bands, their list and the component that filters the stream. Each
 * band's change hook, set by the list on Add, leads to the equalizer's bandChanged, which
 * redesigns the kernel from every band and hands it to the FFT filter before firing OnChange. The
 * filter and kernel designer exist only from openFilter, run on NotifyOpened for a fitting format,
 * until closeFilter; ApplyFilters, ResetFilter and ResetResponse do nothing outside that span.
 * Replacing the whole list, by Assign or ReadData, sets updating_ so the single-band notifications
 * are skipped and the curve is applied once afterwards. Buffers are filtered in place under lock_.
 */
#include "MMEQ.h"

#include <algorithm>
#include <array>
#include <bit>
#include <istream>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <span>
#include <vector>

namespace vantrel {

namespace {

constexpr std::array<char, 4> bandListMagic{'E', 'Q', 'U', '\0'};
constexpr const char* invalidObjectStream = "Invalid Object stream";

constexpr std::int32_t minFFTLength = 8;
constexpr std::int32_t maxFFTLength = 4096;
constexpr std::int32_t minSampleRate = 4000;
constexpr std::int32_t maxSampleRate = 100000;

bool isFilterableFormat(const TWaveFormatEx* format) {
    // The same test makes SetWaveFormat raise and makes openFilter leave the filter closed, so
    // only 16-bit PCM with one or two channels is ever filtered.
    return IsValidPCMFormat(format) && format->wBitsPerSample == 16 && format->nChannels <= 2;
}

// Reads `length` characters. A damaged length fails on the stream's end, not on a huge
// allocation, because the text grows only with what was actually read.
std::string readText(std::istream& stream, std::int32_t length) {
    std::string text;
    std::array<char, 4096> chunk{};
    while (length > 0) {
        // Reads at most one chunk per pass: a length of 5000 reads 4096 bytes, then 904.
        const auto n = static_cast<std::size_t>(std::min<std::int32_t>(length, chunk.size()));
        ReadBuffer(stream, chunk.data(), n);
        text.append(chunk.data(), n);
        length -= static_cast<std::int32_t>(n);
    }
    return text;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TMMEQFilter

TMMEQFilter::TMMEQFilter(float F1, float F2, float Gain) : f1_(F1), f2_(F2), gain_(Gain) {}

void TMMEQFilter::SetValues(float F1, float F2, float Gain) {
    // Exact comparison: setting the values a band already has fires no hook and so causes no
    // kernel redesign.
    if (F1 == f1_ && F2 == f2_ && Gain == gain_)
        return;
    f1_ = F1;
    f2_ = F2;
    gain_ = Gain;
    Changed();
}

void TMMEQFilter::SetEnabled(bool value) {
    if (value == enabled_)
        return;
    enabled_ = value;
    Changed();
}

void TMMEQFilter::SetValue(int index, float value) {
    // Goes through SetValues, so an unchanged value or an index outside 0 ... 2 reports no change.
    float values[3] = {f1_, f2_, gain_};
    if (index >= 0 && index < 3)
        values[index] = value;
    SetValues(values[0], values[1], values[2]);
}

void TMMEQFilter::Assign(const TMMEQFilter& source) {
    SetValues(source.f1_, source.f2_, source.gain_);
    // Values first, then Enabled; each call may fire the hook on its own, so outside a list
    // replacement one Assign can redesign the kernel twice.
    SetEnabled(source.enabled_);
}

void TMMEQFilter::SaveToStream(std::ostream& stream) const {
    WriteValue<std::uint8_t>(stream, enabled_ ? 1 : 0);
    WriteValue(stream, f1_);
    WriteValue(stream, f2_);
    WriteValue(stream, gain_);
}

void TMMEQFilter::LoadFromStream(std::istream& stream) {
    // Enabled is stored directly without a notification; only the three values can fire the hook
    // here.
    enabled_ = ReadValue<std::uint8_t>(stream) != 0;
    const auto f1 = ReadValue<float>(stream);
    const auto f2 = ReadValue<float>(stream);
    const auto gain = ReadValue<float>(stream);
    SetValues(f1, f2, gain);
}

void TMMEQFilter::Changed() {
    if (hook_)
        hook_(this);
}

void RegisterEQFilterClass() {
    // call_once makes the registration by every band list a no-op after the first, also when lists
    // are built on several threads.
    static std::once_flag registered;
    std::call_once(registered, [] {
        AddItemClass<TMMEQFilter>(TMMEQFilter::ClassNameText, &TMMEQFilter::LoadFromStream,
                                  &TMMEQFilter::SaveToStream);
    });
}

// ---------------------------------------------------------------------------------------------
// TMMEQFilterList

namespace {

// Replacing the bands is one change of the list: the equalizer ignores the notifications of
// the single bands meanwhile and applies the new curve once, when the bracket closes.
class BandReplacement {
public:
    BandReplacement(TObjectList& list, bool& updating) : list_(list), updating_(updating) {
        list_.BeginUpdate();
        updating_ = true;
    }
    // updating_ is cleared before EndUpdate, so when the list's after-change handler reaches
    // filtersChanged the flag no longer stops the single redesign.
    ~BandReplacement() {
        updating_ = false;
        list_.EndUpdate();
    }
    BandReplacement(const BandReplacement&) = delete;
    BandReplacement& operator=(const BandReplacement&) = delete;

private:
    TObjectList& list_;
    bool& updating_;
};

} // namespace

TMMEQFilterList::TMMEQFilterList(TMMEqualizer& equalizer) : equalizer_(equalizer) {
    RegisterEQFilterClass();
}

int TMMEQFilterList::Add(TMMPersistent* item) {
    const int index = TObjectList::Add(item);
    // Only TMMEQFilter items get the hook; any other item is stored but never reports its changes.
    if (auto* band = dynamic_cast<TMMEQFilter*>(item))
        band->SetChangeHook([this](TMMEQFilter*) { equalizer_.bandChanged(); });
    return index;
}

TMMEQFilter* TMMEQFilterList::Band(int index) const {
    return dynamic_cast<TMMEQFilter*>(Get(index));
}

void TMMEQFilterList::Assign(const TMMEQFilterList& source) {
    if (&source == this)
        return;
    BandReplacement replacement(*this, equalizer_.updating_);
    // Runs inside the replacement bracket, so freeing the old bands triggers no redesign.
    FreeAll();
    for (int i = 0; i < source.Count(); ++i) {
        auto band = std::make_unique<TMMEQFilter>();
        // A slot of `source` that is not a band becomes a default band (0 Hz, 0 dB, enabled), so
        // the copy keeps the same count.
        if (const TMMEQFilter* original = source.Band(i))
            band->Assign(*original);
        Add(band.get());
        // Released only after Add returned: if Add throws, the unique_ptr still frees the band.
        band.release(); // the list holds it now
    }
}

void TMMEQFilterList::ReadData(std::istream& stream) {
    BandReplacement replacement(*this, equalizer_.updating_);
    std::array<char, 4> magic{};
    ReadBuffer(stream, magic.data(), magic.size());
    // The magic is checked before FreeAll, so a stream of another kind leaves the current bands in
    // place.
    if (magic != bandListMagic)
        throw EStreamError(invalidObjectStream);
    FreeAll();
    ReadValue<std::uint8_t>(stream); // the ownership flag: the list always owns its bands
    const auto descriptionLength = ReadValue<std::int32_t>(stream);
    if (descriptionLength < 0)
        throw EStreamError(invalidObjectStream);
    // A length of 0 keeps the current description.
    if (descriptionLength > 0)
        equalizer_.SetDescription(readText(stream, descriptionLength));
    // Goes through the setter, so a stored 3000 becomes 2048.
    equalizer_.SetFFTLength(ReadValue<std::int32_t>(stream));
    const auto count = ReadValue<std::int16_t>(stream);
    if (count < 0)
        throw EStreamError(invalidObjectStream);
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<TMMPersistent> item = ReadItemRecord(stream);
        // A record of any other class is rejected; the unique_ptr frees it as the exception
        // leaves.
        if (dynamic_cast<TMMEQFilter*>(item.get()) == nullptr)
            throw EStreamError(invalidObjectStream);
        Add(item.get());
        item.release(); // the list holds it now
    }
}

void TMMEQFilterList::WriteData(std::ostream& stream) const {
    WriteBuffer(stream, bandListMagic.data(), bandListMagic.size());
    WriteValue<std::uint8_t>(stream, GetOwnsObjects() ? 1 : 0);
    const std::string& description = equalizer_.GetDescription();
    // Length, then the raw characters without a terminator; ReadData reads back exactly that many.
    WriteValue(stream, static_cast<std::int32_t>(description.size()));
    WriteBuffer(stream, description.data(), description.size());
    WriteValue(stream, equalizer_.GetFFTLength());
    // A 16-bit count, as ReadData expects.
    WriteValue(stream, static_cast<std::int16_t>(Count()));
    for (int i = 0; i < Count(); ++i)
        WriteItemRecord(stream, Get(i));
}

// ---------------------------------------------------------------------------------------------
// TMMEqualizer: properties

TMMEqualizer::TMMEqualizer() : filters_(*this) {
    publishLinks(true, true);
    // Changes of the list as a whole reach the equalizer through filtersChanged.
    filters_.OnAfterChange = [this](TMMObject*) {
        filtersChanged();
    };
    // Set through the setter, so the start value is already clamped and a power of two.
    SetFFTLength(256);
}

TMMEqualizer::~TMMEqualizer() {
    closeFilter();
}

void TMMEqualizer::SetEnabled(bool value) {
    enabled_.store(value, std::memory_order_release);
    // Resets even when the value is unchanged, so every call drops the audio buffered in a running
    // filter.
    ResetFilter();
}

void TMMEqualizer::SetLowLatency(bool value) {
    if (value == lowLatency_)
        return;
    // The filter is created with the latency chosen in openFilter, so the choice is locked while
    // it is open.
    if (active_)
        throw EMMEqualizerError(LoadEngineString(60));
    lowLatency_ = value;
}

void TMMEqualizer::SetSampleRate(std::int32_t value) {
    // E.g. 2000 becomes 4000 and 192000 becomes 100000.
    sampleRate_ = std::clamp(value, minSampleRate, maxSampleRate);
}

void TMMEqualizer::SetFFTLength(std::int32_t value) {
    // Clamp first, then round down: 5 becomes 8, 3000 becomes 2048.
    fftLength_ = static_cast<std::int32_t>(
        std::bit_floor(static_cast<std::uint32_t>(std::clamp(value, minFFTLength, maxFFTLength))));
}

void TMMEqualizer::SetFilters(const TMMEQFilterList& list) {
    filters_.Assign(list);
}

void TMMEqualizer::Assign(const TMMEqualizer& source) {
    SetChannel(source.GetChannel());
    SetEnabled(source.GetEnabled());
    SetDescription(source.description_);
    SetFFTLength(source.fftLength_);
    SetWindow(source.window_);
    SetFilters(source.filters_);
    // Only stored: a running kernel follows the designer built from the format's rate in
    // openFilter.
    SetSampleRate(source.sampleRate_);
}

// ---------------------------------------------------------------------------------------------
// TMMEqualizer: response

void TMMEqualizer::ResetFilter() {
    if (!active_)
        return;
    std::lock_guard guard(lock_);
    // Under the lock so a buffer in process never meets a half-reset filter.
    ResetFFTFilter(filter_.get());
}

void TMMEqualizer::ApplyFilters() {
    if (!active_)
        return;
    std::vector<EQResponseBand> bands;
    for (int i = 0; i < filters_.Count(); ++i)
        if (const TMMEQFilter* band = filters_.Band(i))
            bands.push_back(
                {band->GetF1(), band->GetF2(), band->GetEnabled() ? band->GetGain() : 0.0});
    const std::span<const float> kernel = designer_->design(bands);
    SetFFTFilterKernel(filter_.get(), kernel.data(), static_cast<std::int32_t>(kernel.size()));
}

void TMMEqualizer::ResetResponse() {
    if (!active_)
        return;
    const float impulse = 1.0f;
    // A one-tap kernel of 1.0 is a unit impulse: the output equals the input at every frequency.
    SetFFTFilterKernel(filter_.get(), &impulse, 1);
}

void TMMEqualizer::Changed() {
    if (OnChange)
        OnChange(this);
}

// Every band shapes the curve between its neighbours, so a change of one redesigns the whole.
void TMMEqualizer::bandChanged() {
    if (updating_)
        return;
    ApplyFilters();
    Changed();
}

void TMMEqualizer::filtersChanged() {
    // Also waits while any update bracket of the list is open; only the end of the outermost one
    // redesigns.
    if (updating_ || filters_.UpdateCount() != 0)
        return;
    ApplyFilters();
    Changed();
}

// ---------------------------------------------------------------------------------------------
// TMMEqualizer: chain

void TMMEqualizer::SetWaveFormat(const TWaveFormatEx* format) {
    if (format != nullptr) {
        if (!isFilterableFormat(format))
            throw EMMEqualizerError(LoadEngineString(62));
        // A format's rate overrides any SampleRate set by hand; a null format is passed on
        // unchecked.
        sampleRate_ = static_cast<std::int32_t>(format->nSamplesPerSec);
    }
    TMMDSPComponent::SetWaveFormat(format);
}

void TMMEqualizer::NotifyOpened() {
    openFilter();
    TMMDSPComponent::NotifyOpened();
}

void TMMEqualizer::NotifyClosed() {
    closeFilter();
    TMMDSPComponent::NotifyClosed();
}

void TMMEqualizer::NotifyStarted() {
    ApplyFilters();
    ResetFilter();
    TMMDSPComponent::NotifyStarted();
}

void TMMEqualizer::NotifyReset() {
    ResetFilter();
    TMMDSPComponent::NotifyReset();
}

void TMMEqualizer::openFilter() {
    const TWaveFormatEx* format = GetWaveFormat();
    // Already open, or a format not accepted: no filter is made, and process then passes buffers
    // unchanged.
    if (active_ || !isFilterableFormat(format))
        return;
    auto designer = std::make_unique<EQKernelDesigner>(format->nSamplesPerSec);
    // The kernel length follows the designer's sample rate; the latency follows LowLatency.
    FFTFilterPtr filter(
        CreateFFTFilter(format, designer->kernelLength(),
                        lowLatency_ ? EqualizerLowLatencyFrames : FFTFilterLatencyFrames));
    if (filter == nullptr)
        throw std::bad_alloc();
    {
        std::lock_guard guard(lock_);
        filter_ = std::move(filter);
    }
    designer_ = std::move(designer);
    // Set before ApplyFilters, which otherwise returns at once.
    active_ = true;
    ApplyFilters();
    ResetFilter(); // the stream starts on the bands' kernel rather than fading over to it
}

void TMMEqualizer::closeFilter() {
    if (!active_)
        return;
    // Cleared first, so the apply and reset calls stop reaching the designer and the filter.
    active_ = false;
    designer_.reset();
    std::lock_guard guard(lock_);
    // Freed under the lock, so it waits for a buffer being filtered on another thread.
    filter_.reset();
}

void TMMEqualizer::process(PWaveHdr buffer) {
    bool overflow = false;
    {
        std::lock_guard guard(lock_);
        // Without a filter or while disabled, the buffer passes unchanged.
        if (filter_ == nullptr || !GetEnabled())
            return;
        overflow = ProcessFFTFilter(filter_.get(), GetChannel(), buffer->wh.lpData,
                                    static_cast<std::int32_t>(buffer->wh.dwBytesRecorded));
    }
    // Outside the lock: the main thread may be waiting for it while it runs the event.
    if (overflow && OnPcmOverflow)
        SynchronizeFromWorker([this] { PcmOverflow(); });
}

void TMMEqualizer::PcmOverflow() {
    if (OnPcmOverflow)
        OnPcmOverflow(this);
}

void TMMEqualizer::BufferReady(PWaveHdr lpWaveHdr) {
    process(lpWaveHdr);
    TMMDSPComponent::BufferReady(lpWaveHdr);
}

void TMMEqualizer::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
    process(lpWaveHdr);
}

} // namespace vantrel
