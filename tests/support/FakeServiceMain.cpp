// vistrel-fake-service: serves the generated data set on loopback so that the application can be
// run and looked at without the real service.
//   vistrel-fake-service [--port N] [--session VALUE] [--log-requests]
// --port 0 picks a free port. --session registers a session id of your choosing for the viewer
// account, so that a cookie jar you fill by hand works; otherwise sign in on the sign-in page.
// --log-requests prints a line per answered request (status, method, path, GraphQL variables;
// never cookies or headers), so that a run of the application can be followed.

#include "FakeDataSet.h"
#include "FakeService.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

using testing_support::FakeDataSet;
using testing_support::FakeService;
using testing_support::FakeSession;

namespace {

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s [--port N] [--session VALUE] [--log-requests]\n", program);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int port = 8765;
    std::string session;
    bool logRequests = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--port" || arg == "-p") && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (!end || *end != '\0' || value < 0 || value > 65535)
                return usage(argv[0]);
            port = int(value);
        } else if (arg == "--session" && i + 1 < argc) {
            session = argv[++i];
        } else if (arg == "--log-requests") {
            logRequests = true;
        } else if (arg == "--help" || arg == "-h") {
            usage(argv[0]);
            return 0;
        } else {
            return usage(argv[0]);
        }
    }

    // The worker threads inherit this mask, so only sigwait below sees the stop signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);  // image plug-ins for the generated JPEGs

    try {
        FakeService::Options options;
        options.port = port;
        options.maxLoggedRequests = 20000;
        if (logRequests)
            options.answered = [](const testing_support::FakeRequest& r) {
                const std::string variables = r.variables.is_null() ? std::string() : " variables=" + r.variables.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                // One write per line, so that lines of concurrent requests never interleave.
                const std::string line = "answered " + std::to_string(r.status) + " " + r.method + " " + r.path +
                                         variables + "\n";
                std::fwrite(line.data(), 1, line.size(), stdout);
                std::fflush(stdout);
            };
        FakeService service(options);
        FakeDataSet::populate(service);
        if (!session.empty())
            service.addSession(FakeSession{session, FakeDataSet::viewerId, std::string()});

        const std::string base = service.baseUrl();
        std::printf("Vistrel fake service at %s\n", base.c_str());
        std::printf("Run the app with: VISTREL_WEB_URL=%s VISTREL_API_URL=%s\n", base.c_str(), base.c_str());
        std::printf("Sign in at %s/accounts/login/ as \"%s\" (any password); signed-in requests need the cookies "
                    "sessionid, ds_user_id=%s and csrftoken%s.\n",
                    base.c_str(), FakeDataSet::viewerName, FakeDataSet::viewerId,
                    session.empty() ? "" : " (or the session id given with --session)");
        std::printf("Try: curl -g '%s/graphql/query/?query_hash=%s&variables={\"id\":\"%s\",\"first\":50}'\n",
                    base.c_str(), testing_support::fake_query_hash::userPosts, FakeDataSet::annaId);
        std::fflush(stdout);

        int received = 0;
        sigwait(&stopSignals, &received);
        std::printf("Stopping (signal %d)\n", received);
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vistrel-fake-service: %s\n", e.what());
        return 1;
    }
    return 0;
}
