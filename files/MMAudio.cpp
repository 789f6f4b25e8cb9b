/*
 * Loads audio files through a registry of file classes and feeds them into a device chain as a DSP
 * component. File classes are kept in priority order; the built-ins are a wave class and an MPEG
 * class. TMMAudioFile takes the first class whose canLoad accepts a name, creates its reader, and
 * links reader → ADPCM converter → PCM converter → itself. lock_ guards the reader, the run
 * counters and the fade envelope, because the device's thread pulls buffers through BufferLoad
 * while the owner loads, seeks, fades or changes volume. The envelope is rebuilt whenever a run
 * starts, seeks or resets, and when volume or panning change during a run. pull applies it to
 * every buffer and deals with the end of the data, looping and a short closing run of silence.
 */
#include "MMAudio.h"

#include "MMMPEG.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace vantrel {

namespace {

// Text of the EMMAudioError that SetFileName throws when a loadable name matches no registered
// class.
const char* const NotAnAudioFile = "This is not a valid Audiofile";
// The envelope's last point lies this far behind the file end, ms.
constexpr std::int32_t EnvelopeTail = 10000;
// Bytes of silence that close a run.
constexpr std::uint32_t ClosingSilenceBytes = 4;

std::string upper(std::string text) {
    // The character goes to toupper as unsigned char, since a negative char value is undefined
    // behaviour for toupper.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    // Text shorter than the prefix compares unequal, so it never matches.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// TMMWaveFile behind the reader interface.
class TMMWaveReader final : public TMMCustomFile {
public:
    TMMWaveReader() {
        // The reader takes the wave's new format before passing the change on, so its own OnChange
        // listeners already see that format.
        wave_.OnChange = [this](TMMDSPComponent*) {
            SetWaveFormat(wave_.GetWave().GetWaveFormat());
            if (OnChange)
                OnChange(this);
        };
    }

    TMMAudioFileType FileTypeCode() const override { return ftWave; }
    // The block size is bytes per frame, or 0 while no format is loaded.
    std::int32_t GetBlockSize() const override {
        const TWaveFormatEx* format = GetWaveFormat();
        return format != nullptr ? format->nBlockAlign : 0;
    }
    bool IsEmpty() const override { return wave_.IsEmpty(); }
    std::int32_t GetTime() const override { return wave_.GetTime(); }
    const std::string& GetFileName() const override { return wave_.GetWave().GetFileName(); }
    void SetFileName(const std::string& name) override { wave_.GetWave().SetFileName(name); }
    bool GetEnabled() const override { return wave_.GetEnabled(); }
    void SetEnabled(bool enabled) override { wave_.SetEnabled(enabled); }
    std::int64_t GetPosition() const override { return wave_.GetPosition(); }
    void SetPosition(std::int64_t position) override { wave_.SetPosition(position); }
    std::int32_t GetPositionMs() const override { return wave_.GetPositionMs(); }
    void SetPositionMs(std::int32_t ms) override { wave_.SetPositionMs(ms); }

    void NotifyOpened() override {
        // On open and start the reader's own state changes before the inner wave's; on stop and
        // close the order is reversed, so the wave is always inside the reader's open and started
        // span.
        TMMCustomFile::NotifyOpened();
        wave_.NotifyOpened();
    }
    void NotifyClosed() override {
        wave_.NotifyClosed();
        TMMCustomFile::NotifyClosed();
    }
    void NotifyStarted() override {
        TMMCustomFile::NotifyStarted();
        wave_.NotifyStarted();
    }
    void NotifyStopped() override {
        wave_.NotifyStopped();
        TMMCustomFile::NotifyStopped();
    }
    void BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) override {
        // Buffers are filled directly by the inner wave file.
        wave_.BufferLoad(lpWaveHdr, MoreBuffers);
    }

private:
    TMMWaveFile wave_;
};

bool getWaveFileInfo(const std::string& fileName, TMMAudioFileInfo& info) {
    PWaveIOInfo wave = nullptr;
    // A nonzero result from ReadWaveInfo means failure, and `info` is then left untouched.
    if (ReadWaveInfo(wave, fileName, FormWave, WaveIOModeFile) != 0)
        return false;
    info = TMMAudioFileInfo{};
    info.type = ftWave;
    // A zero rate leaves the length at 0, so nothing is divided by zero. Otherwise the length is
    // in ms, truncated.
    if (wave->waveFormat->nSamplesPerSec > 0)
        info.length =
            static_cast<std::int32_t>(SamplesToMs64(*wave->waveFormat, wave->totalSamples));
    FreeWaveInfo(wave);
    return true;
}

std::vector<TRegisterRec>& registry() {
    // A function-local static is built on first use, so registrations made during other units'
    // static initialisation still find a constructed list.
    static std::vector<TRegisterRec> list;
    return list;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Reader classes

std::int32_t TMMCustomFile::GetSampleRate() const {
    const TWaveFormatEx* format = GetWaveFormat();
    // Both getters answer 0 while the reader has no format.
    return format != nullptr ? static_cast<std::int32_t>(format->nSamplesPerSec) : 0;
}

std::int32_t TMMCustomFile::GetChannels() const {
    const TWaveFormatEx* format = GetWaveFormat();
    return format != nullptr ? format->nChannels : 0;
}

bool ExtensionMatches(const std::string& fileName, const std::string& patterns) {
    // A name with no extension matches every pattern list. Matching ignores case.
    const std::string extension = upper(std::filesystem::path(fileName).extension().string());
    if (extension.empty())
        return true;
    const std::string list = upper(patterns);
    // Patterns are separated by ';'. The <= bound lets a last segment after a trailing ';' be
    // tested, and find's npos is capped at the list's length. For "song.wav" against
    // "*.wav;*.mp3": the first segment "*.WAV" has length 5 = 4 + 1, starts with '*', and ".WAV"
    // matches.
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(';', start), list.size());
        // A pattern is "*" followed by the extension with its dot.
        const bool matches = end - start == extension.size() + 1 && list[start] == '*' &&
                             list.compare(start + 1, extension.size(), extension) == 0;
        if (matches)
            return true;
        start = end + 1;
    }
    return false;
}

