#pragma once

// The common base of the dependency analysers: two pure text operations.

#include <string>
#include <string_view>

namespace vx::probe::analyse {

class BaseAnalyser {
  public:
    // Everything before the last two "-"-separated parts (^(.+)-.+-.+); the
    // argument unchanged when it has fewer.
    static std::string get_rpm_package_name(std::string_view rpm_package_name);
    // An HTML-labelled Java API entry as a plain signature, with JVM type
    // descriptors rewritten into dotted names. A text with "<span" but without
    // "</b>" or "&#160" raises std::out_of_range; one without "</span>" gets an
    // empty tail.
    static std::string remove_html_label(std::string_view content);
};

}  // namespace vx::probe::analyse
