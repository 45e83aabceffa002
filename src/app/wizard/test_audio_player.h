#pragma once

namespace app {

// Why the test sound did not start.
enum class TestAudioFailure { none, fileMissing, noSoundServer, noOutputDevice };

// The wizard's looping test sound. Main thread only; the sound itself plays on an audio
// thread of its own.
class TestAudioPlayer {
public:
    virtual ~TestAudioPlayer() = default;
    // Opens the output ahead of the first play; safe to call more than once.
    virtual void prepareToPlay() = 0;
    virtual bool isPlaying() const = 0;
    // Starts the loop; isPlaying() tells whether it did, failure() why not.
    virtual void play() = 0;
    // Why the last play() did not start; none after one that did.
    virtual TestAudioFailure failure() const { return TestAudioFailure::none; }
    // Stops and keeps the position.
    virtual void pause() = 0;
    // Stops and keeps the position, and lets the output go.
    virtual void stop() = 0;
    // Seconds from the start of the loop.
    virtual double currentTime() const = 0;
    virtual void setCurrentTime(double seconds) = 0;
};

}  // namespace app
