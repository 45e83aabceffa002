#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

namespace test_support {

// Sets one environment variable (nullptr removes it) and puts back what it was,
// set or not, when this goes. The process environment is shared: keep one per
// variable alive at a time and make no other threads read it meanwhile.
class ScopedEnvironment {
public:
    // Only remembers the value, for set() to change.
    explicit ScopedEnvironment(std::string name) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    }
    ScopedEnvironment(std::string name, const char* value) : ScopedEnvironment(std::move(name)) { set(value); }
    ScopedEnvironment(std::string name, const std::string& value) : ScopedEnvironment(std::move(name), value.c_str()) {}
    ~ScopedEnvironment() { set(previous_ ? previous_->c_str() : nullptr); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    // Changes the value again; the destructor still restores the one from before.
    void set(const char* value) {
        if (value) ::setenv(name_.c_str(), value, 1);
        else ::unsetenv(name_.c_str());
    }
    // What the variable held before this set it.
    const std::optional<std::string>& previous() const { return previous_; }

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Pins TZ (the C library re-reads it both ways) and restores it afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) : tz_(std::in_place, "TZ", zone) { ::tzset(); }
    // Leaves the zone as it is until set().
    ScopedTimeZone() : tz_(std::in_place, "TZ") {}
    ~ScopedTimeZone() {
        tz_.reset();
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    // Another zone for the rest of the scope.
    void set(const char* zone) {
        tz_->set(zone);
        ::tzset();
    }

private:
    std::optional<ScopedEnvironment> tz_;
};

}  // namespace test_support
