// The tuning window's profile list, profile actions, first-run start and sliders, on a
// real encrypted cache and the virtual clock; the backend side is a scripted
// synchroniser.
#include <gtest/gtest.h>

#include <cmath>

#include "app/profiles/sync_test_support.h"
#include "app/shell/transitions_mediator.h"
#include "app/tuning_window/tuning_popovers.h"
#include "support/tuning_profiles_test_support.h"
#include "ui/qt/layer_painter.h"
#include "ui/qt/qt_platform.h"
#include "ui/storyboard.h"
#include "ui/testing/driver.h"

using app::DspParametersSet;
using app::RealtimeTuningMappingParameter;
using app::RealtimeTuningViewController;
using app::SliderType;
using tuning_profiles_test::kFlat;
using tuning_profiles_test::Names;
using tuning_profiles_test::ProfilesFixture;
using SyncError = app::DspParametersSynchronizerError;

// ------------------------------------------------------------- list and selection

TEST(TuningProfiles, NewestFirstWithoutMonoSetsAndTheStoredIdElseItemZeroIsApplied) {
    // The numbers arrive as 1000, 3000, 2000, so the expected order can come only from sorting.
    // The mono set has the highest number, 9000, and would head the list if it were let in.
    ProfilesFixture f;
    f.import({"a", 1000, "Oldest"});
    f.import({"c", 3000, "Newest"});
    f.import({"b", 2000, "Middle"});
    f.import({"m", 9000, "Mono", "hp-1", "xr_manual", "fb_comp"});
    auto& w = f.openWindow();
    EXPECT_EQ(w.profiles().profileNames(), (Names{"Newest", "Middle", "Oldest"}));
    EXPECT_EQ(w.profiles().outlets().profileSelector->itemTitles(), (Names{"Newest", "Middle", "Oldest"}));
    EXPECT_EQ(f.liveId(), "c");  // no stored id: the newest

    struct Case {
        std::optional<std::string> stored;
        long selected;
        const char* applied;
    };
    // "b" is listed and is picked at index 1. "gone" matches no profile, and "m" is stored but is
    // not listed, so both fall back to item 0, which is "c", just as having no stored id does.
    for (const Case& c : {Case{"b", 1, "b"}, Case{"gone", 0, "c"}, Case{"m", 0, "c"}, Case{std::nullopt, 0, "c"}}) {
        SCOPED_TRACE(c.stored.value_or("(none)"));
        f.dsp->sync_->selected = c.stored;
        // Rebuilds the list and applies the selection again, which is what makes the new stored id
        // take effect.
        w.handleProfilesUpdate();
        f.clock.advance(0.1);
        EXPECT_EQ(w.profiles().outlets().profileSelector->indexOfSelectedItem(), c.selected);
        EXPECT_EQ(f.liveId(), c.applied);
    }
    // A stale id is not rewritten by a rebuild.
    f.dsp->sync_->selected = "gone";
    w.handleProfilesUpdate();
    EXPECT_EQ(f.dsp->sync_->selected, std::optional<std::string>("gone"));
}

TEST(TuningProfiles, APickIsFoundByPositionStoredAndAnnouncedWithItsKind) {
    // The two twins share a title, so a lookup by title could not tell them apart; only the
    // position in the picker can.
    ProfilesFixture f;
    f.import({"twin-old", 1000, "Twin"});
    f.import({"twin-new", 2000, "Twin"});
    f.import({"flat", 3000, "Flat", kFlat});
    f.import({"sample", 4000, "Sample", "hp-9", "xr_preset"});
    auto& w = f.openWindow();
    // Must come before the first pick, since the loop reads the notification recorded for each
    // one.
    f.observe("TuningWizard.profileSelected");
    ASSERT_EQ(w.profiles().profileNames(), (Names{"Sample", "Flat", "Twin", "Twin"}));

    struct Case {
        long index;
        const char* id;
        bool flat, sample;
    };
    for (const Case& c : {Case{3, "twin-old", false, false}, Case{2, "twin-new", false, false},
                          Case{1, "flat", true, false}, Case{0, "sample", false, true}}) {
        SCOPED_TRACE(c.id);
        f.pick(c.index);
        EXPECT_EQ(f.liveId(), c.id);
        EXPECT_EQ(f.dsp->sync_->selected, std::optional<std::string>(c.id));
        // The newest notification, the one this pick caused; earlier picks have left theirs in the
        // same list.
        auto& info = f.notes["TuningWizard.profileSelected"]->back();
        EXPECT_EQ(std::any_cast<bool>(info.at("is_flat")), c.flat);
        EXPECT_EQ(std::any_cast<bool>(info.at("is_sample")), c.sample);
        EXPECT_EQ(f.events("ProfileSelected").back().parameters.at("profile_name"),
                  w.profiles().profileNames()[c.index]);
    }
    EXPECT_EQ(f.noted("TuningWizard.profileSelected"), 4u);
    // Out of range: nothing is sent.
    w.profiles().outlets().profileSelector->selectItem(-1);
    // The handler is called by hand with -1 selected, which is no position in the list. The count
    // staying at 4 shows that it left before announcing anything.
    w.profiles().profileDidChange(*w.profiles().outlets().profileSelector);
    EXPECT_EQ(f.noted("TuningWizard.profileSelected"), 4u);
}

TEST(TuningProfiles, TheLiveTuningStaysUntilTheSelectedProfilesStoredValuesChange) {
    ProfilesFixture f;
    f.import({"a", 1000, "Home", "hp-1", "xr_manual", "fb_comp_stereo", 10});
    f.import({"b", 500, "Office"});
    auto& w = f.openWindow();
    ASSERT_EQ(f.liveId(), "a");
    // Read before the edit, so the test does not depend on how the stored 10 maps to a boost.
    const double before = f.liveValue(RealtimeTuningMappingParameter::boost);
    // Changes the live tuning and saves nothing, so the live value now differs from the stored
    // one.
    w.sliders().tunable(1)->setValue(before + 3, RealtimeTuningMappingParameter::boost);

    // Another profile changes, then only this one's name: the unsaved tuning stays, the
    // name follows the store.
    f.import({"b", 500, "Office 2"});
    // The value is still 10 and only the name differs, so this import must not count as a change
    // of stored values.
    f.import({"a", 1000, "Kitchen", "hp-1", "xr_manual", "fb_comp_stereo", 10});
    EXPECT_DOUBLE_EQ(f.liveValue(RealtimeTuningMappingParameter::boost), before + 3);
    EXPECT_EQ(f.live()->name(), "Kitchen");
    EXPECT_EQ(w.profiles().profileNames(), (Names{"Kitchen", "Office 2"}));

    // Its stored values change: they are applied.
    f.import({"a", 1000, "Kitchen", "hp-1", "xr_manual", "fb_comp_stereo", 20});
    // The unsaved 3 is gone and the stored values have won. An import value of 20 gives a boost of
    // 4, the same ratio as 50 giving 10 in the pinned knob test.
    EXPECT_DOUBLE_EQ(f.liveValue(RealtimeTuningMappingParameter::boost), 4.0);
}

