// A file that changes on the test server after a number of GETs: the route answers from one
// version, then from the other, counting the GETs on the server thread.
#include "TestHttpServer.h"

#include <atomic>
#include <memory>

TestRoute changingFile(const TestRoute &before, const TestRoute &after, int getsBefore)
{
    TestRoute route = before;
    auto gets = std::make_shared<std::atomic<int>>(0);
    route.perRequest = [gets, before, after, getsBefore](const RecordedRequest &request, TestRoute &answer) {
        const bool changed = request.method == "GET" && gets->fetch_add(1) >= getsBefore;
        answer = changed ? after : before;
        answer.perRequest = nullptr;
        if (!changed && before.perRequest)
            before.perRequest(request, answer);
    };
    return route;
}
