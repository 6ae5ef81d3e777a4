// Guard findings remembered while what they were read from is unchanged, and
// standard-library objects taken once per process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "runtime/fast/guards.hpp"
#include "runtime/python.hpp"

namespace vorn::fast {

// What a check found, remembered together with the classes and dicts it read
// and their versions: while each of them is the same object, unchanged, the
// check would find the same. `Found` holds borrowed pointers, valid while
// those classes and dicts are unchanged; `find` gives a copy, and the caller
// takes its own references before anything can run code. Only sources that
// are alive are compared (the caller holds them), so a freed source never is
// read, and a new object at its address has another version. Keeps the last
// `Slots` findings.
template <class Found, std::size_t N, std::size_t Slots = 1>
class Memo {
public:
    using Sources = std::array<PyObject*, N>;

    // The finding, when `sources` are remembered ones, each unchanged; the
    // newest findings are tried first.
    std::optional<Found> find(const Sources& sources) const {
        for (std::size_t age = 1; age <= Slots; ++age) {
            const Entry& entry = entries_[(next_ + Slots - age) % Slots];
            if (entry.sources[0] == sources[0] && entry.found && entry.sources == sources && entry.unchanged())
                return entry.found;
        }
        return std::nullopt;
    }

    // Remembers `found` for `sources` as they are now, in place of the oldest
    // finding; nothing when one of them has no version.
    void remember(const Sources& sources, const Found& found) {
        Entry& entry = entries_[next_];
        entry.found.reset();
        for (std::size_t i = 0; i < N; ++i)
            if ((entry.versions[i] = version_of(sources[i])) == 0) return;
        entry.sources = sources;
        entry.found = found;
        next_ = (next_ + 1) % Slots;
    }

private:
    struct Entry {
        Sources sources{};
        std::array<std::uint64_t, N> versions{};
        std::optional<Found> found;

        bool unchanged() const {
            for (std::size_t i = 0; i < N; ++i)
                if (version_of(sources[i]) != versions[i]) return false;
            return true;
        }
    };
    std::array<Entry, Slots> entries_{};
    std::size_t next_ = 0;
};

// What `capture` takes of the standard library for a fast path, taken on first
// use and kept for the life of the process; nullptr when it gives nothing (the
// objects are not the ones the fast path stands in for), and then for good;
// nullptr for this time when capturing fails (the error is dropped: the fast
// path steps aside). Capturing may run Python code and so let other threads
// in; the first to finish publishes.
template <class Taken>
const Taken* taken_once(std::optional<Taken> (*capture)()) {
    static const Taken* published = nullptr;
    static bool unavailable = false;
    if (published != nullptr || unavailable) return published;
    std::optional<Taken> made;
    try {
        made = capture();
    } catch (py::error_already_set&) {
        return published;
    }
    if (published != nullptr || unavailable) return published;
    if (!made) {
        unavailable = true;
        return nullptr;
    }
    published = new Taken(std::move(*made));
    return published;
}

}  // namespace vorn::fast