bool HasAudioFileExtension(const std::string& fileName) {
    // Accepts an extension listed by any registered class. The first call to FileClassList also
    // enters the built-in classes.
    const std::vector<TRegisterRec>& list = FileClassList();
    return std::any_of(list.begin(), list.end(), [&](const TRegisterRec& entry) {
        return ExtensionMatches(fileName, entry.fileClass->fileExtensions);
    });
}

bool IsLoadableName(const std::string& fileName) {
    const std::string name = upper(fileName);
    // Names with these prefixes count as loadable without a file check, in any letter case.
    if (startsWith(name, "RESOURCE://") || startsWith(name, "POINTER://"))
        return true;
    // The error_code overload makes a missing or unreachable file give false instead of an
    // exception.
    std::error_code error;
    return std::filesystem::exists(fileName, error);
}

const TMMFileClass& WaveFileClass() {
    // Built once. Its canLoad needs an extension known to any registered class, not only "*.wav",
    // and IsWaveFile's acceptance of the file.
    static const TMMFileClass fileClass{"TMMWaveFile",
                                        ftWave,
                                        "*.wav",
                                        "Wave Files(*.wav)|*.wav",
                                        [](const std::string& fileName) {
                                            return HasAudioFileExtension(fileName) &&
                                                   IsWaveFile(fileName);
                                        },
                                        &getWaveFileInfo,
                                        [] {
                                            return std::make_unique<TMMWaveReader>();
                                        }};
    return fileClass;
}

void RegisterFileClass(const TMMFileClass& fileClass, std::int32_t priority) {
    std::vector<TRegisterRec>& list = registry();
    // Classes are matched by className. A second registration of the same name is ignored, and the
    // first priority stays.
    const auto listed = [&](const TRegisterRec& entry) {
        return entry.fileClass->className == fileClass.className;
    };
    if (std::any_of(list.begin(), list.end(), listed))
        return;
    // The new entry goes before the first entry whose priority is nonnegative and larger. Lower
    // numbers therefore come first, and equal numbers keep registration order. Inserting 3 into
    // [1, 5] gives [1, 3, 5].
    const auto before = std::find_if(list.begin(), list.end(), [&](const TRegisterRec& entry) {
        return entry.priority >= 0 && entry.priority > priority;
    });
    list.insert(before, TRegisterRec{&fileClass, priority});
}

const std::vector<TRegisterRec>& FileClassList() {
    // The static initialiser enters the built-ins once, on the first call. MPEG (1) is then listed
    // ahead of wave (5), so classThatLoads tries it first.
    static const bool builtInsEntered = [] {
        RegisterFileClass(WaveFileClass(), 5);
        RegisterFileClass(TMMMPEGFile::FileClass(), 1);
        return true;
    }();
    static_cast<void>(builtInsEntered);
    return registry();
}

