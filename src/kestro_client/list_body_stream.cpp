/*
 * Turns the bytes of a list answer into decoded batches while the transfer still runs. consume
 * feeds each chunk to the splitter; 16 complete element texts make a batch, which dispatch queues
 * and run parses and decodes on a worker. finish sends the last, shorter batch, waits for all of
 * them and picks the error to report, so it must follow the last consume. During the transfer the
 * splitter, pending_ and batches_ are touched on the transfer thread alone, while inFlight_ is
 * shared with the workers under mutex_.
 */
#include "kestro_client/list_body_stream.h"

#include <array>

#include "foundation/dispatch.h"
#include "foundation/text.h"

namespace kestro::detail {

namespace {

// Characters that matter inside an element: quotes and brackets outside strings,
// quotes and backslashes inside them.
enum : unsigned char { kPlain = 0, kQuote, kBackslash, kOpen, kClose };

// Whatever is not set here stays kPlain, so the bytes of multi-byte UTF-8 characters, all 0x80 or
// above, cannot pass for punctuation.
constexpr std::array<unsigned char, 256> kClasses = [] {
    std::array<unsigned char, 256> classes{};
    classes['"'] = kQuote;
    classes['\\'] = kBackslash;
    classes['{'] = kOpen;
    classes['['] = kOpen;
    classes['}'] = kClose;
    classes[']'] = kClose;
    return classes;
}();

// Parsing and decoding run here, beside the transfers; a few threads keep up with a
// fast connection without taking the machine.
foundation::ConcurrentQueue& decodingWorkers() {
    // Never deleted, so no static destructor takes the queue down at exit while a batch may still
    // be running.
    static auto* queue = new foundation::ConcurrentQueue("kestro-list-decoding", 3, foundation::QualityOfService::Utility);
    return *queue;
}

}  // namespace

void ArrayElementSplitter::fail(const std::string& what) {
    // offset_ counts from 0 and the message from 1: for [1,,2] feed has moved offset_ to 3, the
    // second comma, and the text says byte 4.
    state_ = State::failed;
    error_ = "syntax error at byte " + std::to_string(offset_ + 1) + " of the list: " + what;
    current_ = std::string();
}

// Returns how many bytes belong to the current element. depth_, inString_ and escaped_ outlive the
// call, so a chunk may end anywhere, even between a backslash and the character it escapes.
std::size_t ArrayElementSplitter::scanElement(const char* data, std::size_t size) {
    std::size_t i = 0;
    // A number or literal has no closing mark of its own. It ends before a blank, comma or
    // bracket, which is left for feed: of 12,7 two bytes are used.
    if (scalar_) {
        while (i < size) {
            const char c = data[i];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ']') {
                current_.append(data, i);
                state_ = State::afterElement;
                return i;
            }
            ++i;
        }
        current_.append(data, size);
        return size;
    }
    while (i < size) {
        const unsigned char kind = kClasses[static_cast<unsigned char>(data[i])];
        if (inString_) {
            if (escaped_) {
                escaped_ = false;
            } else if (kind == kBackslash) {
                escaped_ = true;
            } else if (kind == kQuote) {
                inString_ = false;
                // At depth 0 the string is the element itself; deeper, it is a key or value inside
                // one and the scan goes on.
                if (depth_ == 0) {
                    current_.append(data, i + 1);
                    state_ = State::afterElement;
                    return i + 1;
                }
            }
        } else if (kind == kQuote) {
            inString_ = true;
        } else if (kind == kOpen) {
            ++depth_;
        } else if (kind == kClose) {
            // A closing bracket of the wrong kind is left for the element's parser.
            if (--depth_ == 0) {
                current_.append(data, i + 1);
                state_ = State::afterElement;
                return i + 1;
            }
        }
        ++i;
    }
    current_.append(data, size);
    return size;
}

bool ArrayElementSplitter::finish() {
    switch (state_) {
        case State::ended:
            return true;
        case State::failed:
        case State::notAnArray:
            return false;
        case State::start:
            // Empty or blank: not an array either; the usual path reads it as it did.
            state_ = State::notAnArray;
            return false;
        default:
            // Names the element the text broke off in or after: [{} gives element 1, [{}, gives
            // element 2.
            fail(elements_ == 0 && state_ == State::elementOrEnd && !afterComma_
                     ? "the list ends before it is closed"
                     : "the list ends in element " + std::to_string(elements_ + (state_ == State::afterElement ? 0 : 1)) +
                           " before it is closed");
            return false;
    }
}

ListBodyStream::~ListBodyStream() = default;

