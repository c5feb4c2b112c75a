#pragma once
// A clinic's saved radiology report template, as the bench setup lists it and
// the template save answers it.

#include <boost/describe/class.hpp>

#include <string>

namespace zizo::api::desk::bench {

struct CustomTemplate {
  std::string id;
  std::string key;
  std::string name;
  std::string findings;
  std::string impression;
};
BOOST_DESCRIBE_STRUCT(CustomTemplate, (), (id, key, name, findings, impression))

}  // namespace zizo::api::desk::bench
