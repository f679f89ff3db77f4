#pragma once
// The archive tests that read files of a separate writer (the python writers in tests/data, which
// build keyed archives from each class's keys without the program's code): running a writer, and
// taking the entries of a decoded list by class.

#include "foundation/Value.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace testsupport {

// `writer(arguments)` runs `python3 tests/data/<script> <arguments>`.
class ArchiveWriter {
public:
    explicit ArchiveWriter(const std::string& script) : path_(std::string(QUORBITAL_TEST_DATA) + "/" + script) {}
    CommandResult operator()(const std::string& arguments) const {
        return runCommand("python3 '" + path_ + "' " + arguments);
    }

private:
    std::string path_;
};

// The list's entry as an object of class T; none (and a failure naming what it is) otherwise.
template <class T> std::shared_ptr<T> objectAt(const foundation::Array& list, size_t index) {
    auto object = list.at(index).object<T>();
    EXPECT_NE(object, nullptr) << "entry " << index << " is " << list.at(index).debugDescription();
    return object;
}

}  // namespace testsupport
