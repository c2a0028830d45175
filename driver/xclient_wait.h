// Template part of xclient.h.
#pragma once

#include "wait.h"

namespace kit {

template <typename Predicate>
std::pair<bool, Image> wait_for_pixels(XClient& x, const WindowInfo& w, Predicate predicate,
                                       std::chrono::milliseconds timeout, std::chrono::milliseconds poll)
{
    // Lives outside the lambda so that the last grab can still be returned after a timeout.
    Image image;
    const bool seen = wait_until(
        [&] {
            image = x.pixels.grab(w);
            // An empty grab counts as not yet, so the predicate never receives one.
            return !image.empty() && predicate(image);
        },
        timeout, poll);
    return {seen, image};
}

}  // namespace kit
