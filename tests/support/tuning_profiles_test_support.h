/*
 * Opens the real tuning window on a per-test cache folder and lets the test decide how the backend
 * behaves. ProfilesFixture creates the cache and a ScriptedSynchronizer over it, and TestDsp hands
 * both to the window through profileDependencies(). Tests usually import sets made from a SetSpec,
 * open the window, and then read back the live set, alerts and notifications. Cache and
 * synchroniser answers arrive asynchronously, so the helpers advance the virtual clock before
 * returning.
 */
#pragma once
// The tuning window over a real encrypted cache on the virtual clock, with a scripted
// backend side: the profile tests and the wizard's runs on the real window share it.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "app/audio/brenn_processing_controller.h"
#include "app/profiles/dsp_parameters_cache.h"
#include "app/profiles/dsp_parameters_synchronizer.h"
#include "app/profiles/dsp_service.h"
#include "app/common/hint_flags.h"
#include "app/tuning/realtime_tuning_helper.h"
#include "app/tuning/realtime_tuning_mapping_parameter.h"
#include "support/tuning_window_test_support.h"

namespace tuning_profiles_test {

using app::DspParametersSet;
using app::RealtimeTuningMappingParameter;
using app::RealtimeTuningViewController;
using tuning_window_test::WindowFixture;
using SyncError = app::DspParametersSynchronizerError;

// Given to the window as its flat profile's id. The fixture imports no set under it, so a test
// that needs one must do so itself.
inline constexpr const char* kFlat = "flat-hp";

// Declared early because ScriptedSynchronizer::add() uses it above its definition.
inline DspParametersSet::Date at(double seconds);

// The backend side: answers each request on the main queue with `error`; updates and
// deletes write the cache first, as the real one does.
class ScriptedSynchronizer : public app::DspParametersSynchronizer {
public:
    explicit ScriptedSynchronizer(std::shared_ptr<app::DspParametersCache> cache)
        : DspParametersSynchronizer(std::move(cache)) {}
    std::optional<std::string> selectedProfileId() const override { return selected; }
    void setSelectedProfileId(const std::optional<std::string>& id) override { selected = id; }
    bool isReloading() const override { return reloading; }
    // Unless realBackend is set, the completion is only stored and waits for finishReload().
    // `reloading` is not touched here; a test that wants a reload to look under way sets it
    // itself.
    void reload(Completion completion) override {
        ++reloads;
        if (realBackend) return DspParametersSynchronizer::reload(std::move(completion));
        reloadCompletions.push_back(std::move(completion));
    }
    void finishReload(std::optional<SyncError> e) {
        reloading = false;
        // The list is emptied before the loop, so a completion that asks for another reload joins
        // a fresh list instead of changing the one being walked, and waits for the next
        // finishReload().
        for (auto& c : std::exchange(reloadCompletions, {}))
            if (c) c(e);
    }
    // Takes one of three ways: the base class when realBackend is set, a cached and selected copy
    // when storesAdded is set and no error is scripted, or else a bare answer that leaves the
    // cache alone.
    void add(std::shared_ptr<DspParametersSet> p, const std::string& name, AddCompletion completion) override {
        added.push_back(name);
        addedValues = p;
        if (realBackend) return DspParametersSynchronizer::add(std::move(p), name, std::move(completion));
        if (storesAdded && !error && p) {
            // As the real one: the created set is cached under its new id and selected
            // before the caller hears of it.
            const std::string id = "added-" + std::to_string(added.size());
            // The size already counts this add, so the first one gets the id "added-1", the stable
            // id "stable-added-1" and a timestamp of 1,900,000,001 seconds. Each later add is one
            // second newer, which keeps timestamps in the order of creation.
            auto meta = p->meta();
            meta[std::string(DspParametersSet::key(DspParametersSet::MetaFields::name))] = name;
            meta[std::string(DspParametersSet::key(DspParametersSet::MetaFields::timestamp))] =
                at(1'900'000'000.0 + static_cast<double>(added.size()));
            auto created = DspParametersSet::make(id, "stable-" + id, std::string(DspParametersSet::kXrManual),
                                                  p->processingAlgorithmId(), p->parameters(), std::move(meta));
            // The answer is queued only from the import's callback, so the caller cannot be told
            // of the new id before the import has reported back.
            cache()->importSet(created, [this, id, completion](auto) {
                answer([this, id, completion] {
                    selected = id;
                    if (completion) completion(id, std::nullopt);
                });
            });
            return;
        }
        // The error is copied now, so changing `error` after the call does not alter an answer
        // already queued. Without an error the caller gets the fixed id "new-id".
        answer([completion, e = error] {
            if (completion) completion(e ? std::nullopt : std::optional<std::string>("new-id"), e);
        });
    }
    // The cache import is started even when `error` is scripted, so a failed update still reaches
    // the cache. The answer does not wait for the import's callback.
    void update(std::shared_ptr<DspParametersSet> p, Completion completion) override {
        updated.push_back(p);
        cache()->importSet(p, [](auto) {});
        answer([completion, e = error] {
            if (completion) completion(e);
        });
    }
    void deleteParameters(std::shared_ptr<DspParametersSet> p, Completion completion) override {
        deleted.push_back(p->id());
        cache()->deleteSet(p, [](auto) {});
        answer([completion, e = error] {
            if (completion) completion(e);
        });
    }
    // Queues the answer rather than calling it, so a completion does not run inside the request
    // that asked for it.
    void answer(std::function<void()> f) { foundation::mainQueue().async(std::move(f)); }

    std::optional<std::string> selected;
    bool reloading = false;
    int reloads = 0;
    std::vector<Completion> reloadCompletions;
    // Applies to scripted adds, updates and deletes until changed. Reloads take theirs from
    // finishReload() instead.
    std::optional<SyncError> error;
    bool storesAdded = false;
    // Reloads and adds go the synchroniser's own way, to the backend the test scripts.
    bool realBackend = false;
    std::vector<std::string> added, deleted;
    std::vector<std::shared_ptr<DspParametersSet>> updated;
    std::shared_ptr<DspParametersSet> addedValues;
};

// Both pointers are null until the ProfilesFixture constructor fills them, and its destructor
// empties them again.
class TestDsp : public app::DSPService {
public:
    std::shared_ptr<app::DspParametersCache> cache() const override { return cache_; }
    std::shared_ptr<app::DspParametersSynchronizer> synchronizer() const override { return sync_; }
    std::shared_ptr<app::DspParametersCache> cache_;
    std::shared_ptr<ScriptedSynchronizer> sync_;
};

// Byte i is i * 11 + 3 modulo 256: the first is 3, and byte 23 wraps from 256 to 0. The result is
// the same on each call, so a cache reopened within a test gets the same key.
inline std::vector<std::uint8_t> cacheKey() {
    std::vector<std::uint8_t> key(64);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 11 + 3);
    return key;
}

inline DspParametersSet::Date at(double seconds) {
    return DspParametersSet::Date(std::chrono::duration_cast<DspParametersSet::Date::duration>(
        std::chrono::duration<double>(seconds)));
}

// Id, timestamp and name come first and have no defaults of their own, so a short list such as
// {"a", 1, "A"} is enough. An empty stableId becomes "stable-" plus the id.
struct SetSpec {
    std::string id;
    double timestamp;
    std::string name;
    std::string hearingProfile = "hp-1";
    std::string optimization = "xr_manual";
    std::string processing = "fb_comp_stereo";
    double level = 10;
    std::string stableId = {};
};

// Every key a slider moves, on both ears, at `level` (input gains and thresholds below 0).
inline std::shared_ptr<DspParametersSet> makeSet(const SetSpec& s) {
    DspParametersSet::Parameters parameters;
    for (auto mapping : RealtimeTuningMappingParameter::allCases()) {
        // With the default level of 10, comfort becomes -10, fullness -20 and boost 2, while the
        // other mappings stay at 10.
        double v = s.level;
        if (mapping == RealtimeTuningMappingParameter::comfort) v = -s.level;
        if (mapping == RealtimeTuningMappingParameter::fullness) v = -2 * s.level;
        if (mapping == RealtimeTuningMappingParameter::boost) v = s.level / 5;
        // A key that is already present keeps its value, so where mappings share a key the earlier
        // one in allCases() decides.
        for (const auto& key : mapping.keys())
            if (!parameters.find(key)) parameters.insert(key, v);
    }
    DspParametersSet::Meta m;
    using F = DspParametersSet::MetaFields;
    m[std::string(DspParametersSet::key(F::name))] = s.name;
    m[std::string(DspParametersSet::key(F::type))] = std::string("GenericDspParameters");
    m[std::string(DspParametersSet::key(F::timestamp))] = at(s.timestamp);
    m[std::string(DspParametersSet::key(F::isDefault))] = false;
    m[std::string(DspParametersSet::key(F::hearingProfileId))] = s.hearingProfile;
    return DspParametersSet::make(s.id, s.stableId.empty() ? "stable-" + s.id : s.stableId, s.optimization,
                                  s.processing, std::move(parameters), std::move(m));
}

class ProfilesFixture : public WindowFixture {
public:
    ProfilesFixture() {
        // These flags are static and outlast the fixture, so they are cleared here and again in
        // the destructor to keep one test's hints from affecting the next.
        app::HintFlags::onboardingSlides.clear();
        app::HintFlags::tuningWizard.clear();
        // The process id and test name keep tests running side by side in separate folders. gtest
        // knows the current test only while one is running, so the fixture cannot be built outside
        // a test.
        folder = std::filesystem::temp_directory_path() /
                 ("velliq-tuning-profiles-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        dsp->cache_ = app::DspParametersCache::create(cacheKey(), app::DspParametersCache::defaultDatabaseName(),
                                                      std::nullopt, folder);
        dsp->sync_ = std::shared_ptr<ScriptedSynchronizer>(new ScriptedSynchronizer(dsp->cache_));
    }
    // The order matters: the window goes before the synchroniser and cache it works with, and
    // pending writes are awaited before the cache is released and its folder deleted.
    ~ProfilesFixture() {
        if (window) window->close();
        screen.reset();
        window.reset();
        dsp->sync_.reset();
        if (dsp->cache_) dsp->cache_->waitForPendingWrites();
        dsp->cache_.reset();
        std::error_code ignored;  // a late write of the cache's own may still be closing
        std::filesystem::remove_all(folder, ignored);
        app::HintFlags::onboardingSlides.clear();
        app::HintFlags::tuningWizard.clear();
    }

