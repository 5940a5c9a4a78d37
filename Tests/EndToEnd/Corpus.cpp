// The corpus: AppleScript as people write it, collected from public script
// collections, tutorials and dotfiles, each snippet with the answer a Mac
// gives. Every row runs through corvane-osa against the desktop's own
// applications in a throwaway home with fixed sample documents.
//
// The table measures the language; it is not written to fit it. A row that
// does not answer as a Mac yet carries a "pending" reason: it is run but not
// held to its answer, and it fails the run once it does answer as a Mac, so
// the marks stay true.
//
// Each line of Corpus/corpus.jsonl is one snippet: "id", "source" (where it
// was found), "script" ({HOME} and {HFSHOME} stand for the test home, in
// slash and colon form) and the answer a Mac gives, as one of "result" (the
// text exactly), "result_like" (a pattern, where the machine shows through),
// "ok" (it runs to its end), "error" (the error number it stops with),
// "refused" (the refused events as class/id, with the "message") or
// "compile_error"; "request" adds keys to the request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "CorvaneOsa/ProcessHelpers.h"
#include "EndToEnd/PrivateDisplay.h"
#include "Platform/Desktop/DeskFixture.h"

namespace corvane::testing {
namespace {

// Enough shards that each stays a few seconds under the sanitizers.
constexpr size_t shardCount = 16;

std::vector<nlohmann::json> corpusRows() {
    std::vector<nlohmann::json> rows;
    std::ifstream file(CORPUS_FILE);
    std::string line;
    while (std::getline(file, line))
        if (!line.empty()) rows.push_back(nlohmann::json::parse(line));
    return rows;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// What went wrong with one row's answer, or nothing when it answers as a Mac.
std::string howItDiffers(const nlohmann::json& row, const nlohmann::json& answer,
                         const std::function<std::string(std::string)>& local) {
    if (!answer.is_object()) return "no readable answer";
    const auto field = [&](const char* key) { return answer.value(key, nlohmann::json()); };
    const auto text = [&](const char* key) {
        const auto value = field(key);
        return value.is_string() ? value.get<std::string>() : std::string();
    };
    if (row.contains("result") || row.contains("result_like") || row.contains("ok")) {
        if (field("ok") != true) return "expected a result";
        if (row.contains("result") && field("result") != local(row["result"].get<std::string>()))
            return "expected result " + nlohmann::json(local(row["result"].get<std::string>())).dump();
        if (row.contains("result_like") &&
            !std::regex_search(text("result"), std::regex(local(row["result_like"].get<std::string>()))))
            return "expected a result like " + row["result_like"].dump();
        return "";
    }
    if (row.contains("error")) {
        const std::string number = "(" + std::to_string(row["error"].get<int>()) + ")";
        if (field("code") != "script_error" || text("message").find(number) == std::string::npos)
            return "expected script error " + number;
        return "";
    }
    if (row.contains("refused")) {
        std::vector<std::string> pairs;
        if (const auto events = field("refused"); events.is_array())
            for (const auto& event : events)
                pairs.push_back(event.value("event_class", "") + "/" + event.value("event_id", ""));
        if (field("code") != "refused" || pairs != row["refused"].get<std::vector<std::string>>())
            return "expected refusal of " + row["refused"].dump();
        if (row.contains("message") && field("message") != row["message"])
            return "expected message " + row["message"].dump();
        return "";
    }
    if (row.contains("compile_error")) {
        if (field("code") != "refused" || !field("refused").empty() || text("message").empty())
            return "expected the script not to compile";
        return "";
    }
    return "row states no answer";
}

// CORPUS_ROWS=id,id runs only those rows, for working on a few at a time.
bool wanted(const std::string& id) {
    const char* only = std::getenv("CORPUS_ROWS");
    if (only == nullptr || *only == '\0') return true;
    const std::string list = "," + std::string(only) + ",";
    return list.find("," + id + ",") != std::string::npos;
}

class Corpus : public PrivateDesk, public ::testing::WithParamInterface<size_t> {
  protected:
    void SetUp() override {
        PrivateDesk::SetUp();
        for (const char* app : {"Finder", "System Events", "TextEdit", "Terminal", "ScreenSaverEngine"})
            install(std::string(CORVANE_BINARY_DIR) + "/Tools/Apps/" + app + ".app");
        // Every application a snippet speaks to is running, and the editor is in front.
        const auto started = answer("return 1", {"com.apple.finder", "com.apple.systemevents",
                                                 "com.apple.TextEdit", "com.apple.Terminal"});
        ASSERT_TRUE(started.is_object() && started["ok"] == true) << started.dump();
        answer("tell application \"TextEdit\" to activate");
    }

    // The sample documents every row starts from, whatever the rows before it changed.
    void resetHome() {
        for (const char* folder : {"Desktop", "Documents", "Downloads", ".Trash"})
            std::filesystem::remove_all(home + "/" + folder);
        writeFile(home + "/Desktop/notes.txt", "first line\nsecond line\nthird line");
        writeFile(home + "/Desktop/todo.txt", "buy milk");
        writeFile(home + "/Desktop/report.pdf", "%PDF-1.4");
        writeFile(home + "/Desktop/Projects/readme.md", "# Projects");
        writeFile(home + "/Documents/letter.txt", "Dear friend");
        writeFile(home + "/Downloads/setup.dmg", "koly");
        std::filesystem::create_directories(home + "/.Trash");
    }

    nlohmann::json answer(const std::string& source, const std::vector<std::string>& apps = {},
                          nlohmann::json request = nlohmann::json::object()) {
        request["language"] = "AppleScript";
        request["source"] = source;
        request["timeout_seconds"] = 20;
        request["apps"] = apps;
        return nlohmann::json::parse(test::run({CORVANE_OSA}, request.dump()).out, nullptr, false);
    }

    // What a snippet left open, selected or hidden in an application would
    // change the answers of the rows after it. Each step runs on its own, so
    // one the desktop cannot do yet does not keep the others from running.
    void resetApplications(const std::string& script) {
        static const std::regex changes(
            "make |open|select|reveal|activate|visible|close|move |delete|duplicate|do script|keystroke");
        if (!std::regex_search(script, changes)) return;
        const auto mentions = [&](const char* app) { return script.find(app) != std::string::npos; };
        if (mentions("TextEdit")) answer("tell application \"TextEdit\" to close every document saving no");
        if (mentions("Terminal")) answer("tell application \"Terminal\" to close every window");
        if (mentions("Finder")) {
            answer("tell application \"Finder\" to close every window");
            answer("tell application \"Finder\" to set selection to {}");
        }
        if (mentions("TextEdit") || mentions("System Events"))
            answer("tell application \"TextEdit\" to activate");
    }

    // The snippets name the test home where they named a user's own.
    std::string local(std::string text) const {
        std::string colons = home;
        std::replace(colons.begin(), colons.end(), '/', ':');
        text = replaceAll(std::move(text), "{HFSHOME}", "Macintosh HD" + colons);
        return replaceAll(std::move(text), "{HOME}", home);
    }
};

TEST_P(Corpus, RowsAnswerAsAMac) {
    const auto rows = corpusRows();
    ASSERT_FALSE(rows.empty());
    size_t total = 0, passing = 0;
    for (size_t i = GetParam(); i < rows.size(); i += shardCount) {
        const auto& row = rows[i];
        const std::string id = row["id"];
        if (!wanted(id)) continue;
        resetHome();
        const auto request = row.value("request", nlohmann::json::object());
        // The screen saver runs on a display of the row's own, started with it.
        std::optional<PrivateDisplay> display;
        const bool saver = row["script"].get<std::string>().find("ScreenSaverEngine") != std::string::npos;
        if (saver) {
            display.emplace();
            answer("return 1", {"com.apple.ScreenSaver.Engine"});
        }
        const auto got = answer(local(row["script"]), {}, request);
        if (saver) answer("tell application \"ScreenSaverEngine\" to quit");
        const auto wrong = howItDiffers(row, got, [&](std::string t) { return local(std::move(t)); });
        ++total;
        // Whatever a row answers, corvane-osa answers: a crash is no one's answer.
        EXPECT_TRUE(got.is_object()) << id << ": no readable answer";
        resetApplications(row["script"]);
        if (wrong.empty()) ++passing;
        if (row.contains("pending")) {
            EXPECT_FALSE(wrong.empty()) << id << " now answers as a Mac: remove its pending mark";
        } else {
            EXPECT_TRUE(wrong.empty()) << id << ": " << wrong << "; got " << got.dump();
        }
    }
    std::cout << "corpus shard " << GetParam() << ": " << passing << "/" << total
              << " rows answer as a Mac\n";
}

INSTANTIATE_TEST_SUITE_P(Shards, Corpus, ::testing::Range<size_t>(0, shardCount));

}  // namespace
}  // namespace corvane::testing
