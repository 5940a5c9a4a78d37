/*
 * Answers questions about running applications as Finder processes. The get function first decides
 * whether a specifier names processes or one property of them, then takes a fresh snapshot of the
 * running applications, lets Elements::pick choose positions in it, and turns those positions into
 * values or references. A null result means the specifier names something else, while a lookup
 * that fails is an error reply. Nothing is kept between calls: names, visibility and the front
 * process are worked out anew from the registrations and the session store.
 */
#include "FinderProcesses.h"

#include <string>
#include <vector>

#include "AppleEvents/ObjectReference.h"
#include "HostKit/Elements.h"
#include "HostKit/Host.h"
#include "HostKit/SessionState.h"
#include "Platform/Desktop/Bundle.h"
#include "Platform/Desktop/FrontApplication.h"
#include "Platform/Desktop/Registrations.h"

namespace corvane::FinderProcesses {

namespace {

namespace State = HostKit::SessionState;

struct Process {
    std::string name;
    bool visible = true;
    bool frontmost = false;
};

// Oldest first; hidden and background-only applications are not visible, and
// the one in front, read as System Events reads it, is frontmost.
std::vector<Process> running() {
    std::vector<Process> out;
    const nlohmann::json store = State::read();
    std::vector<Desktop::FrontCandidate> candidates;
    for (const auto& r : Desktop::Registrations::live()) {
        // Only the name is given here, by position, so name must stay the first field; the other
        // two keep their defaults of visible and not in front.
        Process p{r.name};
        const auto bundle = Desktop::Bundles::read(r.bundlePath);
        const bool backgroundOnly = bundle && bundle->backgroundOnly;
        if (backgroundOnly || Desktop::isHidden(store, r.pid, r.started)) p.visible = false;
        candidates.push_back({r.pid, r.started, backgroundOnly});
        out.push_back(std::move(p));
    }
    // The front index counts positions in candidates. It fits out only because the loop adds one
    // entry to both for each application, hidden and background-only ones included.
    if (const auto front = Desktop::frontIndex(store, candidates)) out[*front].frontmost = true;
    return out;
}

std::optional<Descriptor> property(const Process& p, OSType code) {
    if (code == fourCC("pnam")) return Descriptor::text(p.name);
    if (code == fourCC("pvis")) return Descriptor::boolean(p.visible);
    if (code == fourCC("pisf")) return Descriptor::boolean(p.frontmost);
    if (code == fourCC("pcls")) return Descriptor::code(DescType::type, fourCC("prcs"));
    return std::nullopt;
}

Descriptor reference(const Process& p) {
    return makeObjectSpecifier(fourCC("prcs"), Descriptor(), KeyForm::name, Descriptor::text(p.name));
}

Descriptor cantGet() {
    return HostKit::Reply::error(HostKit::Elements::noSuchObject,
                                 "Finder got an error: Can’t get the process.");
}

}  // namespace

bool names(const Descriptor& specifier) {
    if (specifier.type() != DescType::objectSpecifier) return false;
    const auto want = specifier.get(SpecifierKey::want, DescType::type);
    // A class that is absent or unreadable becomes 0, which matches neither code below.
    const OSType cls = want ? dataAs<OSType>(*want).value_or(0) : 0;
    const Descriptor* from = specifier.find(SpecifierKey::from);
    return (cls == fourCC("prcs") || cls == fourCC("pcap")) && from && from->isNull();
}

std::optional<Descriptor> get(const Descriptor& specifier) {
    // `name of every process …`: a property of the processes named.
    std::optional<OSType> asked;
    const Descriptor* of = &specifier;
    if (specifier.type() == DescType::objectSpecifier) {
        const auto form = specifier.get(SpecifierKey::form, DescType::enumerated);
        const auto seld = specifier.get(SpecifierKey::seld, DescType::type);
        const Descriptor* from = specifier.find(SpecifierKey::from);
        // For a property of processes, the container is what gets resolved, and the property code
        // is kept for the end.
        if (form && dataAs<OSType>(*form) == KeyForm::property && seld && from && names(*from)) {
            asked = dataAs<OSType>(*seld);
            of = from;
        }
    }
    if (!names(*of)) return std::nullopt;
    const auto form = of->get(SpecifierKey::form, DescType::enumerated);
    const auto seld = of->get(SpecifierKey::seld);
    if (!form || !seld) return cantGet();
    // One snapshot serves the whole request, since the picked positions index into it. With A,
    // hidden B and C running, a test for visible processes picks 0 and 2.
    const auto all = running();
    const auto picked =
        HostKit::Elements::pick(dataAs<OSType>(*form).value_or(0), *seld, all.size(),
                                [&](size_t i, OSType code) { return property(all[i], code); });
    if (picked.error) return cantGet();
    Descriptor list = Descriptor::list();
    for (size_t i : picked.at) {
        std::optional<Descriptor> value = asked ? property(all[i], *asked) : reference(all[i]);
        if (!value)
            return HostKit::Reply::error(HostKit::Elements::noSuchObject,
                                         "Finder got an error: Can’t get this property of a process.");
        // A specifier for a single process returns on the first pass, without a list around the
        // value. A test that nothing passes skips the loop and gives an empty list.
        if (!picked.many) return HostKit::Reply::result(std::move(*value));
        list.append(std::move(*value));
    }
    return HostKit::Reply::result(std::move(list));
}

}  // namespace corvane::FinderProcesses
