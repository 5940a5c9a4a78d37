#include "Deskhand/InputPlan.h"

#include <limits>
#include <string_view>

#include "Deskhand/KeyMap.h"

namespace corvane::InputPlan {

namespace {

using Plan = std::variant<std::vector<SyntheticEvent>, InputFault>;

constexpr std::uint16_t returnCode = 36;
constexpr int dragSteps = 8;

std::optional<Point> point(const std::optional<double>& x, const std::optional<double>& y,
                           const Scaling& scaling) {
    if (!x || !y) return std::nullopt;
    return scaling.toScreen(*x, *y);
}

std::int32_t clamped32(std::int64_t value) {
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// −n, with the bottom of the range (whose negation does not fit) scrolling as far as the top allows.
std::int32_t negated(std::int32_t n) {
    return n == std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::max() : -n;
}

Plan clicks(Point p, MouseButton button, int count, std::uint64_t f) {
    std::vector<SyntheticEvent> out{MoveEvent{p}};
    for (int clicks = 1; clicks <= count; ++clicks) {
        out.push_back(MouseDownEvent{p, button, clicks, f});
        out.push_back(MouseUpEvent{p, button, clicks, f});
    }
    return out;
}

Plan drag(Point a, Point b, std::uint64_t f) {
    std::vector<SyntheticEvent> out{MoveEvent{a}, MouseDownEvent{a, MouseButton::left, 1, f}};
    for (int k = 1; k <= dragSteps; ++k) {
        double t = static_cast<double>(k) / dragSteps;
        out.push_back(DragEvent{{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}, f});
    }
    out.push_back(MouseUpEvent{b, MouseButton::left, 1, f});
    return out;
}

Plan scroll(const InputRequest& request, const Scaling& scaling, std::uint64_t f) {
    if (!request.direction) return InputFault::badRequest;
    const std::int32_t n = clamped32(request.amount.value_or(1));
    ScrollEvent event{0, 0, f};
    const std::string& direction = *request.direction;
    if (direction == "up") {
        event.dy = n;
    } else if (direction == "down") {
        event.dy = negated(n);
    } else if (direction == "left") {
        event.dx = n;
    } else if (direction == "right") {
        event.dx = negated(n);
    } else {
        return InputFault::badRequest;
    }
    std::vector<SyntheticEvent> out;
    if (request.x) {
        std::optional<Point> p = point(request.x, request.y, scaling);
        if (!p) return InputFault::badRequest;
        out.push_back(MoveEvent{*p});
    }
    out.push_back(event);
    return out;
}

Plan type(const std::string& text) {
    std::vector<SyntheticEvent> out;
    std::string_view rest = text;
    bool first = true;
    while (true) {
        std::size_t feed = rest.find('\n');
        std::string_view piece = rest.substr(0, feed);
        if (!first) {
            out.push_back(KeyEvent{returnCode, true, 0});
            out.push_back(KeyEvent{returnCode, false, 0});
        }
        if (!piece.empty()) out.push_back(TextEvent{std::string(piece)});
        if (feed == std::string_view::npos) break;
        rest.remove_prefix(feed + 1);
        first = false;
    }
    return out;
}

Plan keys(std::string_view keys, const KeyLayout& layout) {
    std::vector<SyntheticEvent> out;
    std::size_t start = 0;
    while (start <= keys.size()) {
        std::size_t end = keys.find(' ', start);
        if (end == std::string_view::npos) end = keys.size();
        if (end > start) {
            auto press = KeyMap::press(keys.substr(start, end - start), layout);
            if (auto* fault = std::get_if<InputFault>(&press)) return *fault;
            const KeyPress& p = std::get<KeyPress>(press);
            out.push_back(KeyEvent{p.code, true, p.flags});
            out.push_back(KeyEvent{p.code, false, p.flags});
        }
        start = end + 1;
    }
    return out;
}

}  // namespace

Plan events(const InputRequest& request, const Scaling& scaling, const KeyLayout& layout) {
    const std::string& action = request.action;

    if (action == "type") {
        if (!request.text) return InputFault::badRequest;
        return type(*request.text);
    }
    if (action == "key") {
        if (!request.keys || request.keys->empty()) return InputFault::badRequest;
        return keys(*request.keys, layout);
    }
    if (action == "move") {
        std::optional<Point> p = point(request.x, request.y, scaling);
        if (!p) return InputFault::badRequest;
        return std::vector<SyntheticEvent>{MoveEvent{*p}};
    }

    struct Clicking {
        std::string_view action;
        MouseButton button;
        int count;
    };
    static const Clicking clicking[] = {
        {"click", MouseButton::left, 1},
        {"double_click", MouseButton::left, 2},
        {"triple_click", MouseButton::left, 3},
        {"right_click", MouseButton::right, 1},
    };
    const Clicking* click = nullptr;
    for (const Clicking& row : clicking)
        if (row.action == action) click = &row;
    if (!click && action != "drag" && action != "scroll") return InputFault::badRequest;

    // Only the pointer actions press with modifiers; the others ignore the field.
    auto f = KeyMap::flags(request.modifiers);
    if (auto* fault = std::get_if<InputFault>(&f)) return *fault;
    const std::uint64_t modifierFlags = std::get<std::uint64_t>(f);

    if (action == "scroll") return scroll(request, scaling, modifierFlags);
    std::optional<Point> p = point(request.x, request.y, scaling);
    if (!p) return InputFault::badRequest;
    if (click) return clicks(*p, click->button, click->count, modifierFlags);
    std::optional<Point> to = point(request.toX, request.toY, scaling);
    if (!to) return InputFault::badRequest;
    return drag(*p, *to, modifierFlags);
}

}  // namespace corvane::InputPlan