TEST(TuningProfiles, AnEmptiedListEmptiesThePickerAndAFetchWithoutASessionStopsAtOnce) {
    ProfilesFixture f;
    f.import({"a", 1000, "Only"});
    auto& w = f.openWindow();
    ASSERT_TRUE(w.profiles().outlets().profileActionButton->isEnabled());
    f.remove("a");
    EXPECT_TRUE(w.profiles().profileNames().empty());
    EXPECT_EQ(w.profiles().outlets().profileSelector->numberOfItems(), 0u);
    // With nothing selected there is no profile for the actions to work on, so the button is
    // disabled along with the empty picker.
    EXPECT_FALSE(w.profiles().outlets().profileActionButton->isEnabled());

    // From here the window has no synchroniser. Nothing would ever answer a fetch, so an indicator
    // left spinning would not be stopped.
    f.dsp->sync_.reset();
    w.fetchProfiles();
    EXPECT_FALSE(w.outlets().activityIndicator->isAnimating());
}

TEST(TuningProfiles, EachFetchWaitingOnAFailedReloadGetsItsAlertAndRetryFetchesAgain) {
    ProfilesFixture f;
    f.import({"a", 1000, "Only"});
    auto& w = f.openWindow();
    // Makes the scripted synchroniser act as if a reload were under way, so both fetches below
    // wait until finishReload answers them.
    f.dsp->sync_->reloading = true;
    w.fetchProfiles();
    w.fetchProfiles();
    EXPECT_TRUE(w.outlets().activityIndicator->isAnimating());
    f.dsp->sync_->finishReload(SyncError::unknown("backend down"));
    EXPECT_FALSE(w.outlets().activityIndicator->isAnimating());
    // One failed reload but two waiting fetches, and each of them raises an alert of its own.
    ASSERT_EQ(f.alerts.size(), 2u);
    EXPECT_NE(f.alerts[0].find("backend down | Retry"), std::string::npos) << f.alerts[0];
    // Taken before the retry, so the test asserts the one extra reload and not a total that
    // depends on how the window opened.
    const int reloads = f.dsp->sync_->reloads;
    // Runs the completion of the first alert, which is its Retry. One more reload starts and the
    // indicator spins again.
    f.alertCompletions[0]();
    EXPECT_EQ(f.dsp->sync_->reloads, reloads + 1);
    EXPECT_TRUE(w.outlets().activityIndicator->isAnimating());
}

// ------------------------------------------------------------- actions

TEST(TuningProfiles, FlatAndSampleProfilesAllowSaveAsOnly) {
    // The list is newest first, so index 0 is the sample, 1 the flat profile and 2 the user's own,
    // the reverse of the import order.
    ProfilesFixture f;
    f.import({"own", 1000, "Own"});
    f.import({"flat", 2000, "Flat", kFlat});
    f.import({"sample", 3000, "Sample", "hp-9", "xr_preset"});
    auto& w = f.openWindow();
    using Edits = app::ProfileActionsViewController::AllowedEdits;
    struct Case {
        long index;
        unsigned allowed;
    };
    for (const Case& c : {Case{0, Edits::saveAs}, Case{1, Edits::saveAs}, Case{2, Edits::all}}) {
        SCOPED_TRACE(c.index);
        w.profiles().outlets().profileSelector->selectItem(c.index);
        w.profiles().profileActionClicked();
        // An assertion that stops the test, because the popover is dereferenced right after it.
        ASSERT_TRUE(w.profiles().profileActionsPopover && w.profiles().profileActionsPopover->isShown());
        auto actions =
            std::dynamic_pointer_cast<app::ProfileActionsViewController>(
                w.profiles().profileActionsPopover->contentViewController);
        ASSERT_TRUE(actions);
        (void)actions->view();
        // The view was asked for on the line before, so that it is loaded by the time its buttons
        // are read.
        EXPECT_EQ(actions->allowedEdits, c.allowed);
        EXPECT_EQ(actions->saveButton->isEnabled(), c.allowed == Edits::all);
        // Rename is dimmed to 0.3 when it is not allowed, while Save shows the same rule through
        // its enabled state.
        EXPECT_EQ(actions->renameButton->alphaValue(), c.allowed == Edits::all ? 1.0 : 0.3);
        EXPECT_TRUE(actions->saveAsButton->isEnabled());
        // The button toggles the popover.
        w.profiles().profileActionClicked();
        // The second click also lets go of the popover, so the next case starts with none and gets
        // one built for its own profile.
        EXPECT_FALSE(w.profiles().profileActionsPopover);
    }
    // Six clicks were made, an opening and a closing one for each of three profiles, but only
    // three are reported.
    EXPECT_EQ(f.events("ControlPanelProfileActionsButtonClicked").size(), 3u);
}

