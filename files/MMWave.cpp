/*
 * Keeps a wave-file record and plays or records it as a DSP component. TMMWave holds the record
 * made by ReadWaveInfo or CreateWaveFile, a region and a read position in frames, and converts
 * positions to and from the chosen time unit. It notifies subscribers of changes, deferring them
 * while Assign runs. Calls go file name or CreateFile, then Open, then SetPosition, ReadData or
 * WriteData, then Close; SaveToFile copies the region to a temporary file and renames it over the
 * destination. TMMCustomWaveFile owns a TMMWave and, depending on whether it has an input, records
 * incoming buffers into the file or serves file data, with looping, into outgoing buffers.
 */
#include "MMWave.h"

#include "MMObj.h"
#include "MainThread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>

namespace vantrel {

namespace {

// Message numbers handed by raise to LoadEngineString; the loaded text becomes the EMMWaveError
// message.
constexpr int MsgErrorReading = 130;
constexpr int MsgInvalidWaveFile = 133;
constexpr int MsgInvalidParam = 134;
constexpr int MsgIOBuffer = 137;
constexpr int MsgOpen = 138;
constexpr int MsgCreate = 139;
constexpr int MsgSave = 140;
constexpr int MsgSaveAborted = 141;
constexpr int MsgSeek = 147;

[[noreturn]] void raise(int message) {
    throw EMMWaveError(LoadEngineString(message));
}

// Measured by path, so SetFileName can tell whether the file changed since its record was read; -1
// on error never matches a record's size.
std::int64_t sizeOnDisk(const std::string& name) {
    std::error_code error;
    const auto size = std::filesystem::file_size(name, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

struct FormatName {
    std::uint16_t tag;
    const char* name;
};

// GetFormatString searches this list by wFormatTag; any tag not listed gives "Unknown".
constexpr FormatName formatNames[] = {{0x0001, "PCM"},          {0x0002, "Microsoft ADPCM"},
                                      {0x0003, "IEEE Float"},   {0x0006, "A-Law"},
                                      {0x0007, "u-Law"},        {0x0011, "IMA ADPCM"},
                                      {0x0031, "GSM 6.10"},     {0x0050, "MPEG"},
                                      {0x0055, "MPEG Layer-3"}, {0xFFFE, "Extensible"}};

} // namespace

std::string WriteProblemText(TMMWriteProblem problem) {
    switch (problem) {
    case TMMWriteProblem::VolumeFull:
        return "The volume is full";
    case TMMWriteProblem::WriteFailed:
        return "Writing the file failed";
    case TMMWriteProblem::FinishFailed:
        return "The file could not be finished";
    case TMMWriteProblem::WaveSizeLimit:
        return "The file reached 4 GiB, the largest a WAVE file can be";
    case TMMWriteProblem::FileSizeLimit:
        return "The file reached the largest size the volume or the system allows for a file";
    case TMMWriteProblem::None:
        break;
    }
    return {};
}

// A quota error counts as a full volume; every other value, 0 included, is a plain write failure.
TMMWriteProblem WriteProblemOfError(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return TMMWriteProblem::VolumeFull;
    case EFBIG:
        return TMMWriteProblem::FileSizeLimit;
    default:
        return TMMWriteProblem::WriteFailed;
    }
}

void WaveIOInfoDeleter::operator()(WaveIOInfo* info) const noexcept {
    FreeWaveInfo(info);
}

// ---------------------------------------------------------------------------------------------
// TMMWave: properties

TMMWave::TMMWave() = default;

TMMWave::~TMMWave() {
    // The wave I/O is closed before info_'s deleter frees the record.
    if (info_ != nullptr)
        CloseWaveIO(info_.get());
}

const TWaveFormatEx* TMMWave::GetWaveFormat() const {
    return info_ != nullptr ? info_->waveFormat.get() : nullptr;
}

std::uint16_t TMMWave::GetBitLength() const {
    const TWaveFormatEx* format = GetWaveFormat();
    return format != nullptr ? format->wBitsPerSample : 0;
}

TMMMode TMMWave::GetMode() const {
    const TWaveFormatEx* format = GetWaveFormat();
    const int channels = format != nullptr ? format->nChannels : 1;
    // Without a format the mode is mono; one channel, or a zero channel count, is mono as well.
    return channels == 2 ? mStereo : channels > 2 ? mMultiChannel : mMono;
}

std::uint16_t TMMWave::GetFormatTag() const {
    const TWaveFormatEx* format = GetWaveFormat();
    return format != nullptr ? format->wFormatTag : 0;
}

std::string TMMWave::GetFormatString() const {
    const TWaveFormatEx* format = GetWaveFormat();
    if (format != nullptr)
        for (const FormatName& entry : formatNames)
            if (entry.tag == format->wFormatTag)
                return entry.name;
    return "Unknown";
}

std::int32_t TMMWave::GetSampleRate() const {
    const TWaveFormatEx* format = GetWaveFormat();
    return format != nullptr ? static_cast<std::int32_t>(format->nSamplesPerSec) : 11025;
}

std::int64_t TMMWave::GetFileSize() const {
    return info_ != nullptr ? info_->fileSize : 0;
}

std::int64_t TMMWave::GetDataSize() const {
    // totalSamples is counted in frames and returned in the current time unit.
    return info_ != nullptr ? toUnits(info_->totalSamples) : 0;
}

TMMWriteProblem TMMWave::ShortWriteProblem() const {
    // The size limit is checked first, so a write refused for lack of room inside the WAVE is
    // reported as that and not by errno; with no file open the error is 0, which maps to
    // WriteFailed.
    if (IsFull())
        return TMMWriteProblem::WaveSizeLimit;
    const bool open = info_ != nullptr && info_->file != nullptr;
    return WriteProblemOfError(open ? info_->file->writeError() : 0);
}

bool TMMWave::IsFull() const {
    return info_ != nullptr && info_->file != nullptr &&
           WaveIODataRoom(info_.get()) < std::max<std::int64_t>(info_->waveFormat->nBlockAlign, 1);
}

void TMMWave::SetIOBufferSize(std::int32_t bytes) {
    ioBufferSize_ = std::max(bytes, MinIOBufferSize);
}

void TMMWave::SetTimeFormat(TMMTimeFormats format) {
    if (format == timeFormat_)
        return;
    timeFormat_ = format;
    rebuildSegments();
    // Region and position are held in frames, so only the units reported to callers change;
    // observers are told once.
    changed();
}

std::int64_t TMMWave::toFrames(std::int64_t units) const {
    const TWaveFormatEx* format = GetWaveFormat();
    if (format == nullptr)
        return 0;
    switch (timeFormat_) {
    case tfMillisecond:
        return MsToSamples(*format, units);
    case tfByte:
        return BytesToSamples(*format, units);
    case tfSample:
        break;
    }
    // tfSample needs no conversion; without a format every value converts to 0.
    return units;
}

std::int64_t TMMWave::toUnits(std::int64_t frames) const {
    const TWaveFormatEx* format = GetWaveFormat();
    if (format == nullptr)
        return 0;
    switch (timeFormat_) {
    case tfMillisecond:
        return SamplesToMs(*format, frames);
    case tfByte:
        return SamplesToBytes(*format, frames);
    case tfSample:
        break;
    }
    return frames;
}

// ---------------------------------------------------------------------------------------------
// TMMWave: observers

int TMMWave::Subscribe(std::function<void()> observer) {
    observers_.emplace_back(nextObserverToken_, std::move(observer));
    // Each call returns the next token; it is what Unsubscribe needs later.
    return nextObserverToken_++;
}

void TMMWave::Unsubscribe(int token) {
    // Removes every entry with that token; an unknown token does nothing.
    std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

void TMMWave::changed() {
    // Inside Assign (updating_ above zero) the change is only marked; Assign sends one
    // notification at the end.
    if (updating_ > 0) {
        changePending_ = true;
        return;
    }
    const auto observers = observers_; // an observer may unsubscribe while being called
    // Observers are called newest first.
    for (auto each = observers.rbegin(); each != observers.rend(); ++each)
        each->second();
}

// ---------------------------------------------------------------------------------------------
// TMMWave: file

void TMMWave::SetFileName(const std::string& name) {
    const std::string fullName = expandFileName(name);
    // Same name and the same size on disk as recorded means the file is unchanged; nothing is
    // reread and nobody is notified.
    if (fullName == fileName_ && sizeOnDisk(fullName) == GetFileSize())
        return;
    if (fullName.empty()) {
        Clear();
        return;
    }
    const bool exists = fileExists(fullName);
    PWaveIOInfo info = nullptr;
    // A zero result means the file parsed; its record then replaces whatever was held.
    if (exists && ReadWaveInfo(info, fullName, FormWave, WaveIOModeFile) == 0) {
        takeRecord(WaveIOInfoPtr(info));
        fileName_ = fullName;
        changed();
        return;
    }
    // An existing file that fails to parse is always an error; a missing one is an error only with
    // fileMustExist_. Otherwise the name is kept with no record, and openForRecording can later
    // create the file under it.
    if (exists || fileMustExist_)
        raise(exists ? MsgInvalidWaveFile : MsgErrorReading);
    reset();
    fileName_ = fullName;
    changed();
}

void TMMWave::takeRecord(WaveIOInfoPtr info) {
    // reset closes the previous file first; region, position and bytes remaining are then copied
    // from the new record.
    reset();
    info_ = std::move(info);
    regionStart_ = info_->firstSample;
    regionEnd_ = info_->lastSample;
    position_ = info_->position;
    bytesLeft_ = info_->bytesRemaining;
    rebuildSegments();
}

bool TMMWave::reset() {
    // The result says whether anything was held, so Clear notifies only on a real change.
    const bool hadSomething = !fileName_.empty() || info_ != nullptr;
    closeFile();
    fileName_.clear();
    info_.reset();
    regionStart_ = regionEnd_ = position_ = 0;
    bytesLeft_ = totalBytes_ = 0;
    rebuildSegments();
    return hadSomething;
}

void TMMWave::Clear() {
    if (reset())
        changed();
}

void TMMWave::rebuildSegments() {
    const TWaveFormatEx* format = GetWaveFormat();
    segmentStartFrame_ = format != nullptr ? regionStart_ : 0;
    // The segment is the region in frames; an end before the start gives an empty segment, and so
    // does a missing format.
    segmentFrames_ = format != nullptr ? std::max<std::int64_t>(regionEnd_ - regionStart_, 0) : 0;
}

void TMMWave::CreateFile(const std::string& name, const TWaveFormatEx* format) {
    const std::string fullName = expandFileName(name);
    if (fileExists(fullName))
        deleteFile(fullName);
    PWaveIOInfo raw = nullptr;
    if (NewWaveInfo(raw, format) != 0)
        raise(MsgCreate);
    WaveIOInfoPtr info(raw);
    if (CreateWaveFile(info.get(), fullName) != 0)
        raise(MsgCreate);
    // The record is taken before the buffer is sized, so a MsgIOBuffer failure still leaves the
    // created file held by this object.
    takeRecord(std::move(info));
    fileName_ = fullName;
    opened_ = true;
    if (SetWaveIOBuffer(info_.get(), ioBufferSize_) != 0)
        raise(MsgIOBuffer);
    changed();
}

void TMMWave::Open() {
    // Open needs a record, which SetFileName or CreateFile provides.
    if (info_ == nullptr || OpenWaveIO(info_.get()) != 0)
        raise(MsgOpen);
    if (SetWaveIOBuffer(info_.get(), ioBufferSize_) != 0)
        raise(MsgIOBuffer);
    rebuildSegments();
    opened_ = true;
    // The remembered frame position is applied now that the file is open; it is converted to units
    // because SetPosition converts back.
    SetPosition(toUnits(position_));
}

void TMMWave::Close() {
    if (!closeFile())
        throw EMMWaveError(WaveFinishErrorText);
}

bool TMMWave::closeFile() {
    // With no record there is nothing to finish, which counts as success; position and bytes left
    // are reset whether or not closing succeeded.
    const bool finished = info_ == nullptr || CloseWaveIO(info_.get()) == 0;
    opened_ = false;
    position_ = 0;
    bytesLeft_ = 0;
    return finished;
}

// ---------------------------------------------------------------------------------------------
// TMMWave: data

void TMMWave::SetPosition(std::int64_t units) {
    // The position is stored even while closed, and Open applies it later.
    position_ = toFrames(units);
    if (!opened_)
        return;
    const TWaveFormatEx* format = GetWaveFormat();
    if (format == nullptr)
        raise(MsgSeek);
    // The frame is clamped to the segment. With four bytes a frame, 1000 segment frames and
    // position 250: totalBytes_ 4000, bytesLeft_ 3000, the file seeks to segmentStartFrame_ + 250,
    // and segmentBytesLeft_ is 3000.
    const std::int64_t frame = std::clamp<std::int64_t>(position_, 0, segmentFrames_);
    totalBytes_ = SamplesToBytes(*format, segmentFrames_);
    bytesLeft_ = totalBytes_ - SamplesToBytes(*format, frame);
    seekFile(segmentStartFrame_ + frame);
    segmentBytesLeft_ = SamplesToBytes(*format, segmentFrames_ - frame);
    position_ = frame;
}

void TMMWave::seekFile(std::int64_t frame) {
    // A failed seek is tried once more before it is reported.
    if (SeekWaveIO(info_.get(), frame) != 0 && SeekWaveIO(info_.get(), frame) != 0)
        raise(MsgSeek);
}

std::int64_t TMMWave::GetPosition() const {
    return toUnits(position_);
}

std::int32_t TMMWave::ReadData(char* buffer, std::int32_t length) {
    // -1 means nothing to read: no record, no bytes left or no room in the buffer.
    if (info_ == nullptr || bytesLeft_ <= 0 || length <= 0)
        return -1;
    // Each read is capped by what the caller may still take and by what the segment still holds; a
    // zero or negative ReadWaveIO result stops the loop.
    auto wanted = static_cast<std::int32_t>(std::min<std::int64_t>(length, bytesLeft_));
    std::int32_t read = 0;
    while (wanted > 0 && segmentBytesLeft_ > 0) {
        const std::int32_t got = ReadWaveIO(
            info_.get(), buffer + read,
            static_cast<std::int32_t>(std::min<std::int64_t>(wanted, segmentBytesLeft_)));
        if (got < 1)
            break;
        read += got;
        wanted -= got;
        segmentBytesLeft_ -= got;
    }
    if (read == 0) {
        // The region claims bytes the file does not have (it was cut short): end it with one
        // small block of silence rather than a stream that never ends.
        const std::int32_t silent = std::min(length, 4);
        // At most length bytes are zeroed, so a buffer shorter than 4 bytes is not overrun.
        std::fill(buffer, buffer + silent, char{0});
        bytesLeft_ = segmentBytesLeft_ = 0;
        position_ = segmentFrames_;
        return silent;
    }
    const TWaveFormatEx& format = *info_->waveFormat;
    // Fades are applied only to PCM data, only when the list has more than one entry and only
    // while they are not switched off.
    if (fadeList_ != nullptr && fadeList_->Count() > 1 && !fadeOff_ &&
        format.wFormatTag == WAVE_FORMAT_PCM)
        fadeList_->ApplyFade(format, buffer, read);
    bytesLeft_ -= read;
    // The position follows the bytes consumed: with 4000 total and 1000 left, 3000 bytes at four
    // bytes a frame give frame 750.
    position_ = BytesToSamples(format, totalBytes_ - bytesLeft_);
    return read;
}

std::int32_t TMMWave::WriteData(const char* buffer, std::int32_t length) {
    if (info_ == nullptr)
        return -1;
    const std::int32_t written = WriteWaveIO(info_.get(), buffer, length);
    // regionEnd_ follows the record's last sample, so the segment grows as data is written.
    regionEnd_ = info_->lastSample;
    rebuildSegments();
    return written;
}

// ---------------------------------------------------------------------------------------------
// TMMWave: saving

bool TMMWave::copyRegionTo(PWaveIOInfo target, const std::string& destination, bool& cancelled) {
    const TWaveFormatEx& format = *info_->waveFormat;
    const std::int64_t total = bytesLeft_;
    // Blocks of about one second, rounded down to whole frames but never under one frame: 11025
    // bytes a second with nBlockAlign 4 gives 11024.
    const std::int32_t chunk = std::max<std::int32_t>(
        format.nAvgBytesPerSec - format.nAvgBytesPerSec % format.nBlockAlign, format.nBlockAlign);
    std::vector<char> buffer(static_cast<std::size_t>(chunk));
    const std::filesystem::path folder = std::filesystem::path(destination).parent_path();
    std::int64_t copied = 0;
    while (copied < total) {
        // The source is read through ReadData, so any active fades reach the saved file.
        const std::int32_t got =
            ReadData(buffer.data(),
                     static_cast<std::int32_t>(std::min<std::int64_t>(chunk, total - copied)));
        if (got <= 0)
            break;
        const auto required = static_cast<std::uint64_t>(got);
        // Free space in the destination folder is checked before every block, not once at the
        // start.
        if (!EnoughDiskSpace(FreeSpace(folder), required,
                             static_cast<std::uint64_t>(ioBufferSize_)))
            return false;
        if (WriteWaveIO(target, buffer.data(), got) != got)
            return false;
        copied += got;
        // Between blocks, pending main-thread work runs when the copy is on the main thread.
        if (MainThreadSeam* seam = mainThread(); seam != nullptr && seam->isMainThread())
            seam->processPending(std::chrono::milliseconds(0));
        if (OnProgress) {
            // The handler may set cancelled to stop the copy; the partial file is then discarded
            // by SaveToFile.
            OnProgress(this, copied, total, cancelled);
            if (cancelled)
                return false;
        }
    }
    // A source that ran dry early leaves copied short of total, which counts as failure.
    return copied >= total;
}

void TMMWave::SaveToFile(const std::string& name) {
    if (info_ == nullptr || name.empty())
        raise(MsgInvalidParam);
    const std::string destination = expandFileName(name);
    const bool ontoItself = destination == fileName_;
    // Position 0 before Open makes Open set bytesLeft_ to the whole segment, which copyRegionTo
    // takes as the amount to copy.
    SetPosition(0);
    Open();

    PWaveIOInfo rawTemp = nullptr;
    WaveIOInfoPtr temp;
    // tempName starts as the destination; cleanup deletes it only once MakeTempWaveName has
    // changed it, so a failure never removes the destination.
    std::string tempName = destination;
    bool cancelled = false;
    bool saved = false;
    if (NewWaveInfo(rawTemp, info_->waveFormat.get()) == 0) {
        temp.reset(rawTemp);
        if (CopyWaveInfoLists(temp.get(), info_.get()) == 0 && MakeTempWaveName(tempName) &&
            CreateWaveFile(temp.get(), tempName) == 0 &&
            SetWaveIOBuffer(temp.get(), ioBufferSize_) == 0 &&
            copyRegionTo(temp.get(), destination, cancelled)) {
            // The source is closed before the rename, because the destination may be the source
            // file itself.
            closeFile();
            // The rename replaces the destination in one step, so that no moment exists in
            // which neither the old nor the new file is there.
            saved = CloseWaveIO(temp.get()) == 0 && renameFile(tempName, destination);
        }
    }
    closeFile();
    temp.reset();
    // A leftover temporary file is removed on failure or cancel.
    if (!saved && tempName != destination && fileExists(tempName))
        deleteFile(tempName);
    // Cancelling is reported apart from other failures.
    if (cancelled)
        raise(MsgSaveAborted);
    if (!saved)
        raise(MsgSave);
    if (ontoItself) {
        // The rewritten file may lay out its chunks differently; the record must follow it.
        PWaveIOInfo reread = nullptr;
        if (ReadWaveInfo(reread, destination, FormWave, WaveIOModeFile) != 0)
            raise(MsgInvalidWaveFile);
        takeRecord(WaveIOInfoPtr(reread));
        fileName_ = destination;
        changed();
    }
}

void TMMWave::Assign(const TMMWave& other) {
    // Assigning an object to itself does nothing.
    if (&other == this)
        return;
    // The counter batches the notifications of both setters into at most one; on an exception it
    // is restored and the exception passes on without a notification.
    ++updating_;
    try {
        fileMustExist_ = other.fileMustExist_;
        ioBufferSize_ = other.ioBufferSize_;
        SetTimeFormat(other.timeFormat_);
        SetFileName(other.fileName_);
    } catch (...) {
        --updating_;
        throw;
    }
    --updating_;
    if (changePending_) {
        changePending_ = false;
        changed();
    }
}

// ---------------------------------------------------------------------------------------------
// TMMCustomWaveFile

TMMCustomWaveFile::TMMCustomWaveFile() : wave_(std::make_unique<TMMWave>()) {
    // The lambda captures this; it stays valid because the destructor unsubscribes, and wave_ is
    // owned by this object.
    observerToken_ = wave_->Subscribe([this] { waveChanged(); });
}

TMMCustomWaveFile::~TMMCustomWaveFile() {
    if (fileOpen_) {
        try {
            // Errors while closing are swallowed, because a destructor must not throw.
            NotifyClosed();
        } catch (...) {
            // Closing during destruction has nobody left to report to.
        }
    }
    // Unsubscribing before wave_ is destroyed keeps waveChanged from running on a half-destroyed
    // object.
    wave_->Unsubscribe(observerToken_);
}

void TMMCustomWaveFile::waveChanged() {
    // With no input, the component's format follows the file's format.
    if (GetInput() == nullptr)
        SetWaveFormat(wave_->GetWaveFormat());
    if (OnChange)
        OnChange(this);
    if (OnChanged)
        OnChanged(this);
}

std::int32_t TMMCustomWaveFile::GetTime() const {
    const TWaveFormatEx* format = wave_->GetWaveFormat();
    const PWaveIOInfo info = wave_->GetWaveIOInfo();
    // GetWaveFormat returns a format only when a record exists, so info is valid whenever format
    // is. The length is in milliseconds whatever the time unit.
    return format != nullptr ? static_cast<std::int32_t>(SamplesToMs(*format, info->totalSamples))
                             : 0;
}

std::int32_t TMMCustomWaveFile::GetPositionMs() const {
    const TWaveFormatEx* format = wave_->GetWaveFormat();
    if (format == nullptr)
        return 0;
    const TMMTimeFormats units = wave_->GetTimeFormat();
    std::int64_t frames = wave_->GetPosition();
    // The position arrives in the wave's unit: milliseconds pass through, bytes become frames, and
    // frames become milliseconds.
    if (units == tfMillisecond)
        return static_cast<std::int32_t>(frames);
    if (units == tfByte)
        frames = BytesToSamples(*format, frames);
    return static_cast<std::int32_t>(SamplesToMs(*format, frames));
}

void TMMCustomWaveFile::SetPositionMs(std::int32_t ms) {
    const TWaveFormatEx* format = wave_->GetWaveFormat();
    if (format == nullptr)
        return;
    // The milliseconds are turned into whichever unit the wave currently uses before it is
    // positioned.
    const std::int64_t frames = MsToSamples(*format, ms);
    switch (wave_->GetTimeFormat()) {
    case tfMillisecond:
        wave_->SetPosition(ms);
        break;
    case tfByte:
        wave_->SetPosition(SamplesToBytes(*format, frames));
        break;
    case tfSample:
        wave_->SetPosition(frames);
        break;
    }
}

void TMMCustomWaveFile::SetWaveFormat(const TWaveFormatEx* format) {
    TMMDSPComponent::SetWaveFormat(format);
    const TWaveFormatEx* held = GetWaveFormat();
    const bool eightBitPcm =
        held != nullptr && held->wFormatTag == WAVE_FORMAT_PCM && held->wBitsPerSample == 8;
    // 8-bit PCM samples are unsigned, so silence is 128; every other format uses 0.
    silence_ = eightBitPcm ? static_cast<char>(128) : 0;
}

void TMMCustomWaveFile::fireOnMainThread(const TMMComponentEvent& event) {
    if (event)
        SynchronizeFromWorker([&] { event(this); });
}

void TMMCustomWaveFile::NotifyOpened() {
    TMMDSPComponent::NotifyOpened();
    // A second open while the file is open does nothing; with an input the file records, otherwise
    // it plays.
    if (fileOpen_)
        return;
    if (GetInput() != nullptr)
        openForRecording();
    else
        openForReading();
}

void TMMCustomWaveFile::openForRecording() {
    // Each recording starts with no reported problem.
    writeProblem_ = TMMWriteProblem::None;
    SetWaveFormat(GetInput()->GetWaveFormat());
    const TWaveFormatEx* format = GetWaveFormat();
    // Without a format or a file name nothing opens, and fileOpen_ stays false, so no buffers are
    // recorded.
    if (format == nullptr || wave_->GetFileName().empty())
        return;
    // An empty record, or overwriteExisting_, creates a new file; otherwise the existing file is
    // opened through its record.
    if (overwriteExisting_ || wave_->GetDataSize() == 0)
        wave_->CreateFile(wave_->GetFileName(), format);
    else
        wave_->Open();
    // The path is kept for the free-space check on every recorded buffer.
    recordingPath_ = wave_->GetFileName();
    fileOpen_ = true;
    fireOnMainThread(OnOpen);
}

void TMMCustomWaveFile::openForReading() {
    if (wave_->GetDataSize() == 0)
        return;
    wave_->Open();
    // Kept so that NotifyStarted can put playback back at this position.
    startPosition_ = wave_->GetPosition();
    fileOpen_ = true;
    fireOnMainThread(OnOpen);
}

void TMMCustomWaveFile::NotifyStarted() {
    TMMDSPComponent::NotifyStarted();
    // The start is handled once per open file; playback rewinds to the position taken when the
    // file was opened.
    if (!fileOpen_ || started_)
        return;
    started_ = true;
    if (GetInput() == nullptr)
        wave_->SetPosition(startPosition_);
}

void TMMCustomWaveFile::NotifyStopped() {
    // Fades are cleared on every stop.
    started_ = false;
    if (TMMFadeList* fades = wave_->GetFadeList())
        fades->Clear();
    TMMDSPComponent::NotifyStopped();
}

// A file that could not be finished is reported once the component has closed all the same.
void TMMCustomWaveFile::NotifyClosed() {
    // A close failure is held so that OnClose and the base class's NotifyClosed still run before
    // it is rethrown.
    std::exception_ptr failure;
    if (fileOpen_) {
        NotifyStopped();
        const PWaveIOInfo info = wave_->GetWaveIOInfo();
        // Only a recording that wrote no data gets the four zero bytes.
        if (GetInput() != nullptr && !wave_->GetFileName().empty() && info != nullptr &&
            info->dataSize == 0) {
            // A data chunk that holds nothing is refused by some readers.
            const char nothing[4] = {};
            wave_->WriteData(nothing, sizeof nothing);
        }
        try {
            wave_->Close();
        } catch (const EMMWaveError&) {
            writeProblem_ = TMMWriteProblem::FinishFailed;
            failure = std::current_exception();
        }
        fileOpen_ = false;
        fireOnMainThread(OnClose);
    }
    TMMDSPComponent::NotifyClosed();
    if (failure)
        std::rethrow_exception(failure);
}

void TMMCustomWaveFile::record(const TMMBufferHeader& buffer) {
    const std::uint32_t bytes = buffer.wh.dwBytesRecorded;
    // Buffers with no bytes, or recording without a file name, are ignored.
    if (wave_->GetFileName().empty() || bytes == 0)
        return;
    // The check runs before every buffer, so a full volume stops recording before a write fails.
    const bool room = EnoughDiskSpace(wave_->FreeSpace(recordingPath_), bytes,
                                      static_cast<std::uint64_t>(wave_->GetIOBufferSize()));
    if (!room)
        writeProblem_ = TMMWriteProblem::VolumeFull;
    else if (wave_->WriteData(buffer.wh.lpData, static_cast<std::int32_t>(bytes)) !=
             static_cast<std::int32_t>(bytes))
        writeProblem_ = wave_->ShortWriteProblem();
    else if (wave_->IsFull())
        writeProblem_ = TMMWriteProblem::WaveSizeLimit; // nothing more would fit
    else
        return;
    // The first problem ends the recording; writeProblem_ tells which problem it was.
    NotifyClosed();
}

void TMMCustomWaveFile::BufferReady(PWaveHdr lpWaveHdr) {
    if (started_ && enabled_ && GetInput() != nullptr)
        record(*lpWaveHdr);
    TMMDSPComponent::BufferReady(lpWaveHdr);
}

void TMMCustomWaveFile::BufferLoad(PWaveHdr lpWaveHdr, bool& MoreBuffers) {
    if (GetInput() != nullptr) {
        // With an input, the base class fills the buffer first, and that data is then recorded.
        TMMDSPComponent::BufferLoad(lpWaveHdr, MoreBuffers);
        if (started_ && enabled_)
            record(*lpWaveHdr);
        return;
    }
    serve(*lpWaveHdr, MoreBuffers);
}

void TMMCustomWaveFile::serve(TMMBufferHeader& buffer, bool& moreBuffers) {
    if (wave_->GetDataSize() == 0) {
        // An empty file yields an empty buffer and leaves moreBuffers as the caller set it.
        buffer.wh.dwBytesRecorded = 0;
        return;
    }
    if (!started_ || !enabled_) {
        // Until started, or while disabled, the whole buffer is silence and playback keeps asking
        // for more.
        std::fill(buffer.wh.lpData, buffer.wh.lpData + buffer.wh.dwBufferLength, silence_);
        buffer.wh.dwBytesRecorded = buffer.wh.dwBufferLength;
        moreBuffers = true;
        return;
    }
    const std::int32_t got =
        wave_->ReadData(buffer.wh.lpData, static_cast<std::int32_t>(buffer.wh.dwBufferLength));
    // A -1 from ReadData becomes zero bytes recorded.
    buffer.wh.dwBytesRecorded = static_cast<std::uint32_t>(std::max(got, 0));
    if (got == 0)
        return;
    moreBuffers = wave_->GetBytesLeft() > 0;
    if (moreBuffers)
        return;
    // LoopCount 0 loops without end; a positive count uses LoopsLeft: 2 becomes 1, then 0,
    // allowing two restarts, then -1 stops. A negative LoopCount never loops.
    const bool loops = buffer.LoopEnabled != 0 &&
                       (buffer.LoopCount == 0 || (buffer.LoopCount > 0 && --buffer.LoopsLeft >= 0));
    if (loops) {
        // Looping rewinds to the start of the region, not to startPosition_.
        wave_->SetPosition(0);
        if (OnLooping)
            OnLooping(this);
        moreBuffers = true;
        buffer.LoopRestarted = MMTrue;
    }
}

} // namespace vantrel
