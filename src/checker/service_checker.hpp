// The service-unit snapshot: every unit that "systemctl list-units --all" lists, with its LOAD,
// ACTIVE, SUB and DESCRIPTION columns, in "service.txt" as {unit: [load, active, sub,
// description]}, and their comparison unit by unit.
#pragma once

#include <string>

#include "checker/base_checker.hpp"

namespace vx::checker {

class ServiceChecker : public BaseChecker {
  public:
    // On a host without systemctl no unit is recorded (and that is logged). A listing that
    // cannot start, runs out of time, ends non-zero or lacks its legend fails the collection.
    void collect(const std::string& save_dir) override;
    // Units only in the source ({"pre_name": unit, "post_name": "", "attribute_detail": []}),
    // only in the target (the mirror image), then changed units with their four attribute details.
    Value check(const std::string& src_dir, const std::string& target_dir) override;

    // The units of a listing's output: the lines before its legend ("LOAD   = ..."), split at
    // blanks, with five fields or more (a leading "●" or "*" marker of a failed or missing unit
    // dropped first): field 1 the unit, then LOAD, ACTIVE, SUB and the rest joined by one blank.
    // A later line of the same unit replaces the earlier one's attributes. Throws
    // BaseCustomException when the output has no legend (unless it lists no unit at all).
    static Value parse_listing(const std::string& output);

    // The four details {"name", "pre_value", "post_value"} of LOAD, ACTIVE, SUB and DESCRIPTION.
    // BaseCustomException when a list does not hold four texts.
    static Value _get_attribute_detail(const Value& src_attributes, const Value& target_attributes);

    std::string file_name = "service.txt";
};

}  // namespace vx::checker