bool ListBodyStream::begin(long statusCode) { return statusCode >= 200 && statusCode <= 299; }

void ListBodyStream::consume(const char* data, std::size_t size) {
    if (splitter_.state() == ArrayElementSplitter::State::failed) return;
    if (splitter_.state() == ArrayElementSplitter::State::notAnArray) {
        text_.append(data, size);
        return;
    }
    splitter_.feed(data, size, [this](std::string&& text) {
        if (!pending_) {
            pending_ = std::make_shared<ListBatch>();
            // feed has already counted the element it hands over: the 17th opens a batch whose
            // first is 16.
            pending_->first = splitter_.elements() - 1;
            pending_->texts.reserve(kBatchElements);
        }
        pending_->texts.push_back(std::move(text));
        if (pending_->texts.size() == kBatchElements) dispatch();
    });
    // Only blanks came before: the body is read whole, as any other answer's.
    if (splitter_.state() == ArrayElementSplitter::State::notAnArray) text_.append(data, size);
}

void ListBodyStream::dispatch() {
    auto batch = std::move(pending_);
    pending_.reset();
    {
        std::unique_lock lock(mutex_);
        // Back-pressure: the transfer waits rather than piling up text.
        changed_.wait(lock, [&] { return inFlight_ < kBatchesInFlight; });
        // Counted before the work is queued, so finish cannot see zero while this batch still
        // waits for a worker.
        ++inFlight_;
    }
    batches_.push_back(batch);
    // The captured pointer keeps the stream alive until the batch is done, which requires that a
    // shared_ptr owns the stream.
    decodingWorkers().async([self = shared_from_this(), batch] { self->run(batch); });
}

void ListBodyStream::run(const std::shared_ptr<ListBatch>& batch) {
    std::vector<nlohmann::json> elements;
    elements.reserve(batch->texts.size());
    for (std::size_t i = 0; i < batch->texts.size(); ++i) {
        std::string& text = batch->texts[i];
        nlohmann::json value;
        try {
            value = nlohmann::json::parse(text);
        } catch (const nlohmann::json::parse_error& failure) {
            // One text that is not UTF-8 (a profile name, say) must not lose the whole
            // answer: its bad bytes read as replacement characters.
            std::size_t replaced = 0;
            const std::string repaired = foundation::text::repairUtf8(text, &replaced);
            if (replaced > 0) value = nlohmann::json::parse(repaired, nullptr, false);
            // With no byte replaced the text was valid UTF-8, so the fault is one of syntax and a
            // second parse would not help.
            if (replaced == 0 || value.is_discarded()) {
                failed_ = true;
                batch->syntaxError =
                    std::string(failure.what()) + " (in element " + std::to_string(batch->first + i + 1) + " of the list)";
                break;
            }
            batch->replacedBytes += replaced;
        }
        // Frees the text at once, so text and parsed form overlap for one element and not for the
        // whole batch.
        std::string().swap(text);
        elements.push_back(std::move(value));
    }
    batch->texts.clear();
    if (!batch->syntaxError) {
        try {
            decodeBatch(elements, *batch);
        } catch (const DecodingError& error) {
            failed_ = true;
            batch->decodingError = error;
            batch->decoded.reset();
        }
    }
    // The parsed values go before the count drops, since the drop may let the transfer queue
    // another batch.
    elements.clear();
    std::lock_guard lock(mutex_);
    --inFlight_;
    changed_.notify_all();
}

void ListBodyStream::finish() {
    if (finished_) return;
    finished_ = true;
    const bool complete = splitter_.finish();
    // Sent even when the list was cut short: a fault in these elements comes before the missing
    // end and is the one reported.
    if (pending_) dispatch();
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return inFlight_ == 0; });
    }
    if (heldWhole()) return;
    // Faults in list order: what comes first in the text is reported.
    for (const auto& batch : batches_) {
        replacedBytes_ += batch->replacedBytes;
        if (batch->syntaxError && !syntaxError_) syntaxError_ = batch->syntaxError;
    }
    if (!syntaxError_ && !complete) syntaxError_ = splitter_.error();
    // A syntax error outranks a decoding error even from an earlier batch: if batch 0 fails to
    // decode and batch 3 to parse, only the syntax error is set.
    if (syntaxError_) {
        batches_.clear();
        return;
    }
    for (const auto& batch : batches_) {
        if (batch->decodingError) {
            decodingError_ = batch->decodingError;
            break;
        }
    }
    if (decodingError_) batches_.clear();
}

}  // namespace kestro::detail
