#pragma once
// What the X session's poster learns of the server, it learns on its own thread a moment after
// the server changed: a test asks again until the answer comes, for at most a few seconds.

#include <unistd.h>

#include <chrono>
#include <functional>

inline bool eventually(const std::function<bool()>& holds, double seconds = 5) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        usleep(10000);
    }
    return true;
}
