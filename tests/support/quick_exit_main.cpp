// A test main for binaries whose shared services live for the whole process, as in the
// app, with worker queues still running: leave without the exit-time teardown of the
// libraries under them (the crypto library frees its locks then, under a queued write).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    std::_Exit(result);
}
