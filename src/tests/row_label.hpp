#pragma once
// Names the rows of a parameterised table after their `label` field, so the test list reads
// "Cases/FetchFailureText.NamesWhatFailedAndWhere/RefusedNamedServer" instead of the row's bytes.
// GoogleTest itself refuses a label that is empty, repeated, or not letters, digits and '_'.

#include <gtest/gtest.h>

#include <string>

namespace torvex::tests {

struct RowLabel {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return info.param.label;
  }
};

}  // namespace torvex::tests
