// Template part of xclient.h.
#pragma once

#include <thread>

namespace kit {

template <typename Predicate>
std::pair<bool, Image> wait_for_pixels(XClient& x, const WindowInfo& w, Predicate predicate,
                                       std::chrono::milliseconds timeout, std::chrono::milliseconds poll)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Image image;
    for (;;) {
        image = x.grab(w);
        if (!image.empty() && predicate(image)) return {true, image};
        if (std::chrono::steady_clock::now() > deadline) return {false, image};
        std::this_thread::sleep_for(poll);
    }
}

}  // namespace kit
