// Wave devices over the platform's function tables with hooks: each call goes on to the
// platform's function unless a test has hooked it, in which case the hook runs instead (and
// passes the call on itself when it wants to). Tests set the hooks before the device opens and
// clear them (HookedWaveFunctions) once it has closed, so the layer's threads never see a hook
// change.
#pragma once

#include "MMWavIn.h"
#include "MMWavOut.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace vantrel::test {

struct WaveHooks {
    std::function<MMResult(WaveHandle, PWaveHdr)> addBuffer; // input
    std::function<MMResult(WaveHandle, PWaveHdr)> write;     // output
    std::function<MMResult(WaveHandle)> reset;               // both
    std::function<MMResult(WaveHandle)> close;               // both
};

inline WaveHooks& waveHooks() {
    static WaveHooks hooks;
    return hooks;
}

inline const WaveInFunctions& hookedWaveInFunctions() {
    static const WaveInFunctions functions = [] {
        WaveInFunctions table = waveInFunctions();
        table.addBuffer = [](WaveHandle handle, PWaveHdr buffer) {
            const auto& hook = waveHooks().addBuffer;
            return hook ? hook(handle, buffer) : waveInFunctions().addBuffer(handle, buffer);
        };
        table.reset = [](WaveHandle handle) {
            const auto& hook = waveHooks().reset;
            return hook ? hook(handle) : waveInFunctions().reset(handle);
        };
        table.close = [](WaveHandle handle) {
            const auto& hook = waveHooks().close;
            return hook ? hook(handle) : waveInFunctions().close(handle);
        };
        return table;
    }();
    return functions;
}

inline const WaveOutFunctions& hookedWaveOutFunctions() {
    static const WaveOutFunctions functions = [] {
        WaveOutFunctions table = waveOutFunctions();
        table.write = [](WaveHandle handle, PWaveHdr buffer) {
            const auto& hook = waveHooks().write;
            return hook ? hook(handle, buffer) : waveOutFunctions().write(handle, buffer);
        };
        table.reset = [](WaveHandle handle) {
            const auto& hook = waveHooks().reset;
            return hook ? hook(handle) : waveOutFunctions().reset(handle);
        };
        table.close = [](WaveHandle handle) {
            const auto& hook = waveHooks().close;
            return hook ? hook(handle) : waveOutFunctions().close(handle);
        };
        return table;
    }();
    return functions;
}

class HookedWaveIn : public TMMCustomWaveIn {
public:
    HookedWaveIn() : TMMCustomWaveIn(hookedWaveInFunctions()) {}
};

class HookedWaveOut : public TMMCustomWaveOut {
public:
    HookedWaveOut() : TMMCustomWaveOut(hookedWaveOutFunctions()) {}
};

// Clears the hooks when it goes, after the devices of the test have.
struct HookedWaveFunctions {
    ~HookedWaveFunctions() { waveHooks() = {}; }
    WaveHooks& hooks = waveHooks();
};

// Waits until `flag` is set, at most `limit`; whether it was.
inline bool waitForFlag(const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!flag.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

} // namespace vantrel::test
