#pragma once

#include <any>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestro_client/decoders.h"
#include "kestro_client/http_transport.h"

// A list answer decoded while it arrives: the body is cut into the top-level array's
// elements, and small batches of them are parsed and decoded on worker threads, so the
// whole text and the parsed form of the whole list are never held at once.
namespace kestro::detail {

// Cuts a JSON text that is one array into the texts of its elements. Only the array's
// own punctuation is checked here; each element's text is parsed on its own later.
class ArrayElementSplitter {
public:
    enum class State { start, notAnArray, elementOrEnd, element, afterElement, ended, failed };

    // Hands every complete element's text to `element`. Stops at the first fault.
    template <class F>
    void feed(const char* data, std::size_t size, F&& element);
    // No more bytes come: true when the array was complete.
    bool finish();

    State state() const { return state_; }
    // The fault, when state() is failed.
    const std::string& error() const { return error_; }
    std::size_t elements() const { return elements_; }
    // Bytes seen so far.
    std::size_t offset() const { return offset_; }

private:
    void fail(const std::string& what);
    std::size_t scanElement(const char* data, std::size_t size);

    State state_ = State::start;
    std::string current_;
    std::size_t depth_ = 0;
    bool inString_ = false;
    bool escaped_ = false;
    bool scalar_ = false;
    bool afterComma_ = false;
    std::size_t elements_ = 0;
    std::size_t offset_ = 0;
    std::string error_;
};

// One batch of elements on its way through a worker.
struct ListBatch {
    std::size_t first = 0;  // index of its first element in the list
    std::vector<std::string> texts;
    std::any decoded;       // the typed stream's models
    std::optional<DecodingError> decodingError;
    std::optional<std::string> syntaxError;
    std::size_t replacedBytes = 0;
};

// The untyped part: receives the body on the transfer thread and runs the batches.
class ListBodyStream : public BodyConsumer, public std::enable_shared_from_this<ListBodyStream> {
public:
    static constexpr std::size_t kBatchElements = 16;
    // Batches handed out and not done yet; more make the transfer wait.
    static constexpr std::size_t kBatchesInFlight = 8;

    ~ListBodyStream() override;

    bool begin(long statusCode) override;
    void consume(const char* data, std::size_t size) override;
    // The transfer has ended, whatever its outcome: waits for the batches. Transfer
    // thread.
    void finish();

    // After finish(). The body did not start as an array: it is held whole, as any
    // other answer's body, for the usual path.
    bool heldWhole() const { return splitter_.state() == ArrayElementSplitter::State::notAnArray; }
    std::string takeText() { return std::move(text_); }
    // The body is not JSON: what is wrong and where.
    const std::optional<std::string>& syntaxError() const { return syntaxError_; }
    // The first element, in list order, that did not decode.
    const std::optional<DecodingError>& decodingError() const { return decodingError_; }
    // Bytes that were not UTF-8 and read as replacement characters.
    std::size_t replacedBytes() const { return replacedBytes_; }
    std::size_t elementCount() const { return splitter_.elements(); }

protected:
    // An element did not parse or decode: what follows need not reach a hook.
    std::atomic<bool> failed_{false};
    // Worker thread: decodes the batch's parsed elements into batch.decoded; a
    // DecodingError propagates.
    virtual void decodeBatch(std::vector<nlohmann::json>& elements, ListBatch& batch) = 0;
    // After finish(), in list order, the batches that decoded.
    std::vector<std::shared_ptr<ListBatch>> batches_;

private:
    void dispatch();
    void run(const std::shared_ptr<ListBatch>& batch);

