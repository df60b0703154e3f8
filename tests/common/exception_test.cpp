/*
 * Checks the text that two exception types give from what() and message(). BaseCustomException
 * keeps the raw message and puts a fixed prefix before it in what(), unless the message starts
 * with that prefix already. LogTypeError builds a sentence from the refused type and the known
 * ones, carries no prefix and is not caught as a BaseCustomException.
 */
#include "common/exception.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::common {
namespace {

const std::vector<std::string> kLogTypes = {"client", "upgrade-check", "upgrade", "upgrade-plus"};

TEST(BaseCustomException, PrefixRule) {
    // The prefix is recognised up to its colon, at the very start and with exact case. So
    // "error:disk full" without the space stays as it is, while a leading blank or a small "a"
    // gets a second prefix.
    struct Case {
        std::string message, text;
    } cases[] = {
        {"disk full", "Abnormal exit, error: disk full"},
        {"Abnormal exit, error: disk full", "Abnormal exit, error: disk full"},
        {"Abnormal exit, error:disk full", "Abnormal exit, error:disk full"},
        {"Abnormal exit, error:", "Abnormal exit, error:"},
        {"abnormal exit, error: x", "Abnormal exit, error: abnormal exit, error: x"},
        {" Abnormal exit, error: x", "Abnormal exit, error:  Abnormal exit, error: x"},
        {"Abnormal exit, error", "Abnormal exit, error: Abnormal exit, error"},
        {"", "Abnormal exit, error: "},
    };
    for (const auto& c : cases) {
        BaseCustomException e(c.message);
        EXPECT_EQ(std::string(e.what()), c.text) << c.message;
        EXPECT_EQ(e.message(), c.message);
    }
}

TEST(BaseCustomException, TextFollowsTheCurrentMessageAndIsStable) {
    BaseCustomException e("first");
    e.set_message("second");
    // The text has to follow set_message(); one built once in the constructor would still say
    // "first".
    EXPECT_STREQ(e.what(), "Abnormal exit, error: second");
    // Wrapping an exception's text in a new one must not pile up prefixes.
    BaseCustomException again(e.what());
    EXPECT_STREQ(again.what(), e.what());
    try {
        throw BaseCustomException("thrown");
    } catch (const std::exception& ex) {
        EXPECT_STREQ(ex.what(), "Abnormal exit, error: thrown");
    }
}

TEST(LogTypeError, MessageNamesTheTypeAndTheKnownTypes) {
    LogTypeError e("Client", kLogTypes);
    const std::string expected =
        "the log type [Client] does not exist, please select a log type from "
        "['client', 'upgrade-check', 'upgrade', 'upgrade-plus']";
    EXPECT_EQ(std::string(e.what()), expected);
    EXPECT_EQ(e.message(), expected);
    // 62 characters of fixed text, 6 for "Client" and 54 for the bracketed list of types.
    EXPECT_EQ(e.message().size(), 62u + 6u + 54u);
    EXPECT_EQ(std::string(LogTypeError("", kLogTypes).what()).rfind("the log type [] does not exist", 0), 0u);
    // By default the known types come from LogType.
    EXPECT_EQ(std::string(LogTypeError("Client").what()), expected);
}

TEST(LogTypeError, IsNotABaseCustomException) {
    try {
        // The order of the handlers matters: were LogTypeError derived from BaseCustomException,
        // the first one would take it and fail the test.
        throw LogTypeError("x", kLogTypes);
    } catch (const BaseCustomException&) {
        ADD_FAILURE() << "caught as BaseCustomException";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).find("Abnormal exit"), std::string::npos);
    }
}

}  // namespace
}  // namespace vx::common
