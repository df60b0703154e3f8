// Turns the marked texts of an environment-check report into words through the installed
// language packs (the language switch's get_message), for the sandbox tests: one line per row,
// "<actor_name>\t<description>\t<solution>\t<failed_reason>", a marked text as
// "<language>:<text>" in each language, a plain one as it is. Exits 1, naming
// them on standard error, when a text keeps a separator or a pack lacks one of its keys.
#include <iostream>
#include <set>
#include <string>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "common/switch_locale.hpp"

int main(int argc, char** argv) {
    using namespace vx;
    if (argc != 2) {
        std::cerr << "usage: report_texts_driver REPORT.json\n";
        return 2;
    }
    const base::json::Value report = base::json::loads(base::fs::read_file(argv[1]));
    const common::ToggleLanguage& language = common::language();
    const std::string separator(common::LANGUAGE_SEPARATOR);
    int faults = 0;
    for (const auto& row : report.at("detail")) {
        std::string line = row.at("actor_name").get<std::string>();
        for (const char* field : {"actor_description", "actor_solution", "failed_reason"}) {
            const std::string marked = row.at(field).get<std::string>();
            const std::vector<std::string> pieces = base::text::split(marked, separator);
            for (std::size_t i = 1; i < pieces.size(); i += 2)
                for (const auto& [path, pack] : language.language_contents())
                    if (!pack.contains(pieces[i])) {
                        std::cerr << path << " lacks " << pieces[i] << "\n";
                        ++faults;
                    }
            // A text without a separator is plain words already (the smoke tests' descriptions).
            if (marked.find(separator) == std::string::npos) {
                line += "\t" + marked;
                continue;
            }
            for (const auto& [language_type, text] : language.get_message(marked)) {
                if (text.find(separator) != std::string::npos) {
                    std::cerr << field << " of " << row.at("actor_name") << " keeps a separator: " << text << "\n";
                    ++faults;
                }
                line += "\t" + language_type + ":" + text;
            }
        }
        std::cout << line << "\n";
    }
    return faults == 0 ? 0 : 1;
}
