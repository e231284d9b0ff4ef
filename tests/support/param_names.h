#pragma once

// Names of parameterised test cases from their `title`: letters and digits kept, anything else
// an underscore ("a JSON list" -> "a_JSON_list").

#include <cctype>
#include <gtest/gtest.h>
#include <string>

namespace testing_support {

struct TitleName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        std::string name = info.param.title;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    }
};

} // namespace testing_support
