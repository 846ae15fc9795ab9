/*
 * Holds the rendered manual page against the other places that describe the program: the README,
 * the example configuration, the help output and the bash completion. Each test runs man afresh;
 * two of them cut out sections by heading and reduce some to a set of words, while options and the
 * version are sought in the whole page. The comparison runs one way, from those sources to the
 * page, so an entry that stands only in the page is not noticed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace kesmarin {
namespace {

using kesmarin::testing::run_process;
using kesmarin::testing::slurp;
using ::testing::HasSubstr;

const std::string kSource = KESMARIN_SOURCE_DIR;
// MANWIDTH is the line length man formats to. At a normal width, long paragraphs would wrap and
// the line-by-line matching below would miss text.
const std::map<std::string, std::string> kEnv{{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"MANWIDTH", "1000"}};

// The page as man shows it, one paragraph per line (so nothing is hyphenated or spread out).
std::string rendered_page() {
    // "-l" takes a file path instead of a page name, and cat as the pager keeps man from waiting
    // for a key. "--warnings" sends formatting complaints to stderr, which is why that must be
    // empty.
    const auto r = run_process({"/usr/bin/man", "--warnings", "-E", "UTF-8", "-l", "-P", "cat", KESMARIN_MANUAL_PAGE}, kEnv);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << "the page renders with warnings";
    return r.out;
}

// The lines of one section of the rendered page, from its heading to the next.
std::vector<std::string> section(const std::string& page, const std::string& heading) {
    std::vector<std::string> lines;
    std::istringstream in(page);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        // Any text in column one ends the current section, and only an exact match of the heading
        // opens one. A heading that is not in the page therefore gives an empty list, not an
        // error.
        if (!line.empty() && line[0] != ' ') {
            inside = line == heading;
            continue;
        }
        if (inside) lines.push_back(line);
    }
    return lines;
}

// The words of a section's tags (the terms its entries are about): split at spaces, and at
// slashes within a word ("Up/Down"), brackets and commas dropped.
std::set<std::string> tag_words(const std::vector<std::string>& lines) {
    std::set<std::string> words;
    for (const std::string& line : lines) {
        // Only lines indented by exactly seven spaces count. Eight or more belong to the
        // description under a tag.
        if (line.rfind("       ", 0) != 0 || line.rfind("        ", 0) == 0) continue;
        std::istringstream in(line);
        for (std::string word; in >> word;) {
            std::erase_if(word, [](char c) { return c == '(' || c == ')' || c == ','; });
            // A single character is kept whole, because "/" is itself a possible key and splitting
            // it at slashes would leave nothing.
            if (word.size() <= 1) {
                if (!word.empty()) words.insert(word);
                continue;
            }
            std::istringstream parts(word);
            for (std::string part; std::getline(parts, part, '/');) {
                if (!part.empty()) words.insert(part);
            }
        }
    }
    return words;
}

// The results are copies, so callers may pass a temporary regex even when they loop over what
// comes back.
std::vector<std::string> matches(const std::string& text, const std::regex& pattern, int group = 0) {
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
        out.push_back((*it)[group].str());
    }
    return out;
}

TEST(ManualPage, NamesEveryKeyOfTheReadme) {
    const std::string readme = slurp(kSource + "/README.md");
    const auto start = readme.find("\n## Keys\n");
    ASSERT_NE(start, std::string::npos);
    // The search starts one past the newline before "## Keys", so it finds the next heading and
    // not this one. If Keys is the last section, the count is huge and substr stops at the end of
    // the text.
    const std::string keys = readme.substr(start, readme.find("\n## ", start + 1) - start);
    const auto words = tag_words(section(rendered_page(), "KEYS"));
    int seen = 0;
    std::istringstream rows(keys);
    for (std::string row; std::getline(rows, row);) {
        if (row.rfind("| ", 0) != 0 || row.rfind("| Key", 0) == 0 || row.rfind("|---", 0) == 0) continue;
        // The first cell without its leading "| ": in "| `q` | Quit |" the separator is found at
        // 5, and 5 - 2 leaves the three characters "`q`".
        const std::string first = row.substr(2, row.find(" | ") - 2);
        for (const std::string& key : matches(first, std::regex("`([^`]+)`"), 1)) {
            EXPECT_TRUE(words.contains(key)) << "README key " << key << " (" << first << ") is not in the page";
            ++seen;
        }
    }
    // A floor on the count: if the table's layout changed and no row matched, the loop would
    // otherwise pass without checking anything.
    EXPECT_GT(seen, 20);
}

TEST(ManualPage, NamesEveryConfigurationKeyWithItsDefault) {
    const std::string example = slurp(kSource + "/config.example.toml");
    const auto tags = section(rendered_page(), "CONFIGURATION");
    auto tagged = [&](const std::string& text) {
        // The whole line must be equal, so "a = 1" is not satisfied by "a = 10".
        return std::ranges::any_of(tags, [&](const std::string& line) { return line == "       " + text; });
    };
    std::istringstream lines(example);
    std::string table;
    int seen = 0;
    const std::regex setting(R"(^([a-z_]+) = (.*)$)");
    // A setting that is commented out in the example, "# name = value". Prose comments lack this
    // shape and are passed over.
    const std::regex commented(R"(^# ([a-z_]+) = .*$)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (line.rfind("[", 0) == 0) table = line;
        if (table == "[[hotkeys]]") continue;  // examples of entries, listed as the defaults under KEYS
        if (std::regex_match(line, m, setting)) {
            // The page gives the example's value as the default, or (a value that is only an
            // example, like an address) names the key alone and says it has none.
            EXPECT_TRUE(tagged(line) || tagged(m[1])) << table << " " << line << ": the page does not give this default";
            ++seen;
        } else if (std::regex_match(line, m, commented)) {
            const std::string key = m[1];
            // Only the start of the line is compared, so the page may give another value than the
            // commented one.
            EXPECT_TRUE(std::ranges::any_of(tags, [&](const std::string& t) { return t.rfind("       " + key, 0) == 0; }))
                << table << " " << key << " is not in the page";
            ++seen;
        }
    }
    EXPECT_GT(seen, 10);
}

TEST(ManualPage, NamesEveryOptionAndVariableAndTheVersion) {
    const std::string page = rendered_page();
    const std::string completion = slurp(kSource + "/doc/kesmarin-tui.bash");
    const std::string binary = KESMARIN_TUI_BINARY;
    for (const std::vector<std::string>& help : {std::vector<std::string>{binary, "--help"}, {binary, "report", "--help"}}) {
        const auto r = run_process(help, kEnv);
        ASSERT_EQ(r.status, 0);
        // Group 2 is the option. The start, space or comma required before it keeps the hyphen in
        // a word like "stop-limit" from being read as one; "-V, --version" gives both forms.
        for (const std::string& option : matches(r.out, std::regex(R"((^|[ ,])(--?[a-zA-Z][a-z-]*))"), 2)) {
            EXPECT_THAT(page, HasSubstr(option)) << option << " is not in the page";
            // The leading space keeps "-h" from being found inside "--help".
            EXPECT_THAT(completion, HasSubstr(" " + option)) << option << " is not completed";
        }
    }
    const std::string readme = slurp(kSource + "/README.md");
    const auto environment = section(page, "ENVIRONMENT");
    const auto variables = tag_words(environment);
    for (const std::string& name : matches(readme, std::regex("`(KESMARIN_[A-Z_]+)`"), 1)) {
        EXPECT_TRUE(variables.contains(name)) << name << " is not in the page";
    }
    const auto version = run_process({binary, "-V"}, kEnv);
    // at(0) throws when no version number was printed, which fails the test here instead of
    // comparing with an empty string.
    const std::string number = matches(version.out, std::regex(R"(\d+\.\d+\.\d+)")).at(0);
    EXPECT_THAT(page, HasSubstr("kesmarin-tui " + number));
}

}  // namespace
}  // namespace kesmarin
