#pragma once

#include <string>
#include <vector>

#include "app/wizard/tuning_wizard.h"

namespace app {

// The fixed content of the wizard and the tuning-tips tour: one constant per step, built
// on first use together with every step it leads to, the ten flows and the list of all
// steps. Texts are looked up in the string table when a step is built.
class TuningWizardContent {
public:
    TuningWizardContent() = delete;

    static const TuningWizardStepRef& step001();
    static const TuningWizardStepRef& step002();
    static const TuningWizardStepRef& step003();
    static const TuningWizardStepRef& step004();
    static const TuningWizardStepRef& step010();
    static const TuningWizardStepRef& step011();
    static const TuningWizardStepRef& step012();
    static const TuningWizardStepRef& step013();
    static const TuningWizardStepRef& step014();
    static const TuningWizardStepRef& step020();
    static const TuningWizardStepRef& step021();
    static const TuningWizardStepRef& step022();
    static const TuningWizardStepRef& step031();
    static const TuningWizardStepRef& step032();
    static const TuningWizardStepRef& step033();
    static const TuningWizardStepRef& step034();
    static const TuningWizardStepRef& step035();
    static const TuningWizardStepRef& step101();
    static const TuningWizardStepRef& step102();
    static const TuningWizardStepRef& step103();
    static const TuningWizardStepRef& step104();
    static const TuningWizardStepRef& step300();
    static const TuningWizardStepRef& step310();
    static const TuningWizardStepRef& step400();
    static const TuningWizardStepRef& step410();
    static const TuningWizardStepRef& step420();
    static const TuningWizardStepRef& step421();
    static const TuningWizardStepRef& step422();
    static const TuningWizardStepRef& step423();
    static const TuningWizardStepRef& step430();
    static const TuningWizardStepRef& step431();
    static const TuningWizardStepRef& step432();
    static const TuningWizardStepRef& step433();
    static const TuningWizardStepRef& step440();
    static const TuningWizardStepRef& step201();
    static const TuningWizardStepRef& step202();
    static const TuningWizardStepRef& step203();
    static const TuningWizardStepRef& step204();
    static const TuningWizardStepRef& stepFTA1();
    static const TuningWizardStepRef& stepFTA3();
    static const TuningWizardStepRef& stepFTA4();
    static const TuningWizardStepRef& stepFTA5();
    static const TuningWizardStepRef& stepFTA6();
    static const TuningWizardStepRef& stepFTA7();
    static const TuningWizardStepRef& stepFTA8();
    static const TuningWizardStepRef& stepFTA9();
    static const TuningWizardStepRef& stepFTA10();
    static const TuningWizardStepRef& stepFTB1();
    static const TuningWizardStepRef& stepFTB3();
    static const TuningWizardStepRef& stepFTB4();
    static const TuningWizardStepRef& step500();
    static const TuningWizardStepRef& step501();
    static const TuningWizardStepRef& step502();
    static const TuningWizardStepRef& step503();
    static const TuningWizardStepRef& step504();
    static const TuningWizardStepRef& step510();
    static const TuningWizardStepRef& step511();
    static const TuningWizardStepRef& step512();
    static const TuningWizardStepRef& step513();
    static const TuningWizardStepRef& step514();
    static const TuningWizardStepRef& step600();
    static const TuningWizardStepRef& step601();
    static const TuningWizardStepRef& step800();
    static const TuningWizardStepRef& step801();
    static const TuningWizardStepRef& step802();
    static const TuningWizardStepRef& step803();
    static const TuningWizardStepRef& step804();
    static const TuningWizardStepRef& step805();
    static const TuningWizardStepRef& step806();
    static const TuningWizardStepRef& step807();
    static const TuningWizardStepRef& step808();
    static const TuningWizardStepRef& step809();
    static const TuningWizardStepRef& step996();
    static const TuningWizardStepRef& step997();
    static const TuningWizardStepRef& step999();

    static const std::vector<TuningWizardStepRef>& welcomeSteps();
    static const std::vector<TuningWizardStepRef>& setupSteps();
    static const std::vector<TuningWizardStepRef>& basicQuestions();
    static const std::vector<TuningWizardStepRef>& clarifyingQuestions();
    static const std::vector<TuningWizardStepRef>& highFreqSlopingLoss();
    static const std::vector<TuningWizardStepRef>& flatOrReversedSlopingLoss();
    static const std::vector<TuningWizardStepRef>& fineTuningModuleA();
    static const std::vector<TuningWizardStepRef>& fineTuningModuleB();
    static const std::vector<TuningWizardStepRef>& tuningTips();
    static const std::vector<TuningWizardStepRef>& finalSteps();

    // Welcome, final steps, set-up, the questions, the loss flows, both modules, the tips.
    static const std::vector<TuningWizardStepRef>& allSteps();
    // The first step of allSteps() with that id, or none.
    static TuningWizardStepRef step(const std::string& id);

    // How many step constants this process has built so far.
    static int builtStepCount();

    // The wizard's string table, resources/strings/wizard.en.json, loaded once into the
    // UI layer's table (a missing file leaves the keys showing as themselves).
    static void loadStrings();
};

}  // namespace app
