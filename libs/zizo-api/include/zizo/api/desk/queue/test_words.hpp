#pragma once
// The words a desk reads for a patient test's bench and progress.

#include <boost/describe/enum.hpp>

namespace zizo::api::desk::queue {

enum class BenchDepartment { Lab, Radiology };
BOOST_DESCRIBE_ENUM(BenchDepartment, Lab, Radiology)

enum class TestStatus { Pending, InProgress, Completed };
BOOST_DESCRIBE_ENUM(TestStatus, Pending, InProgress, Completed)

}  // namespace zizo::api::desk::queue
