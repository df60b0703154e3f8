/*
 * Turns the "name = value" lines of the kernel-parameter listing into one object, saves it, and
 * compares two saved objects value by value.
 */
#include "checker/kernel_config_checker.hpp"

#include <vector>

#include "base/text.hpp"

namespace vx::checker {

namespace text = base::text;

Value KernelConfigChecker::parse_listing(const std::string& output) {
    ObjectBuilder parameters;
    for (const std::string& line : text::split(text::strip(output), "\n")) {
        // "vm.swappiness = 60" gives two pieces and is entered as "vm.swappiness": "60"; a value
        // that itself holds "=" gives three or more, and its line is skipped.
        const std::vector<std::string> pieces = text::split(line, "=");
        if (pieces.size() == 2)
            parameters.put(text::strip(pieces[0]), text::strip(pieces[1]));
    }
    return parameters.take();
}

void KernelConfigChecker::collect(const std::string& save_dir) {
    buff = parse_listing(listing({"sysctl", "-a"}, false));
    save(save_dir, file_name);
}

Value KernelConfigChecker::check(const std::string& src_dir, const std::string& target_dir) {
    const auto [src, target] = load_data(src_dir, target_dir, file_name);
    return compare_values(src, target, "value");
}

}  // namespace vx::checker