    RealtimeTuningViewController::Dependencies profileDependencies() {
        auto d = dependencies();
        d.dsp = dsp;
        d.flatProfileId = kFlat;
        d.showOnboarding = [this] { ++onboardings; };
        // The run is counted even when startWizard is empty, which is the default.
        d.showTuningWizard = [this] {
            ++wizards;
            if (startWizard) startWizard();
        };
        // The alert's completion is kept, not run. A test plays the button press by calling the
        // entry of alertCompletions at the same index as the text in `alerts`.
        d.showAlert = [this](const std::string& title, const std::string& message, const std::string& button,
                             std::function<void()> completion) {
            alerts.push_back(title + " | " + message + " | " + button);
            alertCompletions.push_back(std::move(completion));
        };
        return d;
    }
    // Advances the clock by 0.3 seconds so that work queued by opening gets its turn. The returned
    // reference is only good while `screen` holds the controller.
    RealtimeTuningViewController& openWindow() {
        screen = RealtimeTuningViewController::make(profileDependencies());
        windowController = RealtimeTuningViewController::makeWindowController(screen);
        windowController->showWindow();
        window = windowController->windowRef();
        clock.advance(0.3);
        return *screen;
    }
    // Turns the clock until the import reports back, failing the test after 30 virtual seconds.
    // The extra 0.1 seconds gives work that follows from the import time to run.
    void import(const SetSpec& s) {
        bool done = false;
        dsp->cache_->importSet(makeSet(s), [&](auto) { done = true; });
        EXPECT_TRUE(clock.advanceUntil([&] { return done; }, 30.0));
        clock.advance(0.1);
    }
    // The set passed on is built afresh from the id, with timestamp 0 and an empty name, so it is
    // not the object that was imported.
    void remove(const std::string& id) {
        bool done = false;
        dsp->cache_->deleteSet(makeSet({id, 0, ""}), [&](auto) { done = true; });
        EXPECT_TRUE(clock.advanceUntil([&] { return done; }, 30.0));
        clock.advance(0.1);
    }
    // Asks the processing controller, not the window, which set is in use. It is null when there
    // is no such controller, and liveId() then says "none".
    std::shared_ptr<DspParametersSet> live() {
        auto c = controller->brennProcessingController();
        return c ? c->realtimeTuningHelper()->parametersSet() : nullptr;
    }
    std::string liveId() {
        auto l = live();
        return l ? l->id() : "none";
    }
    // Reads the slider side of the screen, not the set that live() returns, so the window must be
    // open.
    double liveValue(RealtimeTuningMappingParameter m, long ear = 1) {
        return screen->sliders().tunable(ear)->value(m);
    }
    // Moves the selection and then calls the change handler directly, standing in for the user's
    // click.
    void pick(long index) {
        screen->profiles().outlets().profileSelector->selectItem(index);
        screen->profiles().profileDidChange(*screen->profiles().outlets().profileSelector);
        clock.advance(0.1);
    }
    // The observer and `notes` share one list per call, to be read through noted(). Observing a
    // name again starts a new list in `notes`, while the earlier observer goes on filling the old
    // one.
    std::vector<foundation::UserInfo> observe(const std::string& name) {
        auto info = std::make_shared<std::vector<foundation::UserInfo>>();
        tokens.push_back(center.addObserver(name, [info](const foundation::Notification& n) { info->push_back(n.userInfo); }));
        notes[name] = info;
        return {};
    }
    // Requires an earlier observe() for the same name, because the lookup dereferences the list
    // created there.
    std::size_t noted(const std::string& name) { return notes[name]->size(); }

    std::filesystem::path folder;
    std::shared_ptr<TestDsp> dsp = std::make_shared<TestDsp>();
    int onboardings = 0, wizards = 0;
    std::function<void()> startWizard;  // what the coordinator does on top of counting
    std::vector<std::string> alerts;
    std::vector<std::function<void()>> alertCompletions;
    std::vector<foundation::ObserverToken> tokens;
    std::map<std::string, std::shared_ptr<std::vector<foundation::UserInfo>>> notes;
};

using Names = std::vector<std::string>;

}  // namespace tuning_profiles_test