TEST(TuningProfiles, NameChecks) {
    // 125 is the longest length accepted; one more letter is rejected in the cases below.
    std::string letters125(125, 'x');
    std::string accented;  // 126 letters, one with a combining accent
    for (int i = 0; i < 124; ++i) accented += 'e';
    // Adds "e" followed by the combining acute accent U+0301, which is two bytes in UTF-8. The
    // text is then 127 bytes and 126 code points but 125 characters as a reader counts them, so a
    // limit on bytes or code points would wrongly reject it.
    accented += "e\xCC\x81";
    const Names inUse{"Home", "Office"};
    struct Case {
        std::string name;
        bool rename;
        std::optional<std::string> rejection;
    };
    // The order of the checks shows in the "Home" cases: the name is in use either way, but a
    // rename reports that it is the same before it looks at the names in use. Three spaces pass,
    // so names are neither trimmed nor treated as empty.
    const Case cases[] = {
        {"", false, "Profile name is empty!"},
        {"", true, "Profile name is empty!"},
        {letters125, false, std::nullopt},
        {letters125 + "x", false, "Profile name is too long!"},
        {letters125 + "x", true, "Profile name is too long!"},
        {accented, false, std::nullopt},  // 125 user-perceived characters
        {accented + "e", false, "Profile name is too long!"},
        {"Home", false, "This name is already used!"},  // its own name on Save As
        {"Home", true, "Profile name is the same!"},
        {"Office", true, "This name is already used!"},
        {"home", false, std::nullopt},  // case differs: another name
        {"   ", false, std::nullopt},
        {"%@ <b>x</b>", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (c.rename ? " (rename)" : ""));
        EXPECT_EQ(app::RealtimeTuningProfilesPanel::nameRejection(c.name, "Home", inUse, c.rename), c.rejection);
    }
    EXPECT_EQ(app::RealtimeTuningProfilesPanel::graphemeCount(accented), 125u);
}

TEST(TuningProfiles, SaveAsSendsTheTypedNameAndOnlyItAnnouncesTheSave) {
    ProfilesFixture f;
    f.import({"a", 1000, "Home"});
    auto& w = f.openWindow();
    f.observe("TuningWizard.profileSaved");
    ui::testing::Driver driver;
    // Queues the reply for the next alert, so it must be called before the action that opens the
    // dialog. Text and button are captured by value because the reply runs later, after this
    // helper has returned.
    auto typeAndPress = [&](std::string text, ui::ModalResponse response) {
        driver.answerNextAlert([text, response](ui::Alert& alert) {
            // The dialog's accessory view is the name field; the cast is unchecked, so this helper
            // suits only dialogs that have one.
            static_cast<ui::TextField&>(*alert.accessoryView).setStringValue(text);
            return response;
        });
    };
    // Cancel: nothing is sent.
    typeAndPress("Kitchen", ui::AlertSecondButtonReturn);
    w.profiles().addProfile();
    f.clock.advance(0.1);
    EXPECT_TRUE(f.dsp->sync_->added.empty());

    typeAndPress("  My kitchen ", ui::AlertFirstButtonReturn);
    w.profiles().addProfile();
    f.clock.advance(0.1);
    // The spaces around the name are sent as typed, and the notification below carries them too.
    EXPECT_EQ(f.dsp->sync_->added, (Names{"  My kitchen "}));
    ASSERT_EQ(f.noted("TuningWizard.profileSaved"), 1u);
    EXPECT_EQ(std::any_cast<std::string>(f.notes["TuningWizard.profileSaved"]->back().at("profile_name")),
              "  My kitchen ");
    EXPECT_EQ(f.events("AddProfileSuccess").size(), 1u);

    // Save, Rename and Delete announce nothing.
    w.profiles().updateProfile();
    typeAndPress("Den", ui::AlertFirstButtonReturn);
    w.profiles().renameProfile();
    f.clock.advance(0.2);
    // Delete shows an alert without needing a name, so a plain button press answers it.
    driver.answerNextAlert(ui::AlertFirstButtonReturn);
    w.profiles().deleteProfile();
    f.clock.advance(0.2);
    // Still the one notification from Save As, although three more actions have succeeded since.
    EXPECT_EQ(f.noted("TuningWizard.profileSaved"), 1u);
    EXPECT_EQ(f.events("UpdateProfileSuccess").size(), 1u);
    ASSERT_EQ(f.events("RenameProfileSuccess").size(), 1u);
    EXPECT_EQ(f.events("RenameProfileSuccess")[0].parameters.at("new_name"), "Den");
    EXPECT_EQ(f.dsp->sync_->deleted.size(), 1u);
}

TEST(TuningProfiles, CancelInAnyOfTheDialogsSendsNothing) {
    ProfilesFixture f;
    f.import({"a", 1000, "Home"});
    auto& w = f.openWindow();
    ui::testing::Driver driver;
    struct Case {
        const char* dialog;
        // A pointer to a member function lets one loop run all three dialogs through the same
        // reply and the same checks.
        void (app::RealtimeTuningProfilesPanel::*run)();
    };
    for (const Case& c : {Case{"save as", &app::RealtimeTuningProfilesPanel::addProfile},
                          Case{"rename", &app::RealtimeTuningProfilesPanel::renameProfile},
                          Case{"delete", &app::RealtimeTuningProfilesPanel::deleteProfile}}) {
        SCOPED_TRACE(c.dialog);
        driver.answerNextAlert([](ui::Alert& alert) {
            // A name typed and then thought better of.
            if (auto* field = dynamic_cast<ui::TextField*>(alert.accessoryView.get())) field->setStringValue("Den");
            return ui::AlertSecondButtonReturn;
        });
        (w.profiles().*c.run)();
        f.clock.advance(0.2);
    }
    // Shows that each action really opened its dialog; without this the empty lists below would
    // also pass if nothing had run.
    EXPECT_EQ(driver.alertsShown().size(), 3u);
    EXPECT_TRUE(f.dsp->sync_->added.empty());
    EXPECT_TRUE(f.dsp->sync_->updated.empty());
    EXPECT_TRUE(f.dsp->sync_->deleted.empty());
    EXPECT_TRUE(f.alerts.empty());
    EXPECT_EQ(w.profiles().profileNames(), (Names{"Home"}));
    for (const char* event : {"AddProfileSuccess", "RenameProfileSuccess", "DeleteProfileSuccess"})
        EXPECT_TRUE(f.events(event).empty()) << event;
}

