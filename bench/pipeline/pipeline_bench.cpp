// The audio path on the simulated devices, on virtual time: added latency from capture
// to playback and CPU time per second of audio, against the sim's bare IO with a memcpy
// passthrough, at 48 kHz with 256- and 512-frame buffers, for both resampler qualities.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <samplerate.h>

#include "app/audio/input_audio.h"
#include "app/audio/polyphase_resampler.h"
#include "app/audio/varispeed.h"
#include "app/audio/resampler_quality.h"
#include "app/audio/output_audio.h"
#include "audio_hal/audio_system.h"
#include "audio_hal/sim_audio_backend.h"
#include "foundation/dispatch.h"
#include "foundation/logging.h"
#include "foundation/run_loop.h"

namespace {

// Counts only the calling thread's CPU time, so waiting costs nothing and work on other threads
// would not show up. The figures below are differences of two readings around a stretch of virtual
// time.
double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Finds the first sample above a threshold and the virtual time it was seen at.
struct EdgeTap : app::CaptureProcessor {
    void process(float* left, float*, std::uint32_t frames) noexcept override {
        // Stops at the first crossing and then ignores later blocks until seenAt is set back to
        // -1. A block has one clock reading, so the sample's place in it is added: sample 24 at 48
        // kHz is 0.5 ms after the block's time.
        for (std::uint32_t i = 0; i < frames && seenAt < 0; ++i)
            if (std::fabs(left[i]) > 0.25f) seenAt = foundation::RunLoop::main().now() + double(i) / rate;
    }
    double rate = 48000;
    double seenAt = -1;
};

hal::SimAudioBackend::Options options(std::uint32_t frames) {
    hal::SimAudioBackend::Options o;
    for (auto& d : o.devices) d.bufferFrameSize = frames;
    o.systemToneFrequency = 1000;
    o.systemToneAmplitude = 0;
    return o;
}

struct Setup {
    // Declared first, so it is built before the simulated devices and destroyed after them.
    foundation::VirtualClock clock;
    std::shared_ptr<hal::SimAudioBackend> sim;
    std::shared_ptr<hal::AudioSystem> system;
    explicit Setup(std::uint32_t frames) {
        sim = hal::SimAudioBackend::create(options(frames));
        system = hal::AudioSystem::create(sim);
        hal::AudioSystem::setShared(system);
        auto driver = *system->deviceForUID("LoopbackDevice");
        driver.setProperty({hal::selector::driverShown}, hal::PropertyValue{true});
        clock.advance(0.5);
        system->setDefaultOutputDevice(driver);
        clock.advance(0.1);
    }
    // Runs while clock, sim and system still exist, so the shared pointer is cleared before they
    // go and the next Setup starts afresh.
    ~Setup() { hal::AudioSystem::setShared(nullptr); }
};

struct PathFigures {
    double latencyMs = 0;    // at the first edge, 2.5 s in
    double minMs = 0, maxMs = 0;  // over the edges of the following minute
    double cpuPerAudioSecond = 0;
};

// Plays the system tone into the loopback device, captures it there and carries it to the USB
// device through the app's own input and output. Latency comes from seven tone edges; CPU time
// comes afterwards from one uninterrupted stretch of `seconds`, with the tone still on.
PathFigures runPath(std::uint32_t frames, app::Varispeed::Quality quality, double seconds) {
    Setup s(frames);
    auto driver = app::CoreAudioDevice(*s.system->deviceForUID("LoopbackDevice"));
    auto device = app::CoreAudioDevice(*s.system->deviceForUID("USBAudioDevice-1"));
    auto input = std::make_shared<app::InputAudio>(driver);
    auto output = std::make_unique<app::OutputAudio>(device, input, std::weak_ptr<app::VolumeStateDelegate>{},
                                                     app::OutputAudioOptions{&foundation::mainQueue(), quality});
    // The input and output get plain pointers to these taps, and locals are destroyed in reverse
    // order, taps first; that is why both are stopped before the return.
    EdgeTap captured, played;
    played.rate = *device.actualSampleRate();
    input->setProcessor(&captured);  // identity processing: only looks
    output->setOutputTap(&played);
    s.clock.advance(2.0);
    PathFigures f;
    // One edge every 10 s over a minute: the latency has to hold, not just start low.
    for (int edge = 0; edge < 7; ++edge) {
        // Silence first, then the reset: half a second lets the old tone drain from the buffers,
        // where it would otherwise set the taps off before the new edge.
        s.sim->setSystemTone(1000, 0);
        s.clock.advance(0.5);
        captured.seenAt = played.seenAt = -1;
        s.sim->setSystemTone(1000, 0.5);  // the edge
        // Edges fall every 0.5 + 9.5 = 10 s, at 2.5 s, 12.5 s and so on to 62.5 s. After the last
        // one, only enough time passes for it to come through.
        s.clock.advance(edge == 6 ? 1.0 : 9.5);
        double ms = (played.seenAt - captured.seenAt) * 1000.0;
        // The first edge seeds the minimum and maximum, since a minimum starting at 0 would stay
        // there for any positive latency.
        if (edge == 0) f.latencyMs = f.minMs = f.maxMs = ms;
        f.minMs = std::min(f.minMs, ms);
        f.maxMs = std::max(f.maxMs, ms);
    }
    double cpu0 = cpuSeconds();
    s.clock.advance(seconds);
    // Divided by virtual seconds, not elapsed ones: 0.12 s of CPU over 60 s of audio gives 0.002,
    // printed as 2 ms.
    f.cpuPerAudioSecond = (cpuSeconds() - cpu0) / seconds;
    output->stop();
    input->stop();
    return f;
}

// The peer: the same devices' IO with a plain memcpy from capture to playback.
std::vector<float> gPeer(2 * 4096);
hal::OSStatus peerCapture(void*, std::uint32_t* flags, const hal::AudioTimeStamp*, std::uint32_t, std::uint32_t n,
                          hal::AudioBufferList* list) {
    // Calls with other flags are passed over, so a block is copied only once the captured samples
    // are in the list.
    if (*flags != hal::renderFlags::postRender) return 0;
    // gPeer is planar: channel 0 starts at 0 and channel 1 at 4096, so n must not exceed 4096.
    // main runs the peer with 256 and 512.
    for (std::uint32_t c = 0; c < 2 && c < list->mNumberBuffers; ++c)
        std::memcpy(&gPeer[c * 4096], list->mBuffers[c].mData, n * sizeof(float));
    return 0;
}
hal::OSStatus peerPlayback(void*, std::uint32_t*, const hal::AudioTimeStamp*, std::uint32_t, std::uint32_t n,
                           hal::AudioBufferList* list) {
    // Copies whatever was captured last, without queueing or rate matching, so a block can repeat
    // or be skipped. That is enough for a CPU baseline, and no latency is taken from it.
    for (std::uint32_t c = 0; c < 2 && c < list->mNumberBuffers; ++c)
        std::memcpy(list->mBuffers[c].mData, &gPeer[c * 4096], n * sizeof(float));
    return 0;
}

double runPeer(std::uint32_t frames, double seconds) {
    Setup s(frames);
    auto driver = *s.system->deviceForUID("LoopbackDevice");
    auto device = *s.system->deviceForUID("USBAudioDevice-1");
    hal::IOProcID in = 0, out = 0;
    driver.createIOProc(hal::IODirection::capture, &peerCapture, nullptr, in);
    device.createIOProc(hal::IODirection::playback, &peerPlayback, nullptr, out);
    s.sim->startIO(in);
    s.sim->startIO(out);
    s.sim->setSystemTone(1000, 0.5);
    s.clock.advance(1.0);
    double cpu0 = cpuSeconds();
    s.clock.advance(seconds);
    double perSecond = (cpuSeconds() - cpu0) / seconds;
    s.sim->destroyIOProc(in);
    s.sim->destroyIOProc(out);
    return perSecond;
}

// The two resamplers on their own: libsamplerate's fastest sinc converter (what the path
// uses) and our polyphase one, on the same probe.
struct SincFastest {
    // Owned here and freed in the destructor. The probe's lambdas hold `this`, so the object must
    // stay in place and outlive the probe; a copy would free the state twice.
    SRC_STATE* state = nullptr;
    std::vector<float> in = std::vector<float>(2 * 4096), out = std::vector<float>(2 * 4096);
    SincFastest() {
        int error = 0;
        state = src_new(SRC_SINC_FASTEST, 2, &error);
    }
    ~SincFastest() { src_delete(state); }
    app::ResamplerUnderTest probe() {
        return {[this](const float* l, const float* r, std::uint32_t n, float* ol, float* orr, std::uint32_t m, double rate,
                       std::uint32_t& used, std::uint32_t& made) {
                    // libsamplerate wants stereo interleaved, while the probe gets separate
                    // channels. The scratch buffers bound n and m to 4096 frames.
                    for (std::uint32_t i = 0; i < n; ++i) in[2 * i] = l[i], in[2 * i + 1] = r[i];
                    SRC_DATA d{};
                    d.data_in = in.data();
                    d.input_frames = n;
                    d.data_out = out.data();
                    d.output_frames = m;
                    // The probe's rate is input frames per output frame, while src_ratio is output
                    // over input. For 48 to 44.1 kHz, rate 1.0884 becomes 0.91875.
                    d.src_ratio = 1.0 / rate;
                    src_process(state, &d);
                    // The converter may take or give fewer frames than offered, so the real counts
                    // go back to the caller and only `made` frames are copied out.
                    used = std::uint32_t(d.input_frames_used);
                    made = std::uint32_t(d.output_frames_gen);
                    for (std::uint32_t i = 0; i < made; ++i) ol[i] = out[2 * i], orr[i] = out[2 * i + 1];
                },
                [this] { src_reset(state); }};
    }
};

// CPU per second of 48 kHz stereo audio, in 32-frame pulls as the path makes them.
double resamplerCpu(app::ResamplerUnderTest& r, double rate) {
    // There is room for 256 frames out per 32 in. At the rates used here a pull yields about 29 to
    // 32 frames, so output space does not limit the converter.
    std::vector<float> l(32), rr(32), ol(256), orr(256);
    for (int i = 0; i < 32; ++i) l[i] = rr[i] = float(std::sin(0.1 * i));
    r.reset();
    const int seconds = 20;
    double cpu0 = cpuSeconds();
    for (int pull = 0; pull < seconds * 48000 / 32; ++pull) {
        std::uint32_t used = 0, made = 0;
        r.process(l.data(), rr.data(), 32, ol.data(), orr.data(), 256, rate, used, made);
    }
    return (cpuSeconds() - cpu0) / seconds;
}

// Takes a copy, so the caller's order survives. v must not be empty; the odd counts used here, 3
// and 5, have a true middle.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void resamplerFigures() {
    SincFastest sinc;
    auto sincProbe = sinc.probe();
    std::printf("\nresamplers alone: worst SNR over a sweep to 80%% of the lower Nyquist, dB (published for\n"
                "sinc-fastest: 97 dB, 80%% bandwidth); leak of a 23 kHz tone 48 -> 44.1 kHz, dB\n");
    std::printf("%-16s %14s %14s %8s\n", "rate", "sinc-fastest", "polyphase", "diff");
    const struct {
        const char* name;
        double rate;
    } rates[] = {{"1 (same clock)", 1.0}, {"+0.1 % drift", 48048.0 / 48000.0}, {"-0.1 % drift", 48000.0 / 48048.0},
                 {"44.1 -> 48 kHz", 44100.0 / 48000.0}, {"48 -> 44.1 kHz", 48000.0 / 44100.0}};
    // The tables the playback engine builds: one near the same rate, one for the step down.
    auto tableFor = [](double rate) {
        return rate <= app::Varispeed::kPolyphaseHighestRate ? app::Varispeed::kPolyphaseHighestRate
                                                             : app::Varispeed::kPolyphaseWideHighestRate;
    };
    for (const auto& c : rates) {
        app::PolyphaseResampler poly(tableFor(c.rate));
        auto polyProbe = app::underTest(poly);
        double a = app::resamplerWorstSnrDb(sincProbe, c.rate), b = app::resamplerWorstSnrDb(polyProbe, c.rate);
        std::printf("%-16s %14.1f %14.1f %8.1f\n", c.name, a, b, b - a);
    }
    {
        double rate = 48000.0 / 44100.0;
        app::PolyphaseResampler poly(tableFor(rate));
        auto polyProbe = app::underTest(poly);
        // 23 kHz lies above the output's 22.05 kHz Nyquist limit, so what comes out is aliasing,
        // folded to 44.1 - 23 = 21.1 kHz. The tone is passed as a fraction of the input rate,
        // about 0.479.
        double a = app::resamplerLeakDb(sincProbe, 23000.0 / 48000.0, rate), b = app::resamplerLeakDb(polyProbe, 23000.0 / 48000.0, rate);
        std::printf("%-16s %14.1f %14.1f %8.1f\n", "leak 23 kHz", a, b, b - a);
    }
    // CPU: medians of five interleaved runs at the drift rate the path runs, and at the
    // step down to a 44.1 kHz device.
    const struct {
        const char* name;
        // 0.99999375 is 48000 / 48000.3, the loopback's rate against the slightly faster device.
        double rate;
    } loads[] = {{"CPU", 0.99999375}, {"CPU 48 -> 44.1", 48000.0 / 44100.0}};
    for (const auto& load : loads) {
        app::PolyphaseResampler poly(tableFor(load.rate));
        auto polyProbe = app::underTest(poly);
        std::vector<double> a, b;
        for (int run = 0; run < 5; ++run) {
            a.push_back(resamplerCpu(sincProbe, load.rate));
            b.push_back(resamplerCpu(polyProbe, load.rate));
        }
        std::printf("%-16s %14.3f %14.3f %8.2f  (ms CPU per s of stereo audio, ratio polyphase/sinc)\n", load.name,
                    median(a) * 1000, median(b) * 1000, median(b) / median(a));
    }
}

}  // namespace

