#include "Deskhand/HeldInput.h"

#include <algorithm>
#include <optional>

namespace corvane::HeldInput {

namespace {

template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

}  // namespace

std::vector<SyntheticEvent> releases(const std::vector<SyntheticEvent>& posted) {
    std::optional<MouseUpEvent> pending;
    std::vector<KeyEvent> held;  // key-downs still in force, oldest first
    for (const SyntheticEvent& event : posted) {
        std::visit(Overloaded{
                       [](const MoveEvent&) {},
                       [&](const MouseDownEvent& down) {
                           pending = MouseUpEvent{down.point, down.button, down.clicks, down.flags};
                       },
                       [&](const MouseUpEvent&) { pending.reset(); },
                       [](const DragEvent&) {},
                       [](const ScrollEvent&) {},
                       [&](const KeyEvent& key) {
                           std::erase_if(held, [&](const KeyEvent& h) { return h.code == key.code; });
                           if (key.down) held.push_back(key);
                       },
                       [](const TextEvent&) {},
                   },
                   event);
    }
    std::vector<SyntheticEvent> out;
    if (pending) out.push_back(*pending);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        out.push_back(KeyEvent{it->code, false, it->flags});
    return out;
}

}  // namespace corvane::HeldInput