TEST(TuningProfiles, AFailedBackendWriteAlertsAndKeepsTheLocalChange) {
    ProfilesFixture f;
    f.import({"a", 1000, "Home"});
    f.import({"b", 500, "Office"});
    auto& w = f.openWindow();
    ui::testing::Driver driver;
    // Makes the scripted synchroniser fail its writes with this error, whose text should turn up
    // in the alert.
    f.dsp->sync_->error = SyncError::unknown("no network");
    driver.answerNextAlert([](ui::Alert& alert) {
        static_cast<ui::TextField&>(*alert.accessoryView).setStringValue("Den");
        return ui::AlertFirstButtonReturn;
    });
    w.profiles().renameProfile();
    // The cache writes on its own thread; the list follows once it has.
    EXPECT_TRUE(f.clock.advanceUntil([&] { return w.profiles().profileNames() == Names{"Den", "Office"}; }, 30.0));
    // Waiting for the list is not enough: the alert is reported separately and gets a little more
    // time.
    f.clock.advance(0.1);
    ASSERT_EQ(f.alerts.size(), 1u);
    EXPECT_EQ(f.alerts[0], "Oops! | no network | OK");
    EXPECT_EQ(f.events("RenameProfileError").size(), 1u);

    // A rejected name: the "Oops!" alert and nothing sent.
    driver.answerNextAlert([](ui::Alert& alert) {
        // The field opens with the current name. Finding "Den" there shows that the local rename
        // outlived the failed write, and accepting it unchanged is what triggers the rejection.
        EXPECT_EQ(static_cast<ui::TextField&>(*alert.accessoryView).stringValue(), "Den");
        return ui::AlertFirstButtonReturn;
    });
    w.profiles().renameProfile();
    f.clock.advance(0.1);
    EXPECT_EQ(f.alerts.back(), "Oops! | Profile name is the same! | OK");
    // The one entry is from the first rename; the rejected name never reached the synchroniser.
    EXPECT_EQ(f.dsp->sync_->updated.size(), 1u);
}

// The synchroniser's own Save As against a scripted backend that creates the set while
// the disk is full: a success, no alert, and the profile is listed once the next
// reload has written it.
TEST(TuningProfiles, ASaveAsTheBackendTookIsASuccessWhenTheCacheCannotTakeIt) {
    ProfilesFixture f;
    f.import({"a", 1000, "Home"});
    auto& w = f.openWindow();
    auto transport = std::make_shared<app_test::ScriptedTransport>();
    configuration::ServerOption::setCurrent(configuration::ServerOption::production);
    ASSERT_TRUE(configuration::ServerOption::setURLOverride(configuration::ServerOption::production, app_test::kBaseURL));
    // The server choice, the transport, the token and the log sink are shared by the whole
    // process, so the end of this test has to put them back or later tests would inherit them.
    kestro::SwaggerClientAPI::setTransport(transport);
    kestro::SwaggerClientAPI::setToken("test-token");
    auto log = std::make_shared<foundation::MemorySink>();
    foundation::Logger::shared().addSink(log);
    // Switches the fixture from its scripted replies to the synchroniser's own code, which then
    // talks to the transport above.
    f.dsp->sync_->realBackend = true;
    // The date in 2030 makes this set newer than "a", so it has to come first in the list once it
    // is stored.
    auto created = app_test::genericSet("created", "2030-01-01T10:00:00.000Z");
    created["name"] = "Kitchen";
    transport->script("POST", "/hearing_profiles/hp-1/dsp_params/", {{201, created.dump()}});
    // From here each cache write fails, while the backend still answers the POST with 201. The two
    // outcomes differ, which is the situation under test.
    f.dsp->cache_->setWriteFault([] { return app::DatabaseError{app::DatabaseError::kFail, "database or disk is full", 13}; });

    ui::testing::Driver driver;
    driver.answerNextAlert([](ui::Alert& alert) {
        static_cast<ui::TextField&>(*alert.accessoryView).setStringValue("Kitchen");
        return ui::AlertFirstButtonReturn;
    });
    w.profiles().addProfile();
    EXPECT_TRUE(f.clock.advanceUntil([&] { return !f.events("AddProfileSuccess").empty(); }, 30.0));
    f.clock.advance(0.3);
    // The message after << is evaluated only if the assertion fails, and then the list is not
    // empty, so front() has an element to return.
    EXPECT_TRUE(f.alerts.empty()) << f.alerts.front();
    EXPECT_TRUE(f.events("AddProfileError").empty());
    // The new id is selected even though the cache holds no such set yet, so the later reload can
    // match it.
    EXPECT_EQ(f.dsp->sync_->selected, std::optional<std::string>("created"));
    // Lets lines still waiting in the logger reach the sink before it is searched.
    foundation::Logger::shared().flush();
    EXPECT_TRUE(log->contains("Saving the created set to cache failed with error: database or disk is full"));
    // The list is built from the cache, so a set that could not be written there is not shown.
    EXPECT_EQ(w.profiles().profileNames(), (Names{"Home"}));

    // Writes work again, so the sets fetched by the reload below can be stored.
    f.dsp->cache_->setWriteFault(nullptr);
    transport->script("GET", "/user/dsp_params/",
                      {{200, nlohmann::json::array({created, app_test::genericSet("a", "1970-01-01T00:16:40.000Z")}).dump()}});
    f.dsp->sync_->reload(nullptr);
    // The reload replaces "Home" with the name the backend gives that set. Its date, 16 minutes 40
    // seconds after the epoch, is the same 1000 seconds used in the import, so it stays below the
    // set from 2030.
    EXPECT_TRUE(f.clock.advanceUntil([&] { return w.profiles().profileNames() == Names{"Kitchen", "Profile a"}; }, 30.0));
    f.clock.advance(0.3);
    EXPECT_TRUE(f.alerts.empty());

    // The synchroniser goes first, so that nothing is left using the transport when it is taken
    // away.
    f.dsp->sync_.reset();
    foundation::Logger::shared().flush();
    foundation::Logger::shared().removeSink(log);
    kestro::SwaggerClientAPI::setTransport(nullptr);
    kestro::SwaggerClientAPI::setToken(std::nullopt);
    configuration::ServerOption::setURLOverride(configuration::ServerOption::production, std::nullopt);
}

// ------------------------------------------------------------- first run