    ArrayElementSplitter splitter_;
    std::string text_;  // the whole body, when it is not an array
    std::shared_ptr<ListBatch> pending_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t inFlight_ = 0;
    bool finished_ = false;
    std::optional<std::string> syntaxError_;
    std::optional<DecodingError> decodingError_;
    std::size_t replacedBytes_ = 0;
};

// T is a list of models, std::vector<std::shared_ptr<M>>.
template <class T, class = void>
struct IsModelList : std::false_type {};
template <class M>
struct IsModelList<std::vector<std::shared_ptr<M>>, std::void_t<decltype(M::kTypeName)>> : std::true_type {
    using Model = M;
};

// The elements decode as M, each as Decoders::decode<std::shared_ptr<M>> would.
template <class M>
class TypedListBodyStream final : public ListBodyStream {
public:
    using List = std::vector<std::shared_ptr<M>>;
    using Hook = std::function<void(std::size_t index, std::shared_ptr<M>& element)>;

    explicit TypedListBodyStream(Hook hook = nullptr) : hook_(std::move(hook)) {}

    // After finish(), when neither error is set.
    List takeList() {
        List list;
        list.reserve(elementCount());
        for (auto& batch : batches_) {
            if (auto* part = std::any_cast<List>(&batch->decoded)) {
                for (auto& model : *part) list.push_back(std::move(model));
            }
            batch.reset();
        }
        batches_.clear();
        return list;
    }

protected:
    void decodeBatch(std::vector<nlohmann::json>& elements, ListBatch& batch) override {
        List part;
        part.reserve(elements.size());
        for (auto& element : elements) {
            part.push_back(Decoders::decode<std::shared_ptr<M>>(element));
            element = nullptr;
        }
        // Only a list that decoded whole goes to the hook, as it would reach a completion.
        if (hook_ && !failed_.load()) {
            for (std::size_t i = 0; i < part.size(); ++i) hook_(batch.first + i, part[i]);
        }
        batch.decoded = std::move(part);
    }

private:
    Hook hook_;
};

template <class F>
void ArrayElementSplitter::feed(const char* data, std::size_t size, F&& element) {
    std::size_t i = 0;
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (i < size) {
        switch (state_) {
            case State::start:
                if (isSpace(data[i])) {
                    ++i;
                } else if (data[i] == '[') {
                    ++i;
                    state_ = State::elementOrEnd;
                } else {
                    state_ = State::notAnArray;
                }
                break;
            case State::elementOrEnd:
                if (isSpace(data[i])) {
                    ++i;
                } else if (data[i] == ']' && !afterComma_) {
                    ++i;
                    state_ = State::ended;
                } else if (data[i] == ']' || data[i] == ',') {
                    offset_ += i;
                    fail(std::string("unexpected '") + data[i] + "' where element " + std::to_string(elements_ + 1) +
                         " should begin");
                    return;
                } else {
                    state_ = State::element;
                    current_.clear();
                    depth_ = 0;
                    inString_ = false;
                    escaped_ = false;
                    scalar_ = data[i] != '{' && data[i] != '[' && data[i] != '"';
                }
                break;
            case State::element: {
                const std::size_t used = scanElement(data + i, size - i);
                i += used;
                if (state_ == State::afterElement) {
                    ++elements_;
                    afterComma_ = false;
                    element(std::move(current_));
                    current_ = std::string();
                }
                break;
            }
            case State::afterElement:
                if (isSpace(data[i])) {
                    ++i;
                } else if (data[i] == ',') {
                    ++i;
                    afterComma_ = true;
                    state_ = State::elementOrEnd;
                } else if (data[i] == ']') {
                    ++i;
                    state_ = State::ended;
                } else {
                    offset_ += i;
                    fail(std::string("unexpected '") + data[i] + "' after element " + std::to_string(elements_));
                    return;
                }
                break;
            case State::ended:
                if (isSpace(data[i])) {
                    ++i;
                } else {
                    offset_ += i;
                    fail(std::string("unexpected '") + data[i] + "' after the end of the list");
                    return;
                }
                break;
            case State::notAnArray:
            case State::failed:
                return;
        }
    }
    offset_ += size;
}

}  // namespace kestro::detail
