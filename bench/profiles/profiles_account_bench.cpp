// A large account end to end: sign-in, sync into the encrypted cache and the live list,
// against the local backend, beside the peers measured in the same run on the same list:
// curl (the command-line tool) fetching it to a file, then python3's json module and
// nlohmann::json parsing that file. The app's memory is what one process holds once the
// list is shown (resident) and at its peak, less what it held before signing in.
// Every app run is a fresh process; runs alternate which side goes first, and medians
// and ratios come at the end.
//
//   profiles_account_bench [profiles] [runs]      (defaults 10000 and 3)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/profiles/dsp_parameters_cache.h"
#include "app/profiles/dsp_parameters_cache_observer.h"
#include "app/profiles/dsp_parameters_synchronizer.h"
#include "app/profiles/online_dsp_service.h"
#include "configuration/server_option.h"
#include "foundation/logging.h"
#include "foundation/notification_center.h"
#include "foundation/run_loop.h"
#include "foundation/secret_store.h"
#include "kestro_client/apis/user_api.h"
#include "kestro_client/swagger_client_api.h"
#include "support/dev_backend_process.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kEmail = "large@b.c";
constexpr const char* kPassword = "pw-Large-123";
// Every account also has the seven presets and the flat set.
constexpr std::size_t kOwnSets = 8;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Makes one shell word of the text. Inside single quotes only the quote itself is special, so it
// is closed, escaped and reopened: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Returns the command's standard output only. The exit status is dropped and a failed popen gives
// an empty string, so callers judge success by the text.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// kB of a /proc/self/status field (VmRSS, VmHWM).
double statusKB(const char* field) {
    std::ifstream file("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(file, line)) {
        // The colon in the prefix stops a longer field name from matching. atof skips the padding
        // and stops at the unit, so "VmRSS:   51200 kB" gives 51200; an absent field gives 0.
        if (line.rfind(prefix, 0) == 0) return std::atof(line.c_str() + prefix.size());
    }
    return 0;
}

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five;
    file >> one >> five;
    return one + " " + five;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---- the app, in a child process of its own ----

class CountingDelegate : public app::DspParametersCacheObserverDelegate {
public:
    void didObserveCacheChange(app::DspParametersCacheObserver&) override {}
};

// Runs in the child process: builds the service against the given backend, signs in, waits until
// the live list holds exactly `expected` entries and prints one JSON object. A failure prints to
// stderr and returns 1, which leaves stdout empty for runAppChild to notice.
int appRun(const std::string& baseURL, std::size_t expected, const std::filesystem::path& directory) {
    // VELLIQ_BENCH_LOG=1 shows the app's own steps on stderr.
    foundation::Logger::shared().setLevel(std::getenv("VELLIQ_BENCH_LOG") ? foundation::LogLevel::Info
                                                                           : foundation::LogLevel::Warning);
    configuration::ServerOption::setCurrent(configuration::ServerOption::production);
    // Set before the service exists, so that its requests go to the given backend from the start.
    configuration::ServerOption::setURLOverride(configuration::ServerOption::production, baseURL);
    app::OnlineDSPService::Options options;
    options.secretStore = std::make_shared<foundation::MemorySecretStore>();
    options.cacheDirectory = directory;
    auto service = std::make_unique<app::OnlineDSPService>(false, options);
    auto delegate = std::make_shared<CountingDelegate>();
    auto live = app::DspParametersCacheObserver::create(delegate, service->cache());
    auto& loop = foundation::RunLoop::main();
    // The condition is never true, so this just runs the loop for 0.2 s. Start-up work gets a
    // chance to finish before the memory baseline is read, and is then not charged to the
    // profiles.
    loop.runUntil([] { return false; }, 0.2);
    const double before = statusKB("VmRSS");

    const auto start = Clock::now();
    auto request = std::make_shared<kestro::LoginRequest>();
    request->email = kEmail;
    request->password = kPassword;
    std::optional<std::string> token;
    bool answered = false;
    kestro::UserAPI::loginUser(request, [&](std::shared_ptr<kestro::LoginResponse> answer, std::optional<kestro::Error>) {
        if (answer) token = answer->token;
        // Set on failure too, so a refused sign-in ends the wait at once; the missing token then
        // tells the two apart.
        answered = true;
    });
    loop.runUntil([&] { return answered; }, 600);
    if (!token) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    const double signIn = seconds(start);
    // The token goes in before the notification, so that requests set off by the login can carry
    // it.
    kestro::SwaggerClientAPI::setToken(*token);
    foundation::NotificationCenter::defaultCenter().post(app::OnlineDSPService::kUserDidLoginNotification);
    auto synchronizer = service->synchronizer();
    // The count alone is not enough: it can be right while a reload is still under way, so the
    // synchronizer must be idle as well. The total includes the sign-in, as both are measured from
    // `start`.
    const bool shown = loop.runUntil(
        [&] { return live->count() == expected && synchronizer && !synchronizer->isReloading(); }, 600);
    const double total = seconds(start);
    if (!shown) {
        std::fprintf(stderr, "the list shows %zu of %zu profiles\n", live->count(), expected);
        return 1;
    }
    // What the process keeps once the work queued behind the list has run.
    loop.runUntil([] { return false; }, 1.5);
    // VmHWM is the highest resident size since the process began, which is why the peak needs a
    // fresh process per run. Both memory figures subtract the same baseline.
    nlohmann::json out{{"signIn", signIn},
                       {"total", total},
                       {"residentKB", statusKB("VmRSS") - before},
                       {"peakKB", statusKB("VmHWM") - before}};
    std::printf("%s\n", out.dump().c_str());
    // _Exit need not flush stdio, and output to a pipe is buffered, so without this the parent
    // could read nothing.
    std::fflush(stdout);
    // The figures are out; tearing down 10,000 profiles is not part of them.
    std::_Exit(0);
}

