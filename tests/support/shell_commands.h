#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

// Small helpers for tests that drive real programs (pactl and the like).
namespace test_support {

// The command's standard output, trailing blanks and newlines removed; errors dropped.
inline std::string shellOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, pipe)) out += buf;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Polls (bounded) instead of sleeping a fixed time; false when `seconds` passed first.
inline bool waitUntil(const std::function<bool()>& done, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace test_support
