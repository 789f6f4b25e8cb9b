// Wave devices over the platform's function tables with hooks: each call goes on to the
// platform's function unless a test has hooked it, in which case the hook runs instead (and
// passes the call on itself when it wants to). Tests set the hooks before the device opens and
// clear them (HookedWaveFunctions) once it has closed, so the layer's threads never see a hook
// change.
#pragma once

#include "MMWavIn.h"
#include "MMWavOut.h"
#include "MainThread.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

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

// The platform's table of one device family with the hooks both families share in place.
template <typename Functions, const Functions& (*platform)()> Functions sharedHooks() {
    Functions table = platform();
    table.reset = [](WaveHandle handle) {
        const auto& hook = waveHooks().reset;
        return hook ? hook(handle) : platform().reset(handle);
    };
    table.close = [](WaveHandle handle) {
        const auto& hook = waveHooks().close;
        return hook ? hook(handle) : platform().close(handle);
    };
    return table;
}

inline const WaveInFunctions& hookedWaveInFunctions() {
    static const WaveInFunctions functions = [] {
        WaveInFunctions table = sharedHooks<WaveInFunctions, &waveInFunctions>();
        table.addBuffer = [](WaveHandle handle, PWaveHdr buffer) {
            const auto& hook = waveHooks().addBuffer;
            return hook ? hook(handle, buffer) : waveInFunctions().addBuffer(handle, buffer);
        };
        return table;
    }();
    return functions;
}

inline const WaveOutFunctions& hookedWaveOutFunctions() {
    static const WaveOutFunctions functions = [] {
        WaveOutFunctions table = sharedHooks<WaveOutFunctions, &waveOutFunctions>();
        table.write = [](WaveHandle handle, PWaveHdr buffer) {
            const auto& hook = waveHooks().write;
            return hook ? hook(handle, buffer) : waveOutFunctions().write(handle, buffer);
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

// Places a device operation (a stop, a pause) in the gap between a thread handler's check of
// the run and its handing a buffer to the device: once armed, the next hand-over on the worker
// posts the operation to the main thread and waits until the device is reset (at most 300 ms,
// which a device that keeps the gap closed makes it wait out), then hands the buffer over. The
// hooks keep what they share, so a device may outlive the gap.
class HandlerGap {
public:
    static HandlerGap onInput(WaveHooks& hooks, std::function<void()> operation) {
        return HandlerGap(hooks, hooks.addBuffer, waveInFunctions().addBuffer,
                          waveInFunctions().reset, std::move(operation));
    }
    static HandlerGap onOutput(WaveHooks& hooks, std::function<void()> operation) {
        return HandlerGap(hooks, hooks.write, waveOutFunctions().write, waveOutFunctions().reset,
                          std::move(operation));
    }
    void arm() { state_->armed = true; }

private:
    struct State {
        std::function<void()> operation;
        std::atomic<bool> armed = false;
        std::atomic<bool> reset = false;
    };
    using HandOver = MMResult (*)(WaveHandle, PWaveHdr);

    HandlerGap(WaveHooks& hooks, std::function<MMResult(WaveHandle, PWaveHdr)>& handOverHook,
               HandOver handOver, MMResult (*reset)(WaveHandle), std::function<void()> operation)
        : state_(std::make_shared<State>()) {
        state_->operation = std::move(operation);
        hooks.reset = [state = state_, reset](WaveHandle handle) {
            state->reset = true;
            return reset(handle);
        };
        handOverHook = [state = state_, handOver](WaveHandle handle, PWaveHdr buffer) {
            if (!mainThread()->isMainThread() && state->armed.exchange(false)) {
                mainThread()->post(state->operation);
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
                while (!state->reset && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return handOver(handle, buffer);
        };
    }

    std::shared_ptr<State> state_;
};

} // namespace vantrel::test