int main(int argc, char** argv) {
    foundation::Logger::shared().setLevel(foundation::LogLevel::Error);
    if (argc > 1 && std::strcmp(argv[1], "--path") != 0) {
        std::fprintf(stderr, "usage: %s [--path [frames 32-4096 [seconds]]]\n", argv[0]);
        return 2;
    }
    if (argc > 1) {
        // One run of the path alone, for a profiler: --path [frames [seconds]].
        std::uint32_t frames = argc > 2 ? std::uint32_t(std::atoi(argv[2])) : 256;
        double seconds = argc > 3 ? std::atof(argv[3]) : 60;
        // atoi turns plain text into 0, and a negative number wraps to a huge unsigned one, so
        // both fail the range test. !(seconds > 0) also catches NaN.
        if (frames < 32 || frames > 4096 || !(seconds > 0)) {
            std::fprintf(stderr, "usage: %s [--path [frames 32-4096 [seconds]]]\n", argv[0]);
            return 2;
        }
        runPath(frames, app::Varispeed::Quality::polyphase, 1);  // the first run in a process pays its warm-up
        auto f = runPath(frames, app::Varispeed::Quality::polyphase, seconds);
        std::printf("%u frames, polyphase: latency %.2f ms, %.3f ms CPU per s of audio\n", frames, f.latencyMs,
                    f.cpuPerAudioSecond * 1000);
        return 0;
    }
    const double seconds = 60;
    const int runs = 3;  // interleaved: peer, then each resampler, then again
    std::printf("audio path, 48 kHz loopback -> 48000.3 Hz device, %g s of audio per run, CPU medians of %d\n"
                "interleaved runs (the ratio is to the memcpy peer of the same round)\n",
                seconds, runs);
    std::printf("%-7s %-13s %12s %16s %16s %16s %8s\n", "frames", "resampler", "latency ms", "over 60 s ms",
                "path ms/s audio", "memcpy ms/s", "ratio");
    const app::Varispeed::Quality qualities[] = {app::Varispeed::Quality::polyphase,
                                                 app::Varispeed::Quality::sincFastest, app::Varispeed::Quality::linear};
    for (std::uint32_t frames : {256u, 512u}) {
        std::vector<double> peers;
        std::vector<std::vector<double>> cpu(std::size(qualities)), ratios(std::size(qualities));
        std::vector<PathFigures> figures(std::size(qualities));
        for (int run = 0; run < runs; ++run) {
            double peer = runPeer(frames, seconds);
            peers.push_back(peer);
            for (std::size_t q = 0; q < std::size(qualities); ++q) {
                // Overwritten in each round, so the latency columns show the last round, while the
                // CPU columns are medians over the three.
                figures[q] = runPath(frames, qualities[q], seconds);
                cpu[q].push_back(figures[q].cpuPerAudioSecond);
                // Divided by the peer of the same round, so that a slow spell of the machine tends
                // to weigh on both sides.
                ratios[q].push_back(figures[q].cpuPerAudioSecond / peer);
            }
        }
        for (std::size_t q = 0; q < std::size(qualities); ++q) {
            const auto& f = figures[q];
            char held[32];
            std::snprintf(held, sizeof held, "%.2f-%.2f", f.minMs, f.maxMs);
            // The ratio column is the median of the per-round ratios, so it need not equal the
            // path column divided by the memcpy one.
            std::printf("%-7u %-13s %12.2f %16s %16.3f %16.3f %8.2f\n", frames,
                        qualities[q] == app::Varispeed::Quality::polyphase     ? "polyphase"
                        : qualities[q] == app::Varispeed::Quality::sincFastest ? "sinc-fastest"
                                                                               : "linear",
                        f.latencyMs, held, median(cpu[q]) * 1000, median(peers) * 1000, median(ratios[q]));
        }
    }
    resamplerFigures();
    return 0;
}
