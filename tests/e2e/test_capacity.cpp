/* A full room stays alive: one caller typing as fast as the flood guard
 * lets them holds only what the host lets a line hold of the shared pools,
 * and the others can still leave at once. */
#include "e2e_run.h"

#include <cstdio>

class Capacity : public game_test {
};

TEST_F(Capacity, AFastTypistLeavesThePoolsToTheRoomAndAnotherCanQuit)
{
    const int players = 8, lines_typed = 200;
    ASSERT_TRUE(v.start({"--lines", std::to_string(players), "--data", d.path, "--flood-limit", "50"}));
    std::vector<tn_client> c(players);
    std::vector<tn_client *> all;
    for (int i = 0; i < players; i++) {
        char name[32];
        snprintf(name, sizeof name, "Typist %d", i);
        ASSERT_TRUE(call_in(c[static_cast<size_t>(i)], v.port, name, false)) << name;
        ASSERT_TRUE(join_game(c[static_cast<size_t>(i)])) << name;
        all.push_back(&c[static_cast<size_t>(i)]);
    }
    int lowest = NUM_MDBS, typed = 0;
    long long next = ms_now(), quit_at = 0, back_at = 0;
    /* The typist sends a line every 20 ms (50 a second, the guard's limit);
     * half-way, another player quits. */
    bool done = pump_all(all, 30000, [&] {
        lowest = std::min(lowest, free_mdbs());
        long long now = ms_now();
        if (typed < lines_typed && now >= next) {
            c[0].send("fast line " + std::to_string(typed++) + " for everyone in the room\r\n");
            next = now + 20;
        }
        if (typed == lines_typed / 2 && quit_at == 0) {
            c[1].send("quit\r\n");
            quit_at = now;
        }
        if (quit_at != 0 && back_at == 0 && c[1].text.find("Your choice: ", c[1].cursor) != std::string::npos)
            back_at = now;
        return typed == lines_typed && back_at != 0;
    });
    ASSERT_TRUE(done) << "typed " << typed << ", quit back " << (back_at != 0);
    EXPECT_GE(lowest, 64) << "the typist took the pools";
    EXPECT_LE(back_at - quit_at, 2000) << "quit took " << back_at - quit_at << " ms";
    /* The typist's own quit must not be over the guard's limit for the second. */
    pump_all(all, 1100, [] { return false; });
    for (int i = 0; i < players; i++)
        if (i != 1)
            c[static_cast<size_t>(i)].send("quit\r\n");
    for (int i = 0; i < players; i++)
        EXPECT_TRUE(c[static_cast<size_t>(i)].wait_text("Your choice: ", 20000)) << i;
    expect_settled(v);
}
