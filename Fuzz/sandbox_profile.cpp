// The sandbox profile reader and compiler on any text. Profiles are written by this program, but the
// reader must hold on text of any shape. The first byte chooses whether the fixed header and a write
// rule go in front, so that the fuzzer reaches the other rules and the compiler without first finding
// those by chance.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "Platform/Sandbox/SandboxPlan.h"

namespace {

using corvane::Sandbox::NodeKind;

// A small file system held in memory, so that compiling touches nothing real.
class MemoryTree final : public corvane::Sandbox::FileTree {
  public:
    MemoryTree() {
        for (const char* folder :
             {"/", "/a", "/a/b", "/dev", "/tmp", "/tmp/x", "/proc", "/proc/17", "/proc/4242"})
            nodes_[folder] = NodeKind::folder;
        for (const char* file : {"/a/b/c.txt", "/a/b/c.txt.bak", "/dev/ttys1", "/dev/null", "/tmp/x/y"}) {
            nodes_[file] = NodeKind::other;
        }
        nodes_["/a/link"] = NodeKind::link;
        nodes_["/dev/fd"] = NodeKind::link;
    }

    NodeKind kind(const std::string& path) const override {
        // A link on the way is seen as a link, as the real tree sees it.
        for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
            const auto found = nodes_.find(path.substr(0, at));
            if (found == nodes_.end()) return NodeKind::missing;
            if (found->second == NodeKind::link) return NodeKind::link;
            if (found->second != NodeKind::folder) return NodeKind::missing;
        }
        const auto found = nodes_.find(path);
        return found == nodes_.end() ? NodeKind::missing : found->second;
    }

    std::optional<std::vector<Entry>> entries(const std::string& folder) const override {
        if (kind(folder) != NodeKind::folder) return std::nullopt;
        const std::string prefix = folder == "/" ? "/" : folder + "/";
        std::vector<Entry> found;
        for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix);
             ++it) {
            const std::string rest = it->first.substr(prefix.size());
            if (!rest.empty() && rest.find('/') == std::string::npos) found.push_back({rest, it->second});
        }
        return found;
    }

  private:
    std::map<std::string, NodeKind> nodes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string text;
    if ((data[0] & 1) != 0) {
        text = "(version 1)(allow default)(deny process-exec*)(deny process-fork)(deny lsopen)";
    }
    if ((data[0] & 2) != 0) {
        text +=
            "(deny file-write* (require-not (require-any (subpath \"/tmp\") (literal \"/dev/null\") "
            "(regex #\"^/dev/ttys[0-9]+$\") (subpath \"/dev/fd\"))))";
    }
    text.append(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto profile = corvane::Sandbox::Profile::read(text);
    if (!profile) return 0;
    static const MemoryTree tree;
    (void)corvane::Sandbox::compile(*profile, tree, 4242);
    return 0;
}