struct AppFigures {
    double signIn = 0, total = 0, residentKB = 0, peakKB = 0;
};

std::optional<AppFigures> runAppChild(const std::string& self, const std::string& baseURL, std::size_t expected,
                                      const std::filesystem::path& directory) {
    // An empty cache directory makes the app fetch the whole list again instead of starting from
    // what the previous run stored.
    std::filesystem::remove_all(directory);
    // The order must match what main expects: --app, URL, expected count, directory.
    const std::string command = shellQuote(self) + " --app " + shellQuote(baseURL) + " " + std::to_string(expected) +
                                " " + shellQuote(directory.string());
    const std::string out = run(command);
    // With exceptions off, bad or empty text yields a discarded value, which is not an object, so
    // a failed child ends up in the branch below. Stray text on the child's stdout would do the
    // same.
    const auto parsed = nlohmann::json::parse(out, nullptr, false);
    if (!parsed.is_object()) {
        std::fprintf(stderr, "app run failed: %s\n", out.c_str());
        return std::nullopt;
    }
    return AppFigures{parsed["signIn"], parsed["total"], parsed["residentKB"], parsed["peakKB"]};
}

// ---- the peers ----

struct PeerFigures {
    double curl = 0, python = 0, nlohmann = 0;
};

std::optional<PeerFigures> runPeers(const std::string& baseURL, const std::filesystem::path& file) {
    PeerFigures figures;
    // Signing in only supplies the token and is not timed, since `start` is taken after it. The
    // body is escaped twice, as JSON and then for the shell.
    const std::string login =
        run("curl -s -X POST " + shellQuote(baseURL + "/auth/login/") + " -H 'Content-Type: application/json' -d " +
            shellQuote(nlohmann::json{{"email", kEmail}, {"password", kPassword}}.dump()));
    const auto answer = nlohmann::json::parse(login, nullptr, false);
    if (!answer.is_object() || !answer.contains("token")) return std::nullopt;
    const std::string token = answer["token"];
    auto start = Clock::now();
    // As the app asks: compressed answers accepted.
    const int status = std::system(("curl -s --compressed -o " + shellQuote(file.string()) + " -H " +
                                    shellQuote("Authorization: Bearer " + token) + " " +
                                    shellQuote(baseURL + "/user/dsp_params/?embed_is_default=true"))
                                       .c_str());
    figures.curl = seconds(start);
    if (status != 0) return std::nullopt;
    // Python times itself around opening, reading and parsing, so interpreter start-up is left
    // out. It prints the time and the list's length, such as "0.052 10008", and atof takes the
    // first.
    const std::string timed = run(
        "python3 -c " +
        shellQuote("import json,sys,time\nt=time.perf_counter()\nd=json.load(open(sys.argv[1],'rb'))\n"
                   "print(time.perf_counter()-t, len(d))") +
        " " + shellQuote(file.string()));
    figures.python = std::atof(timed.c_str());
    // Read before the clock starts, so unlike the Python figure this one is parsing alone.
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    start = Clock::now();
    const auto document = nlohmann::json::parse(text, nullptr, false);
    figures.nlohmann = seconds(start);
    // Without its fail option curl exits with 0 on an HTTP error too, so an error object in place
    // of the list is caught here.
    if (!document.is_array()) return std::nullopt;
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    // Tested first, because the parent starts this same program again and "--app" would otherwise
    // be read as a profile count.
    if (argc == 5 && std::string(argv[1]) == "--app") {
        return appRun(argv[2], static_cast<std::size_t>(std::atoll(argv[3])), argv[4]);
    }
    const std::size_t profiles = argc > 1 ? static_cast<std::size_t>(std::atoll(argv[1])) : 10000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();

    test_support::DevBackendOptions options;
    options.seed_users = {std::string(kEmail) + ":" + kPassword};
    test_support::DevBackendProcess backend(options, test_support::DevBackendProcess::default_binary());
    // The admin route sits outside the API's version prefix, so the base URL is first cut at its
    // last "/v0".
    const std::string seeded =
        run("curl -s -X POST " + shellQuote(backend.base_url().substr(0, backend.base_url().rfind("/v0")) + "/__admin/profiles/") +
            " -H 'Content-Type: application/json' -H " +
            shellQuote(std::string(test_support::DevBackendProcess::kAdminTokenHeader) + ": " + backend.admin_token()) +
            " -d " + shellQuote(nlohmann::json{{"email", kEmail}, {"count", profiles}}.dump()));
    if (seeded.find("\"added\"") == std::string::npos) {
        std::fprintf(stderr, "seeding failed: %s\n", seeded.c_str());
        return 1;
    }
    const auto scratch = std::filesystem::temp_directory_path() / ("velliq-account-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch);
    // The child waits for this exact number, 10008 by default; a wrong one would make it wait out
    // its 600 s limit and fail.
    const std::size_t expected = profiles + kOwnSets;

    std::printf("%zu profiles (%zu with the account's own), load average %s\n", profiles, expected,
                loadAverage().c_str());
    std::vector<double> totals, signIns, resident, peak, curl, python, nlohmannParse;
    for (int i = 0; i < runs; ++i) {
        std::optional<AppFigures> app;
        std::optional<PeerFigures> peers;
        if (i % 2 == 0) {
            app = runAppChild(self, backend.base_url(), expected, scratch / "app");
            peers = runPeers(backend.base_url(), scratch / "list.json");
        } else {
            peers = runPeers(backend.base_url(), scratch / "list.json");
            app = runAppChild(self, backend.base_url(), expected, scratch / "app");
        }
        if (!app || !peers) {
            std::fprintf(stderr, "run %d failed\n", i + 1);
            std::filesystem::remove_all(scratch);
            return 1;
        }
        // With --compressed curl stores the unpacked text, so these are bytes of JSON, not bytes
        // on the wire.
        const auto bytes = std::filesystem::file_size(scratch / "list.json");
        std::printf("run %d: app %.2f s (sign-in %.2f s), %.1f KB resident and %.1f KB at peak per profile; "
                    "curl %.2f s for %.1f MB, python3 json %.2f s, nlohmann::json %.2f s\n",
                    i + 1, app->total, app->signIn, app->residentKB / profiles, app->peakKB / profiles, peers->curl,
                    static_cast<double>(bytes) / 1e6, peers->python, peers->nlohmann);
        totals.push_back(app->total);
        signIns.push_back(app->signIn);
        resident.push_back(app->residentKB / profiles);
        peak.push_back(app->peakKB / profiles);
        curl.push_back(peers->curl);
        python.push_back(peers->python);
        nlohmannParse.push_back(peers->nlohmann);
    }
    std::filesystem::remove_all(scratch);
    const double app = median(totals);
    // A sum of two medians, not the median of the per-run sums.
    const double curlPython = median(curl) + median(python);
    const double curlNlohmann = median(curl) + median(nlohmannParse);
    std::printf("medians of %d: app %.2f s (sign-in %.2f s); curl %.2f s, python3 json %.2f s, nlohmann::json %.2f s\n",
                runs, app, median(signIns), median(curl), median(python), median(nlohmannParse));
    // Below 1, the app with its sign-in, cache and list is quicker than fetching and parsing
    // alone. For example, 1.2 s against 0.5 s + 0.3 s gives 1.5.
    std::printf("app / (curl + python3 json): %.2f\n", app / curlPython);
    std::printf("app / (curl + nlohmann::json): %.2f\n", app / curlNlohmann);
    std::printf("memory per profile: %.1f KB resident once shown, %.1f KB at peak\n", median(resident), median(peak));
    return 0;
}