TEST(TuningProfiles, FirstRunStartsTheTipsOrTheWizardOnce) {
    // The seven stable ids that must all be present, together with the flat profile, before the
    // wizard starts by itself.
    const char* samples[] = {"light_speech_clarity_stereo", "speech_clarity_stereo", "enhanced_speech_clarity_stereo",
                             "louder_and_slight_stereo",    "louder_and_fuller_stereo", "strong_speech_stereo",
                             "stronger_speech_stereo"};
    struct Case {
        const char* name;
        std::string ownHearingProfile;  // empty: only the flat profile
        int samples;
        int tips, wizard;
    };
    // A profile with a hearing id of its own leads to the tips, even when all samples are there.
    // Without one, the flat profile and seven samples lead to the wizard, while six samples decide
    // nothing yet. An empty hearing id does not make a profile personal, so the last case ends
    // like the second.
    for (const Case& c : {Case{"personal profile", "hp-7", 7, 1, 0}, Case{"flat and seven samples", "", 7, 0, 1},
                          Case{"flat and six samples", "", 6, 0, 0}, Case{"empty hearing id", "", 7, 0, 1}}) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case. The hint flag set by the first case has to be clear again
        // for the second, which expects it unset.
        ProfilesFixture f;
        f.import({"flat", 100, "Flat", kFlat});
        if (!c.ownHearingProfile.empty()) f.import({"own", 200, "Own", c.ownHearingProfile});
        if (std::string(c.name) == "empty hearing id") f.import({"blank", 300, "Blank", ""});
        for (int i = 0; i < c.samples; ++i)
            f.import({"s" + std::to_string(i), 10.0 + i, samples[i], "", "xr_preset", "fb_comp_stereo", 5, samples[i]});
        f.openWindow();
        // Opening the window has already made the decision; this further update must not make it a
        // second time.
        f.screen->handleProfilesUpdate();
        EXPECT_EQ(f.onboardings, c.tips);
        EXPECT_EQ(f.wizards, c.wizard);
        EXPECT_EQ(f.events("TWFlowShownAutomatically").size(), static_cast<std::size_t>(c.wizard));
        // The two flags exclude each other here: a start records only the kind it chose, and with
        // six samples neither is set.
        EXPECT_EQ(app::HintFlags::onboardingSlides.isSet(), c.tips == 1);
        EXPECT_EQ(app::HintFlags::tuningWizard.isSet(), c.wizard == 1);
        if (c.samples == 6) {
            // The seventh arrives with a later reload.
            f.import({"s6", 16, samples[6], "", "xr_preset", "fb_comp_stereo", 5, samples[6]});
            // The missing sample alone completes the set, so a decision that was left open is
            // taken on a later update without reopening the window.
            EXPECT_EQ(f.wizards, 1);
        }
    }
}

// The wizard was started from the menu before the seventh sample arrived: the automatic
// start is still recorded once, and the coordinator keeps the run it has.
TEST(TuningProfiles, FirstRunWhileAWizardRunIsUnderWayStartsNoSecondRun) {
    // Counts calls instead of showing anything, so a start or a step on the run under way would be
    // noticed.
    class CountingRun : public app::TuningWizardRun {
    public:
        void start(const std::string&) override { ++starts; }
        void proceedToNextStep(const std::string&) override { ++moves; }
        void stop() override {}
        int starts = 0, moves = 0;
    };
    const char* samples[] = {"light_speech_clarity_stereo", "speech_clarity_stereo", "enhanced_speech_clarity_stereo",
                             "louder_and_slight_stereo",    "louder_and_fuller_stereo", "strong_speech_stereo",
                             "stronger_speech_stereo"};
    ProfilesFixture f;
    auto mediator = app::TransitionsMediator::create({});
    auto running = std::make_shared<CountingRun>();
    int made = 0;
    // Counts how often the coordinator asks for a new run; the count must stay at 0 because it
    // already holds one.
    mediator->setTuningWizardFactory([&made](auto, auto) {
        ++made;
        return std::make_shared<CountingRun>();
    });
    mediator->setTuningWizard(running);
    // Sends the screen's automatic start to the real coordinator, so its own rule about a run in
    // progress is what gets tested.
    f.startWizard = [mediator] { mediator->showTuningWizard(); };

    f.import({"flat", 100, "Flat", kFlat});
    for (int i = 0; i < 6; ++i)
        f.import({"s" + std::to_string(i), 10.0 + i, samples[i], "", "xr_preset", "fb_comp_stereo", 5, samples[i]});
    f.openWindow();
    // The coordinator holds this window as its tuning window and could show a wizard
    // screen, so only the run under way stands between it and a second start.
    auto& board = ui::Storyboard::named(app::kMainStoryboard);
    // The storyboard is looked up by name and outlives this test, so the controller is registered
    // only if it is not there yet.
    if (!board.hasController("TuningWizardViewController"))
        board.registerController("TuningWizardViewController", [] { return std::make_shared<ui::ViewController>(); });
    mediator->realtimeTuningWindowController()->window()->setContentViewController(f.screen);
    // Makes sure the coordinator really sees this screen. Otherwise it might refuse to start for
    // another reason and the test would prove nothing.
    ASSERT_EQ(mediator->realtimeTuningViewController(), f.screen);
    EXPECT_EQ(f.wizards, 0);
    // The seventh sample completes the set and triggers the automatic start while the earlier run
    // is still held.
    f.import({"s6", 16, samples[6], "", "xr_preset", "fb_comp_stereo", 5, samples[6]});

    // Counts requests to start, not runs. The request is made and recorded, but the checks below
    // show that it neither creates, starts nor advances a run.
    EXPECT_EQ(f.wizards, 1);
    EXPECT_TRUE(app::HintFlags::tuningWizard.isSet());
    EXPECT_EQ(f.events("TWFlowShownAutomatically").size(), 1u);
    EXPECT_EQ(mediator->tuningWizard(), running);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(running->starts, 0);
    EXPECT_EQ(running->moves, 0);
    // Later updates decide nothing more.
    f.screen->handleProfilesUpdate();
    EXPECT_EQ(f.wizards, 1);
    EXPECT_EQ(f.events("TWFlowShownAutomatically").size(), 1u);
    // Drops the run and closes the window, so the coordinator does not keep either of them past
    // the test.
    mediator->setTuningWizard(nullptr);
    mediator->realtimeTuningWindowController()->window()->close();
}

// ------------------------------------------------------------- sliders

