#pragma once
// Expected values from CPython: a script reads records, one a line as hex, from its standard
// input and prints one answer a line as hex, so that any bytes can travel both ways:
//
//   for line in sys.stdin:
//       rec = bytes.fromhex(line.strip())
//       print(answer(rec).hex())
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace vx::test {

// Runs `script` with /usr/bin/python3 in the folder `cwd` (the current one when empty) over
// `records` and returns its answers, decoded, in order.
inline std::vector<std::string> python_answers(const std::string& script, const std::vector<std::string>& records,
                                               const std::filesystem::path& cwd = {}) {
    static constexpr char kHex[] = "0123456789abcdef";
    TempDir work("vx-python");
    std::string input;
    for (const auto& record : records) {
        for (unsigned char c : record) {
            input += kHex[c >> 4];
            input += kHex[c & 0xF];
        }
        input += '\n';
    }
    write_file(work.path() / "in", input);
    write_file(work.path() / "run.py", script);
    std::string command;
    if (!cwd.empty())
        command = "cd '" + cwd.string() + "' && ";
    command += "/usr/bin/python3 '" + (work.path() / "run.py").string() + "' < '" + (work.path() / "in").string() +
               "' > '" + (work.path() / "out").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << "python3 failed";
    std::vector<std::string> answers;
    std::istringstream lines(read_file(work.path() / "out"));
    for (std::string line; std::getline(lines, line);) {
        std::string bytes;
        for (std::size_t i = 0; i + 1 < line.size(); i += 2) {
            bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        }
        answers.push_back(std::move(bytes));
    }
    return answers;
}

}  // namespace vx::test
