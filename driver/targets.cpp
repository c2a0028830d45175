#include "targets.h"

namespace kit {

namespace {
const Rgb kWhite{255, 255, 255};

bool same_box(const Box& a, const Box& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }
}  // namespace

std::optional<Box> find_target(const Image& image)
{
    const Box box = image.bounds_of(kWhite);
    if (box.empty() || box.w != box.h) return std::nullopt;
    if (image.count(kWhite) != static_cast<long>(box.w) * box.h) return std::nullopt;
    return box;
}

std::optional<SeenTarget> wait_for_target(XClient& x, const WindowInfo& w, const std::optional<Box>& previous,
                                          std::chrono::milliseconds timeout)
{
    std::optional<Box> found;
    auto seen_at = std::chrono::steady_clock::now();
    const auto [ok, image] = wait_for_pixels(
        x, w,
        [&](const Image& grab) {
            seen_at = std::chrono::steady_clock::now();
            found = find_target(grab);
            return found && !(previous && same_box(*found, *previous));
        },
        timeout, std::chrono::milliseconds(1));
    if (!ok) return std::nullopt;
    return SeenTarget{*found, seen_at};
}

}  // namespace kit