TEST(TuningSliders, ADragOfTenChangesMovesTheModelTenTimesAndReportsOnce) {
    ProfilesFixture f;
    f.import({"a", 1000, "Home"});
    auto& w = f.openWindow();
    f.observe("TuningWizard.sliderMoved");
    std::vector<double> seen;
    for (int i = 1; i <= 10; ++i) {
        // Moves the knob from 0.5 to 5.0 in steps of 0.5. The handler is called by hand after each
        // step, as it would be during a drag.
        w.sliders().outlets().boostSlider->setDoubleValue(i * 0.5);
        w.sliders().brennSliderValueChanged(*w.sliders().outlets().boostSlider);
        // Read at once, without a clock step, because the model has to follow each change even
        // though the report waits.
        seen.push_back(f.liveValue(RealtimeTuningMappingParameter::boost));
    }
    EXPECT_DOUBLE_EQ(seen.front(), 0.5);
    EXPECT_DOUBLE_EQ(seen.back(), 5.0);
    EXPECT_EQ(f.events("SliderMoved").size(), 0u);  // the drag is not over
    // The report goes out only when the clock moves on, which is how ten changes end in a single
    // event with the last value, "5.0".
    f.clock.advance(0.01);
    ASSERT_EQ(f.events("SliderMoved").size(), 1u);
    EXPECT_EQ(f.events("SliderMoved")[0].parameters.at("value"), "5.0");
    ASSERT_EQ(f.noted("TuningWizard.sliderMoved"), 1u);
    EXPECT_EQ(std::any_cast<std::string>(f.notes["TuningWizard.sliderMoved"]->back().at("slider_name")), "boost");
}

TEST(TuningSliders, MuffledOnTheLeftEarMovesLeftSharpnessOnly) {
    ProfilesFixture f;
    f.import({"a", 1000, "Home"});
    auto& w = f.openWindow();
    f.observe("TuningWizard.sliderMoved");
    // Index 0 is the left ear, 1 both and 2 the right; the second argument of liveValue uses the
    // same numbers.
    w.select(0);
    // The other ear and a neighbouring band are read beforehand, so a change that spills over to
    // either of them is caught.
    const double right = f.liveValue(RealtimeTuningMappingParameter::sharpness, 2);
    const double leftRichness = f.liveValue(RealtimeTuningMappingParameter::richness, 0);
    w.sliders().outlets().muffledSlider->setDoubleValue(30);
    w.sliders().curveSliderValueChanged(*w.sliders().outlets().muffledSlider);
    f.clock.advance(0.01);
    EXPECT_DOUBLE_EQ(f.liveValue(RealtimeTuningMappingParameter::sharpness, 0), 30);
    EXPECT_DOUBLE_EQ(f.liveValue(RealtimeTuningMappingParameter::sharpness, 2), right);
    EXPECT_DOUBLE_EQ(f.liveValue(RealtimeTuningMappingParameter::richness, 0), leftRichness);
    // The muffled slider is reported as the fourth curve band, and that band drives sharpness.
    EXPECT_EQ(std::any_cast<std::string>(f.notes["TuningWizard.sliderMoved"]->back().at("slider_name")), "curve4");
    EXPECT_EQ(f.events("SliderMoved").back().parameters.at("ear"), "Left");
    EXPECT_EQ(w.sliders().outlets().comfortSlider->accessibilityLabel, "Comfort Slider for left ear");
    // The spoken label names the ear being edited, so it has to change with the selection and not
    // only when the window loads.
    w.select(1);
    EXPECT_EQ(w.sliders().outlets().comfortSlider->accessibilityLabel, "Comfort Slider for both ears");
    // The curve view follows: a value above the range is at the top.
    w.sliders().outlets().muffledSlider->setDoubleValue(1000);
    w.sliders().curveSliderValueChanged(*w.sliders().outlets().muffledSlider);
    // Index 3 is the fourth band. Bands are scaled by 40, so 1000 would give 25 and is held at the
    // top, 1.0.
    EXPECT_DOUBLE_EQ(w.sliders().outlets().curveView->progressValues.at(3), 1.0);
}

// A profile whose values lie beyond the sliders' ranges (comfort -50, fullness -100,
// curve bands 50) shows its knobs pinned at the ends; a click there is no move.
TEST(TuningSliders, AClickOnAPinnedKnobChangesNothingUntilTheKnobIsDragged) {
    ProfilesFixture f;
    f.import({"loud", 1000, "Very loud", "hp-1", "xr_manual", "fb_comp_stereo", 50});
    auto& w = f.openWindow();
    f.observe("TuningWizard.sliderMoved");
    const auto& o = w.sliders().outlets();
    struct Case {
        const char* name;
        std::shared_ptr<app::XrVerticalSlider> slider;
        RealtimeTuningMappingParameter mapping;
        // The live value before and after the click. For comfort, fullness and the curve bands it
        // lies outside what the slider can show, so reading the knob back would overwrite it.
        double stored;
    };
    const Case cases[] = {
        {"comfort", o.comfortSlider, RealtimeTuningMappingParameter::comfort, -50},
        {"fullness", o.fullnessSlider, RealtimeTuningMappingParameter::fullness, -100},
        {"boost", o.boostSlider, RealtimeTuningMappingParameter::boost, 10},
        {"rich", o.pinchedSlider, RealtimeTuningMappingParameter::richness, 50},
        {"sharp", o.muffledSlider, RealtimeTuningMappingParameter::sharpness, 50},
    };
    ui::testing::Driver driver;
    // On the knob and inside the slider: a pinned knob's centre lies on the slider's edge.
    auto grip = [](const app::XrVerticalSlider& slider) {
        const ui::Rect knob = slider.xrCell()->knobRect();
        // Keeps the point at least 4 away from either end of the slider, so the click lands inside
        // it while still touching a knob pinned to the edge.
        return ui::Point{knob.midX(), std::clamp(knob.midY(), 4.0, slider.bounds().height() - 4)};
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A precondition: if the import had already cut the value to the slider's range, the click
        // could not be seen to change it.
        ASSERT_DOUBLE_EQ(f.liveValue(c.mapping), c.stored);
        driver.click(*c.slider, grip(*c.slider));
        f.clock.advance(0.05);
        EXPECT_DOUBLE_EQ(f.liveValue(c.mapping), c.stored) << "a click without movement";
    }
    EXPECT_TRUE(f.events("SliderMoved").empty());
    EXPECT_EQ(f.noted("TuningWizard.sliderMoved"), 0u);

    // Dragged away from its end, the knob takes the profile along.
    const ui::Point from = grip(*o.comfortSlider);
    // Four steps that move the pointer 40 in all, enough to take the knob off its end.
    driver.drag(*o.comfortSlider, from, {from.x, from.y - 40}, 4);  // up: the slider is flipped
    f.clock.advance(0.05);
    EXPECT_LT(o.comfortSlider->doubleValue(), 0);
    // The knob left its end at -30 without reaching 0, and the live value now equals the knob's
    // position instead of the stored -50.
    EXPECT_GT(o.comfortSlider->doubleValue(), -30);
    EXPECT_DOUBLE_EQ(f.liveValue(RealtimeTuningMappingParameter::comfort), o.comfortSlider->doubleValue());
    // One event for the whole drag, although it was made in several steps.
    EXPECT_EQ(f.events("SliderMoved").size(), 1u);
    EXPECT_DOUBLE_EQ(f.liveValue(RealtimeTuningMappingParameter::fullness), -100) << "the other sliders keep theirs";
}