// ---------------------------------------------------------------------------------------------
// TMMAudioFile: loading

TMMAudioFile::TMMAudioFile()
    : adpcmConverter_(std::make_unique<TMMADPCMConverter>()),
      pcmConverter_(std::make_unique<TMMPCMConverter>()) {
    publishLinks(false, true);
    // The chain runs reader → ADPCM converter → PCM converter → this component. install later
    // fills in the reader end.
    adpcmConverter_->SetOutput(pcmConverter_.get());
    // The component publishes no Input; only its own converter may link to it.
    SetInputLinkAllowed(true);
    pcmConverter_->SetOutput(this);
    SetInputLinkAllowed(false);
}

TMMAudioFile::~TMMAudioFile() {
    // Marking destruction first makes any SetFileName call during teardown return at once.
    markDestroying();
    unload();
}

void TMMAudioFile::unload() {
    std::unique_ptr<TMMCustomFile> previous;
    {
        std::lock_guard guard(lock_);
        // Only the swap happens under the lock. The old reader is closed after the lock is
        // released.
        previous = install(nullptr);
    }
    if (previous != nullptr)
        previous->SetFileName("");
}

// The new file is loaded, and an MPEG file scanned, before the lock is taken and only swapped
// in under it: the pulling thread needs the lock for every buffer, and the loading handlers may
// wait for that thread. The reader it replaces is let go of after the lock, too.
void TMMAudioFile::SetFileName(const std::string& name) {
    // A repeated name returns without reloading, even if the file on disk has changed.
    if (IsDestroying() || name == fileName_)
        return;
    // A non-empty name that does not exist installs nothing and throws nothing. An empty name just
    // unloads.
    const bool loadable = !name.empty() && IsLoadableName(name);
    const TMMFileClass* fileClass = loadable ? classThatLoads(name) : nullptr;
    std::unique_ptr<TMMCustomFile> reader;
    std::exception_ptr failure;
    // A failed load is held until after the swap. The old reader is then still replaced by
    // nothing, so the component ends up empty before the error is rethrown.
    if (fileClass != nullptr) {
        try {
            reader = load(*fileClass, name);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    std::unique_ptr<TMMCustomFile> previous;
    {
        std::lock_guard guard(lock_);
        previous = install(std::move(reader));
        // The name is recorded only when a reader was installed; otherwise it is cleared.
        fileName_ = reader_ != nullptr ? name : std::string();
    }
    if (previous != nullptr)
        previous->SetFileName("");
    if (failure)
        std::rethrow_exception(failure);
    // A file that exists but that no class accepts unloads the old file and then throws.
    if (loadable && fileClass == nullptr)
        throw EMMAudioError(NotAnAudioFile);
    if (reader_ != nullptr && OnFileLoaded)
        OnFileLoaded(this);
}

const TMMFileClass* TMMAudioFile::classThatLoads(const std::string& name) const {
    // The first class in priority order that accepts the name wins.
    for (const TRegisterRec& entry : FileClassList())
        if (entry.fileClass->canLoad(name))
            return entry.fileClass;
    return nullptr;
}

std::unique_ptr<TMMCustomFile> TMMAudioFile::load(const TMMFileClass& fileClass,
                                                  const std::string& name) {
    // The reader gets the enabled state, the MPEG trailing header and change forwarding before
    // SetFileName opens the file. OnFileLoading runs before the file is read.
    std::unique_ptr<TMMCustomFile> reader = fileClass.create();
    reader->SetEnabled(enabled_);
    if (reader->FileTypeCode() == ftMpeg)
        reader->SetTrailingHeader(mpegTrailingHeader_);
    reader->OnChange = [this](TMMDSPComponent*) {
        if (OnChange)
            OnChange(this);
    };
    if (OnFileLoading)
        OnFileLoading(this);
    reader->SetFileName(name);
    return reader;
}

// Under the lock: `reader` (null for none) takes the place of the reader there was, which is
// returned, and the run starts afresh at its beginning.
std::unique_ptr<TMMCustomFile> TMMAudioFile::install(std::unique_ptr<TMMCustomFile> reader) {
    // Every run counter and fade length returns to 0. End and length come from the new reader's
    // time, in the milliseconds the seek and envelope code use.
    std::unique_ptr<TMMCustomFile> previous = std::move(reader_);
    reader_ = std::move(reader);
    bytesPlayed_ = 0;
    fadeInLength_ = 0;
    fadeOutLength_ = 0;
    startPosition_ = 0;
    adpcmConverter_->SetInput(reader_.get());
    // A format the ADPCM converter cannot decode goes on to the PCM converter.
    adpcmConverter_->SetEnabled(true);
    // A format that needs ADPCM decoding the converter cannot do is passed on to the PCM converter
    // unchanged.
    if (reader_ != nullptr && adpcmConverter_->GetConversionNeeded() &&
        !adpcmConverter_->GetConversionPossible())
        adpcmConverter_->SetEnabled(false);
    endPosition_ = reader_ != nullptr ? reader_->GetTime() : 0;
    fileLength_ = endPosition_;
    return previous;
}

void TMMAudioFile::SetEnabled(bool enabled) {
    // enabled_ is kept so that readers loaded later take the same state in load.
    enabled_ = enabled;
    if (reader_ != nullptr)
        reader_->SetEnabled(enabled);
}

TMMAudioFileType TMMAudioFile::GetFileType() const {
    // The type is ftNone whenever hasData is false.
    return hasData() ? reader_->FileTypeCode() : ftNone;
}

void TMMAudioFile::SetMpegTrailingHeader(std::int32_t bytes) {
    // The value is kept for MPEG readers loaded later, and passed on at once if the current reader
    // is MPEG.
    mpegTrailingHeader_ = bytes;
    if (reader_ != nullptr && reader_->FileTypeCode() == ftMpeg)
        reader_->SetTrailingHeader(bytes);
}

std::int32_t TMMAudioFile::GetFileSampleRate() const {
    return hasData() ? reader_->GetSampleRate() : 0;
}

// ---------------------------------------------------------------------------------------------
// TMMAudioFile: envelope

void TMMAudioFile::SetVolume(std::int32_t volume) {
    // Under the lock: a loop restart on the pulling thread rebuilds the envelope from it.
    std::lock_guard guard(lock_);
    // Outside a run the envelope is not touched; NotifyStarted builds it from the stored value.
    volume_ = std::clamp(volume, 0, MaxVolume);
    if (started_)
        rebuildEnvelope();
}

void TMMAudioFile::SetPanning(std::int32_t panning) {
    std::lock_guard guard(lock_);
    panning_ = std::clamp(panning, -MaxPanning, MaxPanning);
    if (started_)
        rebuildEnvelope();
}

// Positive panning lowers the left gain and negative panning lowers the right, while the other
// side keeps the full volume. At panning_ = MaxPanning / 2, left gets about half of the volume
// (integer division).
void TMMAudioFile::gains(std::int32_t volume, std::int32_t& left, std::int32_t& right) const {
    left = volume;
    right = volume;
    if (panning_ > 0)
        left = volume * (MaxPanning - panning_) / MaxPanning;
    else
        right = volume * (MaxPanning + panning_) / MaxPanning;
}

// Points: 0 at 0 ms; 0 at the start if it is past 0; full volume at start + fadeIn + 1; held to
// the end; 0 at end + fadeOut; 0 again EnvelopeTail past the file end. For a 60000 ms file with a
// 2000 ms fade-in: end = 59999, giving (0,0), (2001,v), (59999,v), (59999,0), (70000,0).
void TMMAudioFile::rebuildEnvelope() {
    const TWaveFormatEx* format = GetWaveFormat();
    if (!hasData() || format == nullptr)
        return;
    std::lock_guard guard(lock_);
    fades_.Clear();
    // The end is kept between 1 and the file's last millisecond, and the fade-in ends before it.
    const std::int32_t end = std::max(std::min(endPosition_, fileLength_ - 1), 1);
    const std::int32_t fadeIn = std::max(std::min(fadeInLength_, end - 1), 0);
    // stopEarly is set only when the end lies before the file's last millisecond; pull then ends
    // the run after end + fadeOut.
    stopEarly_ = end < fileLength_ - 1;
    const auto add = [&](std::int32_t ms, std::int32_t volume) {
        TMMFadePoint point{MsToBytes(*format, ms), volume, 0, 0, 0};
        gains(volume, point.left, point.right);
        fades_.AddPoint(point);
    };
    add(0, 0);
    if (startPosition_ > 0)
        add(startPosition_, 0);
    add(startPosition_ + fadeIn + 1, volume_);
    add(end, volume_);
    add(end + fadeOutLength_, 0);
    add(fileLength_ + EnvelopeTail, 0);
    fades_.SortPoints();
    // The cursor starts at the current position's envelope value, so a rebuild in mid-run does not
    // jump the gain.
    const std::int64_t position = MsToBytes(*format, GetPosition());
    std::int32_t left = 0;
    std::int32_t right = 0;
    gains(fades_.VolumeAt(position), left, right);
    fades_.SetCursor(position, left, right);
}

void TMMAudioFile::FadeOut(std::int32_t ms) {
    if (!started_)
        return;
    std::lock_guard guard(lock_);
    // Only the first fade saves the end and fade length, so undoFadeOut restores the settings from
    // before any fade.
    if (!fading_) {
        savedEnd_ = endPosition_;
        savedFadeOutLength_ = fadeOutLength_;
    }
    fading_ = true;
    const std::int32_t position = GetPosition();
    endPosition_ = position;
    // The fade is capped at the time left and is never negative. At 50000 of 60000 ms, a 15000 ms
    // request gives 10000.
    fadeOutLength_ = std::max(std::min(ms, fileLength_ - position), 0);
    rebuildEnvelope();
}

void TMMAudioFile::undoFadeOut() {
    // Restores the settings saved by the first FadeOut. The next rebuildEnvelope works out
    // stopEarly again.
    if (fading_) {
        endPosition_ = savedEnd_;
        fadeOutLength_ = savedFadeOutLength_;
    }
    fading_ = false;
    stopEarly_ = false;
}

// ---------------------------------------------------------------------------------------------
// TMMAudioFile: position

std::int32_t TMMAudioFile::GetPosition() const {
    std::lock_guard guard(lock_);
    const TWaveFormatEx* format = GetWaveFormat();
    // During a run the position is derived from bytes delivered. At 176400 bytes per second,
    // 352800 bytes played from a start of 5000 give 7000 ms.
    if (started_ && format != nullptr)
        return static_cast<std::int32_t>(BytesToMs(*format, bytesPlayed_) + startPosition_);
    return hasData() ? reader_->GetPositionMs() : 0;
}

void TMMAudioFile::SetPosition(std::int32_t ms) {
    // The reader moves under the lock, so that a pull on the device's thread never reads from
    // it half-way through a seek.
    std::lock_guard guard(lock_);
    // The target is clamped to 0 through the file length.
    seekLocked(std::clamp(ms, 0, fileLength_));
}

// Outside a run only the reader moves. Inside one, restartRun runs before the rebuild so that
// GetPosition yields the new start, and both converters are reset so that no data from the old
// position remains.
void TMMAudioFile::seekLocked(std::int32_t ms) {
    if (hasData())
        reader_->SetPositionMs(ms);
    if (!started_)
        return;
    startPosition_ = ms;
    restartRun();
    adpcmConverter_->NotifyReset();
    pcmConverter_->NotifyReset();
    rebuildEnvelope();
}

// Begins a run at the start position: nothing played, the end not reached.
void TMMAudioFile::restartRun() {
    endReached_ = false;
    silenceSent_ = false;
    bytesPlayed_ = 0;
}

// ---------------------------------------------------------------------------------------------
// TMMAudioFile: life cycle and pull

void TMMAudioFile::NotifyOpened() {
    TMMDSPComponent::NotifyOpened();
    std::lock_guard guard(lock_);
    opened_ = true;
    endReached_ = false;
    silenceSent_ = false;
}

void TMMAudioFile::NotifyStarted() {
    TMMDSPComponent::NotifyStarted();
    // A second start without a stop is ignored. The run begins wherever the reader stands, so a
    // position set before starting is kept.
    if (!hasData() || started_)
        return;
    std::lock_guard guard(lock_);
    startPosition_ = reader_->GetPositionMs();
    restartRun();
    started_ = true;
    rebuildEnvelope();
}

void TMMAudioFile::NotifyReset() {
    if (opened_) {
        std::lock_guard guard(lock_);
        // With bytesPlayed_ already 0, GetPosition during a run returns the old start position;
        // outside a run it returns the reader's position.
        bytesPlayed_ = 0;
        startPosition_ = GetPosition();
        restartRun();
        undoFadeOut();
        rebuildEnvelope();
    }
    TMMDSPComponent::NotifyReset();
}

void TMMAudioFile::NotifyStopped() {
    // After a stop, endReached_ and silenceSent_ make any later pull deliver nothing, and a
    // pending fade is cancelled.
    if (started_) {
        std::lock_guard guard(lock_);
        endReached_ = true;
        silenceSent_ = true;
        undoFadeOut();
        started_ = false;
    }
    TMMDSPComponent::NotifyStopped();
}

void TMMAudioFile::NotifyClosed() {
    {
        std::lock_guard guard(lock_);
        // Closing marks the run finished in the same way, and BufferLoad stops pulling.
        endReached_ = true;
        silenceSent_ = true;
        opened_ = false;
    }
    TMMDSPComponent::NotifyClosed();
}

void TMMAudioFile::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    std::lock_guard guard(lock_);
    // Outside an open, started run the buffer is left untouched.
    if (!opened_ || !started_)
        return;
    try {
        pull(*lpWaveHdr, MoreBuffers);
    } catch (const std::exception&) {
        bool handled = false;
        // OnError may set `handled`. Unhandled errors go on to the caller. A handled error leaves
        // the buffer reporting at most ClosingSilenceBytes recorded bytes, capped by its capacity.
        if (OnError)
            OnError(this, handled);
        if (!handled)
            throw;
        lpWaveHdr->wh.dwBytesRecorded = std::min(ClosingSilenceBytes, lpWaveHdr->wh.dwBufferLength);
    }
}

void TMMAudioFile::pull(TMMBufferHeader& buffer, bool& moreBuffers) {
    const TWaveFormatEx* format = GetWaveFormat();
    if (!endReached_) {
        // Looping is done here by seeking, so upstream sees LoopEnabled as 0. The buffer leaves
        // with its own capacity and loop flag, whatever upstream did to them.
        const std::uint32_t length = buffer.wh.dwBufferLength;
        const std::int32_t loopEnabled = buffer.LoopEnabled;
        buffer.LoopEnabled = 0;
        TMMDSPComponent::BufferLoad(&buffer, moreBuffers);
        buffer.wh.dwBufferLength = length;
        buffer.LoopEnabled = loopEnabled;
        const auto bytes = static_cast<std::int32_t>(buffer.wh.dwBytesRecorded);
        // bytesPlayed_ feeds GetPosition during the run.
        bytesPlayed_ += bytes;
        if (format != nullptr && bytes > 0)
            fades_.ApplyFade(*format, buffer.wh.lpData, bytes);
    } else {
        // Once the end is reached nothing more is pulled from upstream.
        buffer.wh.dwBytesRecorded = 0;
    }
    const bool nothing = buffer.wh.dwBytesRecorded == 0;
    // With an early end, the run stops once the position reaches end + fadeOut.
    const bool pastFade = stopEarly_ && GetPosition() >= endPosition_ + fadeOutLength_;
    if (nothing || !moreBuffers || pastFade) {
        moreBuffers = false;
        endReached_ = true;
        // There is no looping during a fade-out. LoopCount 0 loops forever. A positive count wraps
        // while the decremented LoopsLeft stays at or above 0, so LoopsLeft 2 gives two wraps.
        // Negative counts never wrap.
        const bool loops =
            !fading_ && buffer.LoopEnabled != 0 &&
            (buffer.LoopCount == 0 || (buffer.LoopCount > 0 && --buffer.LoopsLeft >= 0));
        if (loops) {
            // Seeking to 0 restarts the run and rebuilds the envelope. The buffer is flagged as
            // the one in which the source wrapped.
            seekLocked(0);
            moreBuffers = true;
            buffer.LoopRestarted = MMTrue;
            endReached_ = false;
        }
    }
    // Only a pull that brought no data, with the end reached, gets silence, and only once per run.
    // That buffer then carries up to ClosingSilenceBytes of silence instead of nothing.
    if (nothing && endReached_ && !silenceSent_) {
        // 8-bit PCM is silent at its mid value; 0 would be a click at full scale.
        const bool eightBit = format != nullptr && format->wBitsPerSample == 8;
        const std::uint32_t bytes = std::min(ClosingSilenceBytes, buffer.wh.dwBufferLength);
        std::fill_n(buffer.wh.lpData, bytes, eightBit ? static_cast<char>(128) : 0);
        buffer.wh.dwBytesRecorded = bytes;
        silenceSent_ = true;
    }
}

void DeliverSixteenBits(TMMAudioFile& file) {
    // Asks the file's PCM converter for 16-bit output, with automatic conversion off and only the
    // bit-length requirement set.
    TMMPCMConverter& converter = file.GetPCMConverter();
    converter.SetAutoConvert(false);
    converter.SetRequired(1u << rpBits);
    converter.SetBitLength(b16Bit);
}

} // namespace vantrel
