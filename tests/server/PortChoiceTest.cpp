#include "client/server/PortChoice.h"

#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace pelmo {
namespace {

// The ports the machine shows in its tables, the ports whose bind fails
// (bound by someone without listening), and the port at which listening
// fails for another reason: what the choice tries, and what it gives.
struct Case {
    const char* name;
    int first;
    int last;
    std::set<int> inTable;
    std::set<int> bindFails;
    int brokenAt; // 0: none
    std::vector<int> tried;
    int chosen;
};

TEST(PortChoiceTest, MovesUpPastPortsInUseAndPortsWhoseBindFails) {
    const Case cases[] = {
        {"free first port", 9898, 65535, {}, {}, 0, {9898}, 9898},
        {"listed ports are passed over", 9898, 65535, {9898, 9899}, {}, 0, {9900}, 9900},
        {"bound, not listed", 9898, 65535, {}, {9898}, 0, {9898, 9899}, 9899},
        {"listed and bound mixed", 9898, 65535, {9899}, {9898, 9900}, 0, {9898, 9900, 9901}, 9901},
        {"a listed port is not tried even if free", 9898, 65535, {9898}, {}, 0, {9899}, 9899},
        {"the range ends at its last port",
         65533,
         65535,
         {65534},
         {65533, 65535},
         0,
         {65533, 65535},
         0},
        {"everything listed: nothing tried", 65534, 65535, {65534, 65535}, {}, 0, {}, 0},
        {"another failure gives up", 9898, 65535, {}, {9898}, 9899, {9898, 9899}, 0},
        {"port 0: one try of any port", 0, 65535, {0}, {}, 0, {0}, 40000},
        {"a negative port is nothing", -5, 65535, {}, {}, 0, {}, 0},
    };
    for (const Case& c : cases) {
        std::vector<int> tried;
        int chosen = ChooseListeningPort(
            c.first, c.last, [&](int port) { return c.inTable.contains(port); },
            [&](int port) {
                tried.push_back(port);
                if (c.brokenAt != 0 && port == c.brokenAt)
                    return ListenAttempt{0, false};
                if (c.bindFails.contains(port))
                    return ListenAttempt{0, true};
                // Port 0: the socket reports the port the system chose.
                return ListenAttempt{port == 0 ? 40000 : port, false};
            });
        EXPECT_EQ(tried, c.tried) << c.name;
        EXPECT_EQ(chosen, c.chosen) << c.name;
    }
}

} // namespace
} // namespace pelmo