// A refresh animates the knobs and the curve for 0.2 s; a drag that starts meanwhile
// takes that knob out of the animation, so nothing moves it back after the release.
TEST(TuningSliders, ADragDuringAnAnimatedRefreshKeepsWhereTheUserLeftTheKnob) {
    ProfilesFixture f;
    f.import({"a", 1000, "Home"});
    auto& w = f.openWindow();
    const auto& o = w.sliders().outlets();
    auto both = w.sliders().tunable(1);
    ASSERT_TRUE(both);
    // These two go to the model only; the knobs still stand at their old places until the refresh
    // below moves them.
    both->setValue(30, RealtimeTuningMappingParameter::vowels);
    both->setValue(20, RealtimeTuningMappingParameter::consonants);
    w.updateCurveSliders(true);
    // A quarter of the 0.2 s animation, so the knobs are still moving when the drag begins.
    f.clock.advance(0.05);

    ui::testing::Driver driver;
    auto& vowels = *o.vowelsSlider;
    // Read in the middle of the animation, so that the press lands where the knob is now and not
    // where it is heading.
    const ui::Rect knob = vowels.xrCell()->knobRect();
    driver.drag(vowels, {knob.midX(), knob.midY()}, {knob.midX(), knob.midY() - 24}, 4);  // up: flipped
    const double dragged = vowels.doubleValue();
    ASSERT_GT(dragged, 30) << "the drag moved the knob up";
    // Well past the end of the animation. If it still owned this knob, it would have put it back
    // to 30 by now.
    f.clock.advance(0.5);

    EXPECT_DOUBLE_EQ(vowels.doubleValue(), dragged);
    EXPECT_DOUBLE_EQ(f.liveValue(RealtimeTuningMappingParameter::vowels), dragged);
    EXPECT_FALSE(vowels.layer().animation("view:doubleValue")) << "the knob follows the pointer";
    ASSERT_EQ(o.curveView->progressValues.size(), 4u);
    // Progress is the value divided by the band's range of 40, so the untouched consonants knob at
    // 20 lands at 0.5 while this one follows the drag.
    EXPECT_DOUBLE_EQ(o.curveView->progressValues[1], dragged / 40) << "the curve stays under the knob";
    EXPECT_DOUBLE_EQ(o.curveView->progressValues[2], 20.0 / 40) << "the untouched knob's curve still lands";
}

TEST(TuningSliders, WithNoProfileAppliedASliderMovesNothingAndReportsNothing) {
    ProfilesFixture f;
    auto& w = f.openWindow();
    f.observe("TuningWizard.sliderMoved");
    // No profile was imported, so there is no tuning for a slider to write to.
    ASSERT_FALSE(w.sliders().tunable(1));
    w.sliders().outlets().boostSlider->setDoubleValue(7);
    w.sliders().brennSliderValueChanged(*w.sliders().outlets().boostSlider);
    f.clock.advance(0.05);
    // The handler puts the knob back from 7 to 0, so the window does not show a value that nothing
    // holds.
    EXPECT_DOUBLE_EQ(w.sliders().outlets().boostSlider->doubleValue(), 0);
    EXPECT_TRUE(f.events("SliderMoved").empty());
    EXPECT_EQ(f.noted("TuningWizard.sliderMoved"), 0u);
}

TEST(TuningSliders, SliderTypeTextForms) {
    // Only bands 1 to 4 exist and the names are case-sensitive, so the neighbours 0 and 5, a
    // missing number, a negative one and a capital letter all give no type.
    for (const char* bad : {"curve5", "curve0", "Boost", "curve", "curve-1"})
        EXPECT_FALSE(SliderType::fromRawValue(bad)) << bad;
    EXPECT_EQ(SliderType::fromRawValue("curve3"), SliderType::curve(3));
    ProfilesFixture f;
    auto& w = f.openWindow();
    EXPECT_EQ(w.sliders().typeForSlider(*w.sliders().outlets().consonantsSlider), SliderType::curve(3));
    // Unknown: logged, comfort.
    EXPECT_EQ(w.sliders().typeForSlider(*w.outlets().systemVolumeSlider), SliderType::comfort());
    // A band number out of range falls back to richness instead of failing.
    EXPECT_EQ(app::RealtimeTuningSlidersPanel::curveMapping(-1), RealtimeTuningMappingParameter::richness);
}

// ------------------------------------------------------------- snapshots

