/*
 * Splits the name of a page's service call into service and operation, and words the two routing
 * failures.
 */
#include "shell/service.h"

namespace vantory::shell {

bool split_service_call(const std::string& name, std::string& service, std::string& operation) {
  constexpr std::string_view prefix = "plugin:";
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  // Only the first bar splits: "plugin:a|b|c" gives "a" and "b|c", while "plugin:a" gives "a" and
  // an empty operation.
  auto bar = name.find('|', prefix.size());
  if (bar == std::string::npos) {
    service = name.substr(prefix.size());
    operation.clear();
  } else {
    service = name.substr(prefix.size(), bar - prefix.size());
    operation = name.substr(bar + 1);
  }
  return true;
}

std::string service_not_found(const std::string& service) {
  return "service " + service + " not found";
}

std::string operation_not_found(const std::string& service, const std::string& operation) {
  return "service " + service + " has no operation " + operation;
}

}  // namespace vantory::shell
