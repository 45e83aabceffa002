/*
 * Serves JSON lists from a test server in chunks of chosen sizes and checks that decoding them
 * during arrival gives the result that reading the whole body would. A test sets the route's
 * answer first, then builds a request, passes it to run and inspects the outcome's call count,
 * error and list. The reference result comes from readWhole, which parses and decodes the same
 * text in one go. Further tests cover the wording of faults, bytes that are not UTF-8, the size
 * cap, the element hook and error answers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "kestro_client/client_fixture.h"
#include "kestro_client/list_body_stream.h"
#include "kestro_client/models/frequency_volume.h"

using kestro::Error;
using nlohmann::json;

namespace {

using Model = kestro::FrequencyVolume;
using List = std::vector<std::shared_ptr<Model>>;

class ListStreamTest : public kestro_test::ClientTest {
protected:
    // Answers GET /v0/list/ with `body` in chunks of `chunk` bytes, without a length.
    void serve(std::string body, std::size_t chunk) {
        // The provider runs after serve has returned, so the lambdas share ownership of the text
        // instead of referring to the parameter.
        auto text = std::make_shared<std::string>(std::move(body));
        // Tests call serve repeatedly to change the answer, so they rely on a later handler for
        // this route taking over from the earlier one.
        server.on("GET", "/v0/list/", [text, chunk](const httplib::Request&, httplib::Response& response) {
            response.status = 200;
            response.set_chunked_content_provider("application/json", [text, chunk](std::size_t offset, httplib::DataSink& sink) {
                // httplib passes the number of bytes written so far. With a text of 10 bytes and
                // chunks of 7, the calls write 7 and then 3 bytes, and the call at offset 10 ends
                // the answer. An empty body ends at the first call.
                if (offset >= text->size()) {
                    sink.done();
                    return true;
                }
                return sink.write(text->data() + offset, std::min(chunk, text->size() - offset));
            });
        });
    }
    // Not logged, so the answer is decoded as it arrives.
    std::shared_ptr<kestro::SessionRequestBuilder<List>> listRequest() {
        return builder<List>("GET", "/list/", std::nullopt, false, false, false);
    }
};

// Puts extra in unchanged before the closing brace, so it must bring its own leading comma and may
// hold raw bytes. element(1, 2) gives {"freq": 1.0, "volume": 2.0}.
std::string element(double freq, double volume, const std::string& extra = "") {
    return R"({"freq": )" + json(freq).dump() + R"(, "volume": )" + json(volume).dump() + extra + "}";
}

// Each element's freq equals its index, which the hook test relies on to match elements with
// positions. A count of zero gives "[]".
std::string listOf(std::size_t count) {
    std::string body = "[";
    for (std::size_t i = 0; i < count; ++i) body += (i ? "," : "") + element(static_cast<double>(i), 1);
    return body + "]";
}

// How the answer ends, read whole: a list, a decoding failure, or not JSON.
enum class Expected { list, notDecodable, notJSON };

// Syntax is judged before content: the whole text must parse before decoding starts, so a text
// with both faults counts as notJSON. The last argument of parse turns exceptions off, and a
// syntax fault then shows as a discarded value.
Expected readWhole(const std::string& body) {
    // An empty body reads as JSON null.
    const auto parsed = body.empty() ? json() : json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return Expected::notJSON;
    try {
        (void)kestro::Decoders::decode<List>(parsed);
        return Expected::list;
    } catch (const kestro::DecodingError&) {
        return Expected::notDecodable;
    }
}

// A list decoded while it arrives ends as the same list read whole would, whichever
// way the chunks cut its text.
TEST_F(ListStreamTest, EndsAsTheWholeBodyWouldHoweverItIsCut) {
    struct Case {
        const char* label;
        std::string body;
        Expected expected;
    };
    // The row "not the model, then not JSON" fixes the order of faults. Its first element lacks a
    // volume, yet the expected end is notJSON because of the later stray comma. A streaming
    // decoder therefore cannot settle on a decoding failure at the first bad element; it has to
    // read on to the end of the text.
    const std::vector<Case> cases = {
        {"empty", "[]", Expected::list},
        {"blanks around", " \r\n[ " + element(1, 2) + " ,\t" + element(3, 4) + " ]\n ", Expected::list},
        {"several batches", listOf(100), Expected::list},
        {"brackets and quotes inside strings", "[" + element(1, 2, R"(, "note": "a]\"}{[\\")") + "]", Expected::list},
        {"nested values", "[" + element(1, 2, R"(, "more": {"x": [1, {"y": []}]})") + "]", Expected::list},
        {"cut short inside an element", "[" + element(1, 2) + R"(, {"freq": 1)", Expected::notJSON},
        {"cut short after an element", "[" + element(1, 2), Expected::notJSON},
        {"cut short after a comma", "[" + element(1, 2) + ",", Expected::notJSON},
        {"cut short before any element", "[ ", Expected::notJSON},
        {"bad element in the middle", "[" + element(1, 2) + R"(, {"freq": 1,, "volume": 2}, )" + element(3, 4) + "]",
         Expected::notJSON},
        {"wrong closing bracket", R"([{"freq": 1, "volume": 2]])", Expected::notJSON},
        {"missing comma", "[" + element(1, 2) + " " + element(3, 4) + "]", Expected::notJSON},
        {"trailing comma", "[" + element(1, 2) + ",]", Expected::notJSON},
        {"leading comma", "[," + element(1, 2) + "]", Expected::notJSON},
        {"text after the list", "[" + element(1, 2) + "] x", Expected::notJSON},
        {"a second list", "[][]", Expected::notJSON},
        {"element that is not the model", "[" + element(1, 2) + R"(, {"freq": 1}, )" + element(3, 4) + "]",
         Expected::notDecodable},
        {"null element", "[null]", Expected::notDecodable},
        {"scalars", "[1, 2]", Expected::notDecodable},
        {"not the model, then not JSON", R"([{"freq": 1}, {"freq": 1,]])", Expected::notJSON},
        {"an object, not a list", element(1, 2), Expected::notDecodable},
        {"nothing", "", Expected::notDecodable},
    };
    for (const auto& c : cases) {
        // The row's expectation is first held against the reference, so a wrong table entry stops
        // the test before anything is served.
        ASSERT_EQ(readWhole(c.body), c.expected) << c.label;
        // Chunks of 1 put a cut between any two bytes, even between a backslash and the quote it
        // escapes. Chunks of 7 cut elements at shifting places, and 64 KiB is enough to write each
        // body here in one piece.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{64 * 1024}}) {
            SCOPED_TRACE(std::string(c.label) + ", chunks of " + std::to_string(chunk));
            serve(c.body, chunk);
            const auto outcome = run<List>(listRequest());
            ASSERT_EQ(outcome.calls, 1);
            switch (c.expected) {
                case Expected::list: {
                    ASSERT_FALSE(outcome.error) << outcome.error->localizedDescription();
                    const auto whole = kestro::Decoders::decode<List>(json::parse(c.body));
                    const auto& got = outcome.response->body();
                    ASSERT_EQ(got.size(), whole.size());
                    for (std::size_t i = 0; i < got.size(); ++i) {
                        EXPECT_EQ(got[i]->freq, whole[i]->freq) << i;
                        EXPECT_EQ(got[i]->volume, whole[i]->volume) << i;
                    }
                    break;
                }
                case Expected::notDecodable:
                    ASSERT_TRUE(outcome.error);
                    EXPECT_EQ(outcome.error->domain, kestro::KestroErrorDomain);
                    // The server answered 200; this 500 is the client's own code for a body that
                    // does not decode.
                    EXPECT_EQ(outcome.error->code, 500);
                    EXPECT_TRUE(logged("... Failed: Response does not decode into Array<FrequencyVolume>"));
                    break;
                case Expected::notJSON:
                    ASSERT_TRUE(outcome.error);
                    // Syntax faults carry a different domain from decoding failures, which lets a
                    // caller tell the two apart.
                    EXPECT_EQ(outcome.error->domain, kestro::HTTPClientErrorDomain);
                    EXPECT_EQ(outcome.error->code,
                              static_cast<int>(kestro::HTTPClientErrorCode::responseSerializationFailed));
                    // rfind with start 0 can match only at the beginning, so this is a prefix
                    // test. The rest of the message depends on the fault.
                    EXPECT_EQ(outcome.error->localizedDescription().rfind("Response is not JSON: ", 0), 0u)
                        << outcome.error->localizedDescription();
                    EXPECT_TRUE(logged("... Done: Request failed"));
                    break;
            }
        }
    }
}

// The fault named is where the text goes wrong.
TEST_F(ListStreamTest, AFaultNamesItsElement) {
    // The doubled comma is inside the second element. Messages count elements from 1, unlike the
    // hook, whose first index is 0.
    serve("[" + element(1, 2) + R"(, {"freq": 1,, "volume": 2}, )" + element(3, 4) + "]", 7);
    auto outcome = run<List>(listRequest());
    ASSERT_TRUE(outcome.error);
    EXPECT_NE(outcome.error->localizedDescription().find("in element 2 of the list"), std::string::npos)
        << outcome.error->localizedDescription();
    // Here both elements are complete and the fault lies between them, so the message names the
    // last one read.
    serve("[" + element(1, 2) + " " + element(3, 4) + "]", 7);
    outcome = run<List>(listRequest());
    ASSERT_TRUE(outcome.error);
    EXPECT_NE(outcome.error->localizedDescription().find("after element 1"), std::string::npos)
        << outcome.error->localizedDescription();
}

TEST_F(ListStreamTest, TextThatIsNotUtf8ReadsAsReplacementCharacters) {
    // One stray byte in the first element and two in the second make the 3 that the log line must
    // report, so the count runs over the whole list.
    serve("[" + element(1, 2, ", \"name\": \"Caf\xE9\"") + ", " + element(3, 4, ", \"name\": \"\xFF\xFE\"") + "]", 5);
    const auto outcome = run<List>(listRequest());
    ASSERT_FALSE(outcome.error) << outcome.error->localizedDescription();
    EXPECT_EQ(outcome.response->body().size(), 2u);
    EXPECT_TRUE(logged("3 bytes that are not UTF-8"));
}

TEST_F(ListStreamTest, AListOverItsCapIsRefusedUnread) {
    const std::string body = listOf(200);
    for (const bool over : {false, true}) {
        SCOPED_TRACE(over);
        serve(body, 4096);
        auto request = listRequest();
        // The cap is inclusive: a body of exactly that many bytes passes, and a cap one byte
        // smaller refuses it.
        request->maximumResponseBytes = over ? body.size() - 1 : body.size();
        const auto outcome = run<List>(request);
        ASSERT_EQ(outcome.calls, 1);
        if (!over) {
            ASSERT_FALSE(outcome.error);
            EXPECT_EQ(outcome.response->body().size(), 200u);
            continue;
        }
        ASSERT_TRUE(outcome.error);
        // Going over the cap counts as a transport failure, not as JSON that was cut short.
        EXPECT_EQ(outcome.error->code, static_cast<int>(kestro::HTTPClientErrorCode::transportFailed));
    }
}

// The hook sees every element with its index off the main thread; what it takes
// reaches the completion as null, the rest as decoded.
TEST_F(ListStreamTest, TheElementHookSeesEachElementWithItsIndex) {
    serve(listOf(50), 100);
    auto request = listRequest();
    // The hook writes the locals below from another thread while run is waiting, so it takes this
    // lock. They are read without it once run has returned.
    std::mutex mutex;
    std::map<std::size_t, double> seen;
    // Starts true and can only be cleared, so a single call on the main thread fails the test. The
    // check on the size of seen rules out that the hook never ran.
    bool offMain = true;
    request->elementHook = [&](std::size_t index, std::shared_ptr<Model>& model) {
        std::lock_guard lock(mutex);
        offMain = offMain && !foundation::RunLoop::isMainThread();
        // The value has to be read before the reset below, which leaves the pointer null.
        seen[index] = model->freq;
        if (index % 2 == 0) model.reset();
    };
    const auto outcome = run<List>(request);
    ASSERT_FALSE(outcome.error);
    const auto& list = outcome.response->body();
    // Taken elements keep their places, so the list still has 50 entries and index i still means
    // element i.
    ASSERT_EQ(list.size(), 50u);
    ASSERT_EQ(seen.size(), 50u);
    EXPECT_TRUE(offMain);
    for (std::size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(seen[i], static_cast<double>(i));
        if (i % 2 == 0) {
            EXPECT_FALSE(list[i]) << i;
        } else {
            ASSERT_TRUE(list[i]) << i;
            EXPECT_EQ(list[i]->freq, static_cast<double>(i));
        }
    }
}

// An answer that is not a 2xx is read whole as before: its message reaches the caller.
TEST_F(ListStreamTest, AnErrorAnswerIsReadWhole) {
    server.reply("GET", "/v0/list/", 500, R"({"message":"broken"})");
    const auto outcome = run<List>(listRequest());
    ASSERT_TRUE(outcome.error);
    // This 500 is the status the server sent.
    EXPECT_EQ(outcome.error->code, 500);
    EXPECT_EQ(outcome.error->localizedDescription(), "broken");
}

}  // namespace
