/*
 * Measures how many wizard steps exist after a given entry point is used. Each measurement runs in
 * a forked child, so it starts from the parent's count of zero and leaves nothing built for the
 * next one.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "app/wizard/tuning_wizard_content.h"

namespace {

using app::TuningWizardContent;

// The count a fresh process reaches after `use`.
int builtInChild(void (*use)()) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        use();
        int n = TuningWizardContent::builtStepCount();
        (void)!write(fds[1], &n, sizeof n);
        _exit(0);
    }
    close(fds[1]);
    // Stays -1 if the child dies before writing.
    int n = -1;
    (void)!read(fds[0], &n, sizeof n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return n;
}

TEST(TuningWizardContentBuildTest, EachEntryBuildsOnlyWhatFollowsIt) {
    EXPECT_EQ(TuningWizardContent::builtStepCount(), 0) << "nothing is built before first use";
    EXPECT_EQ(builtInChild([] { TuningWizardContent::step001(); }), 65);
    EXPECT_EQ(builtInChild([] { TuningWizardContent::step800(); }), 11);
    // Apart, the two entries give 65 + 11 = 76; together 75, so they share at least one step.
    EXPECT_EQ(builtInChild([] {
                  TuningWizardContent::step800();
                  TuningWizardContent::step001();
                  TuningWizardContent::allSteps();
              }),
              75);
}

}  // namespace