TEST(TuningProfilesSnapshot, AProfileWithItsSlidersAndTheActionsPopover) {
    // Connects the Qt painter to the driver's application; the pictures below are rendered through
    // it.
    ui::qt::install(ui::testing::Driver::application());
    ProfilesFixture f;
    f.import({"flat", 100, "Flat", kFlat});
    f.import({"mine", 2000, "My kitchen"});
    auto& w = f.openWindow();
    // A tuning with some shape to it.
    auto both = w.sliders().tunable(1);
    ASSERT_TRUE(both);
    both->setValue(-12, RealtimeTuningMappingParameter::comfort);
    both->setValue(4, RealtimeTuningMappingParameter::boost);
    both->setValue(-22, RealtimeTuningMappingParameter::fullness);
    both->setValue(6, RealtimeTuningMappingParameter::richness);
    both->setValue(14, RealtimeTuningMappingParameter::vowels);
    both->setValue(24, RealtimeTuningMappingParameter::consonants);
    both->setValue(30, RealtimeTuningMappingParameter::sharpness);
    // Without animation, so knobs and curve go straight to the values set above.
    w.updateBrennSliders(false);
    w.updateCurveSliders(false);
    f.clock.advance(1.0);
    auto folder = ui::testing::Driver::snapshotFolder();
    ASSERT_TRUE(ui::testing::Driver::snapshot(*f.window, folder / "tuning_window_profile.png", 2));
    {
        // The save steps send the user to the "+" button: a light cross on the dark panel,
        // its arms reaching out from the centre and nothing on the diagonals.
        const auto& button = *w.profiles().outlets().profileActionButton;
        // Rendered at twice the window's size, so each window unit covers two pixels, which the
        // lookup below has to allow for.
        const QImage picture = ui::qt::renderWindow(*f.window, 2);
        const ui::Point centre = button.convertPointToWindow({button.bounds().midX(), button.bounds().midY()});
        // Offsets are in window units from the button's centre. Window y grows upwards and picture
        // y downwards, so y is subtracted from the height: in a window 500 high, a centre at y 100
        // with dy 4 gives row (500 - 100 - 4) * 2 = 792.
        auto light = [&](double dx, double dy) {
            const int x = static_cast<int>(std::lround((centre.x + dx) * 2));
            const int y = static_cast<int>(std::lround((f.window->frame().height() - centre.y - dy) * 2));
            return picture.pixelColor(x, y).lightness() > 200;
        };
        struct Spot {
            double dx, dy;
            bool light;
        };
        // The centre and the four points 4 units along the arms must be light and the four
        // diagonal points dark, which tells a cross from a filled square or a missing picture.
        for (auto s : {Spot{0, 0, true}, Spot{0, 4, true}, Spot{0, -4, true}, Spot{4, 0, true}, Spot{-4, 0, true},
                       Spot{4, 4, false}, Spot{-4, 4, false}, Spot{4, -4, false}, Spot{-4, -4, false}}) {
            EXPECT_EQ(light(s.dx, s.dy), s.light) << "at " << s.dx << ", " << s.dy << " from the button's centre";
        }
        EXPECT_EQ(button.title(), "+") << "the name assistive technology reads";
    }
    w.profiles().profileActionClicked();
    // The popover has its own window, which must exist before it can be captured separately from
    // the main one.
    ASSERT_TRUE(w.profiles().profileActionsPopover && w.profiles().profileActionsPopover->popoverWindow());
    f.clock.advance(0.5);
    ASSERT_TRUE(ui::testing::Driver::snapshot(*w.profiles().profileActionsPopover->popoverWindow(),
                                              folder / "tuning_window_profile_actions.png", 2));
}

// ------------------------------------------------------------- the wizard's profile questions

TEST(TuningProfiles, TheWizardFindsTheFlatProfileAndSamplesByIdNeverByTitle) {
    namespace TW = app::TuningWizard;
    // Three profiles resemble the sample: one shares its stable id, one its title, and the flat
    // profile sits between them in the list, so matching on either alone would pick the wrong
    // entry.
    ProfilesFixture f;
    f.import({"mine", 1000, "Mine"});
    f.import({"lookalike", 2000, "Lookalike", "hp-1", "xr_manual", "fb_comp_stereo", 10, "enhanced_speech_clarity_stereo"});
    f.import({"flat", 3000, "Flat", kFlat});
    f.import({"s3", 4000, "Enhanced Speech Clarity", "", "xr_preset", "fb_comp_stereo", 5, "enhanced_speech_clarity_stereo"});
    // A custom profile named like the sample, and the newest.
    f.import({"impostor", 5000, "Enhanced Speech Clarity"});
    auto& w = f.openWindow();
    f.observe("TuningWizard.profileSelected");
    ASSERT_EQ(w.profiles().profileNames(),
              (Names{"Enhanced Speech Clarity", "Enhanced Speech Clarity", "Flat", "Lookalike", "Mine"}));

    // Sample 3 means the stable id "enhanced_speech_clarity_stereo" on an "xr_preset" profile. The
    // impostor above it in the list has the same title and is passed over.
    w.select(TW::Profile::sample(3));
    EXPECT_EQ(f.liveId(), "s3");
    EXPECT_TRUE(w.isSelected(TW::Profile::sample(3)));
    // The title fits, but the selected profile is a sample and so does not count as a custom one.
    EXPECT_FALSE(w.isSelected(TW::Profile::custom("Enhanced Speech Clarity")));
    EXPECT_EQ(w.currentProfileName(), "Enhanced Speech Clarity");
    EXPECT_EQ(f.noted("TuningWizard.profileSelected"), 1u);
    w.select(TW::Profile::sample(3));  // already selected: nothing
    EXPECT_EQ(f.noted("TuningWizard.profileSelected"), 1u);

    w.select(TW::Profile::flat());
    EXPECT_EQ(f.liveId(), "flat");
    EXPECT_TRUE(w.isSelected(TW::Profile::flat()));
    // The flat profile is likewise not a custom one, whatever its title.
    EXPECT_FALSE(w.isSelected(TW::Profile::custom("Flat")));

    // The same title is asked for again, now as a custom profile, so the sample must be skipped
    // and the impostor chosen.
    w.select(TW::Profile::custom("Enhanced Speech Clarity"));
    EXPECT_EQ(f.liveId(), "impostor");
    EXPECT_TRUE(w.isSelected(TW::Profile::custom("Enhanced Speech Clarity")));
    EXPECT_FALSE(w.isSelected(TW::Profile::sample(3)));

    // The sample's stable id without "xr_preset" is not the sample.
    f.pick(3);
    // Index 3 is "Lookalike", which carries the sample's stable id but is an "xr_manual" profile.
    EXPECT_EQ(f.liveId(), "lookalike");
    EXPECT_FALSE(w.isSelected(TW::Profile::sample(3)));
    // A sample that is not in the list: nothing changes.
    w.select(TW::Profile::sample(5));
    EXPECT_EQ(f.liveId(), "lookalike");
    // The four are the sample, the flat profile, the custom one and the pick by hand; choosing the
    // selected sample again and asking for the absent one added none.
    EXPECT_EQ(f.noted("TuningWizard.profileSelected"), 4u);
}
