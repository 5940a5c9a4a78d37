#include "OsaFilter/RefusedEvents.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "OsaFilter/Text.h"

namespace corvane::RefusedEvents {

namespace {

struct Named {
    std::string_view name;
    Way way;
};

using NameMap = std::unordered_map<EventPair, Named>;

constexpr EventPair pair(std::string_view eventClass, std::string_view eventId) {
    return {fourCC(eventClass), fourCC(eventId)};
}

constexpr EventPair urlOpen = pair("GURL", "GURL");

const PairSet& opens() {
    static const PairSet table = {pair("aevt", "odoc"), urlOpen};
    return table;
}

const std::unordered_set<std::string_view>& closedTargets() {
    // The host's identifier is a build setting and may be written with capitals.
    static const std::array<std::string, 3> ids = {
        "com.apple.loginwindow",
        lowercased(CORVANE_DESKTOP_BUNDLE_ID),
        lowercased(CORVANE_DESKTOP_BUNDLE_ID ".deskhand"),
    };
    static const std::unordered_set<std::string_view> table(ids.begin(), ids.end());
    return table;
}

const std::unordered_set<std::string_view>& terminals() {
    static const std::unordered_set<std::string_view> table = {
        "com.apple.terminal",     "com.googlecode.iterm2", "com.mitchellh.ghostty",
        "dev.warp.warp-stable",   "net.kovidgoyal.kitty",  "org.alacritty",
        "com.github.wez.wezterm", "co.zeit.hyper",         "org.tabby",
    };
    return table;
}

const std::unordered_map<std::string_view, PairSet>& oneTarget() {
    static const std::unordered_map<std::string_view, PairSet> table = {
        {"com.apple.systemevents",
         {urlOpen, pair("prcs", "kprs"), pair("prcs", "kcod"), pair("prcs", "keyF"), pair("prcs", "keyU"),
          pair("prcs", "clic"), pair("prcs", "perf"), pair("prcs", "pick"), pair("prcs", "cnfm"),
          pair("prcs", "cncl"), pair("prcs", "incE"), pair("prcs", "decr"), pair("misc", "slct"),
          pair("core", "delo")}},
        {"com.apple.finder", {urlOpen, pair("fndr", "empt"), pair("fndr", "fera")}},
        {"com.apple.terminal", {pair("core", "dosc")}},
        {"com.googlecode.iterm2",
         {pair("Itrm", "sntx"), pair("Itrm", "ntwp"), pair("Itrm", "ntwn"), pair("Itrm", "nwwp"),
          pair("Itrm", "nwwn"), pair("Itrm", "nhwp"), pair("Itrm", "lasn"), pair("Itrm", "iaex"),
          pair("Itrm", "splv"), pair("Itrm", "svdp"), pair("Itrm", "svsp"), pair("Itrm", "splh"),
          pair("Itrm", "shdp"), pair("Itrm", "shsp"), pair("Itrm", "cflp")}},
        {"com.mitchellh.ghostty",
         {pair("Ghst", "PfAc"), pair("Ghst", "NWin"), pair("Ghst", "NTab"), pair("Ghst", "Splt"),
          pair("Ghst", "InTx"), pair("Ghst", "SKey")}},
        {"com.apple.scripteditor2", {pair("seds", "cmpl"), pair("seds", "chks"), pair("core", "save")}},
        {"com.apple.automator", {pair("otto", "exec")}},
        {"com.apple.shortcuts", {urlOpen}},
        {"com.apple.shortcuts.events", {urlOpen}},
        {"com.microsoft.excel",
         {pair("sTBL", "2620"), pair("sTBL", "1186"), pair("smXL", "2620"), pair("smXL", "1186")}},
        {"com.microsoft.word", {pair("sWRD", "1149"), pair("misc", "dosc")}},
        {"com.microsoft.powerpoint", {pair("sPPT", "rVbM")}},
    };
    return table;
}

const NameMap& namedEverywhere() {
    static const NameMap table = {
        {pair("aevt", "rest"), {"\"restart\"", Way::ownerOnly}},
        {pair("aevt", "shut"), {"\"shut down\"", Way::ownerOnly}},
        {pair("aevt", "logo"), {"\"log out\"", Way::ownerOnly}},
        {pair("aevt", "rlgo"), {"\"log out\"", Way::ownerOnly}},
        {pair("aevt", "rrst"), {"\"restart\"", Way::ownerOnly}},
        {pair("aevt", "rsdn"), {"\"shut down\"", Way::ownerOnly}},
        {pair("fndr", "rest"), {"\"restart\"", Way::ownerOnly}},
        {pair("fndr", "shut"), {"\"shut down\"", Way::ownerOnly}},
        {pair("fndr", "logo"), {"\"log out\"", Way::ownerOnly}},
        {pair("sysx", "exec"), {"\"do shell script\"", Way::desktopRun}},
        {pair("syso", "exec"), {"\"do shell script\"", Way::desktopRun}},
        {pair("syso", "dsct"), {"\"run script\"", Way::wholeScript}},
        {pair("syso", "load"), {"\"load script\"", Way::wholeScript}},
        {pair("syso", "stor"), {"\"store script\"", Way::wholeScript}},
        {pair("faco", "enbl"), {"\"enable\" of a folder action", Way::ownerOnly}},
        {pair("aevt", "mvol"), {"\"mount volume\"", Way::serverLogin}},
    };
    return table;
}

const std::unordered_map<std::string_view, NameMap>& namedOneTarget() {
    static const std::unordered_map<std::string_view, NameMap> table = {
        {"com.apple.systemevents",
         {
             {pair("prcs", "kprs"), {"\"keystroke\" of System Events", Way::computerTool}},
             {pair("prcs", "kcod"), {"\"key code\" of System Events", Way::computerTool}},
             {pair("prcs", "keyF"), {"\"key down\" of System Events", Way::computerTool}},
             {pair("prcs", "keyU"), {"\"key up\" of System Events", Way::computerTool}},
             {pair("prcs", "clic"), {"\"click\" of System Events", Way::computerTool}},
             {pair("prcs", "perf"), {"\"perform\" of System Events", Way::computerTool}},
             {pair("prcs", "pick"), {"\"pick\" of System Events", Way::computerTool}},
             {pair("prcs", "cnfm"), {"\"confirm\" of System Events", Way::computerTool}},
             {pair("prcs", "cncl"), {"\"cancel\" of System Events", Way::computerTool}},
             {pair("prcs", "incE"), {"\"increment\" of System Events", Way::computerTool}},
             {pair("prcs", "decr"), {"\"decrement\" of System Events", Way::computerTool}},
             {pair("misc", "slct"), {"\"select\" of System Events", Way::computerTool}},
             {pair("core", "crel"), {"\"make new\" of a login item or a folder action", Way::ownerOnly}},
         }},
        {"com.apple.scripteditor2",
         {
             {pair("seds", "cmpl"), {"\"compile\" of Script Editor", Way::wholeScript}},
             {pair("seds", "chks"), {"\"check syntax\" of Script Editor", Way::wholeScript}},
             {pair("core", "save"), {"\"save\" of Script Editor", Way::wholeScript}},
         }},
        {"com.apple.finder",
         {
             {pair("fndr", "empt"), {"\"empty\" of Finder", Way::ownerOnly}},
             {pair("fndr", "fera"), {"\"erase\" of Finder", Way::ownerOnly}},
         }},
    };
    return table;
}

const std::unordered_map<std::string_view, std::string_view>& terminalNames() {
    static const std::unordered_map<std::string_view, std::string_view> table = {
        {"com.apple.terminal", "Terminal"},
        {"com.googlecode.iterm2", "iTerm2"},
        {"com.mitchellh.ghostty", "Ghostty"},
    };
    return table;
}

struct Name {
    std::string text;
    Way way;
};

std::optional<Name> named(const RefusedEvent& event) {
    if (event.server) return Name{"\"open location\" of a server address", Way::serverLogin};
    const EventPair p{fourCC(event.event_class), fourCC(event.event_id)};
    if (const auto found = namedEverywhere().find(p); found != namedEverywhere().end())
        return Name{std::string(found->second.name), found->second.way};
    if (!event.bundle_id) return std::nullopt;
    const LowerKey app(*event.bundle_id);
    if (const auto names = namedOneTarget().find(app.view()); names != namedOneTarget().end()) {
        if (const auto found = names->second.find(p); found != names->second.end())
            return Name{std::string(found->second.name), found->second.way};
    }
    if (const auto terminal = terminalNames().find(app.view()); terminal != terminalNames().end()) {
        const auto pairs = oneTarget().find(app.view());
        if (pairs != oneTarget().end() && pairs->second.contains(p))
            return Name{"a command to " + std::string(terminal->second), Way::desktopRun};
    }
    return std::nullopt;
}

}  // namespace

std::string_view advice(Way way) {
    switch (way) {
        case Way::wholeScript:
            return "Put the whole script in the script argument.";
        case Way::desktopRun:
            return "Use desktop_run for a command.";
        case Way::computerTool:
            return "Use the computer tool for keys and clicks in another app.";
        case Way::serverLogin:
            return "A connection to a server through Finder shows the owner a login window, so a bot cannot "
                   "do it. "
                   "Use ssh with a key, or a share that is already mounted.";
        case Way::ownerOnly:
            return "Only the owner can do this.";
    }
    return {};
}

const PairSet& everywhere() {
    static const PairSet table = {
        pair("aevt", "rest"), pair("aevt", "shut"), pair("aevt", "logo"), pair("aevt", "rlgo"),
        pair("aevt", "rrst"), pair("aevt", "rsdn"), pair("fndr", "rest"), pair("fndr", "shut"),
        pair("fndr", "logo"), pair("sysx", "exec"), pair("syso", "exec"), pair("syso", "dsct"),
        pair("syso", "load"), pair("syso", "stor"), pair("srct", "run "), pair("faco", "atfa"),
        pair("faco", "edfa"), pair("faco", "fola"), pair("faco", "enbl"), pair("aevt", "mvol"),
    };
    return table;
}

const PairSet& noTarget() {
    static const PairSet table = {urlOpen};
    return table;
}

bool isRefused(std::optional<std::string_view> bundleId, OSType eventClass, OSType eventId) {
    const EventPair p{eventClass, eventId};
    if (everywhere().contains(p)) return true;
    if (!bundleId) return noTarget().contains(p);
    const LowerKey app(*bundleId);
    if (closedTargets().contains(app.view())) return true;
    if (const auto pairs = oneTarget().find(app.view());
        pairs != oneTarget().end() && pairs->second.contains(p))
        return true;
    if (terminals().contains(app.view())) return opens().contains(p);
    return false;
}

bool isClosed(std::string_view bundleId) {
    const LowerKey app(bundleId);
    return closedTargets().contains(app.view());
}

std::optional<std::string> answer(const std::vector<RefusedEvent>& events) {
    struct WayNames {
        Way way;
        std::vector<std::string> names;
    };
    std::vector<WayNames> ways;
    bool unnamed = false;
    for (const RefusedEvent& event : events) {
        auto name = named(event);
        if (!name) {
            unnamed = true;
            continue;
        }
        auto entry =
            std::find_if(ways.begin(), ways.end(), [&](const WayNames& w) { return w.way == name->way; });
        if (entry == ways.end()) entry = ways.insert(ways.end(), WayNames{name->way, {}});
        if (std::find(entry->names.begin(), entry->names.end(), name->text) == entry->names.end())
            entry->names.push_back(std::move(name->text));
    }
    if (ways.empty()) return std::nullopt;

    std::vector<std::string> sentences;
    for (const WayNames& entry : ways) {
        std::string sentence = "The script stopped at ";
        const auto& names = entry.names;
        for (size_t n = 0; n < names.size(); ++n) {
            if (n > 0) sentence += n + 1 == names.size() ? " and " : ", ";
            sentence += names[n];
        }
        sentence += ". ";
        sentence += advice(entry.way);
        sentences.push_back(std::move(sentence));
    }
    if (unnamed) sentences.emplace_back("It also asked for something else that a bot cannot do.");
    std::string message;
    for (const std::string& sentence : sentences) {
        if (!message.empty()) message += ' ';
        message += sentence;
    }
    return message;
}

}  // namespace corvane::RefusedEvents
